// The vector scans over a context's states must give exactly what the plain loops give, for every
// count of states (whole and partial groups) and whatever lies past the last state.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "container/ppmd_state_scan.h"

namespace hv::ppmd {
namespace {

// n random states followed by the readable slack, filled with bytes that must never count.
std::vector<uint8_t> RandomStates(std::mt19937& rng, uint32_t n) {
  std::vector<uint8_t> bytes(n * kScanStateSize + kScanSlack);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

OpenMask RandomMask(std::mt19937& rng, uint32_t masked_per_256) {
  OpenMask mask;
  for (uint8_t& m : mask) m = rng() % 256 < masked_per_256 ? 0 : 0xFF;
  return mask;
}

TEST(PpmdStateScan, VectorSumsMatchTheScalarSums) {
  const std::vector<OpenGroupSumsFn> forms = VectorOpenGroupSums();
  if (forms.empty()) GTEST_SKIP() << "no vector form on this processor";
  std::mt19937 rng(7);
  for (uint32_t n = 0; n <= kScanMaxStates; ++n) {
    for (uint32_t masked : {0u, 1u, 128u, 255u, 256u}) {
      const std::vector<uint8_t> states = RandomStates(rng, n);
      const OpenMask mask = RandomMask(rng, masked);
      GroupSums want{};
      const uint32_t want_total = OpenGroupSumsScalar(states.data(), n, mask, want);
      for (size_t f = 0; f < forms.size(); ++f) {
        GroupSums got{};
        ASSERT_EQ(forms[f](states.data(), n, mask, got), want_total) << f << " n=" << n;
        for (uint32_t g = 0; g * kScanGroup < n; ++g) {
          ASSERT_EQ(got[g], want[g]) << f << " n=" << n << " group " << g;
        }
      }
    }
  }
}

TEST(PpmdStateScan, FindSymbolMatchesThePlainSearch) {
  std::mt19937 rng(11);
  for (uint32_t n = 0; n <= kScanMaxStates; ++n) {
    std::vector<uint8_t> states = RandomStates(rng, n);
    // The slack holds the symbol sought: a hit there must not count.
    for (uint32_t i = n * kScanStateSize; i < states.size(); ++i) states[i] = 0x41;
    for (uint32_t symbol : {0u, 0x41u, 0xFFu, static_cast<uint32_t>(rng() % 256), 0xFFFFFFFFu}) {
      ASSERT_EQ(FindSymbol(states.data(), n, symbol),
                FindSymbolScalar(states.data(), n, symbol))
          << "n=" << n << " symbol " << symbol;
    }
  }
}

}  // namespace
}  // namespace hv::ppmd
