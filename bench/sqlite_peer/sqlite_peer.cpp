/*
 * Runs the SQLite side of the table comparison: a fixture database per size, holding a five-column
 * cheat table with a case-sensitive and a case-insensitive index on titel, then six works (open,
 * exact and caseless locate, keystroke prefix search, ordered scan, append), each under two modes,
 * default and memory-mapped. Connection, Statement and ReadTransaction wrap the SQLite handles so
 * they are released in reverse scope order, and any SQLite error aborts through Fail. Benchmarks
 * are named work/side/size, which lets PrintTableReport pair our engines' runs with these by name
 * and print ratios and per-record growth.
 */
#include "bench/sqlite_peer/sqlite_peer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bench/table_scale.h"

namespace hv::bench {
namespace {

// SQLite's largest map on this platform; a larger value is cut down to it.
constexpr const char* kMmapPragma = "PRAGMA mmap_size=2147418112";

// Aborts rather than returns, so callers need no error path; a null handle is reported as out of
// memory, since sqlite3_open leaves none only when it cannot allocate one.
[[noreturn]] void Fail(sqlite3* db, std::string_view what) {
  std::fprintf(stderr, "sqlite: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               db != nullptr ? sqlite3_errmsg(db) : "out of memory");
  std::abort();
}

class Connection {
 public:
  Connection(const std::string& file, SqliteMode mode) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) Fail(db_, file);
    // The map size is set before any statement, while the connection has read nothing.
    if (mode == SqliteMode::kMmap) Exec(kMmapPragma);
  }
  // sqlite3_close does not close a connection while statements remain unfinalized; the users below
  // declare the Connection before any Statement, so scope order finalizes them first.
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db_, sql);
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) Fail(db_, sql);
    return st;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A read transaction held while a benchmark loop runs, as a reader that keeps the table open
// does: without it every statement takes and drops the file lock, looks for a hot journal and
// revalidates its page cache (about 20 us a query here), work our engines do not repeat.
class ReadTransaction {
 public:
  // SQLite's BEGIN is deferred: the read lock is taken at the first step inside it and kept until
  // the COMMIT in the destructor.
  explicit ReadTransaction(Connection& c) : c_(c) { c_.Exec("BEGIN"); }
  ~ReadTransaction() { c_.Exec("COMMIT"); }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  Connection& c_;
};

// A prepared statement, finalized at the end of its scope.
class Statement {
 public:
  Statement(Connection& c, const char* sql) : st_(c.Prepare(sql)) {}
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return st_; }
  void BindText(int i, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be bound and dropped
    // at once.
    sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  std::string Text(int column) const {
    // column_text is called before column_bytes, so the length counted is that of the text form.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, column));
    return std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, column)));
  }

 private:
  sqlite3_stmt* st_;
};

void InsertRows(Connection& c, const std::vector<Row>& rows, int first_id) {
  // Ids run on from first_id; a duplicate id breaks the primary key, the step fails and the
  // process aborts.
  Statement ins(c, "INSERT INTO cheat(id, titel, system, datum, text) VALUES(?,?,?,?,?)");
  int id = first_id;
  for (const Row& r : rows) {
    sqlite3_bind_int(ins.get(), 1, id++);
    // SQLITE_STATIC binds without copying; the row's strings outlive the step, and every column is
    // bound again before the next row.
    sqlite3_bind_text(ins.get(), 2, r.title.data(), static_cast<int>(r.title.size()), SQLITE_STATIC);
    sqlite3_bind_text(ins.get(), 3, r.system.data(), static_cast<int>(r.system.size()), SQLITE_STATIC);
    sqlite3_bind_double(ins.get(), 4, r.date);
    sqlite3_bind_text(ins.get(), 5, r.memo.data(), static_cast<int>(r.memo.size()), SQLITE_STATIC);
    if (sqlite3_step(ins.get()) != SQLITE_DONE) std::abort();
    sqlite3_reset(ins.get());
  }
}

}  // namespace

const char* SqliteModeName(SqliteMode mode) { return mode == SqliteMode::kMmap ? "sqlite_mmap" : "sqlite"; }

std::string SqliteFixture(int n) {
  static std::map<int, std::string> files;
  std::string& file = files[n];
  // Built once per size and process. Rows go in batches of 10000, e.g. n = 25000 gives batches of
  // 10000, 10000 and 5000 with first ids 1, 10001 and 20001, all in one transaction; the indexes
  // exist before the rows, so each insert keeps them up.
  if (file.empty()) {
    file = (Fixture("sqlite-" + SizeName(n) + "-v1",
                    [n](const fs::path& dir) {
                      Connection c((dir / "cheat.sqlite").string(), SqliteMode::kDefault);
                      c.Exec("CREATE TABLE cheat(id INTEGER PRIMARY KEY, titel TEXT, system TEXT, datum REAL, "
                             "text TEXT)");
                      c.Exec("CREATE INDEX titel_cs ON cheat(titel)");
                      c.Exec("CREATE INDEX titel_ci ON cheat(titel COLLATE NOCASE)");
                      c.Exec("BEGIN");
                      constexpr int kBatch = 10000;
                      for (int first = 0; first < n; first += kBatch) {
                        const int count = std::min(kBatch, n - first);
                        std::vector<Row> rows;
                        for (int i = first; i < first + count; ++i) rows.push_back(MakeRow(i));
                        InsertRows(c, rows, first + 1);
                      }
                      c.Exec("COMMIT");
                    }) /
            "cheat.sqlite")
               .string();
  }
  return file;
}

