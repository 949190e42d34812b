// What the table engine benchmarks share: the table sizes to run, the same rows for every engine
// and its peer, fixtures built once and kept on disk between runs, and the peak memory of the
// process.
#pragma once

#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace hv::bench {

namespace fs = std::filesystem;

// The table sizes to measure: HV_BENCH_SIZES, a comma-separated list such as "10k,100k,1m"
// (plain numbers work too); 10k and 100k when unset. A million records take minutes to build
// (the first time) and to scan, so they run only when asked for.
inline std::vector<int> TableSizes() {
  const char* env = std::getenv("HV_BENCH_SIZES");
  const std::string text = env != nullptr && *env != '\0' ? env : "10k,100k";
  std::vector<int> sizes;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    int scale = 1;
    const char unit = item.back();
    if (unit == 'k' || unit == 'K') scale = 1000;
    if (unit == 'm' || unit == 'M') scale = 1000000;
    if (scale != 1) item.pop_back();
    const int n = std::atoi(item.c_str()) * scale;
    if (n <= 0) throw std::invalid_argument("HV_BENCH_SIZES: not a size: " + text);
    sizes.push_back(n);
  }
  return sizes;
}

// "10k", "100k", "1m": a size as benchmark names show it.
inline std::string SizeName(int n) {
  if (n % 1000000 == 0) return std::to_string(n / 1000000) + "m";
  if (n % 1000 == 0) return std::to_string(n / 1000) + "k";
  return std::to_string(n);
}

// ---- the rows

// A small, fast generator: each row draws from its own seed, so row i is the same in every run
// and for every engine without a table of all rows in memory (a million memos would be a
// gigabyte).
class RowRandom {
 public:
  explicit RowRandom(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 2008) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

 private:
  uint64_t state_;
};

// Words of random syllables, a third of them capitalised, until `size` characters.
inline std::string RandomText(RowRandom& rng, size_t size) {
  static const char* kSyllables[] = {"ka", "ro", "mi", "ze", "tur", "bal", "quin", "do", "fer",
                                     "la", "sto", "wen", "gri", "pha", "nox", "el", "vu", "cra"};
  std::string s;
  s.reserve(size + 8);
  while (s.size() < size) {
    if (!s.empty()) s.push_back(' ');
    const size_t word = s.size();
    for (size_t i = 1 + rng.Below(4); i > 0; --i) s += kSyllables[rng.Below(18)];
    if (rng.Below(3) == 0) s[word] = static_cast<char>(s[word] - 32);
  }
  s.resize(size);
  if (s.back() == ' ') s.back() = 'x';
  return s;
}

constexpr size_t kTitleMax = 40;
constexpr size_t kMemoSize = 1000;

// Row i (0-based): a title of 12 to 40 characters, a memo of 1,000, a platform and a date.
struct Row {
  std::string title;
  std::string memo;
  std::string system;
  double date;
};

inline std::string RowTitle(int i) {
  RowRandom rng(static_cast<uint64_t>(i));
  return RandomText(rng, 12 + rng.Below(kTitleMax - 12 + 1));
}

inline Row MakeRow(int i) {
  static const char* kSystems[] = {"PC", "PS2", "Xbox", "GameCube", "PSP", "DS", "Wii", "PS3"};
  RowRandom rng(static_cast<uint64_t>(i) + (1ull << 40));
  Row r{RowTitle(i), RandomText(rng, kMemoSize), kSystems[rng.Below(8)], 36000.25 + double(rng.Below(3000))};
  return r;
}

// Rows [first, first + count), made once per range and kept, so appends are timed without
// making them.
inline const std::vector<Row>& RowsFrom(int first, int count) {
  static std::map<std::pair<int, int>, std::vector<Row>> made;
  std::vector<Row>& rows = made[{first, count}];
  if (rows.empty()) {
    for (int i = first; i < first + count; ++i) rows.push_back(MakeRow(i));
  }
  return rows;
}

// Titles to look up in a table of n rows: existing ones, as stored or (`upper`) upper-cased.
inline std::string SearchTitle(size_t i, int n, bool upper) {
  std::string t = RowTitle(static_cast<int>((i * 7919) % static_cast<size_t>(n)));
  if (upper) {
    for (char& c : t) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
  }
  return t;
}

