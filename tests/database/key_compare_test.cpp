/*
 * Checks CompareKeys and ComparePrefix against records built from a TableSchema, written with
 * WriteFieldValue or with raw stores where a test needs exact bytes. Each KeyDef is a list of
 * KeyParts; the tests read a KeyPart as a field index followed by descending, case-insensitive and
 * partial flags. The prefix test compares ComparePrefix with CompareKeys on the whole records,
 * over every pair and option.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "database/field_codec.h"
#include "database/key_compare.h"
#include "platform/byte_order.h"

namespace hv::vault {
namespace {

// Schema fields are indexed 0 to 3 in the order given: string, boolean, integer and date.
class KeyCompare : public testing::Test {
 protected:
  KeyCompare()
      : schema_({{"s", kFtString, 11, false}, {"b", kFtBoolean, 2, false}, {"i", kFtInteger, 4, false},
                 {"d", kFtDate, 8, false}},
                "id", 4.5) {}
  // A null s leaves field 0 as NewRecord made it, which the NULL tests below compare as NULL; the
  // boolean and date fields are never written here.
  std::vector<std::byte> Rec(const char* s, int i, int32_t row_id = 1) {
    std::vector<std::byte> r = schema_.NewRecord(row_id);
    if (s != nullptr) WriteFieldValue(schema_, r.data(), 0, Variant(s));
    WriteFieldValue(schema_, r.data(), 2, Variant(int64_t{i}));
    return r;
  }
  int Cmp(const KeyDef& key, const std::vector<std::byte>& a, const std::vector<std::byte>& b) {
    return CompareKeys(schema_, key, a.data(), b.data());
  }
  TableSchema schema_;
};

TEST_F(KeyCompare, StringsCaseAndPartial) {
  const KeyDef cs{KeyPart{0, false, false, false}};
  const KeyDef ci{KeyPart{0, false, true, false}};
  const KeyDef partial{KeyPart{0, false, false, true}};
  EXPECT_NE(Cmp(cs, Rec("Doom", 0), Rec("DOOM", 0)), 0);
  EXPECT_EQ(Cmp(ci, Rec("Doom", 0), Rec("DOOM", 0)), 0);
  // With the partial flag, "Doom 3" and "Doom" compare equal because one begins with the other.
  EXPECT_EQ(Cmp(partial, Rec("Doom 3", 0), Rec("Doom", 0)), 0);
  EXPECT_LT(Cmp(cs, Rec("Doom", 0), Rec("Doom 3", 0)), 0);
  EXPECT_LT(Cmp(cs, Rec("apple", 0), Rec("Banana", 0)), 0);  // letters, not byte values
}

TEST_F(KeyCompare, NullFirstAndDescendingInverts) {
  const KeyDef asc{KeyPart{0, false, false, false}};
  const KeyDef desc{KeyPart{0, true, false, false}};
  EXPECT_LT(Cmp(asc, Rec(nullptr, 0), Rec("a", 0)), 0);
  // Two NULL strings are equal even though their integer fields differ, since the key has only
  // field 0.
  EXPECT_EQ(Cmp(asc, Rec(nullptr, 0), Rec(nullptr, 5)), 0);
  EXPECT_GT(Cmp(desc, Rec(nullptr, 0), Rec("a", 0)), 0);
  // The second part decides only because the first parts are equal: "a" ties, then 1 is below 2.
  const KeyDef two{KeyPart{0, false, false, false}, KeyPart{2, false, false, false}};
  EXPECT_LT(Cmp(two, Rec("a", 1), Rec("a", 2)), 0);
}

TEST_F(KeyCompare, TrueBooleansAreEqualWhateverTheirBytes) {
  const KeyDef key{KeyPart{1, false, false, false}};
  // Stores a raw 16-bit value after clearing the NULL flag, so the comparison sees bytes
  // WriteFieldValue would not produce.
  auto boolean = [&](uint16_t stored) {
    std::vector<std::byte> r = schema_.NewRecord(1);
    schema_.SetNull(r.data(), 1, false);
    StoreU16(r.data() + schema_.Fields()[1].offset, stored);
    return r;
  };
  EXPECT_EQ(Cmp(key, boolean(1), boolean(2)), 0);
  EXPECT_EQ(Cmp(key, boolean(255), boolean(1)), 0);
  EXPECT_LT(Cmp(key, boolean(0), boolean(1)), 0);
}

TEST_F(KeyCompare, RowIdsCompareUnsignedAndDatesBelowOneAreOne) {
  const KeyDef row{KeyPart{kRowIdField, false, false, false}};
  // A row id of -1 read as unsigned is the largest value, so 5 sorts before it.
  EXPECT_LT(Cmp(row, Rec("a", 0, 5), Rec("a", 0, -1)), 0);
  const KeyDef date{KeyPart{3, false, false, false}};
  std::vector<std::byte> a = schema_.NewRecord(1), b = schema_.NewRecord(1);
  schema_.SetNull(a.data(), 3, false);
  schema_.SetNull(b.data(), 3, false);
  StoreI32(a.data() + schema_.Fields()[3].offset, -5);
  StoreI32(b.data() + schema_.Fields()[3].offset, 1);
  // -5 and 1 compare equal because dates below one count as one.
  EXPECT_EQ(Cmp(date, a, b), 0);
}

// A search compares a record known by its field's first bytes (as the record cache keeps them)
// with a search value: where that decides, it must say what the whole records say. Strings of a
// few letters in both cases, up to past the prefix's length, NULLs among them, in every option,
// on a field longer than the prefix and on one shorter.
TEST(KeyComparePrefix, DecidesAsTheWholeRecordsDoOrNotAtAll) {
  // Field 0 is longer than the 23-byte prefix and field 1 shorter, so both truncation cases are
  // covered.
  const TableSchema schema({{"long", kFtString, 40, false}, {"short", kFtString, 11, false}}, "id",
                           4.5);
  constexpr size_t kPrefix = 23;
  uint32_t seed = 3;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  // Edge texts: empty (left NULL), exactly the prefix length, one past it, and a difference in the
  // prefix's last byte.
  std::vector<std::string> texts = {"", "a", std::string(kPrefix, 'a'), std::string(kPrefix + 1, 'a'),
                                    std::string(kPrefix - 1, 'a') + "B"};
  for (int k = 0; k < 60; ++k) {
    std::string t(next() % 30, ' ');
    // Random texts of up to 29 characters mixing cases, a dash and bytes above 0x7F.
    for (char& c : t) c = "aAbB-\xE9\xC9"[next() % 7];
    texts.push_back(t);
  }
  for (const int field : {0, 1}) {
    const int size = schema.Fields()[size_t(field)].size;
    std::vector<std::vector<std::byte>> records;
    for (const std::string& t : texts) {
      std::vector<std::byte> r = schema.NewRecord(1);
      if (!t.empty()) WriteFieldValue(schema, r.data(), field, Variant(t.substr(0, size_t(size))));
      records.push_back(r);
    }
    int decided = 0;
    for (const bool ci : {false, true}) {
      for (const bool partial : {false, true}) {
        const KeyPart part{field, false, ci, partial};
        ASSERT_TRUE(ComparesByPrefix(schema, {&part, 1}));
        for (const auto& a : records) {
          // The prefix is zero-filled, so for the 11-byte field the bytes past the field stay
          // zero.
          std::byte prefix[kPrefix] = {};
          std::memcpy(prefix, a.data() + schema.Fields()[size_t(field)].offset,
                      std::min(kPrefix, size_t(size)));
          for (const auto& b : records) {
            const int r = ComparePrefix(schema, part, schema.IsNull(a.data(), field), prefix, b.data());
            // An undecided result is allowed; only a decided one must equal the whole-record
            // result.
            if (r == kPrefixUndecided) continue;
            ++decided;
            const int whole = CompareKeys(schema, {&part, 1}, a.data(), b.data());
            ASSERT_EQ(r, whole) << "field " << field << " ci " << ci << " partial " << partial;
          }
        }
      }
    }
    // Across four option pairs, more than nine tenths of all comparisons must be decided, so a
    // ComparePrefix that is always undecided fails.
    EXPECT_GT(decided, int(records.size() * records.size() * 4 * 9 / 10)) << field;
  }
  const KeyPart descending{0, true, false, false};
  EXPECT_FALSE(ComparesByPrefix(schema, {&descending, 1}));
}

}  // namespace
}  // namespace hv::vault
