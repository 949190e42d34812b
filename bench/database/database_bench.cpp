// The single-file database engine, plain and encrypted, beside SQLite (default and with mmap) on
// the same rows at every size of HV_BENCH_SIZES: open + first record, Locate exact and
// case-insensitive, a search-field keystroke, a scan in title order reading every memo, and
// appending 10,000 records through the close. Prints the ratios of the medians of interleaved
// repetitions and the cost per record at each size. Built tables are kept under the build
// folder (see table_scale.h).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/sqlite_peer/sqlite_peer.h"
#include "bench/table_scale.h"
#include "database/vault_engine.h"
#include "database/vault_table.h"

namespace {

using namespace hv::bench;
using hv::TDateTime;
using hv::Variant;
using hv::vault::TVaultDatabase;
using hv::vault::TVaultTable;

constexpr const char* kDatabaseFile = "cheat.edb";

// "ours": a plain container and table; "ours_encrypted": a password-protected container holding
// an encrypted table (every record and memo AES-encrypted with its integrity tag).
const char* SideName(bool encrypted) { return encrypted ? "ours_encrypted" : "ours"; }

// A database component and the table "cheat" in it, open while the object lives.
class OpenTable {
 public:
  OpenTable(const fs::path& file, bool encrypted, bool read_only) {
    static int counter = 0;
    const std::string name = "bench_" + std::to_string(++counter);
    db_.SetDatabaseName(name);
    db_.SetDatabaseFileName(file.string());
    db_.SetPassword(encrypted ? "container-pw" : "");
    db_.SetReadOnly(read_only);
    db_.Open();
    table_.SetDatabaseName(name);
    table_.SetTableName("cheat");
    if (encrypted) table_.SetPassword("table-pw");
    table_.SetReadOnly(read_only);
  }
  ~OpenTable() {
    table_.Close();
    db_.Close();
  }
  OpenTable(const OpenTable&) = delete;
  OpenTable& operator=(const OpenTable&) = delete;
  TVaultTable& operator*() { return table_; }
  TVaultTable* operator->() { return &table_; }

