#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <tuple>

#include "tests/database/vault_fixture.h"

namespace hv::vault {
namespace {

using test::VaultFixture;

// The same searches with and without indexes on the key fields.
class Locate : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::vector<VaultIndexDef> indexes;
    if (GetParam()) {
      indexes = {{"titel_ci", "titel", kIxCaseInsensitive, "", ""},
                 {"titel_cs", "titel", 0, "", ""},
                 {"system", "system", 0, "", ""}};
    }
    table_ = fx_.CreateCheat("cheat", 0, false, indexes);
    table_->Open();
    const char* rows[][2] = {{"Quake", "PC"},    {"Doom", "PS2"},     {"Doom", "PC"},
                             {"Doom 3", "PC"},    {"doom", "Xbox"},   {"Zelda", "GC"},
                             {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN", "PC"}};
    int n = 0;
    for (const auto& r : rows) VaultFixture::Add(*table_, r[0], r[1], ++n);
    table_->First();
  }
  int Found(const std::string& fields, std::vector<Variant> values, TLocateOptions options) {
    if (!table_->Locate(fields, values, options)) return 0;
    return int(table_->FieldByName("zahl").AsInteger());
  }
  VaultFixture fx_;
  std::unique_ptr<TVaultTable> table_;
};

TEST_P(Locate, FindsTheFirstByRowIdAndHonoursTheOptions) {
  EXPECT_EQ(Found("titel", {"Doom"}, 0), 2);
  EXPECT_EQ(Found("titel", {"DOOM"}, 0), 0);
  EXPECT_EQ(Found("titel", {"DOOM"}, loCaseInsensitive), 2);
  EXPECT_EQ(Found("titel", {"Doom 3"}, 0), 4);
  EXPECT_EQ(Found("titel", {"Zel"}, 0), 0);
  EXPECT_EQ(Found("titel", {"Zel"}, loPartialKey), 6);
  EXPECT_EQ(Found("TITEL", {"zel"}, loPartialKey | loCaseInsensitive), 6);
  EXPECT_EQ(Found("titel", {"nothing"}, 0), 0);
}

TEST_P(Locate, SeveralFieldsMustAllMatch) {
  EXPECT_EQ(Found("titel;system", {"Doom", "PC"}, 0), 3);
  EXPECT_EQ(Found("titel;system", {"doom", "xbox"}, loCaseInsensitive), 5);
  EXPECT_EQ(Found("titel;system", {"Doom", "GC"}, 0), 0);
  EXPECT_EQ(Found("titel;system", {"Doom", ""}, 0), 0);  // a NULL last value finds nothing
}

TEST_P(Locate, AValueLongerThanTheFieldMatchesItsFirstCharacters) {
  EXPECT_EQ(Found("titel", {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRS"}, 0), 7);
}

TEST_P(Locate, MovesTheCursorAndKeepsItWhenNothingIsFound) {
  ASSERT_EQ(Found("titel", {"Zelda"}, 0), 6);
  EXPECT_EQ(table_->RecNo(), 6);
  EXPECT_FALSE(table_->Locate("titel", Variant("none"), 0));
  EXPECT_EQ(table_->FieldByName("zahl").AsInteger(), 6);
  EXPECT_THROW(table_->Locate("nosuch", Variant("x"), 0), std::exception);
}

INSTANTIATE_TEST_SUITE_P(Indexes, Locate, testing::Values(false, true));

TEST(LocateRowId, FindsByTheVisibleAutoIncField) {
  VaultFixture fx;
  auto t = fx.Table("auto");
  t->CreateTable({{"ID", kFtAutoInc, 0, false}, {"titel", kFtString, 20, false}}, {});
  t->Open();
  for (const char* s : {"a", "b", "c"}) {
    t->Append();
    t->FieldByName("titel").SetAsString(s);
    t->Post();
  }
  ASSERT_TRUE(t->Locate("id", Variant(int64_t{2}), 0));
  EXPECT_EQ(t->FieldByName("titel").AsString(), "b");
  EXPECT_EQ(t->FieldByName("ID").AsInteger(), 2);
}

// Wide string values are UTF-8 at the dataset and UTF-16 in the record: Greek, CJK and Polish
// letters survive, and the index orders them by the wide-string collation (a Latin Extended-A
// letter after the Windows-1252 forms of its base letter, Greek and CJK after every Latin letter).
TEST(WideString, KeepsEveryCharacterAndSortsByTheWideCollation) {
  VaultFixture fx;
  auto t = fx.Table("wide");
  t->CreateTable({{"w", kFtWideString, 40, false}, {"n", kFtInteger, 0, false}},
                 {{"by_w", "w", 0, "", ""}, {"by_w_ci", "w", kIxCaseInsensitive, "", ""}});
  t->Open();
  const std::string kMixed = "a\u03A9\u4E2D\u0141\u20AC\u00E4";  // aΩ中Ł€ä
  const std::vector<std::string> values = {
      kMixed, "m", "\u0142\u00F3d\u017A",  // łódź
      "L", "l", "\u03C9", "\u4E2D", "z", "\u00C4", "aa", "\U0001F600"};
  int n = 0;
  for (const std::string& v : values) {
    t->Append();
    t->FieldByName("w").SetAsString(v);
    t->FieldByName("n").SetAsInteger(++n);
    t->Post();
  }
  t->First();
  EXPECT_EQ(t->FieldByName("w").AsString(), kMixed);

  // The field holds 20 UTF-16 code units; the emoji takes two of them.
  auto order = [&](const std::string& index) {
    t->SetIndexName(index);
    std::vector<std::string> out;
    for (t->First(); !t->Eof(); t->Next()) out.push_back(t->FieldByName("w").AsString());
    return out;
  };
  const std::vector<std::string> sorted = {
      "aa", kMixed, "\u00C4", "l", "L", "\u0142\u00F3d\u017A", "m", "z",
      "\u03C9", "\u4E2D", "\U0001F600"};
  EXPECT_EQ(order("by_w"), sorted);
  t->SetIndexName("");

  // Exact, case-insensitive and partial searches through the indexes.
  ASSERT_TRUE(t->Locate("w", Variant(kMixed), 0));
  EXPECT_EQ(t->FieldByName("n").AsInteger(), 1);
  ASSERT_TRUE(t->Locate("w", Variant("\u03A9"), loCaseInsensitive));  // Ω finds ω
  EXPECT_EQ(t->FieldByName("n").AsInteger(), 6);
  EXPECT_FALSE(t->Locate("w", Variant("\u03A9"), 0));
  ASSERT_TRUE(t->Locate("w", Variant("\u0141\u00D3"), loCaseInsensitive | loPartialKey));  // ŁÓ
  EXPECT_EQ(t->FieldByName("n").AsInteger(), 3);
  ASSERT_TRUE(t->Locate("w", Variant("A\u03C9"), loCaseInsensitive | loPartialKey));
  EXPECT_EQ(t->FieldByName("n").AsInteger(), 1);
  EXPECT_FALSE(t->Locate("w", Variant("a?"), loPartialKey));
  t->Close();

  // Reopened from the files.
  t->Open();
  ASSERT_TRUE(t->Locate("n", Variant(int64_t{11}), 0));
  EXPECT_EQ(t->FieldByName("w").AsString(), "\U0001F600");
}


// A keystroke search (a partial, case-insensitive Locate) finds the record the general search
// rule names, whichever order is current and whatever hides records: among the matching visible
// records, with more than 9 the first in the visible order, else the least by the current key,
// equal keys in the order of the index searched ("titel_ci"). The engine finds it through a
// binary search where the current index orders by the field, along the visible list where it
// does not. Enough records for many matches per prefix and index lists of several blocks; with
// the record cache off, the searches read records through its small mode, which the deletes and
// edits below change under them; encrypted, every record read decrypts.
class LocateKeystroke : public testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(LocateKeystroke, FindsTheRecordTheSearchRuleNamesInEveryOrder) {
  const auto [cache_enabled, encrypted] = GetParam();
  VaultFixture fx;
  auto t = fx.CreateCheat("many", 0, encrypted,
                          {{"titel_ci", "titel", kIxCaseInsensitive, "", ""},
                           {"titel_cs", "titel", 0, "", ""},
                           {"system", "system", 0, "", ""}});
  t->SetCacheEnabled(cache_enabled);
  t->Open();
  const char* syllables[] = {"ka", "Ze", "do", "MO", "ri", "Lu", "zel"};
  const char* systems[] = {"PC", "PS2", "GC", "Xbox"};
  uint32_t seed = 7;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int n = 1; n <= 900; ++n) {
    std::string title;
    for (uint32_t k = 0, parts = 1 + next() % 3; k < parts; ++k) title += syllables[next() % 7];
    VaultFixture::Add(*t, title, systems[next() % 4], n);
  }
  auto upper = [](std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  struct Row {
    int zahl;
    std::string titel, system;
  };
  auto walk = [&] {
    std::vector<Row> rows;
    for (t->First(); !t->Eof(); t->Next()) {
      rows.push_back({int(t->FieldByName("zahl").AsInteger()), t->FieldByName("titel").AsString(),
                      t->FieldByName("system").AsString()});
    }
    return rows;
  };
  // The current key of a row, compared for equality only; the order comes from the index.
  auto key_of = [&](const std::string& index, const Row& r) {
    if (index == "titel_ci") return upper(r.titel);
    if (index == "titel_cs") return r.titel;
    if (index == "system") return r.system;
    return std::to_string(r.zahl);
  };
  auto expected = [&](const std::string& prefix, const std::string& index,
                      const std::vector<Row>& visible, const std::vector<Row>& searched,
                      const std::vector<Row>& current) {
    auto matches = [&](const Row& r) { return upper(r.titel).rfind(upper(prefix), 0) == 0; };
    std::vector<const Row*> kept;
    for (const Row& r : searched) {
      const bool shown = std::any_of(visible.begin(), visible.end(),
                                     [&](const Row& v) { return v.zahl == r.zahl; });
      if (shown && matches(r)) kept.push_back(&r);
    }
    if (kept.empty()) return 0;
    if (kept.size() > 9) {
      for (const Row& r : visible) {
        if (matches(r)) return r.zahl;
      }
    }
    auto rank = [&](const Row* r) {
      return std::find_if(current.begin(), current.end(),
                          [&](const Row& c) { return c.zahl == r->zahl; }) - current.begin();
    };
    const Row* best = kept[0];
    for (const Row* r : kept) {
      if (key_of(index, *r) != key_of(index, *best) && rank(r) < rank(best)) best = r;
    }
    return best->zahl;
  };
  auto check_all = [&](const std::string& what, const std::string& index,
                       const std::vector<Row>& searched, const std::vector<Row>& current) {
    const std::vector<Row> visible = walk();
    for (const std::string prefix : {"k", "Z", "zE", "zel", "ZELKA", "doMo", "lul", "MoRiKa", "q"}) {
      const int want = expected(prefix, index, visible, searched, current);
      const bool found = t->Locate("titel", Variant(prefix), loCaseInsensitive | loPartialKey);
      EXPECT_EQ(found ? int(t->FieldByName("zahl").AsInteger()) : 0, want) << what << " " << prefix;
      if (!found) continue;
      // The cursor stands where the record is shown.
      const auto shown = std::find_if(visible.begin(), visible.end(),
                                      [&](const Row& r) { return r.zahl == want; });
      EXPECT_EQ(t->RecNo(), int(shown - visible.begin()) + 1) << what << " " << prefix;
    }
  };
  auto every_view = [&](const std::string& stage) {
    t->SetIndexName("titel_ci");
    const std::vector<Row> searched = walk();
    for (const std::string index : {"", "titel_ci", "titel_cs", "system"}) {
      t->SetIndexName(index);
      const std::vector<Row> current = walk();
      check_all(stage + " order '" + index + "'", index, searched, current);
      t->SetFilter("system = 'PC'");
      t->SetFiltered(true);
      check_all(stage + " filtered, order '" + index + "'", index, searched, current);
      t->SetFiltered(false);
    }
    t->SetIndexName("titel_ci");
    t->SetRange({Variant("L")}, {Variant("ZE")});
    check_all(stage + " range", "titel_ci", searched, searched);
    t->CancelRange();
  };
  every_view("appended");
  // Deletes move the last record into the freed slot and edits move records within the lists,
  // so physical order, row-id order and title order all part ways.
  t->SetIndexName("");
  for (int k = 0; k < 150; ++k) {
    t->First();
    t->MoveBy(int(next() % 700));
    if (k % 2 == 0) {
      t->Delete();
    } else {
      t->Edit();
      t->FieldByName("titel").SetAsString(std::string(syllables[next() % 7]) + "x");
      t->Post();
    }
  }
  every_view("edited");
  // Emptied and filled again under the same record numbers: only the new records are found.
  t->EmptyTable();
  VaultFixture::Add(*t, "Zelda", "PC", 1);
  VaultFixture::Add(*t, "kaMO", "GC", 2);
  for (const std::string index : {"", "titel_ci", "titel_cs"}) {
    t->SetIndexName(index);
    EXPECT_FALSE(t->Locate("titel", Variant("zelka"), loCaseInsensitive | loPartialKey)) << index;
    ASSERT_TRUE(t->Locate("titel", Variant("KAMO"), loCaseInsensitive)) << index;
    EXPECT_EQ(t->FieldByName("zahl").AsInteger(), 2) << index;
    ASSERT_TRUE(t->Locate("titel", Variant("Zelda"), 0)) << index;
    EXPECT_EQ(t->FieldByName("zahl").AsInteger(), 1) << index;
  }
}

INSTANTIATE_TEST_SUITE_P(CacheAndEncryption, LocateKeystroke,
                         testing::Combine(testing::Bool(), testing::Bool()));

}  // namespace
}  // namespace hv::vault
