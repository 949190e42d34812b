// TMiniTable beside SQLite on the same 100,000 titles: an incremental-search keystroke, a full
// scan in title order, appending every record, and open + close. Prints the ratios of the medians
// of interleaved repetitions at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "minitable/mini_table.h"
#include "minitable/table_creator.h"

namespace {

namespace fs = std::filesystem;
using hv::Variant;
using hv::minitable::TMiniTable;

constexpr int kRecords = 100000;
constexpr size_t kTitleSize = 40;
constexpr size_t kMemoSize = 1000;

struct Row {
  int number;
  std::string title;
  std::string memo;
};

std::string RandomWord(std::mt19937& rng) {
  static const char* kSyllables[] = {"ka", "ro", "mi", "ze", "tur", "bal", "quin", "do", "fer",
                                     "la", "sto", "wen", "gri", "pha", "nox", "el", "vu", "cra"};
  std::uniform_int_distribution<int> count(1, 4), pick(0, 17);
  std::string w;
  for (int i = count(rng); i > 0; --i) w += kSyllables[pick(rng)];
  if (rng() % 3 == 0) w[0] = static_cast<char>(w[0] - 32);
  return w;
}

std::string RandomText(std::mt19937& rng, size_t size) {
  std::string s;
  while (s.size() < size) {
    if (!s.empty()) s.push_back(' ');
    s += RandomWord(rng);
  }
  s.resize(size);
  if (s.back() == ' ') s.back() = 'x';
  return s;
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::mt19937 rng(2008);
    std::vector<Row> out;
    out.reserve(kRecords);
    std::uniform_int_distribution<size_t> title_len(12, kTitleSize);
    for (int i = 0; i < kRecords; ++i) {
      out.push_back({i + 1, RandomText(rng, title_len(rng)), RandomText(rng, kMemoSize)});
    }
    return out;
  }();
  return rows;
}

// What a user types: the first one to five letters of existing titles, in varying case.
const std::vector<std::string>& Keystrokes() {
  static const std::vector<std::string> keys = [] {
    std::mt19937 rng(11);
    std::vector<std::string> out;
    for (int i = 0; i < 4096; ++i) {
      const std::string& t = Rows()[rng() % Rows().size()].title;
      std::string k = t.substr(0, 1 + rng() % 5);
      for (char& c : k) {
        if (rng() % 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
      out.push_back(k);
    }
    return out;
  }();
  return keys;
}

fs::path WorkDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("hv_bench_minitable_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// ---- MiniTable side

void CreateMiniTable(const std::string& path) {
  hv::minitable::TableSchema s;
  auto field = [](const char* name, char type, int size) {
    hv::minitable::FieldSchema f;
    f.name = name;
    f.type = type;
    f.size = size;
    return f;
  };
  s.fields = {field("Nummer", 'I', 4), field("Titel", 'S', kTitleSize + 1), field("Text", 'M', 4)};
  s.indexes = {{"Primary", {"Nummer"}, false, false}, {"TitelCI", {"Titel"}, false, true}};
  s.blob_block_size = 512;
  hv::minitable::CreateTable(path, s);
}

void FillMiniTable(const std::string& path) {
  CreateMiniTable(path);
  TMiniTable table;
  table.SetTableName(path);
  table.Open();
  hv::TField& number = table.FieldByName("Nummer");
  hv::TField& title = table.FieldByName("Titel");
  hv::TField& memo = table.FieldByName("Text");
  for (const Row& r : Rows()) {
    table.Append();
    number.SetAsInteger(r.number);
    title.SetAsString(r.title);
    memo.SetAsString(r.memo);
    table.Post();
  }
  table.Close();
}

const std::string& SharedMiniTable() {
  static const std::string path = [] {
    const std::string p = (WorkDir() / "Titles.mti").string();
    FillMiniTable(p);
    return p;
  }();
  return path;
}

// ---- SQLite side

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error);
    sqlite3_free(error);
    std::abort();
  }
}

