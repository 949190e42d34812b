/*
 * Checks the two merge entry points, MergeSingleFileBase and MergeMiniTableBase, against bases and
 * issues that TestBases builds. For every version and both run windows it checks which issue
 * entries are appended, replaced or left alone, and which fields each one then carries. The
 * expected behaviour is written out per version in RuleOf, AddedFields and ChangedFields. The
 * tests compare these against MergeCounts and against rows read back through TestBases. Other
 * tests cover letter case in lookups, platform name mapping, the 2001 flag reset and new list,
 * progress events, MergeError contents with every table closed afterwards, and TrialOpenBase.
 */
#include "update/merge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <variant>

#include "container/file/vault_file_manage.h"
#include "tests/update/base_builder.h"

namespace hv::update_test {
namespace {

// Only their order matters to the found rules: kOld before kIssue before kNewer.
constexpr double kOld = 39000;    // a base entry older than the issue
constexpr double kIssue = 39600;  // the issue's entries
constexpr double kNewer = 39700;  // a base entry (or its UDate) newer than the issue

// Every version key the parameterised tests run.
const std::vector<std::string> kAllVersions = {"Base2001", "Base2002", "Base20022",
                                               "Base2003", "Base2004", "Base2005",
                                               "Base2006", "Base2007", "Base2008"};
const std::vector<std::string> kSingleFileVersions = {"Base2003", "Base2004", "Base2005",
                                                      "Base2006", "Base2007", "Base2008"};

std::string FormName(RunForm form) { return form == RunForm::kMainWindow ? "main" : "start"; }

// Chooses the merge entry point from the version's kind.
MergeCounts Merge(const MergeContext& context) {
  return IsSingleFile(context.version_key) ? MergeSingleFileBase(context)
                                           : MergeMiniTableBase(context);
}

// 2001 has no walkthrough or console tables.
std::vector<Category> CategoriesOf(const std::string& key) {
  if (key == "Base2001") return {Category::kCheats};
  return {Category::kCheats, Category::kWalkthroughs, Category::kConsoles};
}

// Any category other than cheats and walkthroughs selects consoles.
const CategoryCounts& CountsOf(const MergeCounts& counts, Category c) {
  return c == Category::kCheats ? counts.cheats
         : c == Category::kWalkthroughs ? counts.walkthroughs
                                        : counts.consoles;
}

// How a version treats an entry it finds in one category.
struct FoundRule {
  bool udate_guard;          // a UDate past the issue's date stops the entry
  bool always_replaced;      // found means changed, whatever the dates
  const char* date_field;    // "newer than" compares with this field
  const char* udate_field;   // the table's UDate, or null
};

// For example, Base2002 walkthroughs are always replaced and have no date field, while Base20022
// walkthroughs compare Date and have no UDate. Single-file bases compare ADate, and their guard
// holds for cheats and consoles but not walkthroughs.
FoundRule RuleOf(const std::string& key, Category c) {
  if (IsSingleFile(key)) {
    return {c != Category::kWalkthroughs, false, "ADate", "UDate"};
  }
  if (key == "Base2001") return {false, false, "Date", nullptr};
  const bool v2 = IsV2(key);
  switch (c) {
    case Category::kCheats: return {true, false, "Date", "UDate"};
    case Category::kWalkthroughs: return {false, !v2, v2 ? "Date" : nullptr, nullptr};
    case Category::kConsoles: return {v2, false, "Date", v2 ? "UDate" : nullptr};
  }
  return {};
}

// What a field must read after the merge.
struct Null {};
using Expected = std::variant<std::string, double, Null>;
using Expectations = std::vector<std::pair<std::string, Expected>>;

// The ASSERT returns only from this function, so a missing field ends the checks of this row but
// not the calling test.
void ExpectFields(const Row& row, const Expectations& expectations, const std::string& where) {
  for (const auto& [field, want] : expectations) {
    const auto it = row.find(Lower(field));
    ASSERT_NE(it, row.end()) << where << ": no field " << field;
    const Cell& cell = it->second;
    // Null expects a null cell, and text compares the text form, including numbers stored as text
    // like "2". A double needs a non-null cell and compares its number.
    if (std::holds_alternative<Null>(want)) {
      EXPECT_TRUE(cell.null) << where << ": " << field << " is " << cell.text;
    } else if (const auto* text = std::get_if<std::string>(&want)) {
      EXPECT_EQ(cell.text, *text) << where << ": " << field;
    } else {
      EXPECT_FALSE(cell.null) << where << ": " << field;
      EXPECT_DOUBLE_EQ(cell.number, std::get<double>(want)) << where << ": " << field;
    }
  }
}

// The fields an appended entry carries, by version and category.
Expectations AddedFields(const std::string& key, Category c) {
  const bool v2 = IsV2(key);
  if (IsSingleFile(key)) {
    // Only 2007 and 2008 stamp the appended entry's AponDate with today; earlier versions leave it
    // null.
    const bool stamps = key == "Base2007" || key == "Base2008";
    const Expected apon = stamps ? Expected(TestBases::kToday) : Expected(Null{});
    Expectations e = {{"Text", "issue text"}, {"ADate", kIssue}, {"AponDate", apon},
                      {"UDate", Null{}},      {"Flag", 2.0},     {"NoteFlag", "No"},
                      {"FileFlag", "No"},     {"FileFlag1", "No"}, {"Graphicflag", "No"},
                      {"wieoft", 0.0},        {"favorit", 0.0},  {"rate", 0.0},
                      {"Seite", "12"}};
    if (c == Category::kConsoles) {
      e.insert(e.end(), {{"art", "Code"}, {"Datum", kIssue}, {"Datumup", Null{}}});
    }
    return e;
  }
  // 2001 appends and replaces alike: text, issue date and Flag "2".
  if (key == "Base2001") return {{"Text", "issue text"}, {"Date", kIssue}, {"Flag", "2"}};
  Expectations e = {{"Text", "issue text"}, {"NoteFlag", "No"}, {"FileFlag", "No"},
                    {"Graphicflag", "No"},  {"wieoft", 0.0}};
  switch (c) {
    case Category::kCheats:
      e.insert(e.end(), {{"Date", kIssue}, {"UDate", Null{}}, {"Flag", "2"}});
      // 2002 v2.0 also gives a new cheat the issue date in FDate and zeroes favorit and rate.
      if (v2) e.insert(e.end(), {{"FDate", kIssue}, {"FUDate", Null{}}, {"favorit", 0.0}, {"rate", 0.0}});
      break;
    case Category::kWalkthroughs:
      if (v2) e.insert(e.end(), {{"Date", kIssue}, {"favorit", 0.0}});
      break;
    case Category::kConsoles:
      e.insert(e.end(), {{"art", "Code"}, {"Date", kIssue}});
      if (v2) {
        e.insert(e.end(), {{"FDate", kIssue}, {"UDate", Null{}}, {"rate", 0.0}, {"favorit", 0.0}});
      } else {
        // 2002 v1.0 consoles have EDate, which stays null on append.
        e.push_back({"EDate", Null{}});
      }
      break;
  }
  return e;
}

// The fields a replaced entry carries (the base entry had date kOld, Flag "1" or 1, no UDate).
Expectations ChangedFields(const std::string& key, Category c) {
  const bool v2 = IsV2(key);
  if (IsSingleFile(key)) {
    const bool stamps = key == "Base2007" || key == "Base2008";
    // A replaced single-file entry keeps ADate and Flag as they were and takes the issue date as
    // UDate. Only 2007 and 2008 stamp UponDate.
    Expectations e = {{"Text", "issue text"}, {"UDate", kIssue}, {"ADate", kOld}, {"Flag", 1.0},
                      {"UponDate", stamps ? Expected(TestBases::kToday) : Expected(Null{})},
                      {"AponDate", Null{}}};
    if (c == Category::kConsoles) e.insert(e.end(), {{"Datumup", kIssue}, {"Datum", Null{}}});
    return e;
  }
  if (key == "Base2001") return {{"Text", "issue text"}, {"Date", kIssue}, {"Flag", "2"}};
  switch (c) {
    case Category::kCheats:
      // 2002 v2.0 leaves the cheat's Flag as it was.
      if (v2) return {{"Text", "issue text"}, {"Date", kOld}, {"UDate", kIssue}, {"FUDate", kIssue}, {"Flag", "1"}};
      return {{"Text", "issue text"}, {"Date", kOld}, {"UDate", kIssue}, {"Flag", "2"}};
    case Category::kWalkthroughs:
      if (v2) return {{"Text", "issue text"}, {"Date", kIssue}};
      return {{"Text", "issue text"}};
    case Category::kConsoles:
      if (v2) return {{"Text", "issue text"}, {"Date", kIssue}, {"FUDate", kIssue}, {"UDate", Null{}}};
      // A replaced 2002 v1.0 console keeps Date and takes the issue date as EDate.
      return {{"Text", "issue text"}, {"Date", kOld}, {"EDate", kIssue}};
  }
  return {};
}

// A base entry of a category with the given dates (udate only where the table has one).
Values BaseEntry(const std::string& key, Category c, const std::string& titel, double date,
                 std::optional<double> udate = std::nullopt) {
  // The order of Values matters: PlatformNames overwrites entry 2, which for consoles is System.
  const FoundRule rule = RuleOf(key, c);
  Values v = {{"Titel", titel}, {"Text", "base text"}};
  if (c == Category::kConsoles) v.push_back({"System", "Dreamcast"});
  // Versions whose rule has no date field, such as 2002 v1.0 walkthroughs, get no date at all.
  if (rule.date_field != nullptr) v.push_back({rule.date_field, date});
  if (udate && rule.udate_field != nullptr) v.push_back({rule.udate_field, *udate});
  if (IsSingleFile(key)) {
    // Single-file Flag is an integer field; MiniTable cheats store it as text.
    v.push_back({"Flag", 1});
  } else if (c == Category::kCheats) {
    v.push_back({"Flag", "1"});
  }
  return v;
}

// Consoles get the same platform as BaseEntry, so titles match on both Titel and System.
IssueEntry Entry(Category c, const std::string& titel, double date = kIssue) {
  IssueEntry e{titel, date};
  if (c == Category::kConsoles) e.system = "Dreamcast";
  return e;
}

std::vector<IssueEntry>& EntriesOf(Issue& issue, Category c) {
  return c == Category::kCheats ? issue.cheats
         : c == Category::kWalkthroughs ? issue.walkthroughs
                                        : issue.consoles;
}

// Parameters are the version key and the run's window; every version runs with both.
class MergeRules : public ::testing::TestWithParam<std::tuple<std::string, RunForm>> {};

// Every category of every version: an older entry, a newer one, one whose UDate is past the
// issue, and one the base lacks.
TEST_P(MergeRules, FoundNewerGuardAndNotFound) {
  const auto& [key, form] = GetParam();
  TestBases bases;
  bases.CreateBase(key);
  Issue issue;
  for (Category c : CategoriesOf(key)) {
    bases.Add(key, c, BaseEntry(key, c, "Older", kOld));
    bases.Add(key, c, BaseEntry(key, c, "Newer", kNewer));
    bases.Add(key, c, BaseEntry(key, c, "Guarded", kOld, kNewer));
    for (const char* titel : {"Older", "Newer", "Guarded", "Fresh"}) {
      EntriesOf(issue, c).push_back(Entry(c, titel));
    }
  }
  bases.WriteIssue(issue);

  const MergeCounts counts = Merge(bases.Context(key, form));

  for (Category c : CategoriesOf(key)) {
    const FoundRule rule = RuleOf(key, c);
    const std::string where = key + " " + FormName(form) + " " + BaseTableName(key, c);
    // kNewer lies after kIssue, so the Newer entry is replaced only where the version replaces
    // whatever the dates.
    const bool newer_changed = rule.always_replaced;
    // For example, Base2002 cheats have a guard and a UDate, so Guarded stays: 1 changed, 2
    // unchanged. Base2001 has no guard, so Guarded is replaced: 2 changed, 1 unchanged. Base2002
    // walkthroughs replace all three.
    const bool guarded_changed = rule.always_replaced || !(rule.udate_guard && rule.udate_field);
    const CategoryCounts& got = CountsOf(counts, c);
    EXPECT_EQ(got.added, 1) << where;
    EXPECT_EQ(got.changed, 1 + newer_changed + guarded_changed) << where;
    EXPECT_EQ(got.unchanged, 2 - newer_changed - guarded_changed) << where;
    // The three base entries plus Fresh, which was appended.
    EXPECT_EQ(bases.Rows(key, c).size(), 4u) << where;

    const std::string system = c == Category::kConsoles ? "Dreamcast" : "";
    const auto text_of = [&](const char* titel) {
      const std::optional<Row> row = bases.Find(key, c, titel, system);
      return row ? row->at("text").text : std::string("<missing>");
    };
    EXPECT_EQ(text_of("Newer"), newer_changed ? "issue text" : "base text") << where;
    EXPECT_EQ(text_of("Guarded"), guarded_changed ? "issue text" : "base text") << where;
    // Older is replaced in every version and category.
    ExpectFields(*bases.Find(key, c, "Older", system), ChangedFields(key, c), where + " Older");
    const std::optional<Row> fresh = bases.Find(key, c, "Fresh", system);
    ASSERT_TRUE(fresh) << where;
    ExpectFields(*fresh, AddedFields(key, c), where + " Fresh");
  }
}

// Applying the same issue again appends nothing and changes no text, also for entries with an
// empty title or platform.
TEST_P(MergeRules, SameIssueTwiceAppendsNothing) {
  const auto& [key, form] = GetParam();
  TestBases bases;
  bases.CreateBase(key);
  Issue issue;
  for (Category c : CategoriesOf(key)) {
    bases.Add(key, c, BaseEntry(key, c, "Older", kOld));
    // The empty title checks that the second merge finds an entry without a title instead of
    // appending it again.
    for (const char* titel : {"Older", "Fresh", ""}) EntriesOf(issue, c).push_back(Entry(c, titel));
  }
  IssueEntry no_platform = Entry(Category::kConsoles, "No platform");
  no_platform.system = "";
  issue.consoles.push_back(no_platform);
  bases.WriteIssue(issue);

  Merge(bases.Context(key, form));
  std::map<Category, std::vector<Row>> after_first;
  for (Category c : CategoriesOf(key)) after_first[c] = bases.Rows(key, c);
  const MergeCounts second = Merge(bases.Context(key, form));

  for (Category c : CategoriesOf(key)) {
    const std::string where = key + " " + FormName(form) + " " + BaseTableName(key, c);
    EXPECT_EQ(CountsOf(second, c).added, 0) << where;
    // Found again and replaced with the same text: every walkthrough of 2002 v1.0; what was
    // changed the first time where the change leaves the compared date as it was (the console
    // cheats of 2002 v1.0 keep Date, the single-file walkthroughs ADate, and neither has a guard).
    int replaced = 0;
    // Every entry found is replaced, so Older, Fresh and the empty title give 3.
    if (key == "Base2002" && c == Category::kWalkthroughs) replaced = 3;
    if (key == "Base2002" && c == Category::kConsoles) replaced = 1;
    if (IsSingleFile(key) && c == Category::kWalkthroughs) replaced = 1;
    EXPECT_EQ(CountsOf(second, c).changed, replaced) << where;
    const std::vector<Row> rows = bases.Rows(key, c);
    ASSERT_EQ(rows.size(), after_first[c].size()) << where;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].at("text").text, after_first[c][i].at("text").text) << where;
    }
  }
  // The second merge adds no second update record for the same issue; the single record reads Ok
  // "Yes".
  if (IsSingleFile(key)) {
    const std::vector<Row> update = bases.Rows(key, "update");
    ASSERT_EQ(update.size(), 1u) << key;
    EXPECT_EQ(update[0].at("issue").text, std::string(kIssueName));
    EXPECT_EQ(update[0].at("ok").text, "Yes");
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllVersions, MergeRules,
    ::testing::Combine(::testing::ValuesIn(kAllVersions),
                       ::testing::Values(RunForm::kMainWindow, RunForm::kStartWindow)),
    [](const auto& info) {
      // Test names come out like "Base2004_main".
      return std::get<0>(info.param) + "_" + FormName(std::get<1>(info.param));
    });

