// hvtool mti through the real binary.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Result {
  // The code stays -1 when the process did not exit normally.
  int code = -1;
  std::string out, err;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class MtiTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // HV_BUILD_DIR must name the build tree that holds tools/hvtool, otherwise setup fails.
    const char* build = std::getenv("HV_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    tool_ = fs::path(build) / "tools" / "hvtool";
    // Each test gets its own directory, named from the test and the process id.
    dir_ = fs::temp_directory_path() /
           ("hv_mti_tool_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Write("schema.json", R"({"version": 4.0,
      "fields": [{"name": "Nummer", "type": "I"}, {"name": "Titel", "type": "S", "size": 41},
                 {"name": "Datum", "type": "D"}, {"name": "Text", "type": "M"},
                 {"name": "Bild", "type": "G"}, {"name": "Ok", "type": "B"},
                 {"name": "Preis", "type": "R"}, {"name": "Id", "type": "A"}],
      "indexes": [{"name": "Primary", "fields": ["Nummer"]},
                  {"name": "TitelCI", "fields": ["Titel"], "case_insensitive": true}]})");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  Result Run(const std::string& args) {
    // The shell runs in the test directory, so relative file names in args resolve there, and
    // quotes in args are parsed by the shell. Output and errors go to files that are read back
    // afterwards.
    const std::string cmd = "cd '" + dir_.string() + "' && '" + tool_.string() + "' mti " + args +
                            " > out.txt 2> err.txt";
    Result r;
    const int status = std::system(cmd.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(dir_ / "out.txt");
    r.err = Slurp(dir_ / "err.txt");
    return r;
  }
  void CreateAndImport() {
    ASSERT_EQ(Run("create News.mti --schema schema.json").code, 0);
    Write("in.jsonl", kRecords);
    const Result r = Run("import News.mti in.jsonl");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "3 records imported\n");
  }

  // The three JSON lines have a blank line between the second and the third, which the import
  // skips, so it reports 3. The third title holds a comma and quotes to test CSV quoting.
  static constexpr const char* kRecords =
      "{\"Nummer\":1,\"Titel\":\"\xC3\x84rger im B\xC3\xBCro\",\"Datum\":\"2008-01-01T12:00:00.000\","
      "\"Text\":\"Hallo \xE2\x80\x9CWelt\xE2\x80\x9D\",\"Bild\":\"AAEC/w==\",\"Ok\":true,"
      "\"Preis\":1.5,\"Id\":0}\n"
      "{\"Nummer\":2,\"Titel\":\"abc\",\"Datum\":null,\"Text\":null,\"Bild\":null,\"Ok\":false,"
      "\"Preis\":null,\"Id\":1}\n"
      "\n"
      "{\"Nummer\":3,\"Titel\":\"Zelda, \\\"the\\\" game\",\"Datum\":null,\"Text\":null,"
      "\"Bild\":null,\"Ok\":null,\"Preis\":-2.25,\"Id\":2}\n";

  fs::path tool_, dir_;
};

TEST_F(MtiTool, ImportExportRoundTrip) {
  CreateAndImport();
  Result r = Run("export News.mti");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string expected = kRecords;
  // Export writes no blank line, so the expected text drops the one in the input. Fields come out
  // in schema order with the same number forms.
  expected.erase(expected.find("\n\n"), 1);
  EXPECT_EQ(r.out, expected);

  // In TitelCI order "abc" comes before "Zelda", and the title starting with Ä comes last. The CSV
  // has a header row, CRLF endings, empty cells for nulls, true/false for booleans and day counts
  // for dates.
  r = Run("export News.mti --index TitelCI --format csv --dates days");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Nummer,Titel,Datum,Text,Bild,Ok,Preis,Id\r\n"
            "2,abc,,,,false,,1\r\n"
            "3,\"Zelda, \"\"the\"\" game\",,,,,-2.25,2\r\n"
            "1,\xC3\x84rger im B\xC3\xBC" "ro,39448.5,Hallo \xE2\x80\x9CWelt\xE2\x80\x9D,AAEC/w==,true,1.5,0\r\n");

  r = Run("info News.mti");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"version\":4.0,\"index_variant\":\"large\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"name\":\"Titel\",\"type\":\"S\",\"size\":41,\"offset\":12"), std::string::npos);
  EXPECT_NE(r.out.find("{\"name\":\"TitelCI\",\"fields\":[\"Titel\"],\"primary\":false,"
                       "\"descending\":false,\"case_insensitive\":true}"),
            std::string::npos);
  EXPECT_NE(r.out.find("\"records\":3}"), std::string::npos);
}

