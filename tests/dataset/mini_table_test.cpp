/*
 * Tests TMiniTable against table files that CreateTable writes to disk. The tests cover opening
 * with field and index definitions, walking and switching indexes, and the byte forms values take
 * in a record. They also cover Locate and Lookup through an index or by scan, calculated fields,
 * master defaults, memo blobs, edit and cancel states, bookmarks, open errors, sharing locks and
 * data-link notifications. The fixture gives each test a fresh directory and creates the issue
 * schema there. The table is left closed, so each test opens it itself and may first recreate the
 * files with another schema.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dataset/data_source.h"
#include "dataset/memory_dataset.h"
#include "minitable/mini_table.h"
#include "minitable/record.h"
#include "minitable/table_creator.h"
#include "platform/byte_order.h"

namespace hv::minitable {
namespace {

namespace fs = std::filesystem;

// Counts the notifications a dataset sends to its links, so a test can check that a search and a
// field edit reach them.
class Links : public TDataLink {
 public:
  void DataSetChanged() override { ++changed; }
  void RecordChanged(TField*) override { ++fields; }
  int changed = 0;
  int fields = 0;
};

// A table like the issue tables: a number as primary key, a title with a case-insensitive and a
// case-sensitive index, a date, a 6-byte real, a memo.
FieldSchema Field(const char* name, char type, int size) {
  FieldSchema f;
  f.name = name;
  f.type = type;
  f.size = size;
  return f;
}

// The test that opens the table reads this schema back: the 'S' of size 41 becomes a 40-character
// string, 'R' a float, 'M' a memo and 'A' an autoincrement.
TableSchema IssueSchema() {
  TableSchema s;
  s.fields = {Field("Nummer", 'I', 4), Field("Titel", 'S', 41), Field("Datum", 'D', 8),
              Field("Preis", 'R', 6),  Field("Text", 'M', 4),   Field("System", 'S', 21),
              Field("Id", 'A', 4)};
  // This default is filled into new records, and it is also exposed as the field's
  // DefaultExpression.
  s.fields[5].default_value = "PC";
  // The two flags after the field list are descending and then case-insensitive. The
  // descending-index test and the ixCaseInsensitive check on TitelCI both rely on this order.
  s.indexes = {{"Primary", {"Nummer"}}, {"TitelCI", {"Titel"}, false, true},
               {"TitelCS", {"Titel"}}};
  return s;
}

class MiniTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and the process id keep separate tests and parallel runs apart. The remove_all
    // below clears anything a crashed run left behind.
    dir_ = fs::temp_directory_path() /
           ("hv_mini_table_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "News.mti").string();
    // Only the files are created here. Tests set the index name, the read-only flag or a master
    // source before they call Open.
    CreateTable(path_, IssueSchema());
    table_.SetTableName(path_);
  }
  void TearDown() override {
    // The table is closed first so that it lets go of its files and locks before the directory is
    // removed.
    table_.Close();
    fs::remove_all(dir_);
  }

  // Field names match whatever their case, so "nummer" and "TITEL" both resolve. An empty text
  // leaves the memo untouched, and so null.
  void Add(int nummer, const std::string& titel, const std::string& text = "") {
    table_.Append();
    table_.FieldByName("nummer").SetAsInteger(nummer);
    table_.FieldByName("TITEL").SetAsString(titel);
    if (!text.empty()) table_.FieldByName("Text").SetAsString(text);
    table_.Post();
  }
  // The records are appended as 3, 1, 2, 4, so a walk in order proves the index sorts them. Zelda
  // holds the only memo. Id counts appends from 0, so Nummer 2, the third append, gets Id 2.
  void Fill() {
    table_.Open();
    Add(3, "abc");
    Add(1, "Zelda", "memo of zelda");
    Add(2, "Abenteuer");
    Add(4, "\xC4rger");  // "Ärger"
  }

  fs::path dir_;
  std::string path_;
  TMiniTable table_;
};

TEST_F(MiniTableTest, OpensWithDefinitionsAndWalksIndexOrder) {
  table_.Open();
  // An open table with no records has no current record, so RecNo is -1.
  EXPECT_EQ(table_.RecNo(), -1);
  EXPECT_EQ(table_.RecordCount(), 0);
  ASSERT_EQ(table_.FieldDefs().size(), 7u);
  EXPECT_EQ(table_.FieldDefs()[1].data_type, TFieldType::ftString);
  EXPECT_EQ(table_.FieldDefs()[1].size, 40);
  EXPECT_EQ(table_.FieldDefs()[3].data_type, TFieldType::ftFloat);
  EXPECT_EQ(table_.FieldDefs()[4].data_type, TFieldType::ftMemo);
  EXPECT_EQ(table_.FieldDefs()[6].data_type, TFieldType::ftAutoInc);
  ASSERT_EQ(table_.IndexDefs().size(), 3u);
  EXPECT_EQ(table_.IndexDefs()[1].fields, "Titel");
  EXPECT_EQ(table_.IndexDefs()[1].options, unsigned{ixCaseInsensitive});
  EXPECT_TRUE(table_.IndexDefs()[0].options & ixPrimary);
  EXPECT_EQ(table_.FieldByName("System").DefaultExpression(), "PC");
  table_.Close();

  // Fill opens the table again after the Close above.
  Fill();
  EXPECT_EQ(table_.RecordCount(), 4);
  table_.First();
  std::vector<int64_t> order;
  for (; !table_.Eof(); table_.Next()) order.push_back(table_.FieldByName("Nummer").AsInteger());
  EXPECT_EQ(order, (std::vector<int64_t>{1, 2, 3, 4}));
  table_.First();
  // RecNo is the 1-based position in the current index order. Nummer 1 was the second append, yet
  // it is record 1.
  EXPECT_EQ(table_.RecNo(), 1);
  table_.Next();
  EXPECT_EQ(table_.RecNo(), 2);
  EXPECT_EQ(table_.FieldByName("System").AsString(), "PC");  // the default
  EXPECT_EQ(table_.FieldByName("Id").AsInteger(), 2);        // third append

  table_.SetIndexName("TitelCS");
  EXPECT_EQ(table_.FieldByName("Titel").AsString(), "Abenteuer");
  // In the case-sensitive order, "Ärger" (first byte 0xC4) sorts after every ASCII title here, so
  // it is last at RecNo 4.
  table_.Last();
  EXPECT_EQ(table_.FieldByName("Titel").AsString(), "\xC4rger");
  EXPECT_EQ(table_.RecNo(), 4);
  EXPECT_THROW(table_.SetIndexName("titelcs"), EDatabaseError);  // index names are exact
}

TEST_F(MiniTableTest, StoresFieldValuesInTheTableForms) {
  table_.Open();
  table_.Append();
  table_.FieldByName("Nummer").SetAsInteger(7);
  // A date is held as a day count, so 39448.5 is noon of that day.
  table_.FieldByName("Datum").SetAsDateTime(TDateTime{39448.5});
  table_.FieldByName("Preis").SetAsFloat(1.5);
  table_.FieldByName("Titel").SetAsString("x");
  // Setting an empty string makes a string field null, and reading a null string gives "".
  table_.FieldByName("Titel").SetAsString("");
  table_.Post();
  EXPECT_TRUE(table_.FieldByName("Titel").IsNull());
  EXPECT_EQ(table_.FieldByName("Titel").AsString(), "");
  EXPECT_EQ(table_.FieldByName("Datum").AsString(), "2008-01-01 12:00:00");
  EXPECT_DOUBLE_EQ(table_.FieldByName("Preis").AsFloat(), 1.5);

  // The raw record is read through the engine to check the stored forms: the date as an eight-byte
  // double, Preis as six bytes, and the Titel status as null.
  TmtbDBEng& eng = table_.Engine();
  Bytes rec(static_cast<size_t>(eng.RecordSize()));
  eng.ReadRecord(eng.CurrentRecNo(), rec);
  const FieldDesc& datum = eng.Field(2);
  EXPECT_EQ(LoadF64(rec.data() + datum.offset), 39448.5);
  const FieldDesc& preis = eng.Field(3);
  const std::vector<std::byte> real(rec.begin() + preis.offset, rec.begin() + preis.offset + 6);
  EXPECT_EQ(real, (std::vector<std::byte>{std::byte{0x81}, std::byte{0}, std::byte{0}, std::byte{0},
                                          std::byte{0}, std::byte{0x40}}));
  EXPECT_EQ(FieldStatus(rec, eng.Field(1)), kStatusNull);

  table_.Edit();
  table_.FieldByName("Titel").SetAsString(std::string(60, 'w'));  // cut to the field's 40
  // A value of 2^40 does not fit the 4-byte Nummer field, and the autoincrement Id cannot be set
  // by hand. Both throw, yet the edit stays open, so Post still stores the shortened title.
  EXPECT_THROW(table_.FieldByName("Nummer").SetAsInteger(int64_t{1} << 40), EDatabaseError);
  EXPECT_THROW(table_.FieldByName("Id").SetAsInteger(3), EDatabaseError);
  table_.Post();
  EXPECT_EQ(table_.FieldByName("Titel").AsString(), std::string(40, 'w'));
}

TEST_F(MiniTableTest, LocatesThroughIndexesAndByScan) {
  Fill();
  struct Case { const char* fields; const char* value; TLocateOptions options; int nummer; };
  // The cases run over the order Primary 1..4 with the titles abc, Zelda, Abenteuer and Ärger.
  const Case cases[] = {
      // In the case-insensitive index "ABC" comes before "ABENTEUER"; a scan in primary order
      // would find "Abenteuer" (2) first.
      {"titel", "ab", loCaseInsensitive | loPartialKey, 3},
      {"titel", "ABC", loCaseInsensitive, 3},
      {"titel", "ab", loPartialKey, 3},                      // case-sensitive: only "abc"
      {"titel", "Zelda", 0, 1},
      {"titel", "zelda", 0, 0},
      {"titel", "zeldas", loPartialKey | loCaseInsensitive, 0},
      {"titel", "\xE4rger", loCaseInsensitive, 0},           // "ärger" does not match "Ärger"
      {"titel", "\xC4r", loCaseInsensitive | loPartialKey, 4},
      {"Nummer", "4", 0, 4},
  };
  for (const Case& c : cases) {
    // Each case starts from First, so a miss can be checked by the cursor staying on record 1.
    table_.First();
    const bool found = table_.Locate(c.fields, Variant(c.value), c.options);
    EXPECT_EQ(found, c.nummer != 0) << c.value;
    EXPECT_EQ(table_.FieldByName("Nummer").AsInteger(), c.nummer != 0 ? c.nummer : 1) << c.value;
    // The primary order is 1 to 4: a miss stays on the first record.
    EXPECT_EQ(table_.RecNo(), c.nummer != 0 ? c.nummer : 1) << c.value;
  }
  // Several field names are joined with ';' and take one Variant each. Every value must match the
  // same record.
  EXPECT_TRUE(table_.Locate("Titel;Nummer", {Variant("abc"), Variant(int64_t{3})}, 0));
  EXPECT_FALSE(table_.Locate("Titel;Nummer", {Variant("abc"), Variant(int64_t{2})}, 0));
  // An unknown field name throws instead of returning false.
  EXPECT_THROW(table_.Locate("Nope", Variant("x"), 0), EDatabaseError);

  const auto values = table_.Lookup("Nummer", {Variant(int64_t{1})}, "Titel;Text");
  EXPECT_EQ(values[0].AsString(), "Zelda");
  EXPECT_EQ(values[1].AsString(), "memo of zelda");
  // When no record matches, every value in the result is null.
  EXPECT_TRUE(table_.Lookup("Nummer", {Variant(int64_t{9})}, "Titel")[0].IsNull());
}

TEST_F(MiniTableTest, CalculatedFieldsComeFromTheRecordAndCannotBeLocated) {
  // Fields added before Open are the only ones the dataset exposes, four here out of the seven in
  // the file. The calculated Label gets its value from OnCalcFields.
  table_.AddField("Nummer", TFieldType::ftInteger);
  table_.AddField("Titel", TFieldType::ftString);
  table_.AddField("Text", TFieldType::ftMemo);
  table_.AddField("Label", TFieldType::ftString, TFieldKind::fkCalculated, 60);
  table_.OnCalcFields = [](TDataSet& d) {
    d.FieldByName("Label").SetAsString(d.FieldByName("Titel").AsString() + " #" +
                                       d.FieldByName("Nummer").AsString());
  };
  Fill();
  EXPECT_EQ(table_.FieldCount(), 4);
  // Lookup runs the calculation for the matched record, so a calculated field can be returned even
  // though it cannot be searched.
  EXPECT_EQ(table_.Lookup("Nummer", {Variant(int64_t{2})}, "Label;Titel")[0].AsString(),
            "Abenteuer #2");
  try {
    table_.Locate("Label", Variant("abc #3"), 0);
    ADD_FAILURE() << "a calculated field was located";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Label is not a valid locate field.");
  }
  ASSERT_TRUE(table_.Locate("Titel", Variant("Zelda"), 0));
  // After the Locate the handler has run for the new current record.
  EXPECT_EQ(table_.FieldByName("Label").AsString(), "Zelda #1");
}

TEST_F(MiniTableTest, NewRecordTakesTheMastersValuesInTheIndexFields) {
  TMemoryDataSet master({TFieldDef{"N", TFieldType::ftInteger, 0, 1}});
  master.AppendRow({Variant(int64_t{7})});
  master.Open();
  TDataSource source(&master);
  // The master's N lines up with the leading field of the active index, Primary on Nummer, so
  // Append fills Nummer with 7.
  table_.SetMasterSource(&source);
  table_.SetMasterFields("N");
  table_.Open();  // the primary index leads with Nummer
  table_.Append();
  EXPECT_EQ(table_.FieldByName("Nummer").AsInteger(), 7);
  table_.FieldByName("Titel").SetAsString("Lemmings");
  table_.Post();
  table_.SetMasterSource(nullptr);
  ASSERT_TRUE(table_.Locate("Titel", Variant("Lemmings"), 0));
  EXPECT_EQ(table_.FieldByName("Nummer").AsInteger(), 7);
}

TEST_F(MiniTableTest, DefaultsOfUnnamedFieldsStayOutOfTheSearchKey) {
  // An index on System (default "PC") then Titel: a Locate on Titel alone must not search for
  // ("PC", title) and miss records of other systems.
  TableSchema s = IssueSchema();
  // The added index has Titel first and System second.
  s.indexes.push_back({"SysTitel", {"Titel", "System"}});
  CreateTable(path_, s);
  table_.Open();
  table_.Append();
  table_.FieldByName("Nummer").SetAsInteger(1);
  table_.FieldByName("Titel").SetAsString("Doom");
  table_.FieldByName("System").SetAsString("Amiga");
  table_.Post();
  // Nummer 1 is the Amiga record, and Add gives Nummer 2 the default System "PC".
  Add(2, "Doom");  // System "PC"
  table_.First();
  // Finding the Amiga record shows that the search key holds only Titel, with no default System
  // value added to it.
  ASSERT_TRUE(table_.Locate("Titel", Variant("Doom"), 0));
  EXPECT_EQ(table_.FieldByName("System").AsString(), "Amiga");
}

TEST_F(MiniTableTest, LocateThroughADescendingIndexFindsEveryDuplicate) {
  // Several records share a title; the descending index must not start its search past them.
  TableSchema s = IssueSchema();
  s.indexes = {{"Primary", {"Nummer"}}, {"TitelDesc", {"Titel"}, true, false}};
  CreateTable(path_, s);
  table_.Open();
  // Nummer 3, 6 and 9 are titled "Doom" and the others "Other n", so three equal keys sit together
  // in the descending index.
  for (int i = 1; i <= 9; ++i) Add(i, i % 3 == 0 ? "Doom" : "Other " + std::to_string(i));
  for (const char* title : {"Doom", "Other 1", "Other 8"}) {
    table_.First();
    EXPECT_TRUE(table_.Locate("Titel", Variant(title), 0)) << title;
    EXPECT_EQ(table_.FieldByName("Titel").AsString(), title);
  }
  table_.First();
  // Doom with Nummer 6 is the middle of the three equal titles, so the search has to go past the
  // first Doom entry it meets.
  EXPECT_TRUE(table_.Locate("Titel;Nummer", {Variant("Doom"), Variant(int64_t{6})}, 0));
  EXPECT_EQ(table_.FieldByName("Nummer").AsInteger(), 6);
}

TEST_F(MiniTableTest, FieldDefsReadWhileClosedAndMemoOwnerChecked) {
  // The definitions are read from the files without opening the table, and the table stays
  // inactive.
  table_.UpdateFieldDefs();
  ASSERT_EQ(table_.FieldDefs().size(), 7u);
  EXPECT_EQ(table_.FieldDefs()[0].name, "Nummer");
  EXPECT_FALSE(table_.Active());

  Fill();
  table_.Close();
  // The memo of "Zelda" (the only one) starts in the first block after the header block; its
  // owner field names another record now.
  {
    // The blob file starts with a 4-byte block size, so the first data block begins at that
    // offset. Its bytes 12 to 15 hold the owner record, which is overwritten here with 99.
    std::fstream f(dir_ / "News.blb", std::ios::in | std::ios::out | std::ios::binary);
    char size[4];
    f.read(size, 4);
    const int32_t block = LoadI32(reinterpret_cast<const std::byte*>(size));
    f.seekp(block + 12);
    const char owner[4] = {99, 0, 0, 0};
    f.write(owner, 4);
  }
  table_.Open();
  ASSERT_TRUE(table_.Locate("Nummer", Variant(int64_t{1}), 0));
  try {
    // Reading the memo compares its owner with the current record, and on a mismatch it throws
    // EBlobError.
    table_.FieldByName("Text").AsString();
    FAIL();
  } catch (const EBlobError& e) {
    EXPECT_STREQ(e.what(), "Internal error in blob access");
  }
}

TEST_F(MiniTableTest, EditingKeepsStateOnKeyViolationAndCancelRestores) {
  Fill();
  table_.Append();
  table_.FieldByName("Nummer").SetAsInteger(3);
  // A duplicate key fails the Post but keeps the insert state and the entered values, so the
  // caller can change them or cancel.
  EXPECT_THROW(table_.Post(), EDuplicateKeyError);
  EXPECT_EQ(table_.State(), TDataSetState::dsInsert);
  // Cancel drops the unposted append, and the count stays 4.
  table_.Cancel();
  EXPECT_EQ(table_.RecordCount(), 4);

  ASSERT_TRUE(table_.Locate("Nummer", Variant(int64_t{2}), 0));
  table_.Edit();
  table_.FieldByName("Titel").SetAsString("Changed");
  // Cancel on an edit restores the old value and stays on the same record.
  table_.Cancel();
  EXPECT_EQ(table_.FieldByName("Titel").AsString(), "Abenteuer");
  EXPECT_EQ(table_.RecNo(), 2);

  table_.Edit();
  // Changing the key moves the record: with 9 the order is 1, 3, 4, 9, so it lands at RecNo 4.
  table_.FieldByName("Nummer").SetAsInteger(9);  // moves to the end of the primary order
  table_.Post();
  EXPECT_EQ(table_.RecNo(), 4);
  // Deleting the last record leaves the cursor on the new last one, Nummer 4.
  table_.Delete();
  EXPECT_EQ(table_.RecordCount(), 3);
  EXPECT_EQ(table_.FieldByName("Nummer").AsInteger(), 4);

  // Empty removes every record and leaves no current record.
  table_.Empty();
  EXPECT_EQ(table_.RecordCount(), 0);
  EXPECT_TRUE(table_.IsEmpty());
  EXPECT_EQ(table_.RecNo(), -1);
}

TEST_F(MiniTableTest, MemoValuesPostAndClear) {
  Fill();
  ASSERT_TRUE(table_.Locate("Nummer", Variant(int64_t{1}), 0));
  EXPECT_EQ(table_.FieldByName("Text").AsString(), "memo of zelda");
  table_.Edit();
  const std::string big(3000, 'm');
  table_.FieldByName("Text").SetAsString(big);
  // The new value can be read from the edit buffer before Post.
  EXPECT_EQ(table_.FieldByName("Text").AsString(), big);
  table_.Post();
  table_.Next();
  EXPECT_TRUE(table_.FieldByName("Text").IsNull());
  table_.Prior();
  EXPECT_EQ(table_.FieldByName("Text").AsString(), big);
  table_.Edit();
  // An empty string clears the memo to null, and it is still null after Close and Open.
  table_.FieldByName("Text").SetAsString("");
  table_.Post();
  EXPECT_TRUE(table_.FieldByName("Text").IsNull());
  table_.Close();
  table_.Open();
  ASSERT_TRUE(table_.Locate("Nummer", Variant(int64_t{1}), 0));
  EXPECT_TRUE(table_.FieldByName("Text").IsNull());
}

TEST_F(MiniTableTest, BookmarksCompareAsEqualOrNot) {
  Fill();
  table_.Last();
  const TBookmark last = table_.GetBookmark();
  table_.First();
  const TBookmark first = table_.GetBookmark();
  // CompareBookmarks only tells equal (0) from different (1), in either argument order. It gives
  // no ordering.
  EXPECT_EQ(table_.CompareBookmarks(first, table_.GetBookmark()), 0);
  EXPECT_EQ(table_.CompareBookmarks(first, last), 1);
  EXPECT_EQ(table_.CompareBookmarks(last, first), 1);
  table_.GotoBookmark(last);
  EXPECT_EQ(table_.FieldByName("Nummer").AsInteger(), 4);
  table_.Delete();
  // Deleting the bookmarked record makes the bookmark invalid, and going to it throws.
  EXPECT_FALSE(table_.BookmarkValid(last));
  try {
    table_.GotoBookmark(last);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "The bookmarked record is unavailable or deleted");
  }
}

TEST_F(MiniTableTest, OpenFailuresAreDatabaseErrors) {
  struct Case { std::string name; std::string message; };
  const std::string missing = (dir_ / "missing.mti").string();
  std::error_code ec;
  // A copy of the definition file alone gives a table whose record file is missing. It fails with
  // the "may be corrupted" message, not "File not found".
  fs::copy_file(path_, dir_ / "Lone.mti", ec);  // a definition file without its record file
  const std::string lone = (dir_ / "Lone.mti").string();
  for (const Case& c :
       {Case{missing, "File not found: " + missing},
        Case{lone, lone + " cannot be opened for exclusive use.  The table may be corrupted. Suggest rebuild"}}) {
    TMiniTable t;
    t.SetTableName(c.name);
    try {
      t.Open();
      ADD_FAILURE() << c.name;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // A failed open leaves the table inactive.
    EXPECT_FALSE(t.Active());
  }

  table_.Open();
  TMiniTable second;
  second.SetTableName(path_);
  try {
    // A table open for writing locks out a second open of the same file.
    second.Open();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.what(), path_ + " cannot be opened for exclusive use.");
  }
  table_.Close();

  // While the table is closed the name is accepted; it is checked only when Open runs.
  table_.SetIndexName("Nope");
  try {
    table_.Open();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Nope is not a valid index name");
  }
  EXPECT_FALSE(table_.Active());
  table_.SetIndexName("");
  // Read-only blocks Append, and the table name cannot change while the table is open.
  table_.SetReadOnly(true);
  table_.Open();
  EXPECT_THROW(table_.Append(), EDatabaseError);
  EXPECT_THROW(table_.SetTableName("x.mti"), EDatabaseError);
}

// Issue tables on read-only media are opened read-only by every viewer at once; the sharing lock
// still keeps a writer out while they read, and readers out while a writer works.
TEST_F(MiniTableTest, ReadOnlyOpensShareTheTableAndExcludeWriters) {
  const auto open = [this](TMiniTable& t, bool read_only) {
    t.SetTableName(path_);
    t.SetReadOnly(read_only);
    t.Open();
  };
  TMiniTable reader1, reader2, writer;
  open(reader1, true);
  open(reader2, true);
  EXPECT_EQ(reader2.RecordCount(), reader1.RecordCount());
  try {
    open(writer, false);
    ADD_FAILURE() << "a writer opened a table that readers hold";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.what(), path_ + " cannot be opened for exclusive use.");
  }
  reader1.Close();
  reader2.Close();
  open(writer, false);
  // A writer that holds the table keeps readers out as well.
  EXPECT_THROW(open(reader1, true), EDatabaseError);
}

TEST_F(MiniTableTest, LinksFollowSearchAndEdits) {
  Fill();
  Links links;
  table_.AddDataLink(&links);
  table_.First();
  const int before = links.changed;
  // A successful Locate sends at least one dataset-changed notification to the links.
  ASSERT_TRUE(table_.Locate("Titel", Variant("zel"), loPartialKey | loCaseInsensitive));
  EXPECT_GT(links.changed, before);
  table_.Edit();
  table_.FieldByName("Titel").SetAsString("Zelda II");
  // Setting one field gives exactly one RecordChanged call.
  EXPECT_EQ(links.fields, 1);
  table_.Post();
  table_.RemoveDataLink(&links);
}

}  // namespace
}  // namespace hv::minitable
