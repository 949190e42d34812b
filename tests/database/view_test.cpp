// Filters, ranges and master-detail links of the database table component.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "database/field_codec.h"
#include "database/filter_expression.h"
#include "database/vault_exception.h"
#include "dataset/data_source.h"
#include "dataset/db_error.h"
#include "tests/database/vault_fixture.h"

namespace hv::vault {
namespace {

using test::VaultFixture;

// zahl numbers the records in the order they were added (the row-id order).
struct Row {
  const char* titel;  // "" leaves the field NULL, as does every other ""
  const char* system;
  const char* datum;
  int flag;  // -1: NULL
  const char* text;
};

// Seven rows, with zahl 1 to 7 given by position. Row 6 has no titel. Rows 4, 6 and 7 have no
// datum and no flag. Only rows 1 and 3 have text. The filter cases below rely on all of this.
constexpr Row kRows[] = {
    {"Doom", "PC", "2008-11-01", 1, "shooter"},
    {"doom 3", "PC", "2004-08-03", 0, ""},
    {"Zelda", "GC", "2003-03-14", 1, "adventure"},
    {"Quake", "PC", "", -1, ""},
    {"Abe's Oddysee", "PS", "1997-09-19", 0, ""},
    {"", "PS2", "", -1, ""},
    {"\xC4rger", "Amiga", "", -1, ""},  // Windows-1252 A umlaut
};

// A field whose text is empty, or whose flag is negative, is not set at all, so it stays NULL;
// zahl is set last, just before Post.
void AddRow(TVaultTable& t, const Row& r, int zahl) {
  t.Append();
  if (*r.titel != '\0') t.FieldByName("titel").SetAsString(r.titel);
  t.FieldByName("system").SetAsString(r.system);
  if (*r.datum != '\0') t.FieldByName("datum").SetAsString(r.datum);
  if (r.flag >= 0) t.FieldByName("flag").SetAsBoolean(r.flag == 1);
  if (*r.text != '\0') t.FieldByName("text").SetAsString(r.text);
  t.FieldByName("zahl").SetAsInteger(zahl);
  t.Post();
}

// The zahl values of the visible records, in order.
std::vector<int> Visible(TDataSet& t) {
  // Walks from First to Eof, so it moves the cursor and sees only what the current filter, range
  // or master link lets through.
  std::vector<int> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(int(t.FieldByName("zahl").AsInteger()));
  return out;
}

class View : public testing::Test {
 protected:
  // Four indexes are made: zahl, titel ascending, titel descending, and system then zahl. The rows
  // are added after Open, so zahl runs 1 to 7 in row-id order.
  void SetUp() override {
    table_ = fx_.CreateCheat("cheat", 0, false,
                             {{"zahl", "zahl", 0, "", ""},
                              {"titel", "titel", 0, "", ""},
                              {"titel_desc", "titel", kIxDescending, "", ""},
                              {"system_zahl", "system;zahl", 0, "", ""}});
    table_->Open();
    int zahl = 0;
    for (const Row& r : kRows) AddRow(*table_, r, ++zahl);
  }
  // The text and options are set before filtering is switched on, and filtering stays on for later
  // calls.
  std::vector<int> Filtered(const std::string& filter, unsigned options = 0) {
    table_->SetFilter(filter);
    table_->SetFilterOptions(options);
    table_->SetFiltered(true);
    return Visible(*table_);
  }
  int Zahl() { return int(table_->FieldByName("zahl").AsInteger()); }

