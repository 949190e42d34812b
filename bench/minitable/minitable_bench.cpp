// TMiniTable beside SQLite (default and with mmap) on the same rows at every size of
// HV_BENCH_SIZES: open + first record, Locate exact and case-insensitive, a search-field keystroke,
// a scan in title order reading every memo, and appending 10,000 records through the close.
// Prints the ratios of the medians of interleaved repetitions and the cost per record at each
// size. Built tables are kept under the build folder (see table_scale.h).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/sqlite_peer/sqlite_peer.h"
#include "bench/table_scale.h"
#include "minitable/mini_table.h"
#include "minitable/table_creator.h"

namespace {

using namespace hv::bench;
using hv::Variant;
using hv::minitable::TMiniTable;

constexpr const char* kTableFile = "Cheat.mti";

// Five fields and three indexes: Primary over Nummer, and TitelCI and TitelCS over Titel,
// differing only in the fourth flag; Scan walks the table in TitelCI's order.
void CreateMiniTable(const std::string& path) {
  hv::minitable::TableSchema s;
  auto field = [](const char* name, char type, int size) {
    hv::minitable::FieldSchema f;
    f.name = name;
    f.type = type;
    f.size = size;
    return f;
  };
  s.fields = {field("Nummer", 'I', 4), field("Titel", 'S', kTitleMax + 1), field("System", 'S', 21),
              field("Datum", 'D', 8), field("Text", 'M', 4)};
  s.indexes = {{"Primary", {"Nummer"}, false, false},
               {"TitelCI", {"Titel"}, false, true},
               {"TitelCS", {"Titel"}, false, false}};
  s.blob_block_size = 512;
  hv::minitable::CreateTable(path, s);
}

// Field references are looked up once before the loop, so each record costs only Append, five sets
// and Post; Nummer counts up from first_number.
void AppendRows(TMiniTable& table, const std::vector<Row>& rows, int first_number) {
  hv::TField& number = table.FieldByName("Nummer");
  hv::TField& title = table.FieldByName("Titel");
  hv::TField& system = table.FieldByName("System");
  hv::TField& date = table.FieldByName("Datum");
  hv::TField& memo = table.FieldByName("Text");
  int n = first_number;
  for (const Row& r : rows) {
    table.Append();
    number.SetAsInteger(n++);
    title.SetAsString(r.title);
    system.SetAsString(r.system);
    date.SetAsDateTime(hv::TDateTime{r.date});
    memo.SetAsString(r.memo);
    table.Post();
  }
}

// The table of rows [0, n), built once.
fs::path MiniTableFixture(int n) {
  // Returns the fixture folder, not the file: callers append kTableFile, and Append copies the
  // whole folder.
  return Fixture("minitable-" + SizeName(n) + "-v1", [n](const fs::path& dir) {
    const std::string path = (dir / kTableFile).string();
    CreateMiniTable(path);
    TMiniTable table;
    table.SetTableName(path);
    table.Open();
    constexpr int kBatch = 10000;
    // Rows are made in batches of at most 10,000 to bound memory; n = 25,000 gives [0, 10000),
    // [10000, 20000) and [20000, 25000), numbered from 1, 10,001 and 20,001.
    for (int first = 0; first < n; first += kBatch) {
      std::vector<Row> rows;
      for (int i = first; i < std::min(n, first + kBatch); ++i) rows.push_back(MakeRow(i));
      AppendRows(table, rows, first + 1);
    }
    table.Close();
  });
}

// Opened read-only, as `hvtool mti locate` and the viewer's searches open it.
void OpenReadOnly(TMiniTable& table, int n, const char* index = "") {
  // The caller owns the table; with an empty index name SetIndexName is not called, and the
  // fixture is built first if it is missing.
  table.SetTableName((MiniTableFixture(n) / kTableFile).string());
  table.SetReadOnly(true);
  if (*index != '\0') table.SetIndexName(index);
  table.Open();
}

void Open(benchmark::State& state, int n) {
  for (auto _ : state) {
    // Pausing around ReleaseFreedMemory keeps the freeing left by the previous iteration out of
    // the time; the open, first record, reading a title and memo, and the close are timed.
    state.PauseTiming();
    ReleaseFreedMemory();
    state.ResumeTiming();
    TMiniTable table;
    OpenReadOnly(table, n);
    table.First();
    benchmark::DoNotOptimize(table.FieldByName("Titel").AsString().size() +
                             table.FieldByName("Text").AsString().size());
    table.Close();
  }
}

// The table is opened once, outside the timing; every search title must be found, otherwise the
// run is marked as errored.
void Locate(benchmark::State& state, int n, bool case_insensitive) {
  TMiniTable table;
  OpenReadOnly(table, n);
  size_t i = 0, found = 0;
  for (auto _ : state) {
    if (table.Locate("Titel", Variant(SearchTitle(i++, n, case_insensitive)),
                     case_insensitive ? hv::TLocateOptions{hv::loCaseInsensitive} : hv::TLocateOptions{0})) {
      ++found;
      benchmark::DoNotOptimize(table.FieldByName("Titel").AsString());
    }
  }
  if (found != i) state.SkipWithError("a title was not found");
}

// Unlike Scan, no index name is set; the combined flags look for the first title beginning with
// the key text, in any case.
void Keystroke(benchmark::State& state, int n) {
  TMiniTable table;
  OpenReadOnly(table, n);
  size_t i = 0, found = 0;
  for (auto _ : state) {
    if (table.Locate("Titel", Variant(hv::bench::Keystroke(i++, n)), hv::loCaseInsensitive | hv::loPartialKey)) {
      ++found;
      benchmark::DoNotOptimize(table.FieldByName("Titel").AsString());
    }
  }
  if (found != i) state.SkipWithError("a keystroke missed");
}

// rss_growth_MiB therefore counts what the open loads as well as the scan; a pass reading fewer
// than n records marks the run as errored.
void Scan(benchmark::State& state, int n) {
  const PeakMemory memory;  // from before the open
  TMiniTable table;
  OpenReadOnly(table, n, "TitelCI");
  hv::TField& title = table.FieldByName("Titel");
  hv::TField& memo = table.FieldByName("Text");
  for (auto _ : state) {
    size_t bytes = 0, rows = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      bytes += title.AsString().size() + memo.AsString().size();
      ++rows;
    }
    if (rows != static_cast<size_t>(n)) state.SkipWithError("records missing");
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["rss_growth_MiB"] = memory.GrowthMiB();
}

// The n-row fixture is copied, untimed, before every iteration, so each appends kAppends rows to
// the same starting table rather than a growing one; the Close stays inside the timing.
void Append(benchmark::State& state, int n) {
  const fs::path copy = ScratchRoot() / "append-minitable";
  const std::vector<Row>& rows = RowsFrom(n, kAppends);
  for (auto _ : state) {
    state.PauseTiming();
    CopyFolder(MiniTableFixture(n), copy);
    {
      TMiniTable table;
      table.SetTableName((copy / kTableFile).string());
      table.Open();
      state.ResumeTiming();
      // Numbers continue from n + 1 after the fixture's last Nummer, n, so the Primary index gets
      // no duplicates.
      AppendRows(table, rows, n + 1);
      table.Close();
    }
  }
  fs::remove_all(copy);
}

}  // namespace

int main(int argc, char** argv) {
  InitializeInterleaved(argc, argv, 3);
  const std::vector<int> sizes = TableSizes();
  for (const int n : sizes) {
    // Building each fixture before registration keeps table creation out of the timed runs; later
    // calls find the kept folder.
    MiniTableFixture(n);
    RegisterWork("Open", "ours", n, [n](benchmark::State& s) { Open(s, n); });
    RegisterWork("LocateExact", "ours", n, [n](benchmark::State& s) { Locate(s, n, false); });
    RegisterWork("LocateCaseInsensitive", "ours", n, [n](benchmark::State& s) { Locate(s, n, true); });
    RegisterWork("Keystroke", "ours", n, [n](benchmark::State& s) { Keystroke(s, n); });
    RegisterWork("Scan", "ours", n, [n](benchmark::State& s) { Scan(s, n); });
    RegisterWork("Append", "ours", n, [n](benchmark::State& s) { Append(s, n); });
  }
  // The SQLite peer rows for the same sizes; PrintTableReport then compares them with the rows
  // registered as ours.
  RegisterSqlitePeer(sizes);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTableReport(reporter, "MiniTable", sizes, {"ours"});
  benchmark::Shutdown();
  return 0;
}
