// A console reporter that keeps each benchmark's real time per iteration, one value per
// repetition, and prints the ratio of the medians of pairs: ours against a peer's. Benchmarks
// run their repetitions interleaved (see RunInterleaved), so both sides of a pair meet the same
// load on a shared machine.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hv::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Each pair: a label, our benchmark's name, the peer's benchmark's name.
  struct Pair {
    std::string label, ours, peer;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0) {
        times_[r.benchmark_name()].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
      }
    }
  }

  void PrintRatios(std::string_view title, const std::vector<Pair>& pairs) const {
    std::printf("\n%.*s (real time per iteration, median of the repetitions; below 1 means ours is faster)\n",
                static_cast<int>(title.size()), title.data());
    for (const Pair& p : pairs) {
      const auto ours = Find(p.ours);
      const auto peer = Find(p.peer);
      if (ours.empty() || peer.empty()) continue;
      const double o = Median(ours), q = Median(peer);
      std::printf("  %-24s %10.3f s vs %10.3f s   ratio %.2f   (%zu vs %zu runs, %.3f-%.3f s vs %.3f-%.3f s)\n",
                  p.label.c_str(), o, q, o / q, ours.size(), peer.size(), Min(ours), Max(ours), Min(peer), Max(peer));
    }
  }

 private:
  // Runs are named "<name>/repeats:N" or "<name>"; a prefix match finds them.
  std::vector<double> Find(const std::string& name) const {
    for (const auto& [run, values] : times_) {
      if (run == name || run.rfind(name + "/", 0) == 0) return values;
    }
    return {};
  }
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  static double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
  static double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
  std::map<std::string, std::vector<double>> times_;
};

// Initializes Google Benchmark with `repetitions` interleaved repetitions unless the command line
// says otherwise.
inline void InitializeInterleaved(int argc, char** argv, int repetitions) {
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=" + std::to_string(repetitions);
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  const auto given = [&](std::string_view flag) {
    return std::any_of(args.begin() + 1, args.end(),
                       [&](const char* a) { return std::string_view(a).substr(0, flag.size()) == flag; });
  };
  if (!given("--benchmark_repetitions")) args.push_back(reps.data());
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleaving.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
}

}  // namespace hv::bench
