/*
 * Checks the key comparisons directly on in-memory records, with no files: a definition with one
 * field of each key type and four indexes, random records drawn from edge-case values, and the
 * rule that comparing a record against a built key prefix either returns zero or agrees in sign
 * with the full CompareKey. It also checks that a search key marked high sorts above every record,
 * and how CompareField treats reals, letter case, a character limit and an unsupported type.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "minitable/errors.h"
#include "minitable/key.h"
#include "minitable/record.h"

namespace hv::minitable {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// Fields of every kind a key can hold, values drawn from small sets full of edge cases.
TableDef MakeDef(int secondary_options, int primary_options) {
  TableDef def;
  int offset = 6;
  auto add = [&](const char* name, char type, int size) {
    FieldDesc f;
    f.number = static_cast<int>(def.fields.size());
    f.name = name;
    f.type = type;
    f.size = size;
    f.offset = offset;
    offset += size;
    def.fields.push_back(f);
  };
  // Field offsets are assigned in order starting at 6, which makes the record 62 bytes long.
  add("I", 'I', 4);
  add("S", 'S', 6);
  add("T", 'S', 30);
  add("D", 'D', 8);
  add("B", 'B', 2);
  add("R", 'R', 6);
  def.record_size = offset;
  def.geometry = IndexGeometry::Large();
  IndexDesc primary;
  primary.name = "P";
  // The primary key orders by T then S, and the three secondary indexes each pair two different
  // field types.
  primary.key_fields = {2, 1};
  primary.options = kIndexPrimary | primary_options;
  IndexDesc a;
  a.name = "A";
  a.key_fields = {0, 1};
  a.options = secondary_options;
  IndexDesc b;
  b.name = "B";
  b.key_fields = {4, 3};
  b.options = secondary_options;
  IndexDesc c;
  c.name = "C";
  c.key_fields = {5, 0};
  c.options = secondary_options;
  def.indexes = {primary, a, b, c};
  for (int j = 0; j < 4; ++j) def.indexes[j].plan = PlanKeyPrefix(def, j);
  return def;
}

Bytes RandomRecord(const TableDef& def, std::mt19937& rng) {
  Bytes r(def.record_size);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  for (const FieldDesc& f : def.fields) {
    // One field in five, on average, is left null.
    if (pick(5) == 0) continue;  // null
    switch (f.type) {
      case 'I': SetInt(r, f, std::vector<int32_t>{INT_MIN, INT_MIN + 1, -1, 0, 1, 255, 256, INT_MAX}[pick(8)]); break;
      // "abcdefghijkl" and "abcdefghijkm" differ only in their twelfth character, and other pairs
      // differ only in case.
      case 'S': SetString(r, f, std::vector<std::string>{"a", "A", "ab", "aB", "abcdefghijkl", "abcdefghijkm", "ABCDEFGHIJKLZ", "\xC4", "\xE4", "b"}[pick(10)]); break;
      case 'D': SetDouble(r, f, std::vector<double>{0.0, -0.0, 1.0, -1.0, 39448.5, 1e-45, -1e-45}[pick(7)]); break;
      case 'B': SetBool(r, f, pick(2)); break;
      case 'R': SetDouble(r, f, std::vector<double>{0.0, 1.5, -1.5, 1e-30, 1e30}[pick(5)]); break;
    }
  }
  return r;
}

// The prefix comparison may leave a comparison undecided, but never contradicts the full one.
TEST(KeyPrefixCompare, NeverContradictsTheFullComparison) {
  for (int secondary : {0, kIndexDescending, kIndexCaseInsensitive, kIndexDescending | kIndexCaseInsensitive}) {
    for (int primary : {0, kIndexDescending}) {
      const TableDef def = MakeDef(secondary, primary);
      // Each options pair gets its own fixed seed, so a failure can be repeated.
      std::mt19937 rng(secondary * 7 + primary);
      int decided = 0;
      for (int i = 0; i < 4000; ++i) {
        const Bytes k = RandomRecord(def, rng);
        const Bytes r = RandomRecord(def, rng);
        for (int j = 0; j < 4; ++j) {
          const int full = Sign(CompareKey(def, j, k, r));
          // The prefix is built from r only, and compared against the whole record k.
          const int prefix = Sign(ComparePrefix(def, j, k, BuildPrefix(def, j, r)));
          if (prefix != 0) {
            ++decided;
            ASSERT_EQ(prefix, full) << "index " << j << " options " << secondary << "/" << primary;
          }
          // A record against its own prefix never decides, since the full comparison would give
          // equal.
          EXPECT_EQ(ComparePrefix(def, j, r, BuildPrefix(def, j, r)), 0);
        }
      }
      EXPECT_GT(decided, 1000);  // the prefix still spares most record reads
    }
  }
}

TEST(KeyPrefixCompare, SearchKeysAboveEveryValue) {
  const TableDef def = MakeDef(0, 0);
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    const Bytes r = RandomRecord(def, rng);
    Bytes k(def.record_size);
    SetFieldStatus(k, def.fields[0], kStatusHigh);
    // Index 1 keys on field 0 first, so a high field 0 must sort above any record r, by prefix and
    // by full key alike.
    EXPECT_EQ(ComparePrefix(def, 1, k, BuildPrefix(def, 1, r)), 1);
    EXPECT_EQ(CompareKey(def, 1, k, r), 1);
  }
}

TEST(FieldCompare, TypesCompareAsTheirValues) {
  const TableDef def = MakeDef(0, 0);
  Bytes a(def.record_size), b(def.record_size);
  SetDouble(a, def.fields[5], 1.5);
  SetDouble(b, def.fields[5], -1.5);
  EXPECT_GT(CompareField(def.fields[5], a, b, false), 0);
  SetDouble(a, def.fields[3], 1.0);
  SetDouble(b, def.fields[3], 1.0 + 1e-45);  // below the smallest 6-byte real: equal
  EXPECT_EQ(CompareField(def.fields[3], a, b, false), 0);
  SetDouble(b, def.fields[3], 1e300);  // beyond the range of a 6-byte real: fails
  EXPECT_THROW(CompareField(def.fields[3], a, b, false), EMiniTbDBError);
  SetString(a, def.fields[2], "abcX");
  SetString(b, def.fields[2], "ABCy");
  // Case-sensitively "abcX" is greater because lower case sorts after upper; without case the
  // first three characters match and 'x' before 'y' makes it smaller.
  EXPECT_GT(CompareField(def.fields[2], a, b, false), 0);
  EXPECT_LT(CompareField(def.fields[2], a, b, true), 0);
  // With a limit of three characters only "abc" and "ABC" are compared, which are equal without
  // case.
  EXPECT_EQ(CompareField(def.fields[2], a, b, true, 3), 0);
  FieldDesc memo = def.fields[0];
  memo.type = 'M';
  SetInt(a, memo, 1);
  SetInt(b, memo, 2);
  // A field of type M cannot be compared, and CompareField throws instead of returning an order.
  EXPECT_THROW(CompareField(memo, a, b, false), EMiniTbDBError);
}

}  // namespace
}  // namespace hv::minitable