TEST_F(MtiTool, LocateUpdateDeleteEmpty) {
  CreateAndImport();
  // With --partial and --case-insensitive, "ZE" matches record 3, and the output is that record as
  // JSON.
  Result r = Run("locate News.mti Titel ZE --partial --case-insensitive");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 12), "{\"Nummer\":3,");
  r = Run("locate News.mti Titel ZE --partial");
  // Without --case-insensitive there is no match: exit code 1 and "not found" on stderr.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "not found\n");
  // Field names joined with ';' are quoted for the shell and take one value each.
  EXPECT_EQ(Run("locate News.mti 'Nummer;Titel' 2 abc").code, 0);
  // Dates in the forms of export.
  r = Run("locate News.mti Nummer 1 --dates days");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"Datum\":39448.5,"), std::string::npos) << r.out;
  EXPECT_NE(Run("locate News.mti Nummer 1").out.find("\"Datum\":\"2008-01-01T12:00:00.000\""), std::string::npos);

  // --set takes Name=value pairs. A date without a time reads as midnight, as the locate below
  // shows.
  r = Run("update News.mti Nummer 2 --set 'Titel=Neu \xC3\xA4' Ok=true Datum=2008-02-01");
  ASSERT_EQ(r.code, 0) << r.err;
  r = Run("locate News.mti Titel 'neu \xC3\xA4' --case-insensitive");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"Datum\":\"2008-02-01T00:00:00.000\",\"Text\":null,\"Bild\":null,\"Ok\":true"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Run("update News.mti Nummer 9 --set Ok=true").code, 1);

  EXPECT_EQ(Run("delete News.mti Nummer 1").code, 0);
  // Deleting the same key again finds nothing and exits 1.
  EXPECT_EQ(Run("delete News.mti Nummer 1").code, 1);
  EXPECT_NE(Run("info News.mti").out.find("\"records\":2}"), std::string::npos);
  EXPECT_EQ(Run("check News.mti").out, "ok\n");
  EXPECT_EQ(Run("empty News.mti").code, 0);
  // After empty, export prints nothing and check still reports ok.
  EXPECT_EQ(Run("export News.mti").out, "");
  EXPECT_EQ(Run("check News.mti").out, "ok\n");
}

TEST_F(MtiTool, CheckPassesWrittenTablesAndFlagsSwappedEntries) {
  CreateAndImport();
  Result r = Run("check News.mti");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "ok\n");

  // Swap the first two entries of index 0's only data page (page 2 of 4096 bytes): record
  // numbers at offsets 4 and 8, their 12-byte key prefixes at 1024 and 1036.
  {
    // Swapping both the record numbers and the key prefixes of two entries puts the keys out of
    // order. Check must then exit 1 and print a report.
    std::fstream f(dir_ / "News.ma1", std::ios::in | std::ios::out | std::ios::binary);
    auto swap = [&f](std::streamoff a, std::streamoff b, size_t n) {
      std::string x(n, '\0'), y(n, '\0');
      f.seekg(a);
      f.read(x.data(), static_cast<std::streamsize>(n));
      f.seekg(b);
      f.read(y.data(), static_cast<std::streamsize>(n));
      f.seekp(a);
      f.write(y.data(), static_cast<std::streamsize>(n));
      f.seekp(b);
      f.write(x.data(), static_cast<std::streamsize>(n));
    };
    constexpr std::streamoff kPage = 2 * 4096;
    swap(kPage + 4, kPage + 8, 4);
    swap(kPage + 1024, kPage + 1036, 12);
  }
  r = Run("check News.mti");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out, "ok\n");
  EXPECT_FALSE(r.out.empty());
  // Errors on stderr start with "hvtool mti: ".
  EXPECT_EQ(Run("check missing.mti").err, "hvtool mti: File not found: missing.mti\n");
}

