/*
 * Orders search keys and records under a table's indexes. CompareField compares one field, first
 * by status and then by typed value. CompareKey chains it over an index's key fields and, for any
 * index other than 0, over index 0's key fields as a tie-break. BuildPrefix packs leading key
 * fields into the 12-byte prefix kept beside each index entry. ComparePrefix reads that packing
 * back through CompareSegment, so a search can often skip reading the record; whenever the packed
 * bytes cannot settle the order, it returns 0 and the caller falls back to a full CompareKey.
 */
#include "minitable/key.h"

#include <cmath>
#include <cstring>

#include "minitable/errors.h"
#include "minitable/record.h"
#include "platform/byte_order.h"

namespace hv::minitable {
namespace {

// Sentinel from CompareSegment meaning the prefix cannot settle the order; it lies outside -1..1,
// so it never mixes with a real result.
constexpr int kUndecided = 0x7fffffff;

int Sign(double d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); }

// The sign of a - b after rounding the difference to a 6-byte real.
int CompareReals(double a, double b) {
  // NaN, or a difference too large for a 6-byte real, fails the test below and throws. A
  // difference below the smallest 6-byte magnitude counts as equal, so 1.0 and 1.0 + 1e-300
  // compare equal.
  const double d = a - b;
  if (!(std::fabs(d) <= MaxReal48())) throw EMiniTbDBError(kMsgTableOps);
  if (std::fabs(d) < MinReal48()) return 0;
  return Sign(d);
}

// Only ASCII a..z fold, to upper case; every other byte compares by its raw value.
inline unsigned Fold(unsigned c, bool ci) { return (ci && c >= 'a' && c <= 'z') ? c - 32 : c; }

// Compares two zero-terminated byte strings of at most `max` characters.
int CompareText(const std::byte* a, const std::byte* b, size_t max, bool ci) {
  // Stops at the first differing byte or at a terminator both strings share; e.g. "AB" against
  // "ABC" returns -1 at the third byte (0 < 'C').
  for (size_t i = 0; i < max; ++i) {
    const unsigned x = Fold(std::to_integer<unsigned>(a[i]), ci);
    const unsigned y = Fold(std::to_integer<unsigned>(b[i]), ci);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

bool AllZero(const std::byte* p, int n) {
  for (int i = 0; i < n; ++i) {
    if (p[i] != std::byte{0}) return false;
  }
  return true;
}

// One prefix segment: -1, 0 (equal), +1, or kUndecided.
int CompareSegment(const FieldDesc& f, const PrefixSegment& s, std::span<const std::byte> k,
                   std::span<const std::byte, kPrefixSize> p, bool ci) {
  // A key field with the high status sorts after every stored value.
  const uint8_t status = FieldStatus(k, f);
  if (status == kStatusHigh) return 1;
  const bool k_null = status == kStatusNull;
  const std::byte* seg = p.data() + s.offset;
  const std::byte* kv = k.data() + f.offset;
  switch (f.type) {
    case 'S': {
      // Null and an empty stored text look alike (a zero first byte).
      if (k_null || seg[0] == std::byte{0}) {
        // E.g. a null key against a stored "AB" gives 0 - 'A', which is negative. An empty key
        // against an empty stored text stays undecided, because the record may hold null.
        const int d = (k_null ? 0 : std::to_integer<int>(kv[0])) - std::to_integer<int>(seg[0]);
        return d == 0 ? kUndecided : Sign(d);
      }
      for (int i = 0; i < s.length; ++i) {
        // Key bytes beyond the field's first size - 1 characters read as terminators, matching
        // BuildPrefix, which copies no more than that.
        const unsigned x = i < f.size - 1 ? Fold(std::to_integer<unsigned>(kv[i]), ci) : 0;
        const unsigned y = Fold(std::to_integer<unsigned>(seg[i]), ci);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;  // both texts end here
      }
      return s.length < f.size ? kUndecided : 0;  // a cut text may differ beyond the prefix
    }
    case 'C': case 'D': case 'F': {
      if (s.length != 8) return kUndecided;
      const bool p_null = AllZero(seg, 8);  // a stored 0.0 carries the negative-zero mark
      // Nulls sort first: a null key against a stored value gives -1, a value against a null
      // prefix gives +1, and two nulls give 0.
      if (k_null || p_null) return (p_null ? 1 : 0) - (k_null ? 1 : 0);
      return CompareReals(LoadF64(kv), LoadF64(seg));
    }
    case 'A': case 'I': {
      // A zero segment is null or the value -2^31: only the record can tell.
      if (s.length != 4 || AllZero(seg, 4)) return kUndecided;
      // A null key sorts before any non-null stored value.
      if (k_null) return -1;
      // BuildPrefix flipped the top bit of the high byte; XORing it back restores the signed
      // value.
      const int32_t pv = static_cast<int32_t>(LoadU32(seg) ^ 0x80000000u);
      const int32_t kv32 = LoadI32(kv);
      return kv32 < pv ? -1 : (kv32 > pv ? 1 : 0);
    }
    case 'B': {
      // BuildPrefix stores 2 for false and 3 for true, leaving 0 for null, so the low bit is the
      // value.
      const bool p_null = seg[0] == std::byte{0};
      if (k_null || p_null) return (k_null && p_null) ? 0 : (k_null ? -1 : 1);
      return Sign(std::to_integer<int>(kv[0]) - (std::to_integer<int>(seg[0]) & 1));
    }
    default:
      return kUndecided;  // "R" segments and unknown types give no usable order
  }
}

}  // namespace

int CompareField(const FieldDesc& f, std::span<const std::byte> k, std::span<const std::byte> r,
                 bool ci, int partial) {
  const int ks = FieldStatus(k, f);
  const int rs = FieldStatus(r, f);
  // When either side is not a plain value, the raw statuses decide, e.g. null against a value.
  // Only two values go on to the typed comparison.
  if (ks != kStatusValue || rs != kStatusValue) return Sign(ks - rs);
  const std::byte* a = k.data() + f.offset;
  const std::byte* b = r.data() + f.offset;
  switch (f.type) {
    case 'A': case 'I': {
      // Fields too narrow for their type compare equal rather than read beyond their bytes.
      if (f.size < 4) return 0;
      const int32_t x = LoadI32(a), y = LoadI32(b);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 'B':
      return f.size < 1 ? 0 : Sign(std::to_integer<int>(a[0]) - std::to_integer<int>(b[0]));
    case 'C': case 'D': case 'F':
      return f.size < 8 ? 0 : CompareReals(LoadF64(a), LoadF64(b));
    case 'R':
      if (f.size < 6) return 0;
      return CompareReals(DecodeReal48(std::span<const std::byte, 6>(a, 6)),
                          DecodeReal48(std::span<const std::byte, 6>(b, 6)));
    case 'S': {
      // The last byte of a text field is kept for the terminator, so a size-11 field compares at
      // most 10 characters, or fewer when `partial` is smaller.
      size_t max = f.size > 0 ? static_cast<size_t>(f.size - 1) : 0;
      if (partial > 0 && static_cast<size_t>(partial) < max) max = partial;
      return CompareText(a, b, max, ci);
    }
    case 'E': case 'G': case 'L': case 'M':
      throw EMiniTbDBError(kMsgTableOps);
    default:
      return 0;
  }
}

int CompareKey(const TableDef& def, int j, std::span<const std::byte> k,
               std::span<const std::byte> r, bool with_primary) {
  const IndexDesc& x = def.indexes[j];
  for (int f : x.key_fields) {
    const int c = CompareField(def.fields[f], k, r, x.case_insensitive());
    // Descending negates each deciding field's result, so direction applies per index, not per
    // field.
    if (c != 0) return x.descending() ? -c : c;
  }
  // Index 0 needs no tie-break against itself; other indexes fall back to index 0's key with index
  // 0's own options.
  if (with_primary && j != 0) {
    const IndexDesc& p = def.indexes[0];
    for (int f : p.key_fields) {
      const int c = CompareField(def.fields[f], k, r, p.case_insensitive());
      if (c != 0) return p.descending() ? -c : c;
    }
  }
  return 0;
}

KeyPrefix BuildPrefix(const TableDef& def, int j, std::span<const std::byte> r) {
  // Starts all zero, so segments of null fields and bytes outside the plan stay zero, which
  // CompareSegment reads as null or undecided.
  KeyPrefix p{};
  for (const PrefixSegment& s : def.indexes[j].plan) {
    const FieldDesc& f = def.fields[s.field];
    if (FieldStatus(r, f) != kStatusValue) continue;
    std::byte* seg = p.data() + s.offset;
    const std::byte* v = r.data() + f.offset;
    switch (f.type) {
      case 'A': case 'I':
        std::memcpy(seg, v, s.length);
        // Flipping the sign bit of the high byte turns -2^31 into all zeros, which is why
        // CompareSegment treats a zero integer segment as undecided.
        if (s.length == 4) seg[3] ^= std::byte{0x80};
        break;
      case 'C': case 'D': case 'F':
        std::memcpy(seg, v, s.length);
        // Marks 0.0 (including -0.0) with the negative-zero bit, so its segment is never all zeros
        // and stays distinct from a null field.
        if (s.length == 8 && LoadF64(v) == 0.0) seg[7] = std::byte{0x80};
        break;
      case 'B':
        seg[0] = std::byte{static_cast<uint8_t>(v[0] != std::byte{0} ? 3 : 2)};
        if (s.length > 1) seg[1] = std::byte{0};
        break;
      case 'S':
        // Copies only up to the terminator; the rest of the segment stays zero, which
        // CompareSegment reads as the end of the text.
        for (int i = 0; i < s.length && i < f.size - 1 && v[i] != std::byte{0}; ++i) seg[i] = v[i];
        break;
      default:
        std::memcpy(seg, v, s.length);
        break;
    }
  }
  return p;
}

int ComparePrefix(const TableDef& def, int j, std::span<const std::byte> k,
                  std::span<const std::byte, kPrefixSize> p) {
  const IndexDesc& x = def.indexes[j];
  const IndexDesc& primary = def.indexes[0];
  for (const PrefixSegment& s : x.plan) {
    // Segments appended from index 0's key use index 0's case and direction options.
    const IndexDesc& owner = s.from_primary ? primary : x;
    const int c = CompareSegment(def.fields[s.field], s, k, p, owner.case_insensitive());
    // The first undecided segment ends the comparison with 0, even if later segments could decide.
    if (c == kUndecided) return 0;
    if (c != 0) return owner.descending() ? -c : c;
  }
  return 0;
}

bool SameKeyBytes(const TableDef& def, int j, std::span<const std::byte> a,
                  std::span<const std::byte> b) {
  // Compares the byte at index f.number and then all f.size stored bytes of the field, for index
  // j's key fields followed by index 0's.
  auto same = [&](int n) {
    const FieldDesc& f = def.fields[n];
    return a[f.number] == b[f.number] &&
           std::memcmp(a.data() + f.offset, b.data() + f.offset, f.size) == 0;
  };
  for (int f : def.indexes[j].key_fields) {
    if (!same(f)) return false;
  }
  for (int f : def.indexes[0].key_fields) {
    if (!same(f)) return false;
  }
  return true;
}

}  // namespace hv::minitable
