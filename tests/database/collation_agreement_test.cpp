// The collation that `hvtool collation` prints is the order the engine's indexes use: a tool that
// sorts by the printed ranks and upper-case map gets our index order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "database/field_codec.h"
#include "database/key_compare.h"
#include "tools/json.h"

namespace hv::vault {
namespace {

std::string ToolOutput() {
  // HV_BUILD_DIR must name the build directory holding tools/hvtool.
  const std::string cmd = std::string(std::getenv("HV_BUILD_DIR")) + "/tools/hvtool collation";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The comparison a tool would write from the printed tables.
int ByTables(const std::string& a, const std::string& b, bool ci, const std::vector<int>& rank,
             const std::vector<int>& upper) {
  // Each byte is mapped through upper only when ci is set, then compared by rank; the first pair
  // with different ranks decides.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ci) {
      ca = static_cast<unsigned char>(upper[ca]);
      cb = static_cast<unsigned char>(upper[cb]);
    }
    if (rank[ca] != rank[cb]) return rank[ca] < rank[cb] ? -1 : 1;
  }
  // With equal ranks over the shorter length, the shorter string comes first: "ab" against "a"
  // gives Sign(2-1) = 1.
  return Sign(int(a.size()) - int(b.size()));
}

TEST(CollationAgreement, PrintedTablesGiveTheIndexOrder) {
  const tool::Json doc = tool::Json::Parse(ToolOutput());
  std::vector<int> rank, upper;
  for (const tool::Json& v : doc.Find("rank")->AsArray()) rank.push_back(int(v.AsInt()));
  for (const tool::Json& v : doc.Find("upper")->AsArray()) upper.push_back(int(v.AsInt()));
  // Both tables must cover all 256 byte values.
  ASSERT_EQ(rank.size(), 256u);
  ASSERT_EQ(upper.size(), 256u);
  std::vector<bool> seen(256, false);
  // Ranks must be a permutation of 0..255, so no two bytes rank equal.
  for (int r : rank) {
    ASSERT_TRUE(r >= 0 && r < 256 && !seen[size_t(r)]) << r;
    seen[size_t(r)] = true;
  }
  // A table with one string field of size 9 is enough to hold the keys of up to 5 bytes.
  const TableSchema schema({{"s", kFtString, 9, false}}, "id", 4.5);
  // A fixed seed makes every run compare the same 20000 pairs.
  std::mt19937 rng(1108);
  const std::string alphabet = "aAbBzZ09 -'\xe4\xc4\xf6\xd6\xdf\xe9\xc9\x9a\x8a\xff\x9f.!";
  for (int i = 0; i < 20000; ++i) {
    std::string a, b;
    // Key lengths are 0 to 5 bytes drawn from the alphabet, including bytes above 127.
    for (size_t k = rng() % 6; k > 0; --k) a += alphabet[rng() % alphabet.size()];
    for (size_t k = rng() % 6; k > 0; --k) b += alphabet[rng() % alphabet.size()];
    // About one pair in three shares a prefix, so comparisons often reach past the first byte.
    if (rng() % 3 == 0) b = a.substr(0, a.size() / 2) + b;
    std::vector<std::byte> ra = schema.NewRecord(1), rb = schema.NewRecord(1);
    // An empty key is replaced by "x" both in the record and in the expected string sa or sb, so
    // both sides compare the same text.
    WriteFieldValue(schema, ra.data(), 0, Variant(a.empty() ? "x" : a));
    WriteFieldValue(schema, rb.data(), 0, Variant(b.empty() ? "x" : b));
    const std::string sa = a.empty() ? "x" : a, sb = b.empty() ? "x" : b;
    for (bool ci : {false, true}) {
      const KeyDef key{KeyPart{0, false, ci, false}};
      // ByTables returns exactly -1, 0 or 1, so CompareKeys must return the sign itself and not
      // just any number of that sign.
      ASSERT_EQ(CompareKeys(schema, key, ra.data(), rb.data()), ByTables(sa, sb, ci, rank, upper))
          << sa << " / " << sb << " ci=" << ci;
    }
  }
}

}  // namespace
}  // namespace hv::vault