// Titles are found without regard to case where the version and the run's window say so; the
// issue name likewise, by its own table.
TEST(MergeLocate, LetterCaseByVersionAndRunForm) {
  struct Case {
    std::string key;
    RunForm form;
    bool titles_without_case;
    bool issue_name_without_case;
  };
  std::vector<Case> cases;
  for (RunForm form : {RunForm::kMainWindow, RunForm::kStartWindow}) {
    // The MiniTable versions match titles by exact case in both windows.
    for (const char* key : {"Base2001", "Base2002", "Base20022"}) cases.push_back({key, form, false, false});
  }
  const RunForm main = RunForm::kMainWindow, start = RunForm::kStartWindow;
  cases.insert(cases.end(), {{"Base2003", main, false, false}, {"Base2004", main, false, false},
                             {"Base2005", main, true, false},  {"Base2006", main, true, false},
                             {"Base2007", main, true, false},  {"Base2008", main, true, false},
                             {"Base2003", start, true, true},  {"Base2004", start, true, false},
                             {"Base2005", start, true, false}, {"Base2006", start, true, false},
                             {"Base2007", start, true, false}, {"Base2008", start, true, true}});
  for (const Case& c : cases) {
    const std::string where = c.key + " " + FormName(c.form);
    TestBases bases;
    bases.CreateBase(c.key);
    Issue issue;
    bases.Add(c.key, Category::kCheats, BaseEntry(c.key, Category::kCheats, "Mixed Case", kOld));
    issue.cheats.push_back(Entry(Category::kCheats, "mixed case"));
    if (c.key != "Base2001") {
      bases.Add(c.key, Category::kConsoles, BaseEntry(c.key, Category::kConsoles, "Mixed Case", kOld));
      IssueEntry e = Entry(Category::kConsoles, "mixed case");
      e.system = "DREAMCAST";
      issue.consoles.push_back(e);
    }
    // An update record with Ok "No" under a name the merge matches only where it ignores case.
    // Then the record is set to "Yes"; otherwise a second record is appended.
    if (IsSingleFile(c.key)) bases.AddRecord(c.key, "update", {{"Issue", "HINTVAULT 11/2008"}, {"Ok", "No"}});
    bases.WriteIssue(issue);

    const MergeCounts counts = Merge(bases.Context(c.key, c.form));

    // A case-blind match replaces the base entry, leaving 1 row; an exact-case lookup appends,
    // leaving 2. Consoles also differ in the platform's case.
    const int rows = c.titles_without_case ? 1 : 2;
    EXPECT_EQ(counts.cheats.changed, c.titles_without_case ? 1 : 0) << where;
    EXPECT_EQ(bases.Rows(c.key, Category::kCheats).size(), size_t(rows)) << where;
    if (c.key != "Base2001") {
      EXPECT_EQ(bases.Rows(c.key, Category::kConsoles).size(), size_t(rows)) << where;
    }
    if (IsSingleFile(c.key)) {
      const std::vector<Row> update = bases.Rows(c.key, "update");
      EXPECT_EQ(update.size(), c.issue_name_without_case ? 1u : 2u) << where;
      if (c.issue_name_without_case) EXPECT_EQ(update[0].at("ok").text, "Yes") << where;
    }
  }
}

