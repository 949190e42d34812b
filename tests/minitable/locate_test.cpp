#include <gtest/gtest.h>

#include <climits>

#include "mt_test_util.h"

namespace hv::minitable {
namespace {

using testing::TempDir;

constexpr int kId = 0, kTitel = 1, kSystem = 2;

struct Row {
  int32_t id;
  std::string titel;
  std::string system;
};

// Titles in Windows-1252; \xC4 is "Ä" and \xE4 is "ä".
const std::vector<Row> kRows = {
    {1, "ABBA", "PC"},   {2, "Zelda", "N64"}, {3, "abc", "PC"},        {4, "aardvark", "PS2"},
    {5, "Ab", "PC"},     {6, "Mario", "N64"}, {7, "\xE4gypten", "PC"}, {8, "\xC4gypten", "PC"},
    {9, "Mario", "GBA"}, {10, "", "PC"}};

class LocateTest : public ::testing::Test {
 protected:
  void Make(std::vector<IndexSchema> secondary, double version = 4.0) {
    TableSchema s = testing::TitleSchema();
    s.indexes.resize(1);
    for (auto& x : secondary) s.indexes.push_back(x);
    table_ = dir_.File("t" + std::to_string(++tables_) + ".mti");
    CreateTable(table_, s, version);
    eng_.Close();
    ASSERT_EQ(eng_.Open(table_, kOpenReadWriteDenyWrite, 0), 0);
    for (const Row& r : kRows) testing::AppendTitle(eng_, r.id, r.titel, r.system);
    eng_.SelectIndex(0);
  }
  Bytes Key(const std::string& titel, const std::string& system = "") {
    Bytes k = eng_.NewRecord();
    SetString(k, eng_.Field(kTitel), titel);
    SetString(k, eng_.Field(kSystem), system);
    return k;
  }
  // Locates by title; returns the id found, or -1.
  int32_t Find(const std::string& titel, bool ci, bool partial) {
    const int fields[] = {kTitel};
    const Bytes key = Key(titel);
    if (!eng_.Locate(fields, key, {ci, partial})) return -1;
    return GetInt(eng_.CurrentRecord(), eng_.Field(kId));
  }
  TempDir dir_;
  std::string table_;
  int tables_ = 0;
  TmtbDBEng eng_;
};

TEST_F(LocateTest, IncrementalSearchThroughACaseInsensitiveIndex) {
  Make({{"ByTitel", {"Titel"}, false, true}});
  EXPECT_EQ(Find("ab", true, true), 5);   // "Ab" comes first in the index
  EXPECT_EQ(Find("aB", true, true), 5);
  EXPECT_EQ(Find("abb", true, true), 1);
  EXPECT_EQ(Find("ZEL", true, true), 2);
  EXPECT_EQ(Find("zz", true, true), -1);  // past every key: the last record does not match
  EXPECT_EQ(GetInt(eng_.CurrentRecord(), eng_.Field(kId)), 2);  // the cursor stayed
}

// A record found through another index: the cursor walks on from it in the active index's order,
// whichever index it was in before; in the searched index's own order as well.
TEST_F(LocateTest, TheCursorMovesOnFromARecordFoundThroughAnotherIndex) {
  Make({{"ByTitel", {"Titel"}, false, true}});
  struct Case { const char* titel; int active; int32_t id, next, prior; int position; };
  const Case cases[] = {
      {"zelda", 0, 2, 3, 1, 2},  // ids in order 1 to 10
      {"MARIO", 0, 6, 7, 5, 6},
      {"aardvark", 0, 4, 5, 3, 4},
      // In ByTitel: "", aardvark, Ab, ABBA, abc, Mario (6), Mario (9), Zelda, \xC4gypten, \xE4gypten.
      {"ABC", 1, 3, 6, 1, 5},
      {"zelda", 1, 2, 8, 9, 8},
      {"\xE4gypten", 1, 7, -1, 8, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.titel);
    eng_.SelectIndex(c.active);
    eng_.Last();
    ASSERT_EQ(Find(c.titel, true, false), c.id);
    EXPECT_EQ(eng_.Position(), c.position);
    eng_.Next();
    EXPECT_EQ(eng_.Eof() ? -1 : GetInt(eng_.CurrentRecord(), eng_.Field(kId)), c.next);
    ASSERT_EQ(Find(c.titel, true, false), c.id);
    eng_.Prior();
    EXPECT_EQ(GetInt(eng_.CurrentRecord(), eng_.Field(kId)), c.prior);
  }
}

TEST_F(LocateTest, WithoutAMatchingIndexTheActiveIndexIsScanned) {
  Make({{"ByTitel", {"Titel"}, false, false}});  // case-sensitive only
  EXPECT_EQ(Find("ab", true, true), 1);  // first by id, "ABBA"
  EXPECT_EQ(Find("ab", false, true), 3);  // the case-sensitive index: "abc"
  Make({{"Desc", {"Titel"}, true, true}});
  EXPECT_EQ(Find("ab", true, true), 1);  // a descending index is not used for partial keys
}

TEST_F(LocateTest, OnlyAToZFoldCaseInsensitively) {
  for (bool ci_index : {true, false}) {
    Make({{"ByTitel", {"Titel"}, false, ci_index}});
    EXPECT_EQ(Find("\xC4GYPTEN", true, false), 8) << ci_index;
    EXPECT_EQ(Find("\xE4GYPTEN", true, false), 7) << ci_index;
    EXPECT_EQ(Find("\xC4", true, true), 8) << ci_index;
    EXPECT_EQ(Find("ZELDA", true, false), 2) << ci_index;
  }
}

TEST_F(LocateTest, ExactSearchMatchesEveryCharacter) {
  Make({{"ByTitel", {"Titel"}, false, false}});
  EXPECT_EQ(Find("abc", false, false), 3);
  EXPECT_EQ(Find("ab", false, false), -1);
  EXPECT_EQ(Find("ABC", false, false), -1);
  EXPECT_EQ(GetInt(eng_.CurrentRecord(), eng_.Field(kId)), 3);
}

TEST_F(LocateTest, SeveralFieldsUseAnIndexOnThemInAnyOrder) {
  Make({{"SysTitel", {"System", "Titel"}, false, false}});
  for (const std::vector<int>& fields : {std::vector<int>{kTitel, kSystem}, std::vector<int>{kSystem, kTitel}}) {
    const Bytes key = Key("Mario", "GBA");
    ASSERT_TRUE(eng_.Locate(fields, key, {}));
    EXPECT_EQ(GetInt(eng_.CurrentRecord(), eng_.Field(kId)), 9);
  }
  const int fields[] = {kTitel, kSystem};
  EXPECT_FALSE(eng_.Locate(fields, Key("Mario", "PC"), {}));
}

TEST_F(LocateTest, DescendingIndexFindsTheFirstRecordWithTheKey) {
  Make({{"Desc", {"Titel"}, true, false}});
  EXPECT_EQ(Find("Mario", false, false), 6);  // the first of ids 6 and 9 in index order
  EXPECT_EQ(Find("Zelda", false, false), 2);
  EXPECT_EQ(Find("", false, false), 10);      // a null title matches a null title
  Make({{"Asc", {"Titel"}, false, false}});
  EXPECT_EQ(Find("Mario", false, false), 6);
  EXPECT_EQ(Find("", false, false), 10);
}

TEST_F(LocateTest, FieldsThatWereNotNamedDoNotJoinTheSearch) {
  Make({{"ByTitel", {"Titel"}, false, false}});
  Bytes key = Key("Mario");
  SetInt(key, eng_.Field(kId), 999);   // as a default value would put it there
  SetString(key, eng_.Field(kSystem), "XYZ");
  const int fields[] = {kTitel};
  ASSERT_TRUE(eng_.Locate(fields, key, {}));
  EXPECT_EQ(GetInt(eng_.CurrentRecord(), eng_.Field(kId)), 6);
}

TEST_F(LocateTest, LookupLeavesTheCursorAlone) {
  Make({{"ByTitel", {"Titel"}, false, true}});
  eng_.SelectIndex(0);
  Bytes found;
  const int fields[] = {kTitel};
  ASSERT_TRUE(eng_.Lookup(fields, Key("Zelda"), &found));
  EXPECT_EQ(GetInt(found, eng_.Field(kId)), 2);
  EXPECT_EQ(GetInt(eng_.CurrentRecord(), eng_.Field(kId)), 1);
  EXPECT_FALSE(eng_.Lookup(fields, Key("zelda"), &found));  // always exact and case-sensitive
}

TEST_F(LocateTest, BlobFieldsAndBadFieldNumbersAreNotFound) {
  Make({});
  testing::AppendTitle(eng_, 11, "memo", "PC", "text");
  Bytes key = eng_.NewRecord();
  SetInt(key, eng_.Field(3), 512);  // a BLOB value cannot be compared
  const int blob[] = {3};
  EXPECT_FALSE(eng_.Locate(blob, key, {}));
  const int bad[] = {42};
  EXPECT_FALSE(eng_.Locate(bad, eng_.NewRecord(), {}));
}

// Integer keys: the prefix of -2^31 is all zero, like a null key.
TEST(KeyOrder, SmallestIntegerAndNullKeysStayApart) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  CreateTable(t, testing::IntSchema(), 4.0);
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0);
  for (int32_t id : {5, INT_MIN, -7, 0, INT_MIN + 1}) testing::AppendId(eng, id);
  Bytes rec = eng.NewRecord();
  SetString(rec, eng.Field(1), "null id");
  std::copy(rec.begin(), rec.end(), eng.CurrentRecord().begin());
  eng.Append();
  eng.SelectIndex(0);
  EXPECT_TRUE(FieldIsNull(eng.CurrentRecord(), eng.Field(0)));  // null sorts first
  eng.Next();
  std::vector<int32_t> ids;
  while (!eng.Eof()) {
    ids.push_back(GetInt(eng.CurrentRecord(), eng.Field(0)));
    eng.Next();
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{INT_MIN, INT_MIN + 1, -7, 0, 5}));
  Bytes key = eng.NewRecord();
  SetInt(key, eng.Field(0), INT_MIN);
  const int fields[] = {0};
  ASSERT_TRUE(eng.Locate(fields, key, {}));
  EXPECT_EQ(GetInt(eng.CurrentRecord(), eng.Field(0)), INT_MIN);
  std::copy(key.begin(), key.end(), eng.CurrentRecord().begin());
  EXPECT_THROW(eng.Append(), EDuplicateKeyError);
  ASSERT_TRUE(eng.Locate(fields, key, {}));
  eng.Delete();
  EXPECT_FALSE(eng.Locate(fields, key, {}));
  EXPECT_EQ(eng.RecordCount(), 5);
  eng.Close();
  testing::ExpectSound(t);
}