void SqliteOpen(benchmark::State& state, int n, SqliteMode mode) {
  const std::string file = SqliteFixture(n);
  for (auto _ : state) {
    // Freeing memory is kept out of the time; the open, the first row and the close at the end of
    // each iteration are all timed.
    state.PauseTiming();
    ReleaseFreedMemory();
    state.ResumeTiming();
    Connection c(file, mode);
    // SQLite reads its schema on the first statement, as an open table must.
    Statement first(c, "SELECT id, titel, system, datum, text FROM cheat ORDER BY id LIMIT 1");
    if (sqlite3_step(first.get()) != SQLITE_ROW) state.SkipWithError("no first row");
    benchmark::DoNotOptimize(first.Text(1).size() + first.Text(4).size());
  }
}

void SqliteLocate(benchmark::State& state, int n, SqliteMode mode, bool case_insensitive) {
  Connection c(SqliteFixture(n), mode);
  // Prepared once; COLLATE NOCASE in the comparison is what lets the titel_ci index serve the
  // caseless search.
  Statement q(c, case_insensitive
                     ? "SELECT id, titel, system, datum FROM cheat WHERE titel = ?1 COLLATE NOCASE LIMIT 1"
                     : "SELECT id, titel, system, datum FROM cheat WHERE titel = ?1 LIMIT 1");
  // Declared after the statement, so it commits before the statement is finalized and the
  // connection is closed.
  const ReadTransaction held(c);
  size_t i = 0, found = 0;
  for (auto _ : state) {
    q.BindText(1, SearchTitle(i++, n, case_insensitive));
    if (sqlite3_step(q.get()) == SQLITE_ROW) {
      ++found;
      benchmark::DoNotOptimize(q.Text(1));
    }
    // Reset lets the statement run again with the next binding while the transaction stays open.
    sqlite3_reset(q.get());
  }
  if (found != i) state.SkipWithError("a title was not found");
}

void SqliteKeystroke(benchmark::State& state, int n, SqliteMode mode) {
  Connection c(SqliteFixture(n), mode);
  // Both bounds and the order use NOCASE, so the first title in caseless order that is at or above
  // low and below high is returned.
  Statement q(c,
              "SELECT id, titel FROM cheat WHERE titel >= ?1 COLLATE NOCASE AND titel < ?2 COLLATE NOCASE "
              "ORDER BY titel COLLATE NOCASE LIMIT 1");
  const ReadTransaction held(c);
  size_t i = 0, found = 0;
  for (auto _ : state) {
    const auto [low, high] = PrefixRange(Keystroke(i++, n));
    q.BindText(1, low);
    q.BindText(2, high);
    if (sqlite3_step(q.get()) == SQLITE_ROW) {
      ++found;
      benchmark::DoNotOptimize(q.Text(1));
    }
    sqlite3_reset(q.get());
  }
  if (found != i) state.SkipWithError("a keystroke missed");
}