 private:
  TVaultDatabase db_;
  TVaultTable table_;
};

void AppendRows(TVaultTable& t, const std::vector<Row>& rows) {
  hv::TField& title = t.FieldByName("titel");
  hv::TField& system = t.FieldByName("system");
  hv::TField& date = t.FieldByName("datum");
  hv::TField& memo = t.FieldByName("text");
  for (const Row& r : rows) {
    t.Append();
    title.SetAsString(r.title);
    system.SetAsString(r.system);
    date.SetAsDateTime(TDateTime{r.date});
    memo.SetAsString(r.memo);
    t.Post();
  }
}

// The database file holding rows [0, n), built once per variant.
fs::path VaultFixture(int n, bool encrypted) {
  const fs::path dir = Fixture("database-" + SizeName(n) + (encrypted ? "-encrypted" : "-plain") + "-v1",
                               [n, encrypted](const fs::path& dir) {
    OpenTable t(dir / kDatabaseFile, encrypted, false);
    t->SetEncrypted(encrypted);
    t->CreateTable({{"titel", hv::vault::kFtString, static_cast<int>(kTitleMax), false},
                    {"system", hv::vault::kFtString, 20, false},
                    {"datum", hv::vault::kFtDateTime, 0, false},
                    {"text", hv::vault::kFtMemo, 0, false}},
                   {{"titel_ci", "titel", hv::vault::kIxCaseInsensitive, "", ""},
                    {"titel_cs", "titel", 0, "", ""}});
    t->Open();
    constexpr int kBatch = 10000;
    for (int first = 0; first < n; first += kBatch) {
      std::vector<Row> rows;
      for (int i = first; i < std::min(n, first + kBatch); ++i) rows.push_back(MakeRow(i));
      AppendRows(*t, rows);
    }
  });
  return dir / kDatabaseFile;
}

// Read-only, as `hvtool edb locate` and the viewer's searches open it.
std::unique_ptr<OpenTable> OpenReadOnly(int n, bool encrypted, const char* index = "") {
  auto t = std::make_unique<OpenTable>(VaultFixture(n, encrypted), encrypted, true);
  if (*index != '\0') (*t)->SetIndexName(index);
  (*t)->Open();
  return t;
}

void Open(benchmark::State& state, int n, bool encrypted) {
  for (auto _ : state) {
    state.PauseTiming();
    ReleaseFreedMemory();
    state.ResumeTiming();
    auto t = OpenReadOnly(n, encrypted);
    (*t)->First();
    benchmark::DoNotOptimize((*t)->FieldByName("titel").AsString().size() +
                             (*t)->FieldByName("text").AsString().size());
  }
}

void Locate(benchmark::State& state, int n, bool encrypted, bool case_insensitive) {
  auto t = OpenReadOnly(n, encrypted);
  size_t i = 0, found = 0;
  for (auto _ : state) {
    if ((*t)->Locate("titel", Variant(SearchTitle(i++, n, case_insensitive)),
                     case_insensitive ? hv::TLocateOptions{hv::loCaseInsensitive} : hv::TLocateOptions{0})) {
      ++found;
      benchmark::DoNotOptimize((*t)->FieldByName("titel").AsString());
    }
  }
  if (found != i) state.SkipWithError("a title was not found");
}

// In title order, as a search field over a title list shows it: the record found is the first
// title with the prefix, the same record SQLite's ORDER BY titel COLLATE NOCASE LIMIT 1 returns.
void Keystroke(benchmark::State& state, int n, bool encrypted) {
  auto t = OpenReadOnly(n, encrypted, "titel_ci");
  size_t i = 0, found = 0;
  for (auto _ : state) {
    if ((*t)->Locate("titel", Variant(hv::bench::Keystroke(i++, n)), hv::loCaseInsensitive | hv::loPartialKey)) {
      ++found;
      benchmark::DoNotOptimize((*t)->FieldByName("titel").AsString());
    }
  }
  if (found != i) state.SkipWithError("a keystroke missed");
}

void Scan(benchmark::State& state, int n, bool encrypted) {
  const PeakMemory memory;  // from before the open, which loads the table's lists
  auto t = OpenReadOnly(n, encrypted, "titel_ci");
  hv::TField& title = (*t)->FieldByName("titel");
  hv::TField& memo = (*t)->FieldByName("text");
  for (auto _ : state) {
    size_t bytes = 0, rows = 0;
    for ((*t)->First(); !(*t)->Eof(); (*t)->Next()) {
      bytes += title.AsString().size() + memo.AsString().size();
      ++rows;
    }
    if (rows != static_cast<size_t>(n)) state.SkipWithError("records missing");
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["rss_growth_MiB"] = memory.GrowthMiB();
}

void Append(benchmark::State& state, int n, bool encrypted) {
  const fs::path copy = ScratchRoot() / "append-database";
  const std::vector<Row>& rows = RowsFrom(n, kAppends);
  for (auto _ : state) {
    state.PauseTiming();
    CopyFolder(VaultFixture(n, encrypted).parent_path(), copy);
    {
      OpenTable t(copy / kDatabaseFile, encrypted, false);
      t->Open();
      state.ResumeTiming();
      AppendRows(*t, rows);
    }  // the table's and the database's close are timed
  }
  fs::remove_all(copy);
}

}  // namespace

int main(int argc, char** argv) {
  InitializeInterleaved(argc, argv, 3);
  const std::vector<int> sizes = TableSizes();
  for (const int n : sizes) {
    for (const bool encrypted : {false, true}) {
      VaultFixture(n, encrypted);
      const std::string side = SideName(encrypted);
      RegisterWork("Open", side, n, [=](benchmark::State& s) { Open(s, n, encrypted); });
      RegisterWork("LocateExact", side, n, [=](benchmark::State& s) { Locate(s, n, encrypted, false); });
      RegisterWork("LocateCaseInsensitive", side, n, [=](benchmark::State& s) { Locate(s, n, encrypted, true); });
      RegisterWork("Keystroke", side, n, [=](benchmark::State& s) { Keystroke(s, n, encrypted); });
      RegisterWork("Scan", side, n, [=](benchmark::State& s) { Scan(s, n, encrypted); });
      RegisterWork("Append", side, n, [=](benchmark::State& s) { Append(s, n, encrypted); });
    }
  }
  RegisterSqlitePeer(sizes);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTableReport(reporter, "Single-file database", sizes, {SideName(false), SideName(true)});
  benchmark::Shutdown();
  return 0;
}