TEST_F(MtiTool, ErrorsGoToStderrWithNonZeroExit) {
  CreateAndImport();
  // In bad.jsonl the first line is good and the second fails, so record 4 is kept, as the export
  // below shows.
  Write("bad.jsonl", "{\"Nummer\":4}\n{\"Nummer\":\"x\"}\n");
  Write("dup.jsonl", "{\"Nummer\":1}\n");
  Write("broken.json", "{\"fields\": [");
  Write("badtype.json", R"({"fields": [{"name": "A", "type": "Q"}], "indexes": [{"name": "P", "fields": ["A"]}]})");
  struct Case { std::string args; int code; std::string err; };
  // Exit code 2 means a usage error: a missing option, an unknown or misplaced option, or a wrong
  // count of values. Exit code 1 means a failure in the data or the files.
  const Case cases[] = {
      {"import News.mti bad.jsonl", 1, "line 2: expected an integer, found a string (1 records imported)"},
      {"import News.mti dup.jsonl", 1, "line 1: Key violation due to duplicate record."},
      {"info missing.mti", 1, "File not found: missing.mti"},
      {"create T.mti --schema broken.json", 1, "JSON error at line 1, column 13"},
      {"create T.mti --schema badtype.json", 1, "Invalid table schema"},
      {"create T.mti", 2, "create needs --schema"},
      {"export News.mti --format xml", 2, "--format must be jsonl or csv"},
      {"export News.mti --index Nope", 1, "Nope is not a valid index name"},
      {"locate News.mti 'Nummer;Titel' 1", 2, "give one value per field"},
      {"locate News.mti Nope 1", 1, "Field 'Nope' not found"},
      {"update News.mti Nummer 1 --set Nummer=x", 1, "'x' is not a valid integer value"},
      {"update News.mti Nummer 1 --set Titel=" + std::string(41, 'x'), 1,
       "Value of 41 characters is too long for field 'Titel' (at most 40)"},
      {"frobnicate News.mti", 2, "unknown subcommand frobnicate"},
      {"export News.mti --bogus", 2, "unknown option --bogus"},
      // Each subcommand knows its own options only.
      {"info News.mti --dates days", 2, "unknown option --dates"},
      {"locate News.mti Nummer 1 --schema schema.json", 2, "unknown option --schema"},
      {"export News.mti --set Ok=true", 2, "unknown option --set"},
      {"create T.mti --schema schema.json --partial", 2, "unknown option --partial"},
      {"locate News.mti Nummer 1 --dates", 2, "--dates needs a value"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
    // A failing run never prints the import summary on stdout.
    EXPECT_EQ(r.out.find("records imported"), std::string::npos) << c.args;
  }
  // The failed update and imports changed nothing but the one good line.
  const Result r = Run("export News.mti --format csv");
  EXPECT_NE(r.out.find("\r\n1,"), std::string::npos);
  EXPECT_NE(r.out.find("\r\n4,,"), std::string::npos);
  // The header plus records 1 to 4 make five lines, so nothing else was added.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5);
}

TEST_F(MtiTool, HelpEverywhere) {
  // --help alone or after any subcommand prints the usage and exits 0.
  for (const char* sub : {"", "create", "info", "export", "import", "locate", "update", "delete",
                          "empty", "check"}) {
    const Result r = Run(std::string(sub) + " --help");
    EXPECT_EQ(r.code, 0) << sub;
    EXPECT_NE(r.out.find("usage: hvtool mti"), std::string::npos) << sub;
  }
  // With no arguments at all the tool exits 2.
  EXPECT_EQ(Run("").code, 2);
}

}  // namespace
