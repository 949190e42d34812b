#include <gtest/gtest.h>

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

}  // namespace
}  // namespace hv::vault
