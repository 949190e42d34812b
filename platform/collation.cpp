/*
 * Builds at compile time the byte rank table from the ascending list, the upper- and lower-case
 * tables, and a folded rank table that combines the two. The comparisons read these tables one
 * byte position at a time.
 */
#include "platform/collation.h"

#include <algorithm>

namespace hv {
namespace {

// Every byte value once, in ascending rank; the groups are those listed in the header.
constexpr uint8_t kOrder[] = {
    // 1. NUL
    0x00,
    // 2. controls and unassigned bytes
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14,
    0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x7F, 0x81, 0x8D, 0x8F,
    0x90, 0x9D,
    // 3. apostrophe, hyphen, soft hyphen, en dash, em dash
    '\'', '-', 0xAD, 0x96, 0x97,
    // 4. white space
    '\t', '\n', '\v', '\f', '\r', ' ', 0xA0,
    // 5. punctuation
    '!', '"', '#', '$', '%', '&', '(', ')', '*', ',', '.', '/', ':', ';', '?', '@', '[', '\\',
    ']', '^', '_', '`', '{', '|', '}', '~', 0x82, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8B,
    0x91, 0x92, 0x93, 0x94, 0x95, 0x98, 0x9B, 0xA1, 0xA6, 0xA8, 0xAB, 0xAF, 0xB4, 0xB7, 0xB8,
    0xBB, 0xBF,
    // 6. symbols
    '+', '<', '=', '>', 0x80, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA7, 0xA9, 0xAC, 0xAE, 0xB0, 0xB1,
    0xB5, 0xB6, 0xD7, 0xF7,
    // 7. digits
    '0', '1', 0xB9, 0xBC, 0xBD, 0xBE, '2', 0xB2, '3', 0xB3, '4', '5', '6', '7', '8', '9',
    // 8. letters
    'a', 'A', 0xAA, 0xE1, 0xC1, 0xE0, 0xC0, 0xE2, 0xC2, 0xE4, 0xC4, 0xE3, 0xC3, 0xE5, 0xC5, 0xE6,
    0xC6,                                                        // a
    'b', 'B',                                                    // b
    'c', 'C', 0xE7, 0xC7,                                        // c
    'd', 'D', 0xF0, 0xD0,                                        // d
    'e', 'E', 0xE9, 0xC9, 0xE8, 0xC8, 0xEA, 0xCA, 0xEB, 0xCB,    // e
    'f', 'F', 0x83,                                              // f
    'g', 'G', 'h', 'H',                                          // g h
    'i', 'I', 0xED, 0xCD, 0xEC, 0xCC, 0xEE, 0xCE, 0xEF, 0xCF,    // i
    'j', 'J', 'k', 'K', 'l', 'L', 'm', 'M',                      // j k l m
    'n', 'N', 0xF1, 0xD1,                                        // n
    'o', 'O', 0xBA, 0xF3, 0xD3, 0xF2, 0xD2, 0xF4, 0xD4, 0xF6, 0xD6, 0xF5, 0xD5, 0xF8, 0xD8, 0x9C,
    0x8C,                                                        // o
    'p', 'P', 'q', 'Q', 'r', 'R',                                // p q r
    's', 'S', 0x9A, 0x8A, 0xDF,                                  // s
    't', 'T',                                                    // t
    'u', 'U', 0xFA, 0xDA, 0xF9, 0xD9, 0xFB, 0xDB, 0xFC, 0xDC,    // u
    'v', 'V', 'w', 'W', 'x', 'X',                                // v w x
    'y', 'Y', 0xFD, 0xDD, 0xFF, 0x9F,                            // y
    'z', 'Z', 0x9E, 0x8E,                                        // z
    0xFE, 0xDE,                                                  // thorn
};
// MakeRanks rejects any byte seen twice, so 256 entries mean each byte value appears exactly once
// and the ranks form a permutation.
static_assert(sizeof kOrder == 256);

constexpr ByteTable MakeRanks() {
  ByteTable rank{};
  bool seen[256] = {};
  for (size_t i = 0; i < 256; ++i) {
    if (seen[kOrder[i]]) throw "byte listed twice";  // not a constant expression: fails the build
    seen[kOrder[i]] = true;
    // A byte's rank is its position in the list: the first entry gets rank 0, the next gets 1, and
    // so on.
    rank[kOrder[i]] = static_cast<uint8_t>(i);
  }
  return rank;
}

constexpr bool IsAccentedUpper(int c) { return c >= 0xC0 && c <= 0xDE && c != 0xD7; }

constexpr ByteTable MakeUpper() {
  ByteTable upper{};
  for (int c = 0; c < 256; ++c) upper[c] = static_cast<uint8_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) upper[c] = static_cast<uint8_t>(c - 32);
  // Each upper-case byte in this range, except the one that IsAccentedUpper leaves out, becomes
  // the upper form of the byte 0x20 above it. The excluded byte and its partner map to themselves.
  for (int c = 0xC0; c <= 0xDE; ++c) {
    if (IsAccentedUpper(c)) upper[c + 0x20] = static_cast<uint8_t>(c);
  }
  upper[0x9A] = 0x8A;  // š
  upper[0x9C] = 0x8C;  // œ
  upper[0x9E] = 0x8E;  // ž
  upper[0xFF] = 0x9F;  // ÿ
  return upper;
}

constexpr ByteTable MakeLower(const ByteTable& upper) {
  ByteTable lower{};
  for (int c = 0; c < 256; ++c) lower[c] = static_cast<uint8_t>(c);
  // Inverts the pairs of upper: each byte that upper changes gives its upper-case form back as the
  // lower-case form. Each upper-case target has only one source, so no entry is overwritten, and
  // all other bytes stay themselves.
  for (int c = 0; c < 256; ++c) {
    if (upper[c] != c) lower[upper[c]] = static_cast<uint8_t>(c);
  }
  return lower;
}

constexpr ByteTable kRank = MakeRanks();
constexpr ByteTable kUpper = MakeUpper();
constexpr ByteTable kLower = MakeLower(kUpper);

// The rank of a byte's upper-case form: what case-insensitive comparison orders by.
constexpr ByteTable MakeFoldedRanks() {
  ByteTable folded{};
  // Both bytes of a case pair share one folded rank, the rank of the upper form, so folded ranks
  // repeat values where kRank does not.
  for (int c = 0; c < 256; ++c) folded[c] = kRank[kUpper[c]];
  return folded;
}

constexpr ByteTable kFoldedRank = MakeFoldedRanks();

}  // namespace

