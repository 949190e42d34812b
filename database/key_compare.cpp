/*
 * Builds key definitions from index headers and compares records under them. CompareKeys walks the
 * parts in order and resolves the row-id pseudo-field and null flags itself. It hands two non-null
 * values to CompareValues, which reads each field at its schema offset and compares by type; a
 * descending part flips the sign. ComparesByPrefix and ComparePrefix support single ascending
 * string keys where only one record's first bytes are known, and return kPrefixUndecided when
 * those bytes cannot settle the order.
 */
#include "database/key_compare.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "database/field_codec.h"
#include "platform/byte_order.h"
#include "platform/collation.h"

namespace hv::vault {
namespace {

template <typename T>
int Cmp(T a, T b) {
  // Uses only operator<, so two doubles where neither is less, such as NaNs, compare equal.
  return a < b ? -1 : (b < a ? 1 : 0);
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

std::string_view CString(const std::byte* p, int size) {
  const char* s = reinterpret_cast<const char*>(p);
  // strnlen stops at the first NUL or at size, so a field filled to its full width still yields a
  // bounded view.
  return std::string_view(s, strnlen(s, static_cast<size_t>(size)));
}

int CompareText(std::string_view a, std::string_view b, const KeyPart& part) {
  // A partial part passes b's length as the comparison limit.
  if (part.partial) return Sign(CompareStringRank(a, b, part.case_insensitive, b.size()));
  return Sign(CompareStringRank(a, b, part.case_insensitive));
}

int CompareValues(const TableSchema& schema, const KeyPart& part, const std::byte* ra,
                  const std::byte* rb) {
  const FieldInfo& f = schema.Fields()[static_cast<size_t>(part.field)];
  const std::byte* a = ra + f.offset;
  const std::byte* b = rb + f.offset;
  switch (f.type) {
    case kFtString: return CompareText(CString(a, f.size), CString(b, f.size), part);
    case kFtWideString: {
      const std::u16string wa = LoadWideString(a, f.size), wb = LoadWideString(b, f.size);
      if (part.partial) return Sign(CompareWideString(wa, wb, part.case_insensitive, wb.size()));
      return Sign(CompareWideString(wa, wb, part.case_insensitive));
    }
    case kFtSmallint: return Cmp(LoadI16(a), LoadI16(b));
    case kFtWord: return Cmp(LoadU16(a), LoadU16(b));
    case kFtInteger: return Cmp(LoadI32(a), LoadI32(b));
    case kFtLargeint: return Cmp(LoadI64(a), LoadI64(b));
    case kFtBoolean: {
      // Any non-zero first byte is true; two true values are equal whatever their bytes.
      const bool ta = std::to_integer<uint8_t>(a[0]) != 0;
      const bool tb = std::to_integer<uint8_t>(b[0]) != 0;
      return Cmp(ta, tb);
    }
    case kFtFloat: case kFtCurrency: return Cmp(LoadF64(a), LoadF64(b));
    case kFtDate: {
      // Stored dates below 1 are raised to 1, so 0, negatives and 1 all compare equal.
      const int32_t da = std::max<int32_t>(LoadI32(a), 1);
      const int32_t db = std::max<int32_t>(LoadI32(b), 1);
      return Cmp(da, db);
    }
    case kFtTime: return Cmp(LoadI32(a), LoadI32(b));
    case kFtDateTime: {
      const double va = LoadF64(a), vb = LoadF64(b);
      const DayAndMs x = SplitStoredDateTime(va), y = SplitStoredDateTime(vb);
      // Values that split into the same day and millisecond are equal even when their doubles
      // differ. Otherwise the raw doubles decide.
      if (x.day == y.day && x.ms == y.ms) return 0;
      return Cmp(va, vb);
    }
    // Any other type compares its raw bytes over the field's full size.
    default: return Sign(std::memcmp(a, b, static_cast<size_t>(f.size)));
  }
}

}  // namespace

KeyDef KeyOf(const TableSchema& schema, const IndexHeader& index) {
  KeyDef key;
  for (size_t i = 0; i < index.fields.size(); ++i) {
    KeyPart part;
    part.field = index.fields[i];
    part.descending = !index.Ascending(i) || index.descending_all != 0;
    // The range check comes before the schema lookup. kRowIdField and other out-of-range fields
    // count as non-strings and are never case-insensitive.
    const bool is_string =
        part.field >= 0 && part.field < schema.FieldCount() &&
        IsStringType(schema.Fields()[static_cast<size_t>(part.field)].type);
    part.case_insensitive =
        is_string && (index.CaseInsensitive(i) || index.case_insensitive_all != 0);
    key.push_back(part);
  }
  return key;
}

int CompareKeys(const TableSchema& schema, std::span<const KeyPart> key, const std::byte* a,
                const std::byte* b) {
  for (const KeyPart& part : key) {
    int r;
    if (part.field == kRowIdField) {
      // Row ids compare as unsigned 32-bit values.
      r = Cmp(static_cast<uint32_t>(schema.RowId(a)), static_cast<uint32_t>(schema.RowId(b)));
    } else {
      const bool na = schema.IsNull(a, part.field), nb = schema.IsNull(b, part.field);
      // Two nulls tie on this part, so the next part decides.
      if (na && nb) continue;
      // Null ranks first. A descending part flips this at the return, placing nulls last.
      if (na) r = -1;
      else if (nb) r = 1;
      else r = CompareValues(schema, part, a, b);
    }
    if (r != 0) return part.descending ? -r : r;
  }
  return 0;
}

bool ComparesByPrefix(const TableSchema& schema, std::span<const KeyPart> key) {
  return key.size() == 1 && key[0].field >= 0 && key[0].field < schema.FieldCount() &&
         !key[0].descending && schema.Fields()[static_cast<size_t>(key[0].field)].type == kFtString;
}

int ComparePrefix(const TableSchema& schema, const KeyPart& part, bool a_null,
                  std::span<const std::byte> a_prefix, const std::byte* b) {
  const bool b_null = schema.IsNull(b, part.field);
  if (a_null || b_null) return a_null && b_null ? 0 : (a_null ? -1 : 1);
  const FieldInfo& f = schema.Fields()[static_cast<size_t>(part.field)];
  const std::string_view a = CString(a_prefix.data(), static_cast<int>(a_prefix.size()));
  const std::string_view bv = CString(b + f.offset, f.size);
  // The prefix holds a's whole value when it ends within it or covers the whole field.
  if (a.size() < a_prefix.size() || a_prefix.size() >= static_cast<size_t>(f.size)) {
    return CompareText(a, bv, part);
  }
  // a has at least a.size() characters. The comparison is decided by the first position where
  // the characters rank apart; within the known ones it is exact.
  const size_t known = std::min(a.size(), bv.size());
  if (const int r = CompareStringRank(a.substr(0, known), bv.substr(0, known), part.case_insensitive)) {
    return Sign(r);
  }
  // If b is no longer than a's known part, a partial b matches. A strictly shorter b ranks below
  // a. An equal-length b depends on whether a continues.
  if (bv.size() <= a.size()) {
    // b ends within the known characters: a partial b matches, a whole b is shorter.
    if (part.partial) return 0;
    return bv.size() < a.size() ? 1 : kPrefixUndecided;
  }
  // Here b is longer than a's known part, so a's unseen characters decide.
  return kPrefixUndecided;
}

}  // namespace hv::vault