// "Playstation" is the base's "Playstation 1" from 2003 on; "X.Box 360" its "XBox 360" in 2007
// and 2008 only; the MiniTable bases keep the issue's names.
TEST(MergeConsoles, PlatformNames) {
  for (const std::string& key : {"Base2002", "Base20022", "Base2003", "Base2004", "Base2005",
                                 "Base2006", "Base2007", "Base2008"}) {
    const bool sf = IsSingleFile(key);
    const bool xbox = key == "Base2007" || key == "Base2008";
    TestBases bases;
    bases.CreateBase(key);
    Values old = BaseEntry(key, Category::kConsoles, "Known", kOld);
    // Entry 2 of a console's Values is System; the base stores the name the version itself uses.
    old[2].second = sf ? "Playstation 1" : "Playstation";
    bases.Add(key, Category::kConsoles, old);
    Issue issue;
    for (auto [titel, system] : {std::pair{"Known", "Playstation"}, {"Fresh", "Playstation"},
                                 {"Boxed", "X.Box 360"}, {"Cased", "playstation"}}) {
      IssueEntry e = Entry(Category::kConsoles, titel);
      e.system = system;
      issue.consoles.push_back(e);
    }
    bases.WriteIssue(issue);

    const MergeCounts counts = Merge(bases.Context(key));

    // Only "Known" matches the base entry; Fresh, Boxed and Cased are appended, 3 in all.
    EXPECT_EQ(counts.consoles.changed, 1) << key;
    EXPECT_EQ(counts.consoles.added, 3) << key;
    const std::string ps = sf ? "Playstation 1" : "Playstation";
    // "Fresh" came in as "Playstation" and is stored under the base's own name.
    EXPECT_TRUE(bases.Find(key, Category::kConsoles, "Known", ps)) << key;
    EXPECT_TRUE(bases.Find(key, Category::kConsoles, "Fresh", ps)) << key;
    EXPECT_TRUE(bases.Find(key, Category::kConsoles, "Boxed", xbox ? "XBox 360" : "X.Box 360")) << key;
    // The mapping compares exactly.
    EXPECT_TRUE(bases.Find(key, Category::kConsoles, "Cased", "playstation")) << key;
  }
}

