// An issue of 2,000 entries per category (half of them newer forms of base entries, half new)
// merged into bases of 100,000 entries per table: a MiniTable base (2002 v2.0) and a single-file
// base (2007: cheats encrypted with zlib-compressed texts). Beside each, SQLite doing the same
// work on the same data and indexes in one transaction: read the issue table, look each entry up
// by its key, update the found entry when the issue's is newer, else insert it.
// Each iteration merges into a fresh copy of the base; the copy is not timed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

#include "database/vault_engine.h"
#include "database/vault_table.h"
#include "minitable/mini_table.h"
// The tests' base builder writes the bases' schemas (its aggregates leave trailing members out).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "tests/update/base_builder.h"
#pragma GCC diagnostic pop
#include "update/merge.h"

namespace {

namespace fs = std::filesystem;
using hv::TDataSet;
using hv::TDateTime;
using hv::update_test::Category;
using hv::update_test::TestBases;

// Entries per table in each base; base numbers run 0 to 99,999, so issue numbers from 100,000 up
// are the new entries.
constexpr int kBaseEntries = 100000;
// Half of these are newer forms of base entries and half are new, so every merge updates 1,000
// entries and inserts 1,000 per category.
constexpr int kIssueEntries = 2000;  // per category
// Dates are day counts (they feed `TDateTime{...}` and `.days`). The issue's date lies 600 days
// after the base's, so every entry the issue shares with the base is newer there and gets updated.
constexpr double kBaseDate = 39000;
constexpr double kIssueDate = 39600;
const char* const kSystems[] = {"PC", "PS2", "Xbox", "GameCube", "PSP", "DS", "Wii", "PS3"};

// Space-separated syllables cut to exactly `size` characters. The caller's generator decides the
// text, so a fixed seed gives the same texts on every run.
std::string Text(std::mt19937& rng, size_t size) {
  static const char* kSyllables[] = {"ka", "ro", "mi", "ze", "tur", "bal", "quin", "do", "fer",
                                     "la", "sto", "wen", "gri", "pha", "nox", "el", "vu", "cra"};
  std::string s;
  while (s.size() < size) {
    if (!s.empty()) s.push_back(' ');
    s += kSyllables[rng() % 18];
  }
  s.resize(size);
  return s;
}

// A distinct title for each n in use: 7919 is not a multiple of the prime 1000003, so n below
// 1000003 never collide. For example, Title(1) is "Game 7919" and Title(200) is 1583800 % 1000003,
// which gives "Game 583797".
std::string Title(int n) { return "Game " + std::to_string(n * 7919 % 1000003); }
// Cycles through the eight platforms, so System(10) is "PS2". The issue and the base agree on the
// platform of each number, which the console key needs.
const char* System(int n) { return kSystems[n % 8]; }

// The issue: every 50th base entry in a newer form, then as many new entries.
std::vector<int> IssueNumbers() {
  std::vector<int> numbers;
  // Base numbers 0, 50, …, 49950: 1,000 entries from the first half of the base.
  for (int i = 0; i < kIssueEntries / 2; ++i) numbers.push_back(i * 50);
  // Numbers 100000 to 100999, none of which is in any base.
  for (int i = 0; i < kIssueEntries / 2; ++i) numbers.push_back(kBaseEntries + i);
  return numbers;
}

hv::update_test::Issue MakeIssue() {
  // A fixed seed, so the issue's texts are the same on every run. Each number draws three texts,
  // one per category, in this order.
  std::mt19937 rng(11);
  hv::update_test::Issue issue;
  for (int n : IssueNumbers()) {
    issue.cheats.push_back({Title(n), kIssueDate, Text(rng, 600)});
    issue.walkthroughs.push_back({Title(n), kIssueDate, Text(rng, 600)});
    // Console entries carry the same platform as the base entry of the same number, so the (title,
    // platform) key finds it.
    issue.consoles.push_back({Title(n), kIssueDate, Text(rng, 600), System(n)});
  }
  return issue;
}

// Writes kBaseEntries rows into the MiniTable at `path`, one Append/Post per row. Only console
// tables get a platform.
void FillMiniTable(const std::string& path, bool console, std::mt19937& rng) {
  hv::minitable::TMiniTable t;
  t.SetTableName(path);
  t.Open();
  for (int n = 0; n < kBaseEntries; ++n) {
    t.Append();
    t.FieldByName("Titel").SetAsString(Title(n));
    t.FieldByName("Text").SetAsString(Text(rng, 600));
    t.FieldByName("Date").SetAsDateTime(TDateTime{kBaseDate});
    if (console) t.FieldByName("System").SetAsString(System(n));
    t.Post();
  }
  t.Close();
}

// Fills `table` inside the single file `database`. Database and table are tied by the name
// "bench-fill", and both use the tests' default password.
void FillVaultTable(const std::string& database, const std::string& table, bool console,
                    std::mt19937& rng) {
  hv::vault::TVaultDatabase db;
  db.SetDatabaseName("bench-fill");
  db.SetDatabaseFileName(database);
  db.SetPassword(hv::update_test::BaseOptions{}.password);
  hv::vault::TVaultTable t;
  t.SetDatabaseName("bench-fill");
  t.SetTableName(table);
  t.SetPassword(hv::update_test::BaseOptions{}.password);
  t.Open();
  for (int n = 0; n < kBaseEntries; ++n) {
    t.Append();
    t.FieldByName("Titel").SetAsString(Title(n));
    // The shared `rng` continues across calls, so each table gets different texts from the same
    // seed.
    t.FieldByName("Text").SetAsString(Text(rng, 600));
    t.FieldByName("ADate").SetAsFloat(kBaseDate);
    if (console) t.FieldByName("System").SetAsString(System(n));
    t.Post();
  }
  t.Close();
  db.Close();
}

// The 2007 base: every table encrypted with zlib-compressed texts, and the indexes its merge
// locates with: the titles (and platforms) with and without regard to case.
void CreateSingleFileBase(const std::string& database) {
  using hv::vault::VaultFieldDef;
  using hv::vault::VaultIndexDef;
  namespace v = hv::vault;
  const std::string password = hv::update_test::BaseOptions{}.password;
  v::TVaultDatabase db;
  db.SetDatabaseName("bench-create");
  db.SetDatabaseFileName(database);
  db.SetPassword(password);
  const std::vector<VaultFieldDef> flags = {
      {"UDate", v::kFtFloat},         {"ADate", v::kFtFloat},          {"UponDate", v::kFtFloat},
      {"AponDate", v::kFtFloat},      {"Flag", v::kFtInteger},         {"NoteFlag", v::kFtString, 4},
      {"FileFlag", v::kFtString, 4},  {"FileFlag1", v::kFtString, 4},  {"Graphicflag", v::kFtString, 4},
      {"wieoft", v::kFtInteger},      {"favorit", v::kFtInteger},      {"rate", v::kFtInteger},
      {"Seite", v::kFtString, 10}};
  // Puts the shared flag fields after a table's own leading fields.
  auto with_flags = [&](std::vector<VaultFieldDef> head) {
    head.insert(head.end(), flags.begin(), flags.end());
    return head;
  };
  // Two indexes on the same fields: "ByKey" compares exactly, and "ByKeyNoCase" compares without
  // regard to case.
  auto by = [](const std::string& fields) {
    return std::vector<VaultIndexDef>{{"ByKey", fields, 0, "", ""},
                                      {"ByKeyNoCase", fields, v::kIxCaseInsensitive, "", fields}};
  };
  struct Table {
    std::string name;
    std::vector<VaultFieldDef> fields;
    std::vector<VaultIndexDef> indexes;
    bool encrypted;
  };
  // "update" is the only table left unencrypted and without BLOB compression.
  const std::vector<Table> tables = {
      {"cheat", with_flags({{"Titel", v::kFtString, 100}, {"Text", v::kFtMemo}}), by("Titel"), true},
      {"walk", with_flags({{"Titel", v::kFtString, 100}, {"Text", v::kFtMemo}}), by("Titel"), true},
      {"konsole",
       with_flags({{"Titel", v::kFtString, 100}, {"Text", v::kFtMemo}, {"System", v::kFtString, 30},
                   {"art", v::kFtString, 30}, {"Datum", v::kFtDateTime}, {"Datumup", v::kFtDateTime}}),
       by("Titel;System"), true},
      {"update", {{"Issue", v::kFtString, 40}, {"Ok", v::kFtString, 5}}, {{"ByIssue", "Issue", 0, "", ""}}, false},
  };
  // Each table finds the database by the name "bench-create", so `db` must stay open until every
  // table is created.
  for (const Table& spec : tables) {
    v::TVaultTable t;
    t.SetDatabaseName("bench-create");
    t.SetTableName(spec.name);
    t.SetEncrypted(spec.encrypted);
    t.SetPassword(password);
    t.SetBLOBCompression(spec.encrypted ? 1 : 0);
    t.CreateTable(spec.fields, spec.indexes);
  }
  db.Close();
}

// A base of `key` filled once, with the issue in its program folder.
TestBases& Bases(const std::string& key) {
  // Bases built once per key and kept for the whole process. Filling 100,000 entries in each of
  // three tables is far too slow to repeat.
  static std::map<std::string, std::unique_ptr<TestBases>> bases;
  auto& b = bases[key];
  if (!b) {
    b = std::make_unique<TestBases>();
    // The issue is written before the base is filled, independent of which kind of base `key` is.
    b->WriteIssue(MakeIssue());
    // A single generator serves the three tables in order cheat, walk, konsole. Changing that
    // order changes every text.
    std::mt19937 rng(2008);
    if (hv::update_test::IsSingleFile(key)) {
      CreateSingleFileBase(b->DatabaseFile());
      FillVaultTable(b->DatabaseFile(), "cheat", false, rng);
      FillVaultTable(b->DatabaseFile(), "walk", false, rng);
      FillVaultTable(b->DatabaseFile(), "konsole", true, rng);
    } else {
      b->CreateBase(key);
      FillMiniTable(b->base_folder() + "cheat.mti", false, rng);
      FillMiniTable(b->base_folder() + "walk.mti", false, rng);
      FillMiniTable(b->base_folder() + "konsole.mti", true, rng);
    }
  }
  return *b;
}

// Replaces the folder `name` under the Base20022 root with a copy of `from`, so the first call
// also builds that base. The trailing slash lets callers append file names directly.
std::string FreshCopy(const std::string& from, const std::string& name) {
  const std::string to = Bases("Base20022").root() + "/" + name + "/";
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  return to;
}

// Every iteration merges into an untouched copy of the base. Merging into the same folder twice
// would find the issue already applied.
void BM_Merge(benchmark::State& state, const std::string& key) {
  TestBases& bases = Bases(key);
  hv::MergeContext context = bases.Context(key);
  for (auto _ : state) {
    state.PauseTiming();
    // Paused, so copying the 100,000-entry tables is not part of the time.
    context.base_folder = FreshCopy(bases.base_folder(), "work-" + key);
    state.ResumeTiming();
    const hv::MergeCounts counts = hv::update_test::IsSingleFile(key) ? hv::MergeSingleFileBase(context)
                                                                       : hv::MergeMiniTableBase(context);
    // A correct merge adds the 1,000 new cheats and changes the 1,000 known consoles. Any other
    // count means the base or the issue is not as built.
    if (counts.cheats.added != kIssueEntries / 2 || counts.consoles.changed != kIssueEntries / 2) {
      state.SkipWithError("the merge did not do the expected work");
      break;
    }
  }
}
// Three iterations only, since each merge takes whole seconds of copying and merging.
BENCHMARK_CAPTURE(BM_Merge, minitable_2002v2, std::string("Base20022"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Merge, single_file_2007, std::string("Base2007"))->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- SQLite: the same tables, indexes and work ----

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  // The error text is copied into a std::string before sqlite3_free releases it, and only then
  // thrown.
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error != nullptr ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

// Owns one prepared statement and finalizes it at scope end. `Text` binds with SQLITE_TRANSIENT,
// so SQLite copies the bytes and temporaries such as Title(n) may go away right after the call.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr); }
  ~Statement() { sqlite3_finalize(s_); }
  sqlite3_stmt* get() { return s_; }
  void Text(int i, const std::string& v) { sqlite3_bind_text(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT); }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// `nocase`: the keys are compared without regard to case, as the 2007 merge locates them.
const std::string& SqliteBase(bool nocase) {
  // One file per collation, built on first use under the Base20022 root and then reused by every
  // iteration.
  static std::map<bool, std::string> paths;
  std::string& path = paths[nocase];
  if (path.empty()) path = [nocase] {
    const std::string file = Bases("Base20022").root() + (nocase ? "/nocase.sqlite" : "/exact.sqlite");
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // A single transaction around all 300,000 inserts. Without it, SQLite commits each insert on
    // its own.
    Exec(db, "BEGIN");
    for (const char* table : {"cheat", "walk", "konsole"}) {
      const std::string t = table;
      Exec(db, ("CREATE TABLE " + t +
                " (titel TEXT, text TEXT, system TEXT, art TEXT, date REAL, udate REAL, flag TEXT)")
                   .c_str());
      // The collation on the index must match the one in the lookup's WHERE clause (SqlitePass)
      // for SQLite to use the index.
      const std::string c = nocase ? " COLLATE NOCASE" : "";
      Exec(db, ("CREATE INDEX " + t + "_key ON " + t +
                (t == "konsole" ? " (titel" + c + ", system" + c + ")" : " (titel" + c + ")"))
                   .c_str());
      Statement insert(db, "INSERT INTO " + t + " (titel, text, system, date) VALUES (?, ?, ?, ?)");
      // Reseeded for each table, so the three tables hold the same sequence of texts.
      std::mt19937 rng(2008);
      for (int n = 0; n < kBaseEntries; ++n) {
        insert.Text(1, Title(n));
        insert.Text(2, ::Text(rng, 600));
        if (t == "konsole") {
          insert.Text(3, System(n));
        } else {
          // Non-console tables leave `system` NULL, and art, udate and flag stay NULL in every
          // base row.
          sqlite3_bind_null(insert.get(), 3);
        }
        sqlite3_bind_double(insert.get(), 4, kBaseDate);
        sqlite3_step(insert.get());
        // Reset after each step so the same statement runs again with new bindings.
        sqlite3_reset(insert.get());
      }
    }
    Exec(db, "COMMIT");
    sqlite3_close(db);
    return file;
  }();
  return path;
}

// One category: the issue table read through the MiniTable engine, as the merge reads it.
int SqlitePass(sqlite3* db, const std::string& issue_path, const std::string& table, bool console,
               bool nocase) {
  // The issue is read through the MiniTable engine, as the merge reads it, so both sides pay the
  // same cost to read the issue.
  hv::minitable::TMiniTable issue;
  issue.SetTableName(issue_path);
  issue.Open();
  const std::string c = nocase ? " COLLATE NOCASE" : "";
  // For konsole the key is (title, platform), matching that table's two-column index.
  const std::string key = console ? "titel = ?" + c + " AND system = ?" + c : "titel = ?" + c;
  Statement find(db, "SELECT rowid, date, udate FROM " + table + " WHERE " + key + " LIMIT 1");
  Statement update(db, "UPDATE " + table + " SET text = ?, date = ?, udate = ?, flag = '2' WHERE rowid = ?");
  Statement insert(db, "INSERT INTO " + table + " (titel, text, system, art, date, flag) VALUES (?, ?, ?, ?, ?, '2')");
  int done = 0;
  for (issue.First(); !issue.Eof(); issue.Next()) {
    const std::string titel = issue.FieldByName("Titel").AsString();
    const std::string text = issue.FieldByName("Text").AsString();
    const double date = issue.FieldByName("Date").AsDateTime().days;
    const std::string system = console ? issue.FieldByName("System").AsString() : "";
    find.Text(1, titel);
    if (console) find.Text(2, system);
    if (sqlite3_step(find.get()) == SQLITE_ROW) {
      const sqlite3_int64 rowid = sqlite3_column_int64(find.get(), 0);
      const double base_date = sqlite3_column_double(find.get(), 1);
      // An entry counts as guarded when its udate is set and the issue's date is not later than
      // it. Base rows have NULL udate, so none is guarded: with base date 39000 and issue date
      // 39600, the entry is updated.
      const bool guarded = sqlite3_column_type(find.get(), 2) != SQLITE_NULL &&
                           !(date > sqlite3_column_double(find.get(), 2));
      if (!guarded && date > base_date) {
        update.Text(1, text);
        sqlite3_bind_double(update.get(), 2, date);
        sqlite3_bind_double(update.get(), 3, date);
        sqlite3_bind_int64(update.get(), 4, rowid);
        sqlite3_step(update.get());
        sqlite3_reset(update.get());
        ++done;
      }
    } else {
      insert.Text(1, titel);
      insert.Text(2, text);
      // New non-console rows get an empty platform string rather than NULL.
      insert.Text(3, system);
      insert.Text(4, console ? issue.FieldByName("art").AsString() : "");
      sqlite3_bind_double(insert.get(), 5, date);
      sqlite3_step(insert.get());
      sqlite3_reset(insert.get());
      ++done;
    }
    // The find statement is reset for every issue row, whether it matched or not, so the next bind
    // and step start fresh.
    sqlite3_reset(find.get());
  }
  issue.Close();
  return done;
}

// Each iteration restores the untouched base file outside the timing. Opening, the transaction and
// the three passes are timed.
void BM_SqliteMerge(benchmark::State& state, bool nocase) {
  const std::string program = Bases("Base20022").program_folder();
  const std::string work = Bases("Base20022").root() + "/work.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(SqliteBase(nocase), work, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    sqlite3* db = nullptr;
    sqlite3_open(work.c_str(), &db);
    Exec(db, "BEGIN");
    // The three issue tables in the program folder, merged in one transaction as the engines merge
    // them.
    int done = SqlitePass(db, program + "News.mti", "cheat", false, nocase);
    done += SqlitePass(db, program + "walks.mti", "walk", false, nocase);
    done += SqlitePass(db, program + "kons.mti", "konsole", true, nocase);
    Exec(db, "COMMIT");
    sqlite3_close(db);
    // Every issue entry is either updated or inserted, so a correct pass does 3 × 2,000 = 6,000
    // writes.
    if (done != 3 * kIssueEntries) {
      state.SkipWithError("SQLite did not do the expected work");
      break;
    }
  }
}
// The peer of the 2002 v2.0 merge (exact keys) and of the 2007 merge (keys without case).
BENCHMARK_CAPTURE(BM_SqliteMerge, exact_keys, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_SqliteMerge, keys_without_case, true)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Supplies main, which runs the engine merges and their SQLite peers registered above.
BENCHMARK_MAIN();
