// Reading a Wine prefix's system.reg, which runs to megabytes: our parser beside a bare split of
// the same text into lines (the least any reader does).
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "platform/registry.h"

namespace {

// A registry shaped like a Wine prefix's: COM class keys with a default value and one string.
std::string WineRegistry(int keys) {
  std::string text = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n\n";
  for (int i = 0; i < keys; ++i) {
    const std::string n = std::to_string(i);
    text += "[Software\\\\Classes\\\\CLSID\\\\{" + n + "-1234-5678-9ABC-DEF012345678}\\\\InprocServer32] 1700000000\n"
            "#time=1d9d1c2a5b3e4f0\n"
            "@=\"C:\\\\windows\\\\system32\\\\ole" + n + ".dll\"\n"
            "\"ThreadingModel\"=\"Both\"\n\n";
  }
  text += "[Software\\\\hintvault\\\\Base2005] 1700000000\n\"Cheat\"=\"C:\\\\hv\\\\\"\n\"Zahl\"=dword:00000001\n";
  return text;
}

void BM_ParseWineRegistry(benchmark::State& state) {
  const std::string text = WineRegistry(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const hv::RegistryFile reg = hv::RegistryFile::Parse(text, "/prefix/system.reg");
    benchmark::DoNotOptimize(hv::ReadRegistryInteger(reg, "Software\\hintvault\\Base2005", "Zahl"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseWineRegistry)->Arg(1000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_SplitLinesOnly(benchmark::State& state) {
  const std::string text = WineRegistry(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    size_t lines = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      benchmark::DoNotOptimize(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SplitLinesOnly)->Arg(1000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
