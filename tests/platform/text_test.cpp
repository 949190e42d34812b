/*
 * Tests the byte-wise text helpers: ASCII-only case mapping, case-insensitive equality under ASCII
 * and under Windows-1252 rules, trimming of spaces, and splitting and joining of
 * semicolon-separated name lists. The Windows-1252 equality is checked against CompareStringRank
 * for every pair of single bytes, so the two must agree.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/collation.h"

namespace hv {
namespace {

TEST(Text, AsciiCaseChangesOnlyTheAsciiLetters) {
  struct Case {
    std::string text, upper, lower;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Title;author_2", "TITLE;AUTHOR_2", "title;author_2"},
      {"@[`{", "@[`{", "@[`{"},                                   // the bytes beside the letters
      {"\xE4\xC4\x9A\xFF", "\xE4\xC4\x9A\xFF", "\xE4\xC4\x9A\xFF"},  // ä Ä š ÿ stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiUpper(c.text), c.upper) << c.text;
    EXPECT_EQ(AsciiLower(c.text), c.lower) << c.text;
  }
}

TEST(Text, TheTwoCaseInsensitiveEqualities) {
  struct Case {
    std::string a, b;
    bool ascii, cp1252;
  };
  const Case cases[] = {
      {"", "", true, true},
      {"true", "TRUE", true, true},
      {"News.DAT", "news.dat", true, true},
      {"cheat", "cheat ", false, false},
      {"abc", "ab", false, false},
      {"\xC4pfel", "\xE4PFEL", false, true},      // Äpfel, äPFEL
      {"\xC9t\xE9", "\xE9T\xC9", false, true},    // Été
      {"\x8A\x9F", "\x9A\xFF", false, true},      // ŠŸ, šÿ
      {"stra\xDF" "e", "STRASSE", false, false},  // ß has no single-byte upper case
      {"\xB5", "\xCC", false, false},             // µ is no accented letter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualIgnoringAsciiCase(c.a, c.b), c.ascii) << c.a << " / " << c.b;
    EXPECT_EQ(EqualIgnoringCase1252(c.a, c.b), c.cp1252) << c.a << " / " << c.b;
  }
}

// Names equal without regard to Windows-1252 case are exactly those the case-insensitive
// collation holds equal, byte pair by byte pair.
TEST(Text, Cp1252EqualityAgreesWithTheCollation) {
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      const std::string a(1, char(x)), b(1, char(y));
      // This covers 65 536 pairs; ASSERT stops at the first mismatch instead of reporting
      // thousands of them, and a rank of 0 counts as equal.
      ASSERT_EQ(EqualIgnoringCase1252(a, b), CompareStringRank(a, b, true) == 0) << x << " / " << y;
    }
  }
}

TEST(Text, TrimSpacesTakesOnlySpaces) {
  EXPECT_EQ(TrimSpaces("  Title  "), "Title");
  EXPECT_EQ(TrimSpaces(" Key Field "), "Key Field");
  // Tabs and carriage returns stay, so only the ' ' character is trimmed.
  EXPECT_EQ(TrimSpaces("\tTitle\r"), "\tTitle\r");
  // A string of spaces trims down to empty.
  EXPECT_EQ(TrimSpaces("   "), "");
  EXPECT_EQ(TrimSpaces(""), "");
}

TEST(Text, NameListsSplitIntoEveryPieceAndJoinBack) {
  struct Case {
    std::string list;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"", {""}},
      {"Title", {"Title"}},
      {"Title;Author", {"Title", "Author"}},
      {"Title;", {"Title", ""}},
      {";Title", {"", "Title"}},
      {";;", {"", "", ""}},
      {" Title ; Author ", {" Title ", " Author "}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitNameList(c.list), c.pieces) << c.list;
    EXPECT_EQ(JoinNameList(c.pieces), c.list) << c.list;
  }
  EXPECT_EQ(JoinNameList({}), "");
}

}  // namespace
}  // namespace hv