// 2001: the cheats of the previous update lose their mark, and the new list holds exactly the
// issue's cheats, after each of two updates.
TEST(Merge2001, FlagResetAndNewList) {
  const std::string key = "Base2001";
  TestBases bases;
  bases.CreateBase(key);
  // "Previous" carries the mark 2 of the previous update; "Ancient" does not.
  bases.Add(key, Category::kCheats, {{"Titel", "Previous"}, {"Date", kOld}, {"Flag", "2"}});
  bases.Add(key, Category::kCheats, {{"Titel", "Ancient"}, {"Date", kOld}, {"Flag", "1"}});
  // A stale entry in the new list, which the first merge must remove.
  bases.AddRecord(key, "new.mti", {{"Titel", "Stale"}, {"Text", "stale"}});
  const auto flags = [&] {
    std::map<std::string, std::string> out;
    for (Row& r : bases.Rows(key, Category::kCheats)) out[r["titel"].text] = r["flag"].text;
    return out;
  };
  const auto new_list = [&] {
    std::vector<std::string> out;
    for (Row& r : bases.Rows(key, "new.mti")) out.push_back(r["titel"].text + "=" + r["text"].text);
    return out;
  };

  bases.WriteIssue({.cheats = {Entry(Category::kCheats, "Fresh"), Entry(Category::kCheats, "Previous")}});
  Merge(bases.Context(key));
  // Previous keeps 2 because the issue names it again, and Fresh arrives with 2.
  EXPECT_EQ(flags(), (std::map<std::string, std::string>{{"Ancient", "1"}, {"Fresh", "2"}, {"Previous", "2"}}));
  EXPECT_EQ(new_list(), (std::vector<std::string>{"Fresh=issue text", "Previous=issue text"}));

  bases.WriteIssue({.cheats = {Entry(Category::kCheats, "Other", kNewer)}});
  Merge(bases.Context(key));
  // Only the second issue's entry keeps the mark; every earlier 2 is reset to 1.
  EXPECT_EQ(flags(), (std::map<std::string, std::string>{
                         {"Ancient", "1"}, {"Fresh", "1"}, {"Other", "2"}, {"Previous", "1"}}));
  EXPECT_EQ(new_list(), (std::vector<std::string>{"Other=issue text"}));

  // An empty issue still empties the new list.
  bases.WriteIssue({});
  Merge(bases.Context(key));
  EXPECT_TRUE(new_list().empty());
}