  VaultFixture fx_;
  std::unique_ptr<TVaultTable> table_;
};

TEST_F(View, FilterTextSelectsRecords) {
  // The row id field's name comes from the schema and is bracketed so the filter text refers to it
  // as a field.
  const std::string row_id = "[" + table_->DataManager()->Schema().RowIdName() + "]";
  struct Case {
    std::string filter;
    unsigned options;
    std::vector<int> zahl;
  };
  const std::vector<int> all{1, 2, 3, 4, 5, 6, 7};
  // Every row except 6, which has no titel.
  const std::vector<int> titled{1, 2, 3, 4, 5, 7};
  // Worked examples. AND binds tighter than OR: in "system = 'GC' OR system = 'PS' AND zahl = 1"
  // the PS row has zahl 5, so only Zelda (3) passes. NULL fails every comparison but IS NULL:
  // "flag <> TRUE" gives 2 and 5, not 4, 6 or 7. "titel <> 'D*'" keeps "doom 3" because the match
  // is case-sensitive. "datum < '2004-08-03 12:00'" takes row 2, dated midnight of that day.
  const Case cases[] = {
      // Each comparison operator, on numbers, a value on the left, numbers as text.
      {"zahl = 3", 0, {3}},
      {"zahl <> 3", 0, {1, 2, 4, 5, 6, 7}},
      {"zahl < 3", 0, {1, 2}},
      {"zahl > 5", 0, {6, 7}},
      {"zahl <= 2", 0, {1, 2}},
      {"zahl >= 6", 0, {6, 7}},
      {"3 < zahl", 0, {4, 5, 6, 7}},
      {"zahl = 2.0", 0, {2}},
      {"zahl < 2.5", 0, {1, 2}},
      {"zahl > -1", 0, all},
      {"zahl = '3'", 0, {3}},
      {row_id + " >= 6", 0, {6, 7}},
      // Text in the engine's string order: A umlaut sorts with A, before B.
      {"titel = 'Doom'", 0, {1}},
      {"titel < 'B'", 0, {5, 7}},
      {"[titel] = 'Zelda'", 0, {3}},
      {"titel = 'Abe''s Oddysee'", 0, {5}},
      {"text = 'shooter'", 0, {1}},
      // Letter case.
      {"titel = 'doom'", 0, {}},
      {"titel = 'doom'", foCaseInsensitive, {1}},
      {"titel = '\xE4rger'", 0, {}},
      {"titel = '\xE4rger'", foCaseInsensitive, {7}},
      // Partial compares.
      {"titel = 'Doom*'", 0, {1}},
      {"titel = 'DOOM*'", foCaseInsensitive, {1, 2}},
      {"titel = 'Doom*'", foNoPartialCompare, {}},
      {"titel <> 'D*'", 0, {2, 3, 4, 5, 7}},
      {"titel = '*'", 0, titled},
      // NULL.
      {"titel IS NULL", 0, {6}},
      {"titel IS NOT NULL", 0, titled},
      {"titel = NULL", 0, {6}},
      {"titel <> NULL", 0, titled},
      {"text IS NULL", 0, {2, 4, 5, 6, 7}},
      {"flag <> TRUE", 0, {2, 5}},
      // Dates, Booleans.
      {"datum >= '2004-01-01'", 0, {1, 2}},
      {"datum = '01.11.2008'", 0, {1}},
      {"datum < '2004-08-03 12:00'", 0, {2, 3, 5}},
      {"flag = TRUE", 0, {1, 3}},
      {"flag = 0", 0, {2, 5}},
      // AND, OR, NOT, parentheses and their precedence; keywords in any case.
      {"system = 'PC' AND zahl > 1", 0, {2, 4}},
      {"zahl = 1 or ZAHL = 2", 0, {1, 2}},
      {"system = 'GC' OR system = 'PS' AND zahl = 1", 0, {3}},
      {"(system = 'GC' OR system = 'PS') AND zahl >= 3", 0, {3, 5}},
      {"NOT system = 'PC' AND zahl < 6", 0, {3, 5}},
      {"NOT (zahl < 3 OR zahl > 4)", 0, {3, 4}},
      {"not not zahl = 1", 0, {1}},
      {"1 = 1", 0, all},
      {"'a' = 'b'", 0, {}},
      {"   ", 0, all},
  };
  // RecordCount follows the filter, so it is checked against the same expected list in each case.
  for (const Case& c : cases) {
    EXPECT_EQ(Filtered(c.filter, c.options), c.zahl) << c.filter << " options " << c.options;
    EXPECT_EQ(table_->RecordCount(), int(c.zahl.size())) << c.filter;
  }
  // Switching filtering off shows all seven rows again, although the last filter text is still
  // set.
  table_->SetFiltered(false);
  EXPECT_EQ(Visible(*table_), all);
}

TEST(FilterExpression, SyntaxErrorsNameThePosition) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Positions count from 1 and point one past the text at its end: "zahl =" has six characters, so
  // the error is at 7.
  const Case cases[] = {
      {"zahl =", "position 7: field name or value expected, found end of text."},
      {"zahl = 'abc", "position 8: text value not terminated."},
      {"(zahl = 1", "position 10: ')' expected, found end of text."},
      {"zahl = 1 AND", "position 13: field name or value expected"},
      {"zahl 1", "position 6: comparison operator or IS expected, found '1'."},
      {"zahl = 1 zahl = 2", "position 10: AND, OR or the end of the text expected"},
      {"zahl # 1", "position 6: unexpected character '#'."},
      {"[zahl = 1", "position 1: ']' missing after the field name."},
      {"[] = 1", "position 1: field name missing"},
      {"zahl IS 1", "position 9: NULL expected, found '1'."},
      {"zahl < NULL", "position 6: NULL can only be compared with = or <>."},
      {"zahl = 1e", "position 10: digits expected in the exponent."},
      {"zahl = 12ab", "position 10: unexpected character 'a'."},
      {"AND zahl = 1", "position 1: field name or value expected, found 'AND'."},
  };
  // The constructor parses on its own, without a table. Each message must contain the expected
  // part and start with the common prefix.
  for (const Case& c : cases) {
    try {
      FilterExpression e(c.text, 0);
      ADD_FAILURE() << c.text;
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.text << ": " << e.what();
      // rfind from position 0 can match only at the start, so this checks the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("Invalid filter expression at ", 0), 0u) << e.what();
    }
  }
  // Outside input cannot exhaust the stack.
  EXPECT_THROW(FilterExpression(std::string(100000, '(') + "zahl = 1", 0), EDatabaseError);
  // A long chain of NOT keywords is the second deep-nesting shape and must also end in
  // EDatabaseError.
  std::string nots;
  for (int i = 0; i < 100000; ++i) nots += "NOT ";
  EXPECT_THROW(FilterExpression(nots + "zahl = 1", 0), EDatabaseError);
}

// Filter texts come from outside: any text either works or is refused with a message.
TEST_F(View, ArbitraryFilterTextsParseOrFailCleanly) {
  // Fragments of both valid and broken syntax: field names, unbalanced brackets and quotes,
  // operators, keywords in both letter cases, numbers, a bare exponent letter, a stray '#', a
  // non-ASCII byte and "id".
  static const char* const kPieces[] = {
      "zahl", "titel", "[datum]", "flag", "text", "[", "]", "'Doom*'", "'", "''", "(", ")", "=",
      "<>", "<", ">=", "AND", "or", "NOT", "IS", "NULL", "TRUE", "1", "-2.5e3", "e", ".", "*",
      "#", " ", "\xE4", "'2008-11-01'", "id"};
  TVaultDataManager& dm = *table_->DataManager();
  const TableSchema& schema = dm.Schema();
  // The first record is copied once, and each parsed expression is matched against that copy, not
  // against the table.
  const std::vector<std::byte> rec = dm.CopyRecord(0);
  // A fixed seed makes every run try the same 20000 texts.
  std::mt19937 random(2008);
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // Each text joins 1 to 12 random pieces, and each text gets its options drawn from 0 to 3.
    const int pieces = 1 + int(random() % 12);
    for (int k = 0; k < pieces; ++k) text += kPieces[random() % std::size(kPieces)];
    try {
      FilterExpression e(text, random() % 4);
      // Bind resolves names through the data manager. An unknown name throws from there as
      // EVaultError, which the second catch accepts only with that lookup's name in the message.
      e.Bind(schema, [&](const std::string& name) { return dm.FieldNo(name, true); });
      e.Matches([&](int field) {
        // kFieldRowId stands for the row id, which is read from the record through the schema
        // rather than as a numbered field.
        if (field == kFieldRowId) return Variant(int64_t{schema.RowId(rec.data())});
        return ReadFieldValue(schema, rec.data(), field);
      });
      ++parsed;
    } catch (const EDatabaseError&) {
    } catch (const EVaultError& e) {
      EXPECT_NE(std::string(e.what()).find("InternalGetFieldNo"), std::string::npos) << text;
    }
  }
  EXPECT_GT(parsed, 20);  // the pieces make valid texts too
}

