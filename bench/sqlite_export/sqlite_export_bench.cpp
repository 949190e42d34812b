// `hvtool sqlite` copying a MiniTable table and a single-file database table of the same rows
// (title, number, date, a memo of about 300 bytes; an index on the title without case) into a
// new SQLite file, beside the sqlite3 shell importing those rows from CSV into the same table and
// index. Both run as whole processes. The tables are built once, kept in the benchmark's folder
// and reused (set HV_BENCH_EXPORT_ROWS to change their size, default 1,000,000).
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "database/vault_engine.h"
#include "database/vault_table.h"
#include "dataset/date_time.h"
#include "minitable/mini_table.h"
#include "minitable/table_creator.h"

namespace {

namespace fs = std::filesystem;
// Set on the database fixture and passed to hvtool through HV_PASSWORD, so both sides use this
// same value.
constexpr const char* kPassword = "123456789";

int RowCount() {
  const char* env = std::getenv("HV_BENCH_EXPORT_ROWS");
  // Read with atoi on each call, so a value atoi cannot parse gives 0 rows.
  return env ? std::atoi(env) : 1000000;
}

fs::path Folder() {
  // Built once per process; the row count in the name keeps fixtures of different sizes apart,
  // e.g. sqlite_export_data_1000000 beside sqlite_export_data_1000.
  static const fs::path dir = [] {
    fs::path d = fs::current_path() / ("sqlite_export_data_" + std::to_string(RowCount()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

struct Row {
  std::string title;
  int number;
  double date;
  std::string memo;
};

// The rows, made one at a time so that a million of them never sit in memory at once.
class Rows {
 public:
  // Rows depend only on the seed 2008 and the counter, so each new Rows yields the same sequence
  // and all three fixtures hold identical rows. Titles end in the row number and never repeat,
  // dates cycle every 1000 rows, and memos grow by whole words to between 300 and 304 bytes.
  Row Next() {
    static const char* kWords[] = {"ka", "ro", "mi", "ze", "tur", "bal", "quin", "do", "fer", "la", "sto", "wen"};
    std::uniform_int_distribution<int> pick(0, 11);
    Row r;
    for (int i = 0; i < 4; ++i) r.title += kWords[pick(rng_)];
    r.title += std::to_string(n_);
    r.number = n_;
    r.date = 39000.5 + n_ % 1000;
    while (r.memo.size() < 300) r.memo += std::string(kWords[pick(rng_)]) + " ";
    ++n_;
    return r;
  }

 private:
  std::mt19937 rng_{2008};
  int n_ = 0;
};

// No escaping is done: the generated titles and memos hold only letters, digits and spaces.
std::string CsvQuote(const std::string& s) { return "\"" + s + "\""; }

void BuildMiniTable(const fs::path& path) {
  hv::minitable::TableSchema s;
  auto field = [](const char* name, char type, int size) {
    hv::minitable::FieldSchema f;
    f.name = name;
    f.type = type;
    f.size = size;
    return f;
  };
  s.fields = {field("Nummer", 'I', 4), field("Titel", 'S', 41), field("Datum", 'D', 8), field("Text", 'M', 4)};
  s.indexes = {{"Primary", {"Nummer"}, false, false}, {"TitelCI", {"Titel"}, false, true}};
  hv::minitable::CreateTable(path.string(), s);
  hv::minitable::TMiniTable table;
  table.SetTableName(path.string());
  table.Open();
  Rows rows;
  for (int i = 0; i < RowCount(); ++i) {
    const Row r = rows.Next();
    table.Append();
    table.FieldByName("Nummer").SetAsInteger(r.number);
    table.FieldByName("Titel").SetAsString(r.title);
    table.FieldByName("Datum").SetAsDateTime(hv::TDateTime{r.date});
    table.FieldByName("Text").SetAsString(r.memo);
    table.Post();
  }
  table.Close();
}

void BuildDatabase(const fs::path& path) {
  hv::vault::TVaultDatabase db;
  db.SetDatabaseName("bench_export");
  db.SetDatabaseFileName(path.string());
  db.SetPassword(kPassword);
  hv::vault::TVaultTable table;
  // Must match the name given to db above; that is how the table reaches the database file and its
  // password.
  table.SetDatabaseName("bench_export");
  table.SetTableName("Titles");
  table.CreateTable({{"Nummer", hv::vault::kFtInteger, 0, false},
                     {"Titel", hv::vault::kFtString, 40, false},
                     {"Datum", hv::vault::kFtDateTime, 0, false},
                     {"Text", hv::vault::kFtMemo, 0, false}},
                    {{"TitelCI", "Titel", hv::vault::kIxCaseInsensitive, "", ""}});
  table.Open();
  Rows rows;
  for (int i = 0; i < RowCount(); ++i) {
    const Row r = rows.Next();
    table.Append();
    table.FieldByName("Nummer").SetAsInteger(r.number);
    table.FieldByName("Titel").SetAsString(r.title);
    table.FieldByName("Datum").SetAsDateTime(hv::TDateTime{r.date});
    table.FieldByName("Text").SetAsString(r.memo);
    table.Post();
  }
  table.Close();
}

// The same rows as CSV, and the shell's script: the table and index hvtool makes, one
// transaction, no journal, as hvtool writes.
void BuildCsv(const fs::path& csv, const fs::path& script) {
  std::ofstream out(csv, std::ios::binary);
  Rows rows;
  for (int i = 0; i < RowCount(); ++i) {
    const Row r = rows.Next();
    // Columns go out as Titel, Nummer, Datum, Text, the order of the script's CREATE TABLE,
    // because .import fills an existing table by position; the date is written as ISO text for the
    // TEXT column.
    out << CsvQuote(r.title) << ',' << r.number << ',' << hv::FormatIsoDateTime(hv::TDateTime{r.date}) << ','
        << CsvQuote(r.memo) << "\n";
  }
  // The index is created after the import, so rows go in with no index to keep up, and the index
  // is built in one pass at the end.
  std::ofstream(script) << "PRAGMA journal_mode=OFF;\nPRAGMA synchronous=OFF;\nBEGIN;\n"
                           "CREATE TABLE \"Titles\" (\"Titel\" TEXT, \"Nummer\" INTEGER, \"Datum\" TEXT, \"Text\" TEXT);\n"
                           ".import --csv " << csv.string() << " Titles\n"
                           "CREATE INDEX \"Titles_TitelCI\" ON \"Titles\" (\"Titel\" COLLATE NOCASE);\nCOMMIT;\n";
}

// Builds what is missing; a file appears under its name only when complete.
const fs::path& Fixture(const std::string& name, void (*build)(const fs::path&)) {
  // There are two caches. The map spares the checks within one process, and the .done marker,
  // written only after build returns, tells later runs that the fixture is complete; a run stopped
  // mid-build leaves no marker, so the next run builds again.
  static std::map<std::string, fs::path> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  const fs::path done = Folder() / (name + ".done");
  const fs::path path = Folder() / name;
  if (!fs::exists(done)) {
    std::fprintf(stderr, "building %s with %d rows (once)...\n", path.c_str(), RowCount());
    build(path);
    std::ofstream(done) << "ok\n";
  }
  return made[name] = path;
}

// Fits BuildCsv to Fixture's one-path form; import.sql is written beside the CSV under the same
// marker.
void BuildCsvFixture(const fs::path& path) { BuildCsv(path, Folder() / "import.sql"); }

bool RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  // std::system returns a wait status; only a normal exit with code 0 counts, so a child killed by
  // a signal fails the benchmark.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void TimeCommand(benchmark::State& state, const std::string& command, const fs::path& out) {
  for (auto _ : state) {
    // Removed inside the timed loop so that every run creates its SQLite file anew; the removal is
    // timed too.
    fs::remove(out);
    if (!RunCommand(command)) state.SkipWithError(("failed: " + command).c_str());
  }
  state.counters["rows"] = RowCount();
}

void BM_HvtoolMiniTable(benchmark::State& state) {
  const fs::path& table = Fixture("Titles.mti", BuildMiniTable);
  const fs::path out = Folder() / "out_mti.sqlite";
  TimeCommand(state, std::string(HVTOOL_PATH) + " sqlite " + out.string() + " " + table.string() + " >/dev/null", out);
}

void BM_HvtoolDatabase(benchmark::State& state) {
  const fs::path& db = Fixture("titles.edb", BuildDatabase);
  const fs::path out = Folder() / "out_edb.sqlite";
  TimeCommand(state, std::string("HV_PASSWORD=") + kPassword + " " + HVTOOL_PATH + " sqlite " + out.string() +
                         " " + db.string() + " >/dev/null", out);
}

void BM_Sqlite3ShellCsv(benchmark::State& state) {
  // Called only so that the CSV and import.sql exist; the shell reads the script on its standard
  // input.
  Fixture("rows.csv", BuildCsvFixture);
  const fs::path out = Folder() / "out_csv.sqlite";
  TimeCommand(state, "sqlite3 " + out.string() + " < " + (Folder() / "import.sql").string() + " >/dev/null", out);
}

// One iteration per repetition, timed by wall clock: the work runs in a child process, whose CPU
// time this process's CPU timer does not see.
BENCHMARK(BM_HvtoolMiniTable)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HvtoolDatabase)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Sqlite3ShellCsv)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Three interleaved repetitions unless the command line sets them; the reporter keeps each run's
  // time so that the ratios can be printed after all benchmarks have run.
  hv::bench::InitializeInterleaved(argc, argv, 3);
  hv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios("hvtool sqlite / sqlite3 shell .import of the same rows as CSV",
                       {{"MiniTable table", "BM_HvtoolMiniTable", "BM_Sqlite3ShellCsv"},
                        {"single-file database", "BM_HvtoolDatabase", "BM_Sqlite3ShellCsv"}});
  benchmark::Shutdown();
  return 0;
}
