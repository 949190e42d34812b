// A console reporter that keeps each benchmark's real time per iteration, one value per
// repetition, and prints the ratio of the medians of pairs: ours against a peer's. Benchmarks
// run their repetitions interleaved (see InitializeInterleaved), so both sides of a pair meet the
// same load on a shared machine.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hv::bench {

// "12.3 µs", "4.56 ms", "1.23 s": three significant digits in a fitting unit.
inline std::string FormatSeconds(double seconds) {
  static const std::pair<double, const char*> kUnits[] = {{1.0, "s"}, {1e-3, "ms"}, {1e-6, "us"}, {1e-9, "ns"}};
  for (const auto& [scale, unit] : kUnits) {
    if (seconds >= scale || scale == 1e-9) {
      const double v = seconds / scale;
      char text[32];
      std::snprintf(text, sizeof text, v >= 100 ? "%.0f %s" : v >= 10 ? "%.1f %s" : "%.2f %s", v, unit);
      return text;
    }
  }
  return {};
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Each pair: a label, our benchmark's name, the peer's benchmark's name.
  struct Pair {
    std::string label, ours, peer;
  };
  // One piece of work at several sizes: each point names a benchmark and the number of records
  // one iteration of it handles, so that the time per record can be compared across sizes.
  struct Growth {
    std::string label;
    std::vector<std::pair<std::string, double>> points;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0) {
        times_[r.benchmark_name()].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
      }
    }
  }

  // The median real time per iteration of a benchmark over its repetitions, in seconds.
  std::optional<double> MedianOf(const std::string& name) const {
    const std::vector<double> v = Find(name);
    if (v.empty()) return std::nullopt;
    return Median(v);
  }

  void PrintRatios(std::string_view title, const std::vector<Pair>& pairs) const {
    std::printf("\n%.*s (real time per iteration, median of the repetitions; below 1 means ours is faster)\n",
                static_cast<int>(title.size()), title.data());
    for (const Pair& p : pairs) {
      const auto ours = Find(p.ours);
      const auto peer = Find(p.peer);
      if (ours.empty() || peer.empty()) continue;
      const double o = Median(ours), q = Median(peer);
      std::printf("  %-52s %10s vs %10s   ratio %5.2f   (%zu vs %zu runs, %s-%s vs %s-%s)\n", p.label.c_str(),
                  FormatSeconds(o).c_str(), FormatSeconds(q).c_str(), o / q, ours.size(), peer.size(),
                  FormatSeconds(Min(ours)).c_str(), FormatSeconds(Max(ours)).c_str(),
                  FormatSeconds(Min(peer)).c_str(), FormatSeconds(Max(peer)).c_str());
    }
  }

  // Prints the median time per record at every size and the growth from the smallest size to the
  // largest: 1.0 is linear in the number of records handled.
  void PrintPerRecord(std::string_view title, const std::vector<Growth>& works) const {
    std::printf("\n%.*s (median time per record at each size; growth = largest size / smallest)\n",
                static_cast<int>(title.size()), title.data());
    for (const Growth& w : works) {
      std::string line;
      std::optional<double> first, last;
      for (const auto& [name, records] : w.points) {
        const auto m = MedianOf(name);
        if (!m) continue;
        const double per_record = *m / records;
        if (!first) first = per_record;
        last = per_record;
        line += "  " + FormatSeconds(per_record);
      }
      if (!first) continue;
      std::printf("  %-44s%s   growth %.2f\n", w.label.c_str(), line.c_str(), *last / *first);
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