// What a user types into the search field: the first one to five letters of an existing title,
// in varying case.
inline std::string Keystroke(size_t i, int n) {
  RowRandom rng(i + (1ull << 41));
  std::string k = RowTitle(static_cast<int>(rng.Below(static_cast<size_t>(n)))).substr(0, 1 + rng.Below(5));
  for (char& c : k) {
    if (rng.Below(2) == 1 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return k;
}

// The half-open range of titles that start with `prefix` without regard to case, for an index
// range under SQLite's NOCASE collation (which folds ASCII letters to lower case): [low, high).
inline std::pair<std::string, std::string> PrefixRange(const std::string& prefix) {
  std::string low = prefix;
  for (char& c : low) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  std::string high = low;
  high.back() = static_cast<char>(high.back() + 1);
  return {low, high};
}

// ---- fixtures on disk

// Where built tables are kept between runs: HV_BENCH_FIXTURES, else "fixtures" in the build's
// bench folder, beside the benchmarks' own folders, so that they share the SQLite tables.
inline fs::path FixtureRoot() {
  if (const char* env = std::getenv("HV_BENCH_FIXTURES"); env != nullptr && *env != '\0') return env;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() / "fixtures" : exe.parent_path().parent_path() / "fixtures";
}

// The folder `name` under the fixture root, built by `build` into a temporary folder first and
// renamed when complete, so an interrupted build is never taken for a fixture. Name fixtures with
// everything that shapes them (engine, size, variant, a version of the row generator).
inline fs::path Fixture(const std::string& name, const std::function<void(const fs::path&)>& build) {
  const fs::path dir = FixtureRoot() / name;
  if (fs::is_directory(dir)) return dir;
  const std::string building = name + ".building-";
  fs::create_directories(FixtureRoot());
  // What a run that was stopped while building left behind; a live run's folder stays.
  for (const fs::directory_entry& e : fs::directory_iterator(FixtureRoot())) {
    const std::string entry = e.path().filename().string();
    if (entry.rfind(building, 0) != 0) continue;
    const int pid = std::atoi(entry.c_str() + building.size());
    if (pid > 0 && ::kill(pid, 0) != 0) fs::remove_all(e.path());
  }
  const fs::path temp = FixtureRoot() / (building + std::to_string(::getpid()));
  fs::remove_all(temp);
  fs::create_directories(temp);
  std::fprintf(stderr, "building fixture %s ...\n", name.c_str());
  build(temp);
  fs::rename(temp, dir);
  return dir;
}

// A scratch folder beside the fixtures (the same file system, so copies are cheap), removed at
// exit.
inline const fs::path& ScratchRoot() {
  struct Folder {
    Folder() {
      fs::create_directories(FixtureRoot());
      std::string pattern = (FixtureRoot() / "scratch-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) std::abort();
      path = pattern;
    }
    ~Folder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
    fs::path path;
  };
  static const Folder folder;
  return folder.path;
}

// Replaces `to` with a copy of the folder `from`.
inline void CopyFolder(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// ---- memory

// Gives the allocator's free memory back to the system. A benchmark that opens a table again and
// again would otherwise reuse the memory of the last open, already mapped, where a process that
// opens the table once must fault in every page it fills.
inline void ReleaseFreedMemory() { ::malloc_trim(0); }

// The process's resident memory now and its peak (VmRSS, VmHWM), in KiB.
inline long ProcStatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Measures how far the peak resident memory rises above what was resident at the start: free
// memory goes back to the system first, so that reusing it counts, and the peak is reset where
// the kernel allows it (/proc/self/clear_refs), so that a larger peak from building fixtures does
// not hide the growth.
class PeakMemory {
 public:
  PeakMemory() {
    ReleaseFreedMemory();
    std::ofstream("/proc/self/clear_refs") << "5";
    start_kib_ = ProcStatusKiB("VmRSS");
  }
  double GrowthMiB() const { return double(ProcStatusKiB("VmHWM") - start_kib_) / 1024.0; }

 private:
  long start_kib_;
};

}  // namespace hv::bench