void FillSqlite(const std::string& path) {
  fs::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Exec(db, "CREATE TABLE titles(nummer INTEGER PRIMARY KEY, titel TEXT COLLATE NOCASE, memo TEXT)");
  Exec(db, "CREATE INDEX titles_titel ON titles(titel COLLATE NOCASE)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO titles VALUES(?1, ?2, ?3)", -1, &insert, nullptr);
  for (const Row& r : Rows()) {
    sqlite3_bind_int(insert, 1, r.number);
    sqlite3_bind_text(insert, 2, r.title.data(), static_cast<int>(r.title.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, r.memo.data(), static_cast<int>(r.memo.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

const std::string& SharedSqlite() {
  static const std::string path = [] {
    const std::string p = (WorkDir() / "titles.sqlite").string();
    FillSqlite(p);
    return p;
  }();
  return path;
}

// ---- (a) incremental-search keystroke

void BM_KeystrokeMiniTable(benchmark::State& state) {
  TMiniTable table;
  table.SetTableName(SharedMiniTable());
  table.Open();
  const auto& keys = Keystrokes();
  size_t i = 0, found = 0;
  for (auto _ : state) {
    found += table.Locate("Titel", Variant(keys[i++ % keys.size()]),
                          hv::loCaseInsensitive | hv::loPartialKey);
    benchmark::DoNotOptimize(table.FieldByName("Titel").AsString());
  }
  if (found != static_cast<size_t>(state.iterations())) state.SkipWithError("a keystroke missed");
}
BENCHMARK(BM_KeystrokeMiniTable)->Unit(benchmark::kMicrosecond);

void BM_KeystrokeSqlite(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(SharedSqlite().c_str(), &db);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT nummer, titel FROM titles WHERE titel LIKE ?1 "
                     "ORDER BY titel COLLATE NOCASE LIMIT 1",
                     -1, &q, nullptr);
  const auto& keys = Keystrokes();
  size_t i = 0, found = 0;
  for (auto _ : state) {
    // The pattern is bound whole so the planner can turn the prefix into an index range.
    const std::string pattern = keys[i++ % keys.size()] + "%";
    sqlite3_bind_text(q, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(q) == SQLITE_ROW) {
      ++found;
      benchmark::DoNotOptimize(sqlite3_column_text(q, 1));
    }
    sqlite3_reset(q);
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  if (found != static_cast<size_t>(state.iterations())) state.SkipWithError("a keystroke missed");
}
BENCHMARK(BM_KeystrokeSqlite)->Unit(benchmark::kMicrosecond);

// ---- (b) full scan in title order, reading title and memo

void BM_ScanMiniTable(benchmark::State& state) {
  TMiniTable table;
  table.SetTableName(SharedMiniTable());
  table.SetIndexName("TitelCI");
  table.Open();
  hv::TField& title = table.FieldByName("Titel");
  hv::TField& memo = table.FieldByName("Text");
  for (auto _ : state) {
    size_t bytes = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      bytes += title.AsString().size() + memo.AsString().size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ScanMiniTable)->Unit(benchmark::kMillisecond);

void BM_ScanSqlite(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(SharedSqlite().c_str(), &db);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT titel, memo FROM titles ORDER BY titel COLLATE NOCASE", -1, &q,
                     nullptr);
  for (auto _ : state) {
    size_t bytes = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      // Copied out, as the dataset copies its values.
      bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, 0))).size();
      bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, 1))).size();
    }
    sqlite3_reset(q);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
}
BENCHMARK(BM_ScanSqlite)->Unit(benchmark::kMillisecond);

// ---- (c) appending every record with two indexes

void BM_AppendMiniTable(benchmark::State& state) {
  const std::string path = (WorkDir() / "Append.mti").string();
  for (auto _ : state) FillMiniTable(path);
}
BENCHMARK(BM_AppendMiniTable)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AppendSqlite(benchmark::State& state) {
  const std::string path = (WorkDir() / "append.sqlite").string();
  for (auto _ : state) FillSqlite(path);
}
BENCHMARK(BM_AppendSqlite)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- (d) open + close

void BM_OpenCloseMiniTable(benchmark::State& state) {
  const std::string& path = SharedMiniTable();
  for (auto _ : state) {
    TMiniTable table;
    table.SetTableName(path);
    table.Open();
    benchmark::DoNotOptimize(table.RecordCount());
    table.Close();
  }
}
BENCHMARK(BM_OpenCloseMiniTable)->Unit(benchmark::kMicrosecond);

void BM_OpenCloseSqlite(benchmark::State& state) {
  const std::string& path = SharedSqlite();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // SQLite opens lazily; the first statement reads the schema, as an open table must.
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT nummer FROM titles LIMIT 1", -1, &q, nullptr);
    sqlite3_step(q);
    sqlite3_finalize(q);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_OpenCloseSqlite)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's real time per iteration, one value per repetition, for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0) {
        times_[r.run_name.function_name].push_back(r.real_accumulated_time /
                                                   static_cast<double>(r.iterations));
      }
    }
  }
  void PrintRatios() const {
    std::printf("\nMiniTable / SQLite (real time per iteration, median of the repetitions; below 1 means "
                "MiniTable is faster)\n");
    for (const char* area : {"Keystroke", "Scan", "Append", "OpenClose"}) {
      const auto mt = times_.find(std::string("BM_") + area + "MiniTable");
      const auto sq = times_.find(std::string("BM_") + area + "Sqlite");
      if (mt == times_.end() || sq == times_.end()) continue;
      const double m = Median(mt->second), q = Median(sq->second);
      std::printf("  %-10s %12.3f us vs %12.3f us   ratio %.2f   "
                  "(%zu vs %zu runs, %.3f-%.3f us vs %.3f-%.3f us)\n",
                  area, m * 1e6, q * 1e6, m / q, mt->second.size(), sq->second.size(),
                  Min(mt->second) * 1e6, Max(mt->second) * 1e6, Min(sq->second) * 1e6,
                  Max(sq->second) * 1e6);
    }
  }

 private:
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  static double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
  static double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // By default every pair runs three times, the repetitions of all benchmarks in random order: on
  // a shared machine the load changes while the pairs run, and medians of interleaved runs compare
  // the two engines under the same conditions. Flags given on the command line win.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=3";
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  const auto given = [&](std::string_view flag) {
    return std::any_of(args.begin() + 1, args.end(),
                       [&](const char* a) { return std::string_view(a).substr(0, flag.size()) == flag; });
  };
  if (!given("--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleaving.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(WorkDir(), ec);
  return 0;
}
