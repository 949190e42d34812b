#include <gtest/gtest.h>

#include "database/field_codec.h"
#include "database/key_compare.h"
#include "platform/byte_order.h"

namespace hv::vault {
namespace {

class KeyCompare : public testing::Test {
 protected:
  KeyCompare()
      : schema_({{"s", kFtString, 11, false}, {"b", kFtBoolean, 2, false}, {"i", kFtInteger, 4, false},
                 {"d", kFtDate, 8, false}},
                "id", 4.5) {}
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
  EXPECT_EQ(Cmp(partial, Rec("Doom 3", 0), Rec("Doom", 0)), 0);
  EXPECT_LT(Cmp(cs, Rec("Doom", 0), Rec("Doom 3", 0)), 0);
  EXPECT_LT(Cmp(cs, Rec("apple", 0), Rec("Banana", 0)), 0);  // letters, not byte values
}

TEST_F(KeyCompare, NullFirstAndDescendingInverts) {
  const KeyDef asc{KeyPart{0, false, false, false}};
  const KeyDef desc{KeyPart{0, true, false, false}};
  EXPECT_LT(Cmp(asc, Rec(nullptr, 0), Rec("a", 0)), 0);
  EXPECT_EQ(Cmp(asc, Rec(nullptr, 0), Rec(nullptr, 5)), 0);
  EXPECT_GT(Cmp(desc, Rec(nullptr, 0), Rec("a", 0)), 0);
  const KeyDef two{KeyPart{0, false, false, false}, KeyPart{2, false, false, false}};
  EXPECT_LT(Cmp(two, Rec("a", 1), Rec("a", 2)), 0);
}

TEST_F(KeyCompare, TrueBooleansAreEqualWhateverTheirBytes) {
  const KeyDef key{KeyPart{1, false, false, false}};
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
  EXPECT_LT(Cmp(row, Rec("a", 0, 5), Rec("a", 0, -1)), 0);
  const KeyDef date{KeyPart{3, false, false, false}};
  std::vector<std::byte> a = schema_.NewRecord(1), b = schema_.NewRecord(1);
  schema_.SetNull(a.data(), 3, false);
  schema_.SetNull(b.data(), 3, false);
  StoreI32(a.data() + schema_.Fields()[3].offset, -5);
  StoreI32(b.data() + schema_.Fields()[3].offset, 1);
  EXPECT_EQ(Cmp(date, a, b), 0);
}

}  // namespace
}  // namespace hv::vault
