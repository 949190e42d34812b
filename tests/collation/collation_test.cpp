#include "platform/collation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cp1252.h"

namespace hv {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

std::string Byte(int c) { return std::string(1, static_cast<char>(c)); }

// The integers of the JSON array that follows "name": in text.
std::vector<int> JsonArray(const std::string& text, const std::string& name) {
  std::vector<int> values;
  size_t pos = text.find("\"" + name + "\"");
  if (pos == std::string::npos) return values;
  pos = text.find('[', pos);
  const size_t end = text.find(']', pos);
  for (size_t i = pos + 1; i < end;) {
    size_t used = 0;
    values.push_back(std::stoi(text.substr(i, end - i), &used));
    i += used;
    while (i < end && (text[i] == ',' || text[i] == ' ')) ++i;
  }
  return values;
}

TEST(Collation, HvtoolPrintsAPermutationThatTheComparisonFollows) {
  const std::string command = std::string(std::getenv("HV_BUILD_DIR")) + "/tools/hvtool collation";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string json;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) json.append(chunk, n);

  const std::vector<int> rank = JsonArray(json, "rank");
  const std::vector<int> upper = JsonArray(json, "upper");
  ASSERT_EQ(rank.size(), 256u);
  ASSERT_EQ(upper.size(), 256u);
  std::vector<int> sorted = rank;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 256; ++i) ASSERT_EQ(sorted[i], i) << "ranks are not a permutation";

  for (int c = 0; c < 256; ++c) {
    for (int d = 0; d < 256; ++d) {
      ASSERT_EQ(Sign(CompareStringRank(Byte(c), Byte(d), false)), Sign(rank[c] - rank[d]))
          << c << " " << d;
      ASSERT_EQ(Sign(CompareStringRank(Byte(c), Byte(d), true)),
                Sign(rank[upper[c]] - rank[upper[d]]))
          << c << " " << d;
    }
  }
}

TEST(Collation, CaseMapsFoldAccentedLettersAndRoundTrip) {
  const ByteTable& upper = UpperTable();
  const ByteTable& lower = LowerTable();
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(upper[upper[c]], upper[c]) << c;
    if (upper[c] != c) {
      EXPECT_EQ(lower[upper[c]], c) << c;
    }
  }
  const std::pair<int, int> pairs[] = {{'a', 'A'}, {'z', 'Z'}, {0xE4, 0xC4} /* ä */,
                                       {0xE9, 0xC9} /* é */, {0xFE, 0xDE} /* þ */,
                                       {0x9A, 0x8A} /* š */, {0x9C, 0x8C} /* œ */,
                                       {0xFF, 0x9F} /* ÿ */};
  for (auto [l, u] : pairs) {
    EXPECT_EQ(upper[l], u);
    EXPECT_EQ(lower[u], l);
  }
  for (int unchanged : {0xDF /* ß */, 0xB5 /* µ */, 0x83 /* ƒ */, 0xF7 /* ÷ */, 0xD7 /* × */}) {
    EXPECT_EQ(upper[unchanged], unchanged);
    EXPECT_EQ(lower[unchanged], unchanged);
  }
}

TEST(Collation, SortsWordsLikeTheDesktopPlatform) {
  // Ascending, case-sensitive: punctuation and blanks, digits, then letters with lower case first
  // and plain letters before accented ones.
  const std::vector<std::string> ordered = {
      "",     "-x",   " x",   "!x",   "+x",   "0",    "1",    "10",   "2",    "a",
      "ab",   "A",    "\xE1", "\xC4", "b",    "Bb",   "c",    "\xE7", "o",    "\xF6",
      "\xD6", "s",    "\xDF", "z",    "\xFE"};
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_LT(CompareStringRank(ordered[i], ordered[i + 1], false), 0)
        << "'" << ordered[i] << "' < '" << ordered[i + 1] << "'";
    EXPECT_GT(CompareStringRank(ordered[i + 1], ordered[i], false), 0);
  }
}

