/*
 * Case folding, trimming and ';' lists for names, all done byte by byte on string views. The ASCII
 * helpers change only a-z and A-Z, while EqualIgnoringCase1252 compares each byte's ToUpper1252
 * form from the collation. JoinNameList undoes SplitNameList for any non-empty list whose names
 * hold no ';'.
 */
#include "platform/text.h"

#include <algorithm>
#include <cstdint>

#include "platform/collation.h"

namespace hv {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // The four-iterator std::equal returns false for unequal lengths, so "ab" and "ABC" differ.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

bool EqualIgnoringCase1252(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return ToUpper1252(static_cast<uint8_t>(x)) == ToUpper1252(static_cast<uint8_t>(y));
  });
}

std::string TrimSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  // Example: "  ab " gives first 2 and last 3, so substr(2, 2) is "ab". An empty or all-space text
  // returns empty.
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

std::vector<std::string> SplitNameList(std::string_view list) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    // find gives npos when no ';' is left, and min turns that into size so the last piece runs to
    // the end. "a;;b" yields "a", "" and "b".
    const size_t end = std::min(list.find(';', start), list.size());
    pieces.emplace_back(list.substr(start, end - start));
    if (end == list.size()) return pieces;
    start = end + 1;
  }
}

std::string JoinNameList(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ';';
    out += names[i];
  }
  return out;
}

}  // namespace hv