void SqliteScan(benchmark::State& state, int n, SqliteMode mode) {
  // Constructed before the connection, so the growth also counts SQLite's page cache and any
  // mapping.
  const PeakMemory memory;  // from before the open
  Connection c(SqliteFixture(n), mode);
  Statement q(c, "SELECT id, titel, system, datum, text FROM cheat ORDER BY titel COLLATE NOCASE");
  const ReadTransaction held(c);
  for (auto _ : state) {
    size_t bytes = 0, rows = 0;
    while (sqlite3_step(q.get()) == SQLITE_ROW) {
      // Copied out, as the dataset copies its values.
      bytes += q.Text(1).size() + q.Text(4).size();
      ++rows;
    }
    sqlite3_reset(q.get());
    // A full pass must return n rows; the reset then starts the next pass from the top.
    if (rows != static_cast<size_t>(n)) state.SkipWithError("rows missing");
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["rss_growth_MiB"] = memory.GrowthMiB();
}

void SqliteAppend(benchmark::State& state, int n, SqliteMode mode, int appends) {
  const fs::path copy = ScratchRoot() / "append.sqlite";
  const std::vector<Row>& rows = RowsFrom(n, appends);
  for (auto _ : state) {
    state.PauseTiming();
    // Copies a fresh n-row fixture each time, untimed, so every iteration appends to the same
    // starting table, with ids from n+1 onward.
    fs::copy_file(SqliteFixture(n), copy, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    Connection c(copy.string(), mode);
    c.Exec("BEGIN");
    InsertRows(c, rows, n + 1);
    c.Exec("COMMIT");
  }
  fs::remove(copy);
}

// ---- registration and report

const char* const kWorks[6] = {"Open", "LocateExact", "LocateCaseInsensitive", "Keystroke", "Scan", "Append"};

namespace {

const char* WorkLabel(const std::string& work) {
  if (work == "Open") return "open + first record";
  if (work == "LocateExact") return "Locate, exact";
  if (work == "LocateCaseInsensitive") return "Locate, case-insensitive";
  if (work == "Keystroke") return "keystroke (prefix, no case)";
  if (work == "Scan") return "scan in title order, memos";
  return "append 10k + close";
}

// The records one iteration of a work handles: a scan every record, an append the records it
// adds, the others one.
double RecordsPerIteration(const std::string& work, int n) {
  // For example, a scan at n = 100000 with a median of 50 ms costs 500 ns per record.
  if (work == "Scan") return n;
  if (work == "Append") return kAppends;
  return 1;
}

}  // namespace

std::string BenchName(const std::string& work, const std::string& side, int n) {
  // RatioReporter finds runs by this exact name, or by this name followed by a slash.
  return work + "/" + side + "/" + SizeName(n);
}

void RegisterWork(const std::string& work, const std::string& side, int n,
                  std::function<void(benchmark::State&)> body) {
  auto* b = benchmark::RegisterBenchmark(BenchName(work, side, n).c_str(),
                                         [body](benchmark::State& state) { body(state); });
  // Append runs a single iteration, as each iteration copies the fixture.
  if (work == "Scan" || work == "Open") b->Unit(benchmark::kMillisecond);
  else if (work == "Append") b->Unit(benchmark::kMillisecond)->Iterations(1);
  else b->Unit(benchmark::kMicrosecond);
}

void RegisterSqlitePeer(const std::vector<int>& sizes) {
  for (const int n : sizes) {
    // Builds the fixture at registration, so no benchmark's time includes its creation.
    SqliteFixture(n);
    for (const SqliteMode mode : {SqliteMode::kDefault, SqliteMode::kMmap}) {
      const std::string side = SqliteModeName(mode);
      RegisterWork("Open", side, n, [=](benchmark::State& s) { SqliteOpen(s, n, mode); });
      RegisterWork("LocateExact", side, n, [=](benchmark::State& s) { SqliteLocate(s, n, mode, false); });
      RegisterWork("LocateCaseInsensitive", side, n, [=](benchmark::State& s) { SqliteLocate(s, n, mode, true); });
      RegisterWork("Keystroke", side, n, [=](benchmark::State& s) { SqliteKeystroke(s, n, mode); });
      RegisterWork("Scan", side, n, [=](benchmark::State& s) { SqliteScan(s, n, mode); });
      RegisterWork("Append", side, n, [=](benchmark::State& s) { SqliteAppend(s, n, mode, kAppends); });
    }
  }
}

void PrintTableReport(const RatioReporter& reporter, const std::string& engine, const std::vector<int>& sizes,
                      const std::vector<std::string>& our_sides) {
  for (const std::string& ours : our_sides) {
    std::vector<RatioReporter::Pair> pairs;
    for (const int n : sizes) {
      for (const char* work : kWorks) {
        for (const SqliteMode mode : {SqliteMode::kDefault, SqliteMode::kMmap}) {
          const std::string peer = SqliteModeName(mode);
          // For each size, every work is paired against both SQLite modes: with two sizes that is
          // 2 × 6 × 2 = 24 pairs for each of our sides, and pairs whose runs are missing are
          // skipped in the printout.
          pairs.push_back({std::string(WorkLabel(work)) + ", " + SizeName(n) + ", vs " + peer,
                           BenchName(work, ours, n), BenchName(work, peer, n)});
        }
      }
    }
    reporter.PrintRatios(engine + " (" + ours + ") / SQLite", pairs);
  }
  std::vector<RatioReporter::Growth> growth;
  std::vector<std::string> sides = our_sides;
  // Growth lines cover our sides and both SQLite sides, one line per work and side, with one point
  // per size.
  sides.push_back(SqliteModeName(SqliteMode::kDefault));
  sides.push_back(SqliteModeName(SqliteMode::kMmap));
  for (const char* work : kWorks) {
    for (const std::string& side : sides) {
      RatioReporter::Growth g{std::string(WorkLabel(work)) + ", " + side, {}};
      for (const int n : sizes) g.points.push_back({BenchName(work, side, n), RecordsPerIteration(work, n)});
      growth.push_back(std::move(g));
    }
  }
  std::string title = engine + ": cost per record at";
  for (const int n : sizes) title.append(" ").append(SizeName(n));
  reporter.PrintPerRecord(title, growth);
}

}  // namespace hv::bench
