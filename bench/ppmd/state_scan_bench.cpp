// The scans over a context's states, each form on its own: ns per call for runs of 8, 16, 32, 85
// and 256 states, a quarter of the symbols masked. The sought symbol and count change from call to
// call, so that neither the scans' exits nor the plain loops' branches are learnt.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "container/compress/ppmd_state_scan.h"

namespace hv::ppmd {
namespace {

constexpr uint32_t kSoughtCount = 512;  // a power of two

struct Context {
  std::vector<uint8_t> states;
  OpenMask open;
  std::vector<uint32_t> sought;  // half present at random positions, half absent
};

// n states of distinct symbols, as in a context, with random freqs and successors.
Context MakeContext(uint32_t n) {
  std::mt19937 rng(n);
  std::vector<uint8_t> symbols(256);
  std::iota(symbols.begin(), symbols.end(), 0);
  std::shuffle(symbols.begin(), symbols.end(), rng);
  Context c;
  c.states.resize(n * kScanStateSize + kScanSlack);
  for (uint8_t& b : c.states) b = static_cast<uint8_t>(rng());
  for (uint32_t i = 0; i < n; ++i) {
    c.states[i * kScanStateSize] = symbols[i];
    c.states[i * kScanStateSize + 1] = static_cast<uint8_t>(1 + rng() % 60);
  }
  for (uint8_t& m : c.open) m = rng() % 4 == 0 ? 0 : 0xFF;
  for (uint32_t i = 0; i < kSoughtCount; ++i) {
    c.sought.push_back(i % 2 == 0 && n > 0 ? symbols[rng() % n]
                       : n < 256           ? symbols[n + rng() % (256 - n)]
                                           : 0x100);
  }
  return c;
}

void GroupSumsCalls(benchmark::State& state, OpenGroupSumsFn fn) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const Context c = MakeContext(n);
  GroupSums sums;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(c.states.data(), n, c.open, sums));
    benchmark::ClobberMemory();
  }
}

void FindSymbolCalls(benchmark::State& state, FindSymbolFn fn) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const Context c = MakeContext(n);
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(c.states.data(), n, c.sought[i++ % kSoughtCount]));
  }
}

void SumsForSymbolCalls(benchmark::State& state, OpenSumsForSymbolFn fn) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const Context c = MakeContext(n);
  uint32_t i = 0;
  uint32_t pos = 0, low = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        fn(c.states.data(), n, c.open, c.sought[i++ % kSoughtCount], pos, low));
    benchmark::DoNotOptimize(pos);
    benchmark::DoNotOptimize(low);
  }
}

template <typename Fn, typename Calls>
void Register(const std::string& scan, Fn scalar, const std::vector<ScanForm<Fn>>& forms,
              Calls calls) {
  std::vector<ScanForm<Fn>> all = {{"scalar", scalar}};
  all.insert(all.end(), forms.begin(), forms.end());
  for (const auto& form : all) {
    benchmark::RegisterBenchmark(("PpmdScan_" + scan + "/" + form.name).c_str(), calls, form.fn)
        ->ArgName("n")
        ->Arg(8)
        ->Arg(16)
        ->Arg(32)
        ->Arg(85)
        ->Arg(256);
  }
}

const bool registered = [] {
  Register("OpenGroupSums", OpenGroupSumsScalar, VectorOpenGroupSums(), GroupSumsCalls);
  Register("FindSymbol", FindSymbolScalar, VectorFindSymbol(), FindSymbolCalls);
  Register("OpenSumsForSymbol", OpenSumsForSymbolScalar, VectorOpenSumsForSymbol(),
           SumsForSymbolCalls);
  return true;
}();

}  // namespace
}  // namespace hv::ppmd
