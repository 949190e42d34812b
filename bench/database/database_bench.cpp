// The single-file database engine beside SQLite on the same 100,000 records (a 40-character
// title, a platform, a date, a 1 KB memo), plain and encrypted: opening the table, Locate on the
// title with and without the case-insensitive option, a full scan reading every memo, and
// appending 10,000 records followed by close.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "container/vault_file_manage.h"
#include "database/vault_engine.h"
#include "database/vault_table.h"

namespace {

namespace fs = std::filesystem;
using hv::TDateTime;
using hv::Variant;
using hv::vault::TVaultDatabase;
using hv::vault::TVaultTable;

constexpr int kRecords = 100000;
constexpr int kAppends = 10000;

struct Row {
  std::string title;
  std::string system;
  double date;
  std::string memo;
};

std::string Text(std::mt19937& rng, size_t size) {
  static const char* kSyllables[] = {"ka", "ro", "mi", "ze", "tur", "bal", "quin", "do", "fer",
                                     "la", "sto", "wen", "gri", "pha", "nox", "el", "vu", "cra"};
  std::string s;
  while (s.size() < size) {
    if (!s.empty()) s.push_back(' ');
    s += kSyllables[rng() % 18];
    if (rng() % 4 == 0) s.back() = char(s.back() - 32);
  }
  s.resize(size);
  return s;
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::mt19937 rng(2008);
    static const char* kSystems[] = {"PC", "PS2", "Xbox", "GameCube", "PSP", "DS", "Wii", "PS3"};
    std::vector<Row> out;
    for (int i = 0; i < kRecords + kAppends; ++i) {
      out.push_back({Text(rng, 40), kSystems[rng() % 8], 36000.0 + rng() % 3000 + 0.25,
                     Text(rng, 1024)});
    }
    return out;
  }();
  return rows;
}

fs::path Folder() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "hv-bench-db-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  // Registered after the path exists, so it runs before the path is destroyed at exit.
  static const bool cleanup = (std::atexit([] {
                                 std::error_code ec;
                                 fs::remove_all(Folder(), ec);
                               }),
                               true);
  (void)cleanup;
  return dir;
}

void AddRow(TVaultTable& t, const Row& r) {
  t.Append();
  t.FieldByName("titel").SetAsString(r.title);
  t.FieldByName("system").SetAsString(r.system);
  t.FieldByName("datum").SetAsDateTime(TDateTime{r.date});
  t.FieldByName("text").SetAsString(r.memo);
  t.Post();
}

// One container per variant, built once: "plain" and "encrypted" (password-protected container
// and an encrypted table).
class Vault {
 public:
  explicit Vault(bool encrypted) : encrypted_(encrypted) {
    file_ = (Folder() / (encrypted ? "enc.edb" : "plain.edb")).string();
    name_ = encrypted ? "bench_enc" : "bench_plain";
    if (!fs::exists(file_)) Build();
  }
  const std::string& File() const { return file_; }

  std::unique_ptr<TVaultDatabase> OpenDatabase(const std::string& file) const {
    auto db = std::make_unique<TVaultDatabase>();
    db->SetDatabaseName(name_);
    db->SetDatabaseFileName(file);
    db->SetPassword(encrypted_ ? "container-pw" : "");
    return db;
  }
  std::unique_ptr<TVaultTable> Table() const {
    auto t = std::make_unique<TVaultTable>();
    t->SetDatabaseName(name_);
    t->SetTableName("cheat");
    if (encrypted_) t->SetPassword("table-pw");
    return t;
  }

 private:
  void Build() {
    auto db = OpenDatabase(file_);
    auto t = Table();
    t->SetEncrypted(encrypted_);
    t->CreateTable({{"titel", hv::vault::kFtString, 40, false},
                    {"system", hv::vault::kFtString, 20, false},
                    {"datum", hv::vault::kFtDateTime, 0, false},
                    {"text", hv::vault::kFtMemo, 0, false}},
                   {{"titel_ci", "titel", hv::vault::kIxCaseInsensitive, "", ""},
                    {"titel_cs", "titel", 0, "", ""}});
    t->Open();
    for (int i = 0; i < kRecords; ++i) AddRow(*t, Rows()[size_t(i)]);
    t->Close();
  }
  bool encrypted_;
  std::string file_;
  std::string name_;
};

const Vault& GetVault(bool encrypted) {
  static const Vault plain(false), enc(true);
  return encrypted ? enc : plain;
}