TEST_F(View, FilterTextsThatDoNotFitTheTableAreRefused) {
  struct Case {
    const char* filter;
    const char* message;
  };
  const Case cases[] = {
      {"nosuch = 1", "Error in TVaultDataManager.InternalGetFieldNo - field \"nosuch\" not found!"},
      {"zahl = 'abc'",
       "Invalid filter expression at position 8: 'abc' is not a valid value for field 'zahl'."},
      {"datum > 'yesterday'",
       "Invalid filter expression at position 9: 'yesterday' is not a valid value for field "
       "'datum'."},
      {"flag = 'maybe'",
       "Invalid filter expression at position 8: 'maybe' is not a valid value for field 'flag'."},
      {"titel = zahl",
       "Invalid filter expression at position 9: fields 'titel' and 'zahl' cannot be compared."},
  };
  // SetFilter stays outside the try, so each refusal has to come from First, when the filter is
  // applied to the table.
  table_->First();
  for (const Case& c : cases) {
    table_->SetFilter(c.filter);
    table_->SetFiltered(true);
    try {
      table_->First();
      ADD_FAILURE() << c.filter;
    } catch (const std::exception& e) {
      // Whole messages are compared; the position points at the rejected value or at the second
      // field.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A text that fits again gives a view again.
  EXPECT_EQ(Filtered("zahl = 4"), std::vector<int>{4});
}

TEST_F(View, FilterTextAndRecordFilterEventTogether) {
  // The event keeps even zahl values, and it applies together with the filter text.
  table_->OnFilterRecord = [](TDataSet& ds) { return ds.FieldByName("zahl").AsInteger() % 2 == 0; };
  EXPECT_EQ(Filtered("system = 'PC'"), (std::vector<int>{2, 4}));
  // An empty text leaves only the event: 2, 4 and 6.
  EXPECT_EQ(Filtered(""), (std::vector<int>{2, 4, 6}));
  table_->SetFiltered(false);
  EXPECT_EQ(Visible(*table_).size(), 7u);
}

TEST_F(View, RefreshAppliesChangedCriteriaOfTheRecordFilterEvent) {
  int wanted = 2;
  // The event reads wanted by reference, so changing the variable changes the criteria without
  // touching any filter setting.
  table_->OnFilterRecord = [&wanted](TDataSet& ds) { return ds.FieldByName("zahl").AsInteger() >= wanted; };
  table_->SetFiltered(true);
  table_->First();
  EXPECT_EQ(table_->RecordCount(), 6);
  EXPECT_EQ(table_->FieldByName("zahl").AsInteger(), 2);
  wanted = 5;
  // Refresh rebuilds the view with the new criteria: zahl 5, 6 and 7 remain.
  table_->Refresh();
  EXPECT_EQ(table_->RecordCount(), 3);
  EXPECT_EQ(table_->FieldByName("zahl").AsInteger(), 5);  // the old current record left the view
}

TEST_F(View, RangesOverTheCurrentIndex) {
  // The bounds are values of the current index's fields, here zahl, and both ends are inclusive by
  // default.
  table_->SetIndexName("zahl");
  table_->SetRange({2}, {5});
  EXPECT_EQ(Visible(*table_), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(table_->RecordCount(), 4);

  // Exclusive bounds, set through the fields.
  table_->SetRangeStart();
  table_->FieldByName("zahl").SetAsInteger(2);
  // SetKeyExclusive applies to the bound being edited, so each bound needs its own call.
  table_->SetKeyExclusive(true);
  table_->SetRangeEnd();
  table_->FieldByName("zahl").SetAsInteger(5);
  table_->SetKeyExclusive(true);
  // From SetRangeStart or SetRangeEnd until ApplyRange, the table is in the key-setting state;
  // ApplyRange returns it to browsing.
  EXPECT_EQ(table_->State(), TDataSetState::dsSetKey);
  table_->ApplyRange();
  EXPECT_EQ(table_->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Visible(*table_), (std::vector<int>{3, 4}));

  // Editing one bound keeps the other; an inclusive end again.
  table_->EditRangeEnd();
  // EditRangeEnd brings back the end bound as it was applied, with its exclusive flag.
  EXPECT_TRUE(table_->KeyExclusive());
  table_->SetKeyExclusive(false);
  table_->ApplyRange();
  EXPECT_EQ(Visible(*table_), (std::vector<int>{3, 4, 5}));

  // A start alone leaves the end open.
  table_->SetRangeStart();
  table_->FieldByName("zahl").SetAsInteger(6);
  // SetRangeEnd with no field set drops the end bound kept from before, which was 5.
  table_->SetRangeEnd();
  table_->ApplyRange();
  EXPECT_EQ(Visible(*table_), (std::vector<int>{6, 7}));

  // Only index fields can be set for a bound.
  table_->SetRangeStart();
  try {
    // In the key-setting state only fields of the current index accept values, and titel is not in
    // the zahl index.
    table_->FieldByName("titel").SetAsString("x");
    ADD_FAILURE();
  } catch (const EVaultException& e) {
    EXPECT_STREQ(e.what(),
                 "Field 'titel' is not indexed and cannot be modified - Native error: 01086");
  }
  table_->CancelRange();
  EXPECT_EQ(table_->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Visible(*table_).size(), 7u);
  // With no bound being edited, reading KeyExclusive throws.
  EXPECT_THROW(table_->KeyExclusive(), EDatabaseError);

  // Closing while a bound is being set ends that; the range goes with the close.
  table_->SetRange({2}, {3});
  // EditRangeStart leaves the table in the key-setting state when Close is called.
  table_->EditRangeStart();
  table_->Close();
  EXPECT_FALSE(table_->Active());
  table_->Open();
  EXPECT_EQ(table_->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Visible(*table_).size(), 7u);
}

TEST_F(View, RangeOverADescendingIndexAndOnLeadingFields) {
  table_->SetIndexName("titel_desc");
  // On the descending index the start bound is the larger value, from Zelda down to Doom.
  table_->SetRange({"Zelda"}, {"Doom"});
  EXPECT_EQ(Visible(*table_), (std::vector<int>{3, 4, 1}));

  // Two key fields, a bound on the first only: every "PC" record, by zahl.
  table_->SetIndexName("system_zahl");
  EXPECT_EQ(Visible(*table_).size(), 7u);  // a new index drops the range
  // A bound on system alone covers every key whose first field is PC, whatever its zahl.
  table_->SetRange({"PC"}, {"PC"});
  EXPECT_EQ(Visible(*table_), (std::vector<int>{1, 2, 4}));
  table_->SetRangeStart();
  table_->FieldByName("system").SetAsString("PC");
  table_->FieldByName("zahl").SetAsInteger(2);
  table_->SetRangeEnd();
  table_->FieldByName("system").SetAsString("PC");
  table_->FieldByName("zahl").SetAsInteger(4);
  // The count applies to the end bound being edited, so the end covers every PC key. The start
  // still uses both fields and drops zahl 1, which leaves 2 and 4.
  table_->SetKeyFieldCount(1);
  EXPECT_EQ(table_->KeyFieldCount(), 1);
  table_->ApplyRange();
  EXPECT_EQ(Visible(*table_), (std::vector<int>{2, 4}));
}

TEST_F(View, RecordCountAndRecNoFollowTheConditions) {
  table_->SetIndexName("zahl");
  table_->SetFilter("system = 'PC' OR system = 'GC'");
  table_->SetFiltered(true);
  // Filter, range and index combine: the range holds zahl 2 to 7, and the filter keeps only the PC
  // and GC rows among them.
  table_->SetRange({2}, {7});
  EXPECT_EQ(table_->RecordCount(), 3);  // 2, 3, 4
  table_->Last();
  EXPECT_EQ(Zahl(), 4);
  EXPECT_EQ(table_->RecNo(), 3);
  // RecNo counts within the view, so number 2 is zahl 3.
  table_->SetRecNo(2);
  EXPECT_EQ(Zahl(), 3);
  EXPECT_EQ(table_->RecNo(), 2);
  table_->Append();
  EXPECT_EQ(table_->RecNo(), 4);  // one past the visible records
  table_->Cancel();
  table_->SetRecNo(9);  // out of range: ignored
  EXPECT_EQ(table_->RecNo(), 2);
}

TEST_F(View, InsertsAndEditsUnderAFilter) {
  table_->SetIndexName("titel");
  table_->SetFilter("system = 'PC'");
  table_->SetFiltered(true);
  EXPECT_EQ(Visible(*table_), (std::vector<int>{2, 1, 4}));  // doom 3, Doom, Quake
  table_->First();
  table_->Next();
  ASSERT_EQ(Zahl(), 1);

  // An insert that does not pass stays out of the view; the cursor stays.
  AddRow(*table_, {"Castlevania", "GC", "", -1, ""}, 8);
  EXPECT_EQ(table_->RecordCount(), 3);
  EXPECT_EQ(Zahl(), 1);
  EXPECT_EQ(table_->RecNo(), 2);

  // One that passes enters at its place in the order and becomes current.
  AddRow(*table_, {"Blood", "PC", "", -1, ""}, 9);
  EXPECT_EQ(table_->RecordCount(), 4);
  EXPECT_EQ(Zahl(), 9);
  // Blood sorts before doom 3 in titel order, so it becomes record 1.
  EXPECT_EQ(table_->RecNo(), 1);
  // Equal keys keep the index's order.
  AddRow(*table_, {"Doom", "PC", "", -1, ""}, 10);
  const std::vector<int> maintained = Visible(*table_);
  // Blood (9), doom 3 (2), Doom (1), the new Doom (10), then Quake (4).
  EXPECT_EQ(maintained, (std::vector<int>{9, 2, 1, 10, 4}));

  // An edit that leaves the filter's selection takes the record out.
  ASSERT_TRUE(table_->Locate("zahl", Variant(int64_t{2}), 0));
  table_->Edit();
  table_->FieldByName("system").SetAsString("PS2");
  table_->Post();
  // The count stays four: it was five before the edited record left.
  EXPECT_EQ(table_->RecordCount(), 4);
  EXPECT_EQ(Zahl(), 1);  // the next record became current
  // An edit that moves the record within the order.
  table_->Edit();
  table_->FieldByName("titel").SetAsString("Aaa");
  table_->Post();
  // Renamed to Aaa, zahl 1 moves to the front and stays current.
  EXPECT_EQ(table_->RecNo(), 1);
  EXPECT_EQ(Visible(*table_), (std::vector<int>{1, 9, 10, 4}));

  // A delete under a filter: the view stays in step with the moved last record.
  ASSERT_TRUE(table_->Locate("zahl", Variant(int64_t{9}), 0));
  table_->Delete();
  EXPECT_EQ(Visible(*table_), (std::vector<int>{1, 10, 4}));

  // The maintained view equals a rebuilt one.
  auto other = fx_.Table("cheat");
  other->SetIndexName("titel");
  other->SetFilter("system = 'PC'");
  other->SetFiltered(true);
  other->Open();
  EXPECT_EQ(Visible(*other), Visible(*table_));
  table_->SetFiltered(false);
  // Unfiltered, nine records remain: seven rows plus three added, minus one deleted.
  EXPECT_EQ(table_->RecordCount(), 9);
}

// Locate keeps to the records the conditions let through, with and without an index that
// drives the search.
TEST_F(View, LocateHonoursEveryCondition) {
  // Gives the found record's zahl, or 0 when Locate fails; no row has zahl 0.
  auto found = [&](const std::string& fields, std::vector<Variant> values) {
    return table_->Locate(fields, values, 0) ? Zahl() : 0;
  };
  // Each check runs once with no index and once with the titel index, which can drive a search on
  // titel.
  for (const char* index : {"", "titel"}) {
    table_->SetIndexName(index);
    SCOPED_TRACE(index);
    table_->SetFilter("system = 'PC'");
    table_->SetFiltered(true);
    // Zelda exists but is a GC title, outside the PC filter, so it is not found.
    EXPECT_EQ(found("titel", {"Zelda"}), 0);
    EXPECT_EQ(found("titel;system", {"Zelda", "GC"}), 0);
    EXPECT_EQ(found("titel", {"Quake"}), 4);
    EXPECT_EQ(found("titel;system", {"Quake", "PC"}), 4);
    EXPECT_EQ(found("datum", {"2003-03-14"}), 0);  // no index: the view is scanned
    EXPECT_EQ(found("datum", {"2004-08-03"}), 2);
    table_->SetFiltered(false);

    // The event alone hides zahl 3, so Zelda is not found while Doom is.
    table_->OnFilterRecord = [](TDataSet& ds) { return ds.FieldByName("zahl").AsInteger() != 3; };
    table_->SetFiltered(true);
    EXPECT_EQ(found("titel;system", {"Zelda", "GC"}), 0);
    EXPECT_EQ(found("titel;system", {"Doom", "PC"}), 1);
    table_->SetFiltered(false);
    table_->OnFilterRecord = nullptr;
    // With filtering off and the event removed, Zelda is found again.
    EXPECT_EQ(found("titel;system", {"Zelda", "GC"}), 3);
  }
  table_->SetIndexName("zahl");
  // The range on zahl 2 to 4 leaves out Doom (1) but contains Zelda (3); no record titled Doom
  // lies inside it.
  table_->SetRange({2}, {4});
  EXPECT_EQ(found("titel;system", {"Doom", "PC"}), 0);
  EXPECT_EQ(found("titel;system", {"Zelda", "GC"}), 3);
  EXPECT_EQ(found("titel", {"Doom"}), 0);
  table_->CancelRange();
  EXPECT_EQ(found("titel;system", {"Doom", "PC"}), 1);
}

TEST_F(View, LocateRefusesCalculatedFields) {
  table_->Close();
  for (const TFieldDef& def : table_->FieldDefs()) table_->AddField(def.name, def.data_type);
  table_->AddField("twice", TFieldType::ftInteger, TFieldKind::fkCalculated);
  table_->Open();
  // The inner catch checks the message and then rethrows, so EXPECT_THROW still sees
  // EDatabaseError.
  EXPECT_THROW(
      {
        try {
          table_->Locate("twice", Variant(int64_t{2}), 0);
        } catch (const EDatabaseError& e) {
          EXPECT_STREQ(e.what(), "twice is not a valid locate field.");
          throw;
        }
      },
      EDatabaseError);
}

TEST_F(View, FindOperationsAndBDELikeFilter) {
  // The filter text is set while filtering stays off.
  table_->SetFilter("system = 'GC' OR system = 'PS'");
  // Not filtered: the find operations apply the filter text themselves...
  EXPECT_TRUE(table_->FindFirst());
  EXPECT_EQ(Zahl(), 3);
  EXPECT_TRUE(table_->FindNext());
  EXPECT_EQ(Zahl(), 5);
  EXPECT_FALSE(table_->FindNext());
  // A failed FindNext leaves the cursor where it was, on zahl 5.
  EXPECT_EQ(Zahl(), 5);
  EXPECT_TRUE(table_->FindLast());
  EXPECT_EQ(Zahl(), 5);
  EXPECT_TRUE(table_->FindPrior());
  EXPECT_EQ(Zahl(), 3);
  // ...unless BDELikeFilter makes them plain moves.
  table_->SetBDELikeFilter(true);
  EXPECT_TRUE(table_->FindFirst());
  EXPECT_EQ(Zahl(), 1);
  EXPECT_TRUE(table_->FindNext());
  EXPECT_EQ(Zahl(), 2);
  EXPECT_TRUE(table_->FindLast());
  EXPECT_EQ(Zahl(), 7);
  // Filtered, both walk the filtered view.
  table_->SetFiltered(true);
  EXPECT_TRUE(table_->FindLast());
  EXPECT_EQ(Zahl(), 5);
  EXPECT_TRUE(table_->FindPrior());
  EXPECT_EQ(Zahl(), 3);
  // FindPrior fails on the first filtered record.
  EXPECT_FALSE(table_->FindPrior());
}

class MasterDetail : public testing::Test {
 protected:
  // The master table holds PC, GC and Dreamcast in that order. The detail is linked through
  // system_titel, whose first field, system, is matched against the master's name. First on the
  // master makes PC current, so each test starts with the PC details.
  void SetUp() override {
    master_ = fx_.Table("systems");
    master_->CreateTable({{"name", kFtString, 20, false}}, {});
    master_->Open();
    for (const char* s : {"PC", "GC", "Dreamcast"}) {
      master_->Append();
      master_->FieldByName("name").SetAsString(s);
      master_->Post();
    }
    detail_ = fx_.CreateCheat("cheat", 0, false,
                              {{"system_titel", "system;titel", 0, "", ""},
                               {"titel", "titel", 0, "", ""}});
    detail_->Open();
    int zahl = 0;
    for (const Row& r : kRows) AddRow(*detail_, r, ++zahl);
    source_ = std::make_unique<TDataSource>(master_.get());
    // The detail's index is set before the link, so system_titel orders and bounds the detail by
    // system.
    detail_->SetIndexName("system_titel");
    detail_->SetMasterSource(source_.get());
    detail_->SetMasterFields("name");
    master_->First();
  }
  void TearDown() override {
    // source_ is declared last, so it is destroyed before detail_; unlinking first keeps the
    // detail from holding it after that.
    detail_->SetMasterSource(nullptr);
  }
  int Zahl() { return int(detail_->FieldByName("zahl").AsInteger()); }

  VaultFixture fx_;
  std::unique_ptr<TVaultTable> master_;
  std::unique_ptr<TVaultTable> detail_;
  std::unique_ptr<TDataSource> source_;
};

TEST_F(MasterDetail, DetailFollowsTheMaster) {
  EXPECT_EQ(Visible(*detail_), (std::vector<int>{2, 1, 4}));  // doom 3, Doom, Quake
  master_->Next();
  // GC has only Zelda.
  EXPECT_EQ(Visible(*detail_), (std::vector<int>{3}));
  EXPECT_EQ(detail_->RecordCount(), 1);
  master_->Next();
  // No row has system Dreamcast, so the detail is empty.
  EXPECT_EQ(Visible(*detail_), std::vector<int>{});
  EXPECT_TRUE(detail_->IsEmpty());
  master_->First();
  EXPECT_EQ(detail_->RecordCount(), 3);
  // A filter narrows the detail further.
  detail_->SetFilter("zahl > 1");
  detail_->SetFiltered(true);
  // zahl > 1 drops Doom (1), leaving doom 3 and Quake.
  EXPECT_EQ(detail_->RecordCount(), 2);
  detail_->SetFiltered(false);
  // Without the link the detail shows every record again.
  detail_->SetMasterSource(nullptr);
  EXPECT_EQ(detail_->RecordCount(), 7);
}

TEST_F(MasterDetail, NewDetailRecordReceivesTheMasterValues) {
  master_->Last();
  ASSERT_EQ(master_->FieldByName("name").AsString(), "Dreamcast");
  EXPECT_TRUE(detail_->IsEmpty());
  detail_->Append();
  // Append fills the linked field from the master's current name before any field is set.
  EXPECT_EQ(detail_->FieldByName("system").AsString(), "Dreamcast");
  detail_->FieldByName("titel").SetAsString("Shenmue");
  detail_->FieldByName("zahl").SetAsInteger(8);
  detail_->Post();
  EXPECT_EQ(Visible(*detail_), std::vector<int>{8});
  master_->First();
  // Back on PC the detail holds its three rows again, and the new record stays with Dreamcast.
  EXPECT_EQ(detail_->RecordCount(), 3);
}

TEST_F(MasterDetail, LocateStaysWithinTheMastersRecords) {
  // Zelda is a GC title, outside the details shown while PC is current.
  EXPECT_FALSE(detail_->Locate("titel", Variant("Zelda"), 0));
  EXPECT_FALSE(detail_->Locate("titel;zahl", {"Zelda", 3}, 0));
  EXPECT_TRUE(detail_->Locate("titel", Variant("Quake"), 0));
  EXPECT_EQ(Zahl(), 4);
  master_->Next();
  // Once GC is current, Zelda is found and Quake, a PC title, is not.
  EXPECT_TRUE(detail_->Locate("titel;zahl", {"Zelda", 3}, 0));
  EXPECT_FALSE(detail_->Locate("titel", Variant("Quake"), 0));
}

}  // namespace
}  // namespace hv::vault
