/*
 * Exercises the in-memory dataset through its public interface: moving the cursor, reading and
 * converting fields, editing and posting rows, checking values, searching with Locate, Lookup and
 * the Find calls, bookmarks and BLOB streams, data link notifications, and the read-only and empty
 * cases. The fixture appends three rows before Open, so each fixture test starts in browse state
 * on record 1. A Recorder link logs every notification as text, so one test can compare the whole
 * sequence in a single assertion.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset/memory_dataset.h"

namespace hv {
namespace {

// The Titel column has size 40. The Id column is auto-increment, and the tests expect it to report
// ReadOnly and to reject writes.
std::vector<TFieldDef> Defs() {
  return {{"Titel", TFieldType::ftString, 40},
          {"Nummer", TFieldType::ftInteger},
          {"Datum", TFieldType::ftDateTime},
          {"Text", TFieldType::ftMemo},
          {"Id", TFieldType::ftAutoInc}};
}

// Each override appends one entry, so the log keeps the exact order of the notifications. A null
// field in RecordChanged is logged as "field " with no name.
class Recorder : public TDataLink {
 public:
  void ActiveChanged() override { log.push_back("active"); }
  void DataSetChanged() override { log.push_back("changed"); }
  void DataSetScrolled(int d) override { log.push_back("scrolled " + std::to_string(d)); }
  void RecordChanged(TField* f) override { log.push_back("field " + (f ? f->FieldName() : "")); }
  void EditingChanged() override { log.push_back("editing"); }
  std::vector<std::string> log;
};

class DataSetTest : public ::testing::Test {
 protected:
  // Row 2 leaves Datum and Text as empty Variants, so they read back as null. Row 1 has the only
  // date value and the only memo value that tests check.
  DataSetTest() : ds(Defs()) {
    ds.AppendRow({"Abenteuer", int64_t{1}, TDateTime{39448.5}, "memo one", int64_t{0}});
    ds.AppendRow({"abc", int64_t{2}, Variant(), Variant(), int64_t{1}});
    ds.AppendRow({"Zelda", int64_t{3}, Variant(), "z", int64_t{2}});
    ds.Open();
  }
  TMemoryDataSet ds;
};

// Bof is already true on the first record after Open. Eof turns true only after a move past the
// last record fails, or after Last.
TEST_F(DataSetTest, NavigatesWithBofEofAndRecNo) {
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_EQ(ds.RecordCount(), 3);
  ds.Next();
  EXPECT_FALSE(ds.Bof());
  EXPECT_EQ(ds.RecNo(), 2);
  ds.Next();
  ds.Next();  // past the last: stays on it
  EXPECT_TRUE(ds.Eof());
  // Field names are matched without regard to case here and below.
  EXPECT_EQ(ds.FieldByName("titel").AsString(), "Zelda");
  ds.First();
  ds.Prior();
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(ds.RecNo(), 1);
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 3);
  // From record 3, a move of -5 can only go back two records, and MoveBy returns the distance
  // actually moved, -2.
  EXPECT_EQ(ds.MoveBy(-5), -2);
  ds.SetRecNo(2);
  EXPECT_EQ(ds.FieldByName("NUMMER").AsInteger(), 2);
}

TEST_F(DataSetTest, FieldsConvertAndReportNull) {
  ds.SetRecNo(2);
  // The reference is taken while on record 2 and read again after First. This shows that a field
  // object follows the current record rather than one row.
  TField& datum = ds.FieldByName("Datum");
  EXPECT_TRUE(datum.IsNull());
  EXPECT_EQ(datum.AsString(), "");
  EXPECT_TRUE(ds.FieldByName("Text").IsNull());
  ds.First();
  // The test expects the fraction .5 of the TDateTime value to show as 12:00:00, and AsFloat to
  // return the raw number.
  EXPECT_EQ(datum.AsString(), "2008-01-01 12:00:00");
  EXPECT_DOUBLE_EQ(datum.AsFloat(), 39448.5);
  EXPECT_EQ(ds.FieldByName("Nummer").AsString(), "1");
  EXPECT_EQ(ds.FieldByName("Text").AsString(), "memo one");
  // For an unknown name, FindField returns null while FieldByName throws.
  EXPECT_EQ(ds.FindField("nope"), nullptr);
  EXPECT_EQ(ds.FindField("tItEl"), &ds.FieldByName("Titel"));
  EXPECT_THROW(ds.FieldByName("nope"), EDatabaseError);
  EXPECT_TRUE(ds.FieldByName("Id").ReadOnly());
}

TEST_F(DataSetTest, EditPostCancelAppendDelete) {
  // Field writes are refused unless the dataset is in edit or insert state. Bad integer text and
  // writes to the auto-increment field also throw.
  EXPECT_THROW(ds.FieldByName("Titel").SetAsString("x"), EDatabaseError);  // not editing
  ds.Edit();
  ds.FieldByName("Titel").SetAsString("Neu");
  ds.FieldByName("Nummer").SetAsString("41");
  EXPECT_THROW(ds.FieldByName("Nummer").SetAsString("4x"), EDatabaseError);
  EXPECT_THROW(ds.FieldByName("Id").SetAsInteger(5), EDatabaseError);
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("Titel").AsString(), "Abenteuer");

  ds.Edit();
  ds.FieldByName("Nummer").SetAsInteger(41);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Nummer").AsInteger(), 41);

  ds.Append();
  // The pending appended record is not yet a row, so RecNo reports -1.
  EXPECT_EQ(ds.RecNo(), -1);
  ds.FieldByName("Titel").SetAsString("Quake");
  ds.FieldByName("Text").SetAsString("a memo");
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 4);
  EXPECT_EQ(ds.FieldByName("Text").AsString(), "a memo");

  ds.First();
  // Deleting record 1 leaves the cursor on the row that followed it.
  ds.Delete();
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(ds.FieldByName("Titel").AsString(), "abc");

  // Moving away from an untouched insert drops it; from a changed one posts it.
  ds.Append();
  ds.First();
  EXPECT_EQ(ds.RecordCount(), 3);
  ds.Append();
  ds.FieldByName("Titel").SetAsString("posted");
  ds.First();
  EXPECT_EQ(ds.RecordCount(), 4);
}

// A range violation throws as soon as the value is set. Required is checked only at Post, and a
// failed Post keeps the dataset in insert state, so Cancel can still discard the record.
TEST_F(DataSetTest, RequiredAndRangeChecks) {
  ds.FieldByName("Titel").SetRequired(true);
  ds.FieldByName("Nummer").SetMinValue(0);
  ds.FieldByName("Nummer").SetMaxValue(10);
  ds.Append();
  EXPECT_THROW(ds.FieldByName("Nummer").SetAsInteger(11), EDatabaseError);
  try {
    ds.Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Titel' must have a value");
  }
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  ds.Cancel();
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_F(DataSetTest, LocateAndLookup) {
  // recno 0 means no match is expected, and then the cursor must stay on record 3, where each case
  // starts. The search runs from the first record: "ab" with partial key and no case sensitivity
  // hits "Abenteuer" (1) before "abc". "zeldax" is longer than "Zelda", so it is not a prefix.
  struct Case { const char* value; TLocateOptions options; int recno; };
  for (const Case& c : {Case{"abc", 0, 2}, Case{"ABC", 0, 0}, Case{"ABC", loCaseInsensitive, 2},
                        Case{"ab", loPartialKey, 2}, Case{"ab", loPartialKey | loCaseInsensitive, 1},
                        Case{"zeldax", loPartialKey, 0}}) {
    ds.SetRecNo(3);
    const bool found = ds.Locate("titel", Variant(c.value), c.options);
    EXPECT_EQ(found, c.recno != 0) << c.value;
    EXPECT_EQ(ds.RecNo(), c.recno != 0 ? c.recno : 3) << c.value;
  }
  // Several fields are separated by ';' and take one value each. The string "3" matches the
  // integer 3, but the integer 2 does not match.
  EXPECT_TRUE(ds.Locate("Titel;Nummer", {Variant("Zelda"), Variant("3")}, 0));
  EXPECT_FALSE(ds.Locate("Titel;Nummer", {Variant("Zelda"), Variant(int64_t{2})}, 0));
  // An empty Variant matches a null field, and the first null Datum is on record 2.
  EXPECT_TRUE(ds.Locate("Datum", Variant(), 0));  // null finds null
  EXPECT_EQ(ds.RecNo(), 2);
  // Giving fewer values than key fields throws.
  EXPECT_THROW(ds.Locate("Titel;Nummer", {Variant("x")}, 0), EDatabaseError);

  ds.First();
  // Lookup returns one value per result field, in order, and leaves the cursor on record 1. With
  // no match, the entries come back null.
  const auto values = ds.Lookup("Nummer", {Variant(int64_t{3})}, "Titel;Text");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].AsString(), "Zelda");
  EXPECT_EQ(values[1].AsString(), "z");
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_TRUE(ds.Lookup("Nummer", {Variant(int64_t{9})}, "Titel")[0].IsNull());
}

// The Find calls use OnFilterRecord only to accept or skip records; Filtered stays false. With no
// event, every record qualifies, and FindPrior on the first record fails and clears Found.
TEST_F(DataSetTest, FindOperationsWalkToAcceptedRecords) {
  Recorder heard;
  ds.AddDataLink(&heard);
  // Without an event every record is accepted.
  ds.SetRecNo(2);
  EXPECT_TRUE(ds.FindNext());
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_TRUE(ds.FindFirst());
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_FALSE(ds.FindPrior());
  EXPECT_FALSE(ds.Found());

  ds.OnFilterRecord = [](TDataSet& d) { return d.FieldByName("Nummer").AsInteger() != 2; };
  struct Step {
    bool (TDataSet::*find)();
    bool found;
    int recno;
  };
  // Each step starts where the previous one left the cursor. Filtering out Nummer 2 leaves records
  // 1 and 3, so the second FindNext from 3 fails and stays there.
  for (const Step& s : {Step{&TDataSet::FindFirst, true, 1}, Step{&TDataSet::FindNext, true, 3},
                        Step{&TDataSet::FindNext, false, 3}, Step{&TDataSet::FindPrior, true, 1},
                        Step{&TDataSet::FindPrior, false, 1}, Step{&TDataSet::FindLast, true, 3}}) {
    EXPECT_EQ((ds.*s.find)(), s.found);
    EXPECT_EQ(ds.Found(), s.found);
    EXPECT_EQ(ds.RecNo(), s.recno);
  }
  ds.OnFilterRecord = [](TDataSet& d) { return d.FieldByName("Titel").AsString() == "abc"; };
  EXPECT_TRUE(ds.FindLast());
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_FALSE(ds.Filtered());

  // A failed search leaves the cursor and the links alone; a found record is announced once.
  ds.First();
  heard.log.clear();
  ds.OnFilterRecord = [](TDataSet&) { return false; };
  EXPECT_FALSE(ds.FindFirst());
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_TRUE(heard.log.empty());
  ds.OnFilterRecord = nullptr;
  EXPECT_TRUE(ds.FindLast());
  // A successful find sends one "changed", not a scroll notification.
  EXPECT_EQ(heard.log, std::vector<std::string>{"changed"});

  // A pending edit is posted first.
  ds.Edit();
  ds.FieldByName("Titel").SetAsString("Zelda II");
  EXPECT_TRUE(ds.FindFirst());
  // Rows()[2][0] is the raw row of record 3, column Titel, so the edit has really been posted.
  EXPECT_EQ(ds.Rows()[2][0], Variant("Zelda II"));

  ds.Close();
  TMemoryDataSet empty(Defs());
  empty.Open();
  EXPECT_FALSE(empty.FindFirst());
  EXPECT_FALSE(empty.FindLast());
}

// CompareBookmarks returns 0 for the same record and non-zero for different records.
TEST_F(DataSetTest, BookmarksAndBlobStreams) {
  ds.SetRecNo(3);
  const TBookmark mark = ds.GetBookmark();
  ds.First();
  EXPECT_NE(ds.CompareBookmarks(mark, ds.GetBookmark()), 0);
  ds.GotoBookmark(mark);
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_EQ(ds.CompareBookmarks(mark, ds.GetBookmark()), 0);
  EXPECT_TRUE(ds.BookmarkValid(mark));

  ds.Edit();
  {
    // The block releases the stream before the field is read. The two writes append to each other.
    auto s = ds.CreateBlobStream(ds.FieldByName("Text"), TBlobStreamMode::bmWrite);
    s->WriteAll("hello ");
    s->WriteAll("world");
  }
  EXPECT_TRUE(ds.FieldByName("Text").Modified());
  EXPECT_EQ(ds.FieldByName("Text").AsString(), "hello world");
  ds.Post();
  EXPECT_FALSE(ds.FieldByName("Text").Modified());
  auto r = ds.CreateBlobStream(ds.FieldByName("Text"), TBlobStreamMode::bmRead);
  // The text is 11 bytes long, so seeking 5 back from the end lands at position 6.
  EXPECT_EQ(r->Seek(-5, TSeekOrigin::soEnd), 6);
  char tail[5];
  EXPECT_EQ(r->Read(tail, 5), 5u);
  EXPECT_EQ(std::string(tail, 5), "world");
  // After Post the dataset is browsing, so a write stream is refused. A read stream on the string
  // field Titel is refused as well.
  EXPECT_THROW(ds.CreateBlobStream(ds.FieldByName("Text"), TBlobStreamMode::bmWrite), EDatabaseError);
  EXPECT_THROW(ds.CreateBlobStream(ds.FieldByName("Titel"), TBlobStreamMode::bmRead), EDatabaseError);
}

TEST(DataSet, LinksHearOpenScrollEditAndClose) {
  TMemoryDataSet ds(Defs());
  // Only the Titel column is given for these rows.
  ds.AppendRow({"a"});
  ds.AppendRow({"b"});
  Recorder rec;
  ds.AddDataLink(&rec);
  ds.Open();
  ds.Next();
  ds.Edit();
  ds.FieldByName("Titel").SetAsString("c");
  ds.Post();
  ds.DisableControls();
  ds.First();
  ds.Next();
  ds.EnableControls();
  ds.Close();
  // Open gives "active" then "changed". Next gives "scrolled 1". Edit gives "editing", and the
  // write gives "field Titel". Post gives "editing" then "changed". The moves while controls are
  // disabled send nothing, and EnableControls sends one "changed". Close gives "active".
  EXPECT_EQ(rec.log, (std::vector<std::string>{"active", "changed", "scrolled 1", "editing",
                                               "field Titel", "editing", "changed", "changed",
                                               "active"}));
  {
    // The link is destroyed at the end of the block, so the following Open must not notify it.
    Recorder gone;
    ds.AddDataLink(&gone);
  }
  ds.Open();  // the destroyed link detached itself
  EXPECT_EQ(rec.DataSet(), &ds);
}

// Names that differ only in the case of these high bytes find the same field, while a plain ASCII
// letter in place of a high byte does not.
TEST(DataSet, FieldNamesFoldWindows1252Letters) {
  TMemoryDataSet ds({{"\xDC" "bersicht", TFieldType::ftString, 10},
                     {"Gr\xF6\xDF" "e", TFieldType::ftInteger}});
  ds.Open();
  EXPECT_NE(ds.FindField("\xFC" "BERSICHT"), nullptr);
  EXPECT_NE(ds.FindField("GR\xD6\xDF" "E"), nullptr);
  EXPECT_EQ(ds.FindField("Ubersicht"), nullptr);
}

TEST(DataSet, EmptyAndReadOnly) {
  TMemoryDataSet ds(Defs(), /*read_only=*/true);
  // RecordCount on a closed dataset throws. Once open and empty, RecNo is -1, fields read null,
  // writes through Append and Delete are refused, and the bookmark is empty.
  EXPECT_THROW(ds.RecordCount(), EDatabaseError);
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_EQ(ds.RecNo(), -1);
  EXPECT_TRUE(ds.FieldByName("Titel").IsNull());
  EXPECT_FALSE(ds.Locate("Titel", Variant("a"), 0));
  EXPECT_THROW(ds.Append(), EDatabaseError);
  EXPECT_THROW(ds.Delete(), EDatabaseError);
  EXPECT_TRUE(ds.GetBookmark().empty());
}

}  // namespace
}  // namespace hv