// Inserts Rows()[first, end) into the peer's table.
void SqliteInsertRows(sqlite3* db, int first, int end) {
  sqlite3_stmt* ins;
  sqlite3_prepare_v2(db, "INSERT INTO cheat(titel, system, datum, text) VALUES(?,?,?,?)", -1, &ins,
                     nullptr);
  for (int i = first; i < end; ++i) {
    const Row& r = Rows()[size_t(i)];
    sqlite3_bind_text(ins, 1, r.title.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 2, r.system.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_double(ins, 3, r.date);
    sqlite3_bind_text(ins, 4, r.memo.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
}

// SQLite with the same rows, an index on the title and one on the title without case.
std::string SqliteFile() {
  static const std::string file = [] {
    const std::string f = (Folder() / "peer.sqlite").string();
    sqlite3* db;
    sqlite3_open(f.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE cheat(id INTEGER PRIMARY KEY, titel TEXT, system TEXT, datum REAL, "
                 "text TEXT); CREATE INDEX titel_cs ON cheat(titel); "
                 "CREATE INDEX titel_ci ON cheat(titel COLLATE NOCASE); BEGIN",
                 nullptr, nullptr, nullptr);
    SqliteInsertRows(db, 0, kRecords);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return f;
  }();
  return file;
}

// Titles to search for: existing ones, in the case they were stored or upper-cased.
std::string SearchTitle(size_t i, bool upper) {
  std::string t = Rows()[(i * 7919) % kRecords].title;
  if (upper) {
    for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
  }
  return t;
}

void BM_VaultOpen(benchmark::State& state) {
  const Vault& v = GetVault(state.range(0) != 0);
  auto db = v.OpenDatabase(v.File());
  db->Open();
  for (auto _ : state) {
    auto t = v.Table();
    t->Open();
    benchmark::DoNotOptimize(t->RecordCount());
    t->Close();
  }
}

void BM_SqliteOpen(benchmark::State& state) {
  const std::string f = SqliteFile();
  for (auto _ : state) {
    sqlite3* db;
    sqlite3_open(f.c_str(), &db);
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM cheat", -1, &st, nullptr);
    sqlite3_step(st);
    benchmark::DoNotOptimize(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
}

void BM_VaultLocate(benchmark::State& state) {
  const Vault& v = GetVault(state.range(0) != 0);
  const bool ci = state.range(1) != 0;
  auto db = v.OpenDatabase(v.File());
  auto t = v.Table();
  t->Open();
  size_t i = 0, found = 0;
  for (auto _ : state) {
    found += t->Locate("titel", Variant(SearchTitle(i++, ci)), ci ? hv::TLocateOptions{hv::loCaseInsensitive} : hv::TLocateOptions{0});
  }
  if (found != i) state.SkipWithError("a title was not found");
}

void BM_SqliteLocate(benchmark::State& state) {
  const bool ci = state.range(0) != 0;
  sqlite3* db;
  sqlite3_open(SqliteFile().c_str(), &db);
  sqlite3_stmt* st;
  sqlite3_prepare_v2(db,
                     ci ? "SELECT id, titel, system, datum FROM cheat WHERE titel = ? COLLATE NOCASE LIMIT 1"
                        : "SELECT id, titel, system, datum FROM cheat WHERE titel = ? LIMIT 1",
                     -1, &st, nullptr);
  size_t i = 0, found = 0;
  for (auto _ : state) {
    const std::string title = SearchTitle(i++, ci);
    sqlite3_bind_text(st, 1, title.c_str(), -1, SQLITE_TRANSIENT);
    found += sqlite3_step(st) == SQLITE_ROW;
    sqlite3_reset(st);
  }
  if (found != i) state.SkipWithError("a title was not found");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

void BM_VaultScanMemo(benchmark::State& state) {
  const Vault& v = GetVault(state.range(0) != 0);
  auto db = v.OpenDatabase(v.File());
  auto t = v.Table();
  t->Open();
  for (auto _ : state) {
    size_t bytes = 0;
    for (t->First(); !t->Eof(); t->Next()) bytes += t->FieldByName("text").AsString().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_SqliteScanMemo(benchmark::State& state) {
  sqlite3* db;
  sqlite3_open(SqliteFile().c_str(), &db);
  sqlite3_stmt* st;
  sqlite3_prepare_v2(db, "SELECT titel, system, datum, text FROM cheat ORDER BY id", -1, &st, nullptr);
  for (auto _ : state) {
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) bytes += size_t(sqlite3_column_bytes(st, 3));
    sqlite3_reset(st);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

void BM_VaultAppendAndClose(benchmark::State& state) {
  const Vault& v = GetVault(state.range(0) != 0);
  const std::string copy = (Folder() / "append.edb").string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(v.File(), copy, fs::copy_options::overwrite_existing);
    auto db = v.OpenDatabase(copy);
    auto t = v.Table();
    t->Open();
    state.ResumeTiming();
    for (int i = kRecords; i < kRecords + kAppends; ++i) AddRow(*t, Rows()[size_t(i)]);
    t->Close();
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}

void BM_SqliteAppendAndClose(benchmark::State& state) {
  const std::string copy = (Folder() / "append.sqlite").string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(SqliteFile(), copy, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    sqlite3* db;
    sqlite3_open(copy.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    SqliteInsertRows(db, kRecords, kRecords + kAppends);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}

// range(0): 0 plain, 1 encrypted; range(1): 0 case-sensitive, 1 case-insensitive.
BENCHMARK(BM_VaultOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VaultLocate)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteLocate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VaultScanMemo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteScanMemo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VaultAppendAndClose)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SqliteAppendAndClose)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
