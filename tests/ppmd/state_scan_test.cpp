// The vector scans over a context's states must give exactly what the plain loops give, for every
// count of states (whole and partial groups and steps) and whatever lies past the last state.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "container/compress/ppmd_state_scan.h"

namespace hv::ppmd {
namespace {

constexpr uint8_t kSought = 0x41;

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

// Every n, with random states, or with the slack all kSought (a hit or a freq there must not
// count) and kSought kept open.
struct ScanRun {
  uint32_t n;
  std::vector<uint8_t> states;
  OpenMask mask;
};

template <typename Check>
void ForEachScanRun(uint32_t seed, Check check) {
  std::mt19937 rng(seed);
  for (uint32_t n = 0; n <= kScanMaxStates; ++n) {
    for (uint32_t masked : {0u, 1u, 128u, 255u, 256u}) {
      for (bool sought_in_slack : {false, true}) {
        ScanRun run{n, RandomStates(rng, n), RandomMask(rng, masked)};
        if (sought_in_slack) {
          for (size_t i = n * kScanStateSize; i < run.states.size(); ++i) run.states[i] = kSought;
          run.mask[kSought] = masked == 256 ? 0 : 0xFF;
        }
        check(run);
      }
    }
  }
}

// Symbols to seek in a run: absent or present, first or late, and above 0xFF.
std::vector<uint32_t> SymbolsFor(const ScanRun& run, std::mt19937& rng) {
  std::vector<uint32_t> symbols = {0u, kSought, 0xFFu, 0x100u, 0xFFFFFFFFu};
  if (run.n > 0) {
    symbols.push_back(run.states[0]);
    symbols.push_back(run.states[(run.n - 1) * kScanStateSize]);
    symbols.push_back(run.states[rng() % run.n * kScanStateSize]);
  }
  return symbols;
}

TEST(PpmdStateScan, VectorSumsMatchTheScalarSums) {
  const std::vector<ScanForm<OpenGroupSumsFn>> forms = VectorOpenGroupSums();
  if (forms.empty()) GTEST_SKIP() << "no vector form on this processor";
  ForEachScanRun(7, [&](const ScanRun& run) {
    GroupSums want{};
    const uint32_t want_total = OpenGroupSumsScalar(run.states.data(), run.n, run.mask, want);
    for (const auto& form : forms) {
      GroupSums got{};
      ASSERT_EQ(form.fn(run.states.data(), run.n, run.mask, got), want_total)
          << form.name << " n=" << run.n;
      for (uint32_t g = 0; g * kScanGroup < run.n; ++g) {
        ASSERT_EQ(got[g], want[g]) << form.name << " n=" << run.n << " group " << g;
      }
    }
  });
}

TEST(PpmdStateScan, FindSymbolMatchesThePlainSearch) {
  const std::vector<ScanForm<FindSymbolFn>> forms = VectorFindSymbol();
  std::mt19937 rng(11);
  ForEachScanRun(11, [&](const ScanRun& run) {
    for (uint32_t symbol : SymbolsFor(run, rng)) {
      const uint32_t want = FindSymbolScalar(run.states.data(), run.n, symbol);
      for (const auto& form : forms) {
        ASSERT_EQ(form.fn(run.states.data(), run.n, symbol), want)
            << form.name << " n=" << run.n << " symbol " << symbol;
      }
    }
  });
}

TEST(PpmdStateScan, ScalarSumsForSymbolSplitAtTheSymbol) {
  // Freqs 1, 2, 4, 8 of symbols 5, 6, 7, 5 with symbol 6 masked.
  std::vector<uint8_t> states(4 * kScanStateSize + kScanSlack);
  const uint8_t symbols[] = {5, 6, 7, 5};
  for (uint32_t i = 0; i < 4; ++i) {
    states[i * kScanStateSize] = symbols[i];
    states[i * kScanStateSize + 1] = static_cast<uint8_t>(1u << i);
  }
  OpenMask mask;
  mask.fill(0xFF);
  mask[6] = 0;
  struct Case {
    uint32_t symbol, pos, low_before;
  };
  for (const Case& c :
       {Case{5, 0, 0}, Case{6, 1, 1}, Case{7, 2, 1}, Case{8, 4, 13}, Case{0x105, 4, 13}}) {
    uint32_t pos = 99, low_before = 99;
    EXPECT_EQ(OpenSumsForSymbolScalar(states.data(), 4, mask, c.symbol, pos, low_before), 13u);
    EXPECT_EQ(pos, c.pos) << c.symbol;
    EXPECT_EQ(low_before, c.low_before) << c.symbol;
  }
}

TEST(PpmdStateScan, VectorSumsForSymbolMatchTheScalarOnes) {
  const std::vector<ScanForm<OpenSumsForSymbolFn>> forms = VectorOpenSumsForSymbol();
  if (forms.empty()) GTEST_SKIP() << "no vector form on this processor";
  std::mt19937 rng(13);
  ForEachScanRun(13, [&](const ScanRun& run) {
    for (uint32_t symbol : SymbolsFor(run, rng)) {
      uint32_t want_pos = 0, want_low = 0;
      const uint32_t want =
          OpenSumsForSymbolScalar(run.states.data(), run.n, run.mask, symbol, want_pos, want_low);
      for (const auto& form : forms) {
        uint32_t pos = 0, low = 0;
        ASSERT_EQ(form.fn(run.states.data(), run.n, run.mask, symbol, pos, low), want)
            << form.name << " n=" << run.n << " symbol " << symbol;
        ASSERT_EQ(pos, want_pos) << form.name << " n=" << run.n << " symbol " << symbol;
        ASSERT_EQ(low, want_low) << form.name << " n=" << run.n << " symbol " << symbol;
      }
    }
  });
}

}  // namespace
}  // namespace hv::ppmd
