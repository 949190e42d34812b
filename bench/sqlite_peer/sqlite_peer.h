// SQLite as the peer of both table engines: the same rows (table_scale.h) in
// `cheat(id INTEGER PRIMARY KEY, titel TEXT, system TEXT, datum REAL, text TEXT)` with an index on
// `titel` and one on `titel COLLATE NOCASE`, each query shape a prepared statement, in SQLite's
// default configuration and with `PRAGMA mmap_size` set. Each function is one benchmark over a
// table of `n` rows; the engine benchmarks register them beside their own.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"

namespace hv::bench {

// How the peer opens its file.
enum class SqliteMode { kDefault, kMmap };

// "sqlite" or "sqlite_mmap", as benchmark names show the peer.
const char* SqliteModeName(SqliteMode mode);

// The peer's file with rows [0, n), built once and kept with the other fixtures.
std::string SqliteFixture(int n);

// Open, the first record in row-id order (every column), close.
void SqliteOpen(benchmark::State& state, int n, SqliteMode mode);
// `WHERE titel = ?` (binary index), or with `COLLATE NOCASE` (the NOCASE index): id, title,
// platform and date of the first match.
void SqliteLocate(benchmark::State& state, int n, SqliteMode mode, bool case_insensitive);
// A search-field keystroke: the first title, without regard to case, that starts with the typed
// letters, as a range on the NOCASE index; its id and title.
void SqliteKeystroke(benchmark::State& state, int n, SqliteMode mode);
// Every row in NOCASE title order, title and memo copied out; reports the peak memory growth.
void SqliteScan(benchmark::State& state, int n, SqliteMode mode);
// Rows [n, n + appends) into a copy of the table of n rows: one transaction, committed, closed.
void SqliteAppend(benchmark::State& state, int n, SqliteMode mode, int appends);

// ---- what every table benchmark measures, and its report

// The records each append benchmark adds to the table of n.
inline constexpr int kAppends = 10000;

// The pieces of work, as the first part of a benchmark's name: "Open", "LocateExact",
// "LocateCaseInsensitive", "Keystroke", "Scan", "Append".
extern const char* const kWorks[6];

// "<work>/<side>/<size>", e.g. "Scan/ours/100k" or "Scan/sqlite_mmap/100k".
std::string BenchName(const std::string& work, const std::string& side, int n);

// Registers one benchmark: its name from BenchName, the unit and iteration count that suit the
// work.
void RegisterWork(const std::string& work, const std::string& side, int n,
                  std::function<void(benchmark::State&)> body);

// Registers every work of SQLite, default and mmap, at each size.
void RegisterSqlitePeer(const std::vector<int>& sizes);

// Prints, for each of our sides (e.g. "ours", "ours_encrypted"), the ratios to SQLite default and
// mmap per work and size, then the time per record of every side at each size.
void PrintTableReport(const RatioReporter& reporter, const std::string& engine, const std::vector<int>& sizes,
                      const std::vector<std::string>& our_sides);

}  // namespace hv::bench
