// hvtool sqlite, bases, base sqlite, schema --sql, count and export --format sql, through the
// real binary; the SQLite files it writes are read back through SQLite itself.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/json.h"
#include "tools/value_format.h"

namespace {

namespace fs = std::filesystem;
using hv::tool::Json;

// Outcome of one command: the exit code, which is -1 when the process did not exit normally, plus
// its captured stdout and stderr.
struct Result {
  int code = -1;
  std::string out, err;
};

// Reads a whole file as bytes; a file that cannot be opened yields an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Empty lines are dropped, so a trailing newline does not add an empty entry; carriage returns are
// kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The rows of a SQLite table as JSON objects in the forms of `hvtool ... export`: text as it is,
// BLOBs in base64, integers and reals as numbers, null as null. Ordered by row id.
std::vector<Json> SqliteRows(const fs::path& file, const std::string& table, std::vector<int64_t>* rowids = nullptr) {
  sqlite3* db = nullptr;
  // The database is opened read-only, so reading back cannot alter the file under test; a failure
  // is recorded but the function goes on and returns no rows.
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // rowid is selected as column 0 so that it can be reported and used for ordering; the value loop
  // therefore starts at column 1.
  const std::string sql = "SELECT rowid, * FROM \"" + table + "\" ORDER BY rowid";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::vector<Json> rows;
  // The null check ends the loop at once when preparing failed.
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    if (rowids) rowids->push_back(sqlite3_column_int64(stmt, 0));
    Json row;
    for (int c = 1; c < sqlite3_column_count(stmt); ++c) {
      const std::string name = sqlite3_column_name(stmt, c);
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER: row.Set(name, Json(static_cast<int64_t>(sqlite3_column_int64(stmt, c)))); break;
        case SQLITE_FLOAT: row.Set(name, Json(sqlite3_column_double(stmt, c))); break;
        case SQLITE_TEXT:
          // The length comes from sqlite3_column_bytes, so text with embedded NUL bytes is kept
          // whole.
          row.Set(name, Json(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                         static_cast<size_t>(sqlite3_column_bytes(stmt, c)))));
          break;
        case SQLITE_BLOB: {
          const std::string bytes(static_cast<const char*>(sqlite3_column_blob(stmt, c)),
                                  static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
          row.Set(name, Json(hv::tool::EncodeBase64(bytes)));
          break;
        }
        // Only SQLITE_NULL is left for this branch, and it maps to JSON null.
        default: row.Set(name, Json()); break;
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Both sides as sorted JSON texts, so that orders do not matter.
std::vector<std::string> Canonical(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  for (const Json& r : rows) out.push_back(r.Dump());
  std::sort(out.begin(), out.end());
  return out;
}

// Parses the JSON Lines an export prints and brings each row to the form SqliteRows gives before
// canonicalising.
std::vector<std::string> CanonicalLines(const std::string& jsonl) {
  std::vector<Json> rows;
  for (const std::string& line : Lines(jsonl)) {
    Json in = Json::Parse(line), row;
    // Booleans arrive from SQLite as integers.
    for (const auto& [name, value] : in.AsObject()) {
      // true becomes 1 and false becomes 0, matching the integers read back from SQLite; other
      // values pass unchanged.
      row.Set(name, value.type() == Json::Type::kBool ? Json(int64_t{value.AsBool()}) : value);
    }
    rows.push_back(std::move(row));
  }
  return Canonical(rows);
}

class SqliteTool : public ::testing::Test {
 protected:
  // HV_BUILD_DIR must be set to locate hvtool. The work directory is named after the test and the
  // process id so parallel runs do not collide, and it is cleared first to drop leftovers.
  void SetUp() override {
    const char* build = std::getenv("HV_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    build_ = build;
    tool_ = build_ / "tools" / "hvtool";
    dir_ = fs::temp_directory_path() /
           ("hv_sqlite_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  Result Run(const std::string& args, const std::string& env = "") {
    // The command runs from the work directory so relative names refer to it, and env is prefixed
    // as shell assignments that apply to that one command only.
    const std::string cmd = "cd '" + dir_.string() + "' && " + env + " '" + tool_.string() + "' " + args +
                            " > out.txt 2> err.txt";
    Result r;
    const int status = std::system(cmd.c_str());
    // A command killed by a signal has no exit status, so it is reported as -1.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(dir_ / "out.txt");
    r.err = Slurp(dir_ / "err.txt");
    return r;
  }
  Result Shell(const std::string& file, const std::string& sql) {
    const std::string cmd = "cd '" + dir_.string() + "' && sqlite3 '" + file + "' \"" + sql + "\" > out.txt 2> err.txt";
    Result r;
    const int status = std::system(cmd.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(dir_ / "out.txt");
    r.err = Slurp(dir_ / "err.txt");
    return r;
  }

  // A single-file database with every kind of value: a memo, a graphic, a date-time, numbers,
  // a boolean; one table encrypted with compressed BLOBs.
  void MakeDatabase(const std::string& db) {
    // Two indexes: ByTitel is case-insensitive on Titel and ByZahl is descending on Zahl. These
    // are checked later in the generated schema.
    Write("edb_schema.json", R"({"fields": [
        {"name": "Titel", "type": "String", "size": 40}, {"name": "Text", "type": "Memo"},
        {"name": "Bild", "type": "Graphic"}, {"name": "Datum", "type": "DateTime"},
        {"name": "Zahl", "type": "Integer"}, {"name": "Preis", "type": "Float"},
        {"name": "Ok", "type": "Boolean"}],
      "indexes": [{"name": "ByTitel", "fields": ["Titel"], "options": 2, "case_insensitive": ["Titel"]},
                  {"name": "ByZahl", "fields": ["Zahl"], "options": 0, "descending": ["Zahl"]}]})");
    // The first row fills every field, including an RTF memo. The second has nulls, a CRLF memo
    // and a tiny float. The third has an empty graphic, null memo and flag, and zero.
    Write("rows.jsonl",
          "{\"Titel\": \"Caf\xc3\xa9 Noir\", \"Text\": \"{\\\\rtf1 Hallo \\\\b Welt\\\\b0\\\\par}\", "
          "\"Bild\": \"AAECAwT/\", \"Datum\": \"2008-11-01T12:30:00.000\", \"Zahl\": 7, \"Preis\": 2.5, \"Ok\": true}\n"
          "{\"Titel\": \"Second\", \"Text\": \"plain\\r\\nlines\", \"Bild\": null, \"Datum\": null, "
          "\"Zahl\": -3, \"Preis\": 1e-300, \"Ok\": false}\n"
          "{\"Titel\": \"Third\", \"Text\": null, \"Bild\": \"\", \"Datum\": \"1899-12-30T00:00:00.000\", "
          "\"Zahl\": 0, \"Preis\": null, \"Ok\": null}\n");
    const std::string env = "HV_PASSWORD=123456789";
    // Both tables get the same rows; only "secret" is encrypted and has its BLOBs compressed, so
    // the two tables compare the same data through both storage paths.
    for (const std::string t : {"plain", "secret"}) {
      const std::string extra = t == std::string("secret") ? " --encrypt --blob-compression 2" : "";
      ASSERT_EQ(Run("edb create " + db + " " + t + " --schema edb_schema.json" + extra, env).code, 0) << Slurp(dir_ / "err.txt");
      ASSERT_EQ(Run("edb import " + db + " " + t + " rows.jsonl", env).code, 0) << Slurp(dir_ / "err.txt");
    }
  }

  fs::path build_, tool_, dir_;
};

TEST_F(SqliteTool, DemoIssueReadsBackAsHvtoolExportsIt) {
  const fs::path app = build_ / "app";
  // The three .mti tables are copied first; the loop below then brings their companion files with
  // the same stem, skipping names already copied.
  for (const std::string name : {"News", "walks", "kons"}) fs::copy_file(app / (name + ".mti"), dir_ / (name + ".mti"));
  for (const auto& e : fs::directory_iterator(app)) {
    if (e.path().stem() != "News" && e.path().stem() != "walks" && e.path().stem() != "kons") continue;
    if (!fs::exists(dir_ / e.path().filename())) fs::copy_file(e.path(), dir_ / e.path().filename());
  }
  std::map<fs::path, std::string> before;
  // Snapshot of every source byte, compared after conversion to prove the sqlite command wrote
  // nothing back into its inputs.
  for (const auto& e : fs::directory_iterator(dir_)) before[e.path()] = Slurp(e.path());

  // "." converts the whole work directory, and the summary must report the News table's row count.
  const Result r = Run("sqlite out.sqlite .");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("News: 43 rows"), std::string::npos) << r.out;
  for (const auto& [path, bytes] : before) EXPECT_EQ(Slurp(path), bytes) << "source written: " << path;

  for (const std::string name : {"News", "walks", "kons"}) {
    const Result exported = Run("mti export " + name + ".mti");
    ASSERT_EQ(exported.code, 0) << exported.err;
    // Each table read back from SQLite must equal what "mti export" prints for it, value for
    // value.
    EXPECT_EQ(Canonical(SqliteRows(dir_ / "out.sqlite", name)), CanonicalLines(exported.out)) << name;
  }
  EXPECT_EQ(Shell("out.sqlite", "PRAGMA integrity_check").out, "ok\n");
  const std::string schema = Shell("out.sqlite", ".schema kons").out;
  // The kons table's unique two-field index must survive with its name prefixed by the table name.
  EXPECT_NE(schema.find("CREATE UNIQUE INDEX \"kons_TitelSystem\" ON \"kons\" (\"Titel\", \"System\")"), std::string::npos) << schema;
  EXPECT_NE(schema.find("COLLATE NOCASE"), std::string::npos) << schema;
}

// Every sample base of the nine versions, as the build makes them for the demo.
TEST_F(SqliteTool, EveryDemoBaseReadsBackAsHvtoolExportsIt) {
  const fs::path bases = build_ / "app" / "bases";
  // The password is read from a file here rather than from HV_PASSWORD.
  const std::string password = "--password-file '" + (build_ / "demo" / "default_password.txt").string() + "'";
  int versions = 0;
  for (const auto& version : fs::directory_iterator(bases)) {
    SCOPED_TRACE(version.path().filename().string());
    ++versions;
    const fs::path copy = dir_ / version.path().filename();
    fs::copy(version.path(), copy);
    std::map<fs::path, std::string> before;
    for (const auto& e : fs::directory_iterator(copy)) before[e.path()] = Slurp(e.path());
    const std::string out = version.path().filename().string() + ".sqlite";
    const Result r = Run("sqlite " + out + " '" + copy.string() + "' " + password);
    ASSERT_EQ(r.code, 0) << r.err;
    for (const auto& [path, bytes] : before) EXPECT_EQ(Slurp(path), bytes) << "source written: " << path;

    // A version is a single-file base when it contains hintvault.edb. Its table list then comes
    // from "edb tables"; otherwise each .mti file is one table.
    const bool single_file = fs::exists(copy / "hintvault.edb");
    std::vector<std::string> tables;
    if (single_file) {
      tables = Lines(Run("edb tables '" + (copy / "hintvault.edb").string() + "' " + password).out);
    } else {
      for (const auto& e : fs::directory_iterator(copy)) {
        if (e.path().extension() == ".mti") tables.push_back(e.path().stem().string());
      }
    }
    ASSERT_FALSE(tables.empty());
    for (const std::string& table : tables) {
      const Result exported = single_file
          ? Run("edb export '" + (copy / "hintvault.edb").string() + "' " + table + " " + password)
          : Run("mti export '" + (copy / (table + ".mti")).string() + "'");
      ASSERT_EQ(exported.code, 0) << exported.err;
      EXPECT_EQ(Canonical(SqliteRows(dir_ / out, table)), CanonicalLines(exported.out)) << table;
    }
    EXPECT_EQ(Shell(out, "PRAGMA integrity_check").out, "ok\n");
  }
  // Counting the directories ensures the loop did not silently pass over missing versions.
  EXPECT_EQ(versions, 9);
}

TEST_F(SqliteTool, DatabaseTablesKeepEveryValueAndIndexOption) {
  MakeDatabase("base.edb");
  const std::string env = "HV_PASSWORD=123456789";
  // --day-counts adds a Datum_days column and --plain-text a Text_text column. The export has
  // neither, so both are removed below before comparing.
  const Result r = Run("sqlite out.sqlite base.edb --day-counts --plain-text", env);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string t : {"plain", "secret"}) {
    const Result exported = Run("edb export base.edb " + t, env);
    ASSERT_EQ(exported.code, 0) << exported.err;
    std::vector<int64_t> rowids;
    std::vector<Json> rows = SqliteRows(dir_ / "out.sqlite", t, &rowids);
    // Row ids 1, 2, 3 follow the import order, so the physical order of rows is kept.
    EXPECT_EQ(rowids, (std::vector<int64_t>{1, 2, 3})) << "physical order";
    ASSERT_EQ(rows.size(), 3u);
    // The fraction 0.5 + 0.5/24 is 12:30 as part of a day: 12 hours is 0.5, and 30 minutes is
    // 0.5/24.
    EXPECT_EQ(rows[0].Find("Datum_days")->AsDouble(), 39753.0 + 0.5 + 0.5 / 24);
    EXPECT_TRUE(rows[1].Find("Datum_days")->is_null());
    EXPECT_EQ(rows[0].Find("Text_text")->AsString(), "Hallo Welt");
    // The CRLF in the second memo comes out as a single newline in the plain text.
    EXPECT_EQ(rows[1].Find("Text_text")->AsString(), "plain\nlines");
    std::vector<Json> without_days;
    for (const Json& row : rows) {
      Json copy;
      for (const auto& [name, value] : row.AsObject()) {
        if (name != "Datum_days" && name != "Text_text") copy.Set(name, value);
      }
      without_days.push_back(copy);
    }
    EXPECT_EQ(Canonical(without_days), CanonicalLines(exported.out)) << t;
  }
  // The C++ text \\\" yields \" inside the shell string, so sqlite3 receives "unique" in quotes,
  // because unique is an SQL keyword.
  const Result list = Shell("out.sqlite", "SELECT name, \\\"unique\\\" FROM pragma_index_list('secret') ORDER BY name");
  // The output lists each index with its unique flag: ByTitel is unique and ByZahl is not.
  EXPECT_EQ(list.out, "secret_ByTitel|1\nsecret_ByZahl|0\n") << list.err;
  const std::string schema = Shell("out.sqlite", ".schema plain").out;
  EXPECT_NE(schema.find("(\"Titel\" COLLATE NOCASE)"), std::string::npos) << schema;
  EXPECT_NE(schema.find("(\"Zahl\" DESC)"), std::string::npos) << schema;
  EXPECT_NE(schema.find("\"Bild\" BLOB"), std::string::npos) << schema;
  EXPECT_EQ(Shell("out.sqlite", "PRAGMA integrity_check").out, "ok\n");
}

TEST_F(SqliteTool, RefusesAnExistingFileAndNamesClashes) {
  MakeDatabase("one.edb");
  fs::copy_file(dir_ / "one.edb", dir_ / "two.edb");
  const std::string env = "HV_PASSWORD=123456789";
  Write("out.sqlite", "keep");
  // An existing output file must be refused without --replace: a nonzero exit, a hint naming
  // --replace, and the file left as it was.
  Result r = Run("sqlite out.sqlite one.edb", env);
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("--replace"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(dir_ / "out.sqlite"), "keep");

  // Converting two copies of one base makes every table name clash, so the second copy's tables
  // get a _2 suffix and the summary says why.
  r = Run("sqlite out.sqlite one.edb two.edb --replace", env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("plain_2: 3 rows from two.edb (table plain)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the name was taken"), std::string::npos) << r.out;
  EXPECT_EQ(SqliteRows(dir_ / "out.sqlite", "secret_2").size(), 3u);

  // A wrong password fails without leaving a file behind.
  fs::remove(dir_ / "out.sqlite");
  r = Run("sqlite out.sqlite one.edb", "HV_PASSWORD=000000000");
  EXPECT_NE(r.code, 0);
  // Neither the output nor its .partial working file may remain after a failed open.
  EXPECT_FALSE(fs::exists(dir_ / "out.sqlite"));
  EXPECT_FALSE(fs::exists(dir_ / "out.sqlite.partial"));
}

TEST_F(SqliteTool, SchemaCountAndInsertsInBothDialects) {
  MakeDatabase("base.edb");
  const std::string env = "HV_PASSWORD=123456789";
  Result r = Run("edb count base.edb plain", env);
  EXPECT_EQ(r.out, "3\n") << r.err;
  r = Run("mti count " + (build_ / "app" / "kons.mti").string());
  // kons holds 42 rows, one fewer than News, so the two counts come from different tables.
  EXPECT_EQ(r.out, "42\n") << r.err;

  r = Run("edb schema base.edb plain --sql postgres", env);
  ASSERT_EQ(r.code, 0) << r.err;
  // In the postgres dialect the case-insensitive index becomes an index on lower("Titel"), and
  // BLOBs become BYTEA.
  EXPECT_EQ(r.out,
            "CREATE TABLE \"plain\" (\"Titel\" TEXT, \"Text\" TEXT, \"Bild\" BYTEA, \"Datum\" TIMESTAMP, "
            "\"Zahl\" BIGINT, \"Preis\" DOUBLE PRECISION, \"Ok\" BOOLEAN);\n"
            "CREATE UNIQUE INDEX \"plain_ByTitel\" ON \"plain\" (lower(\"Titel\"));\n"
            "CREATE INDEX \"plain_ByZahl\" ON \"plain\" (\"Zahl\" DESC);\n");
  r = Run("edb export base.edb plain --format sql --sql postgres", env);
  // In the postgres inserts BLOBs appear as '\x' hex literals and booleans as TRUE.
  EXPECT_NE(r.out.find("'\\x0001020304FF', '2008-11-01T12:30:00.000', 7, 2.5, TRUE);"), std::string::npos) << r.out;

  // The sqlite dialect's statements rebuild the table in the sqlite3 shell.
  ASSERT_EQ(Run("edb schema base.edb plain --sql sqlite", env).code, 0);
  // The schema text is taken from out.txt before the next Run overwrites it, and the inserts are
  // appended after it.
  std::string script = Slurp(dir_ / "out.txt");
  ASSERT_EQ(Run("edb export base.edb plain --format sql", env).code, 0);
  script += Slurp(dir_ / "out.txt");
  Write("script.sql", script);
  ASSERT_EQ(std::system(("cd '" + dir_.string() + "' && sqlite3 rebuilt.sqlite < script.sql").c_str()), 0);
  ASSERT_EQ(Run("sqlite direct.sqlite base.edb", env).code, 0);
  // Rebuilding through the sqlite3 shell must give the same rows as converting directly.
  EXPECT_EQ(Canonical(SqliteRows(dir_ / "rebuilt.sqlite", "plain")), Canonical(SqliteRows(dir_ / "direct.sqlite", "plain")));
}

TEST_F(SqliteTool, InstalledBasesAreListedAndCopied) {
  MakeDatabase("hintvault.edb");
  fs::create_directories(dir_ / "mt");
  const fs::path app = build_ / "app";
  for (const auto& e : fs::directory_iterator(app)) {
    if (e.path().stem() == "News") fs::copy_file(e.path(), dir_ / "mt" / e.path().filename());
  }
  // The registry file lists two installed versions: one pointing at a directory of MiniTable files
  // and one at the work directory, which holds hintvault.edb.
  Write("registry.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\hintvault\\Base2001]\n\"Cheat\"=\"" +
                            (dir_ / "mt").string() + "/\"\n\"Zahl\"=dword:00000001\n\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\hintvault\\Base2005]\n\"Cheat\"=\"" + dir_.string() +
                            "/\"\n\"Zahl\"=dword:00000001\n");
  const std::string env = "HV_PASSWORD=123456789";
  Result r = Run("bases --registry registry.reg", env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Base2001  MiniTable tables in " + (dir_ / "mt").string() + "/\n  News: 43 records"), std::string::npos) << r.out;
  // Versions missing from the registry are still listed, as not installed.
  EXPECT_NE(r.out.find("Base2002  not installed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  secret: 3 records"), std::string::npos) << r.out;

  // With a wrong password both bases are still listed, but only the second reports that it does
  // not open.
  r = Run("bases --registry registry.reg --json", "HV_PASSWORD=000000000");
  ASSERT_EQ(r.code, 0) << r.err;
  const Json bases = Json::Parse(r.out);
  ASSERT_EQ(bases.AsArray().size(), 2u);
  EXPECT_TRUE(bases.AsArray()[0].Find("opens")->AsBool());
  EXPECT_FALSE(bases.AsArray()[1].Find("opens")->AsBool()) << "a wrong password is reported";

  r = Run("base sqlite --registry registry.reg --version Base2005 b5.sqlite", env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(SqliteRows(dir_ / "b5.sqlite", "plain").size(), 3u);
  // Asking for a version that is not installed fails with a message naming it.
  r = Run("base sqlite --registry registry.reg --version Base2004 b4.sqlite", env);
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("Base2004 is not installed"), std::string::npos) << r.err;
  // Base1999 must make the command exit with code exactly 2.
  EXPECT_EQ(Run("base sqlite --registry registry.reg --version Base1999 x.sqlite", env).code, 2);
}

}  // namespace