// Records each progress call as text, in the order made, for comparison with the expected events.
class RecordingObserver : public UpdateObserver {
 public:
  void ProgressRange(int min, int max) override { events.push_back("range " + std::to_string(min) + ".." + std::to_string(max)); }
  void ProgressPosition(int p) override { events.push_back(std::to_string(p)); }
  std::vector<std::string> events;
};

TEST(MergeProgress, OneRangePerPassAndAPositionPerRecord) {
  struct Case {
    std::string key;
    std::vector<std::string> events;
  };
  // Each pass sets a range up to its record count minus one, then reports one position per record.
  // Three issue cheats give 0..2, one walkthrough gives 0..0, and no consoles give 0..-1 with no
  // position.
  for (const Case& c : {
           // The flag reset over the two base cheats, then the cheat pass.
           Case{"Base2001", {"range 0..1", "0", "1", "range 0..2", "0", "1", "2"}},
           Case{"Base2002", {"range 0..2", "0", "1", "2", "range 0..0", "0", "range 0..-1"}},
           Case{"Base2006", {"range 0..2", "0", "1", "2", "range 0..0", "0", "range 0..-1"}},
       }) {
    TestBases bases;
    bases.CreateBase(c.key);
    bases.Add(c.key, Category::kCheats, BaseEntry(c.key, Category::kCheats, "A", kOld));
    bases.Add(c.key, Category::kCheats, BaseEntry(c.key, Category::kCheats, "B", kOld));
    Issue issue;
    for (const char* t : {"A", "C", "D"}) issue.cheats.push_back(Entry(Category::kCheats, t));
    issue.walkthroughs.push_back(Entry(Category::kWalkthroughs, "W"));
    bases.WriteIssue(issue);
    RecordingObserver observer;
    MergeContext context = bases.Context(c.key);
    context.observer = &observer;
    Merge(context);
    EXPECT_EQ(observer.events, c.events) << c.key;
  }
}