// A secondary key's prefix also holds the primary key, which keeps index 0's case and direction.
TEST(KeyOrder, PrimarySegmentsOfASecondaryPrefixUseThePrimaryOptions) {
  for (bool descending : {false, true}) {
    TempDir dir;
    const std::string t = dir.File("t.mti");
    TableSchema s;
    s.fields = {{"Code", 'S', 20}, {"Num", 'I'}};
    s.indexes = {{"Primary", {"Code"}}, {"ByNum", {"Num"}, descending, true}};
    CreateTable(t, s, 4.0);
    TmtbDBEng eng;
    ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0);
    const std::vector<std::string> codes = {"b", "B", "a", "C", "A", "c", "ab", "Ab"};
    for (int num : {1, 2}) {
      for (const std::string& code : codes) {
        Bytes rec = eng.NewRecord();
        SetString(rec, eng.Field(0), code + std::to_string(num));
        SetInt(rec, eng.Field(1), num);
        std::copy(rec.begin(), rec.end(), eng.CurrentRecord().begin());
        eng.Append();
      }
    }
    eng.SelectIndex(1);
    std::vector<std::string> order;
    while (!eng.Eof()) {
      order.push_back(GetString(eng.CurrentRecord(), eng.Field(0)));
      eng.Next();
    }
    std::vector<std::string> expected;
    for (int num : descending ? std::vector<int>{2, 1} : std::vector<int>{1, 2}) {
      for (const char* c : {"A", "Ab", "B", "C", "a", "ab", "b", "c"}) expected.push_back(c + std::to_string(num));
    }
    EXPECT_EQ(order, expected) << descending;
    eng.Close();
    testing::ExpectSound(t);
    ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0);
    // Every record can still be found and deleted through its keys.
    eng.SelectIndex(0);
    while (eng.CurrentRecNo() != -1) eng.Delete();
    EXPECT_EQ(eng.LiveRecordCount(), 0);
  }
}

}  // namespace
}  // namespace hv::minitable
