// The order of UTF-16 text (see collation.h): a weight per character, compared one character
// after the other.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/collation.h"
#include "platform/cp1252.h"

namespace hv {
namespace {

// The base letter of every character from U+0100 to U+017F.
constexpr std::string_view kLatinExtendedABase =
    "aaaaaa" "cccccccc" "dddd" "eeeeeeeeee" "gggggggg" "hhhh" "iiiiiiiiii" "ii" "jj" "kkk"
    "llllllllll" "nnnnnnnnn" "oooooooo" "rrrrrr" "ssssssss" "tttttt" "uuuuuuuuuuuu" "ww" "yyy"
    "zzzzzz" "s";
static_assert(kLatinExtendedABase.size() == 0x80);

constexpr char32_t kLatinExtendedAFirst = 0x100;
constexpr char32_t kLatinExtendedALast = 0x17F;

// The upper-case form of a character that Windows-1252 does not hold.
char32_t UpperBeyondCp1252(char32_t c) {
  // Latin Extended-A: pairs with the upper-case form first, except in two runs where it is second.
  if (c >= kLatinExtendedAFirst && c <= kLatinExtendedALast) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    const bool upper_odd = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    return upper_odd ? (c % 2 == 1 ? c : c - 1) : (c % 2 == 0 ? c : c - 1);
  }
  // Greek.
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x3B1 && c <= 0x3C9) return c - 0x20;
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
  if (c == 0x3CC) return 0x38C;
  if (c >= 0x3CD && c <= 0x3CE) return c - 0x3F;
  // Cyrillic.
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) {
    return c % 2 == 1 ? c - 1 : c;
  }
  if (c >= 0x4C1 && c <= 0x4CE) return c % 2 == 0 ? c - 1 : c;
  if (c == 0x4CF) return 0x4C0;
  // Full-width Latin.
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;
  return c;
}

char32_t Upper(char32_t c) {
  const unsigned char byte = CodePointToCp1252(c);
  if (byte != 0 || c == 0) return Cp1252ToCodePoint(ToUpper1252(byte));
  return UpperBeyondCp1252(c);
}

// The rank of the last member of a base letter's group: the rank before the next letter's.
uint32_t GroupEnd(char base) {
  const uint8_t next = base == 'z' ? 0xFE : static_cast<uint8_t>(base + 1);
  return RankTable()[next] - 1u;
}

// Weights: Windows-1252 characters rank << 16; Latin Extended-A letters their group's end << 16
// plus a place within it; everything else above all of them.
constexpr uint32_t kBeyondLatin = 256u << 16;

uint32_t Weight(char32_t c) {
  const unsigned char byte = CodePointToCp1252(c);
  if (byte != 0 || c == 0) return uint32_t{RankTable()[byte]} << 16;
  const char32_t upper = UpperBeyondCp1252(c);
  const uint32_t lower_first = c != upper ? 0 : 1;
  if (c >= kLatinExtendedAFirst && c <= kLatinExtendedALast) {
    const char base = kLatinExtendedABase[c - kLatinExtendedAFirst];
    return (GroupEnd(base) << 16) + 1 + 2 * (upper - kLatinExtendedAFirst) + lower_first;
  }
  return kBeyondLatin + 2 * upper + lower_first;
}

// The next character of s from *i on; an unpaired surrogate stands for itself.
char32_t Next(std::u16string_view s, size_t* i) {
  const char32_t c = s[(*i)++];
  if (c >= 0xD800 && c < 0xDC00 && *i < s.size() && s[*i] >= 0xDC00 && s[*i] < 0xE000) {
    return 0x10000 + ((c - 0xD800) << 10) + (s[(*i)++] - 0xDC00);
  }
  return c;
}

}  // namespace

int CompareWideString(std::u16string_view a, std::u16string_view b, bool case_insensitive) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca = Next(a, &i), cb = Next(b, &j);
    if (ca == cb) continue;
    if (case_insensitive) {
      ca = Upper(ca);
      cb = Upper(cb);
    }
    if (ca == cb) continue;
    const uint32_t wa = Weight(ca), wb = Weight(cb);
    if (wa != wb) return wa < wb ? -1 : 1;
    return ca < cb ? -1 : 1;  // two lower-case forms of one letter (σ, ς)
  }
  const bool a_left = i < a.size(), b_left = j < b.size();
  return a_left == b_left ? 0 : (a_left ? 1 : -1);
}

int CompareWideString(std::u16string_view a, std::u16string_view b, bool case_insensitive,
                      size_t max_length) {
  return CompareWideString(a.substr(0, std::min(a.size(), max_length)),
                           b.substr(0, std::min(b.size(), max_length)), case_insensitive);
}

}  // namespace hv