// Whether any part of the engines still holds a base's files.
void ExpectClosed(TestBases& bases, const std::string& key, const std::string& where) {
  // For single-file bases, the file manager must hold no file system for the database.
  if (IsSingleFile(key)) {
    EXPECT_EQ(TPFSManager::Instance().FindPFS(bases.DatabaseFile(), TFileStoreMode::fsmVSFS), nullptr)
        << where;
    return;
  }
  for (const char* file : {"cheat.mti", "new.mti", "walk.mti", "konsole.mti"}) {
    if (!std::filesystem::exists(bases.base_folder() + file)) continue;
    // An open table keeps others from opening it for writing.
    minitable::TMiniTable t;
    t.SetTableName(bases.base_folder() + file);
    EXPECT_NO_THROW(t.Open()) << where << " " << file;
  }
  // The issue tables are checked as well: they too must have been closed.
  for (const char* file : {"News.mti", "walks.mti", "kons.mti"}) {
    minitable::TMiniTable t;
    t.SetTableName(bases.program_folder() + file);
    EXPECT_NO_THROW(t.Open()) << where << " " << file;
  }
}

// A missing table or field, a wrong password or an append the base refuses ends the merge with
// the version, the table and the entry named, and every table closed.
TEST(MergeErrors, NameWhatFailedAndCloseEverything) {
  struct Case {
    std::string key;
    BaseOptions options;
    std::string table;
    std::string entry;
    RunForm form = RunForm::kMainWindow;
    std::string context_password = "";  // when not the base's own
  };
  // Each case gives the version, the broken part of the base, and the table and entry the error
  // must name. An empty entry means the failure comes before any entry.
  for (const Case& c : {
           Case{"Base2001", {.missing_field = "Flag"}, "cheat.mti", "Fresh"},
           Case{"Base2001", {.missing_table = "new.mti"}, "new.mti", ""},
           Case{"Base2002", {.missing_table = "walk.mti"}, "walk.mti", ""},
           Case{"Base20022", {.missing_field = "favorit"}, "cheat.mti", "Fresh"},
           Case{"Base20022", {.unique_titles_without_case = true}, "cheat.mti", "fresh"},
           Case{"Base2004", {.missing_field = "Seite"}, "cheat", "Fresh"},
           Case{"Base2004", {.unique_titles_without_case = true}, "cheat", "fresh"},
           Case{"Base2007", {.missing_table = "walk"}, "walk", ""},
           Case{"Base2008", {.missing_table = "update"}, "update", ""},
           Case{"Base2005", {}, "cheat", "", RunForm::kMainWindow, "271828182"},
       }) {
    const std::string where = c.key + " " + c.table + " " + c.options.missing_field;
    TestBases bases;
    bases.CreateBase(c.key, c.options);
    if (c.options.unique_titles_without_case) {
      bases.Add(c.key, Category::kCheats, BaseEntry(c.key, Category::kCheats, "Fresh", kOld));
    }
    bases.WriteIssue({.cheats = {Entry(Category::kCheats, c.options.unique_titles_without_case ? "fresh" : "Fresh")}});
    MergeContext context = bases.Context(c.key, c.form);
    // Overrides the password only when the case gives one, so the base itself stays intact.
    if (!c.context_password.empty()) context.database_password = c.context_password;
    try {
      Merge(context);
      // Reached only when the merge threw nothing.
      ADD_FAILURE() << where << ": no error";
    } catch (const MergeError& e) {
      EXPECT_EQ(e.VersionKey(), c.key) << where;
      EXPECT_EQ(e.Table(), c.table) << where;
      EXPECT_EQ(e.Entry(), c.entry) << where;
      EXPECT_FALSE(e.EngineMessage().empty()) << where;
      const std::string what = e.what();
      // The message starts with the engine's own text, then names the version and the quoted
      // table.
      EXPECT_EQ(what.find(e.EngineMessage()), 0u) << what;
      EXPECT_NE(what.find(c.key), std::string::npos) << what;
      EXPECT_NE(what.find("\"" + c.table + "\""), std::string::npos) << what;
    }
    ExpectClosed(bases, c.key, where);
  }
}