TEST(Collation, CaseInsensitiveAndLengthLimitedComparison) {
  struct Case {
    const char* a;
    const char* b;
    bool case_insensitive;
    size_t limit;
    int sign;
  };
  const Case cases[] = {
      {"Cheat", "CHEAT", true, SIZE_MAX, 0},
      {"Cheat", "CHEAT", false, SIZE_MAX, -1},
      {"\xC4pfel", "\xE4PFEL", true, SIZE_MAX, 0},  // Äpfel, äPFEL
      {"stra\xDF" "e", "STRASSE", true, SIZE_MAX, 1},  // ß has no single-byte upper case
      {"abc", "abcd", true, SIZE_MAX, -1},
      {"abcX", "ABCy", true, 3, 0},
      {"abcX", "abcY", false, 4, -1},
      {"b", "A", true, SIZE_MAX, 1},
      {"a", "B", false, SIZE_MAX, -1},
  };
  for (const Case& c : cases) {
    const int result = c.limit == SIZE_MAX ? CompareStringRank(c.a, c.b, c.case_insensitive)
                                           : CompareStringRank(c.a, c.b, c.case_insensitive, c.limit);
    EXPECT_EQ(Sign(result), c.sign) << c.a << " vs " << c.b;
  }
}

// A wide string of Windows-1252 text sorts as the single-byte string does, with and without case.
TEST(WideCollation, AgreesWithTheSingleByteOrderOnWindows1252) {
  for (int x = 1; x < 256; ++x) {
    for (int y = 1; y < 256; ++y) {
      const std::u16string wx(1, char16_t(Cp1252ToCodePoint(uint8_t(x))));
      const std::u16string wy(1, char16_t(Cp1252ToCodePoint(uint8_t(y))));
      for (bool ci : {false, true}) {
        ASSERT_EQ(Sign(CompareWideString(wx, wy, ci)), Sign(CompareStringRank(Byte(x), Byte(y), ci)))
            << x << " " << y << " " << ci;
      }
    }
  }
}

TEST(WideCollation, PlacesLettersBeyondWindows1252) {
  // Ascending, each strictly before the next.
  const std::vector<std::u16string> order = {
      u"a", u"A", u"\u00C6", u"\u0105", u"\u0104",  // a A Æ ą Ą
      u"b", u"l", u"L", u"\u0142", u"\u0141", u"m",  // b l L ł Ł m
      u"s", u"\u00DF", u"\u015B", u"\u015A", u"t",  // s ß ś Ś t
      u"z", u"\u017D", u"\u017C", u"\u017B", u"\u00FE",  // z Ž ż Ż þ
      u"\u03B1", u"\u0391", u"\u03C9", u"\u03A9",  // α Α ω Ω
      u"\u0430", u"\u0410",  // а А
      u"\u4E00", u"\u4E2D", u"\U0001F600"};  // 一 中 😀
  for (size_t i = 0; i + 1 < order.size(); ++i) {
    EXPECT_LT(CompareWideString(order[i], order[i + 1], false), 0) << i;
    EXPECT_GT(CompareWideString(order[i + 1], order[i], false), 0) << i;
  }
  struct Same { std::u16string a, b; };
  for (const Same& c : {Same{u"\u0142\u00F3d\u017A", u"\u0141\u00D3D\u0179"}, Same{u"\u03C9", u"\u03A9"},
                        Same{u"\u03C2", u"\u03A3"}, Same{u"\u0436", u"\u0416"}, Same{u"\uFF41", u"\uFF21"}}) {
    EXPECT_EQ(CompareWideString(c.a, c.b, true), 0);
    EXPECT_NE(CompareWideString(c.a, c.b, false), 0);
  }
  EXPECT_NE(CompareWideString(u"\u03C3", u"\u03C2", false), 0);  // σ and ς differ in case only
  EXPECT_EQ(CompareWideString(u"\u03C3", u"\u03C2", true), 0);
  // A prefix sorts first; a length limit counts code units, a surrogate pair takes two.
  EXPECT_LT(CompareWideString(u"a\u03A9", u"a\u03A9\u4E2D", false), 0);
  EXPECT_EQ(CompareWideString(u"a\u03A9x", u"A\u03C9y", true, 2), 0);
  EXPECT_EQ(CompareWideString(u"\U0001F600a", u"\U0001F600b", false, 2), 0);
  EXPECT_LT(CompareWideString(u"\U0001F600a", u"\U0001F600b", false, 3), 0);
}

}  // namespace
}  // namespace hv