const ByteTable& RankTable() { return kRank; }
const ByteTable& UpperTable() { return kUpper; }
const ByteTable& LowerTable() { return kLower; }

int CompareStringRank(std::string_view a, std::string_view b, bool case_insensitive) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<uint8_t>(a[i]);
    const auto cb = static_cast<uint8_t>(b[i]);
    // Equal bytes are skipped without a table lookup. Under folding, the two bytes of one pair
    // give a zero difference too, and the scan goes on. Example: "ab" against "Ab" is negative
    // case-sensitively, since a ranks before A, and 0 case-insensitively.
    if (ca == cb) continue;
    const int diff = case_insensitive ? kFoldedRank[ca] - kFoldedRank[cb] : kRank[ca] - kRank[cb];
    // Returns the rank difference itself, so the result ranges from -255 to 255 rather than only
    // -1 or 1.
    if (diff != 0) return diff;
  }
  // When one string is a prefix of the other, the shorter sorts first: "ab" against "abc" gives
  // -1.
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int CompareStringRank(std::string_view a, std::string_view b, bool case_insensitive,
                      size_t max_length) {
  // Both sides are cut before comparing, so "abcX" and "abcY" with a limit of 3 are equal. The
  // prefix rule still applies to strings shorter than the limit.
  return CompareStringRank(a.substr(0, std::min(a.size(), max_length)),
                           b.substr(0, std::min(b.size(), max_length)), case_insensitive);
}

}  // namespace hv