// The start window's run finds the title without regard to case and merges where the main
// window's run was refused.
TEST(MergeErrors, StartWindowFindsWhatTheMainWindowAppends) {
  TestBases bases;
  bases.CreateBase("Base2004", {.unique_titles_without_case = true});
  bases.Add("Base2004", Category::kCheats, BaseEntry("Base2004", Category::kCheats, "Fresh", kOld));
  bases.WriteIssue({.cheats = {Entry(Category::kCheats, "fresh")}});
  // The start window's case-blind lookup finds "Fresh", so it replaces instead of appending into
  // the unique index.
  const MergeCounts counts = MergeSingleFileBase(bases.Context("Base2004", RunForm::kStartWindow));
  EXPECT_EQ(counts.cheats.changed, 1);
}

// The working directory, for a while.
class InFolder {
 public:
  // Changes the working folder for this object's lifetime and restores the saved one in the
  // destructor, even when a test assertion leaves the scope early.
  explicit InFolder(const std::string& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST(TrialOpen, OneTableOfEachKind) {
  for (const std::string& key : kAllVersions) {
    TestBases bases;
    bases.CreateBase(key);
    EXPECT_TRUE(TrialOpenBase(bases.Context(key))) << key;
    MergeContext wrong = bases.Context(key);
    // A folder holding no base: the trial open must report false, not throw.
    wrong.base_folder = bases.root() + "/elsewhere/";
    EXPECT_FALSE(TrialOpenBase(wrong)) << key;
  }
  struct Case {
    std::string key;
    BaseOptions options;
  };
  // Each version's trial open needs the missing table to be present.
  for (const Case& c : {Case{"Base2001", {.missing_table = "new.mti"}},
                        Case{"Base2002", {.missing_table = "konsole.mti"}},
                        Case{"Base20022", {.missing_table = "konsole.mti"}},
                        Case{"Base2006", {.missing_table = "update"}}}) {
    TestBases bases;
    bases.CreateBase(c.key, c.options);
    EXPECT_FALSE(TrialOpenBase(bases.Context(c.key))) << c.key << " " << c.options.missing_table;
  }
  TestBases bases;
  bases.CreateBase("Base2003");
  MergeContext wrong_password = bases.Context("Base2003");
  // A wrong password fails the trial open of a single-file base.
  wrong_password.database_password = "000000000";
  EXPECT_FALSE(TrialOpenBase(wrong_password));
}

// A folder without hintvault.edb gets none: not from the trial open, not from the merge, also
// when the base folder is the working folder.
TEST(TrialOpen, MissingDatabaseCreatesNoFile) {
  TestBases bases;
  bases.WriteIssue({});
  // An empty base folder makes the database path relative, and InFolder makes that relative path
  // point at the base folder.
  for (const std::string& folder : {bases.base_folder(), std::string()}) {
    InFolder in(bases.base_folder());
    MergeContext context = bases.Context("Base2004");
    context.base_folder = folder;
    EXPECT_FALSE(TrialOpenBase(context)) << folder;
    EXPECT_THROW(MergeSingleFileBase(context), MergeError) << folder;
    // Neither the trial open nor the failed merge may leave a file behind.
    EXPECT_TRUE(std::filesystem::is_empty(bases.base_folder())) << folder;
  }
}

// Installed bases come from a platform whose file names ignore case.
TEST(TrialOpen, FileNamesInAnyLetterCase) {
  TestBases bases;
  bases.CreateBase("Base2005");
  // Only the letter case changes; the merge must find and write this file.
  std::filesystem::rename(bases.DatabaseFile(), bases.base_folder() + "HintVault.EDB");
  EXPECT_TRUE(TrialOpenBase(bases.Context("Base2005")));
  bases.WriteIssue({.cheats = {Entry(Category::kCheats, "Fresh")}});
  EXPECT_EQ(MergeSingleFileBase(bases.Context("Base2005")).cheats.added, 1);
  // The merge wrote into the renamed file rather than creating one under the expected spelling.
  EXPECT_FALSE(std::filesystem::exists(bases.DatabaseFile()));
}

}  // namespace
}  // namespace hv::update_test
