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

}  // namespace
}  // namespace hv::vault
