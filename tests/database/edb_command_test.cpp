// hvtool edb end to end: a table written by the tool reads back whole after close and reopen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/platform/temp_folder.h"

namespace {

struct Result {
  int code;
  std::string out;
};

Result Edb(const std::string& args, const std::string& password_file) {
  const std::string tool = std::string(std::getenv("HV_BUILD_DIR")) + "/tools/hvtool";
  const std::string cmd = "env -u HV_PASSWORD " + tool + " edb " + args + " --password-file " +
                          password_file + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  return {WEXITSTATUS(status), out};
}

TEST(EdbCommand, CreateImportExportLocateUpdateDeleteCheck) {
  hv::test::TempFolder dir;
  const std::string pw = dir.Write("pw", "secret\n");
  const std::string db = dir / "hintvault.edb";
  const std::string schema = dir.Write("s.json",
      R"({"fields":[{"name":"titel","type":"String","size":40},{"name":"system","type":1,"size":20},)"
      R"({"name":"datum","type":"DateTime"},{"name":"text","type":"Memo"}],)"
      R"("indexes":[{"name":"bytitel","fields":["titel"],"options":8}]})");
  const std::string rows = dir.Write("in.jsonl",
      "{\"titel\":\"Doom\",\"system\":\"PC\",\"datum\":\"2008-11-01T10:00:00.000\",\"text\":\"IDDQD\"}\n"
      "{\"titel\":\"\xc3\xa4pfel\",\"system\":\"PS2\",\"text\":\"x\"}\n"
      "{\"titel\":\"Quake\",\"system\":\"PC\"}\n");
  for (const char* level : {"0", "1", "2", "3"}) {
    SCOPED_TRACE(level);
    ASSERT_EQ(Edb("create " + db + " cheat --schema " + schema + " --encrypt --blob-compression " + level, pw).code, 0);
    ASSERT_EQ(Edb("import " + db + " cheat " + rows, pw).out, "3 records imported\n");
    EXPECT_EQ(Edb("export " + db + " cheat --index bytitel", pw).out,
              "{\"titel\":\"\xc3\xa4pfel\",\"system\":\"PS2\",\"datum\":null,\"text\":\"x\"}\n"
              "{\"titel\":\"Doom\",\"system\":\"PC\",\"datum\":\"2008-11-01T10:00:00.000\",\"text\":\"IDDQD\"}\n"
              "{\"titel\":\"Quake\",\"system\":\"PC\",\"datum\":null,\"text\":null}\n");
    EXPECT_EQ(Edb("locate " + db + " cheat titel doom --case-insensitive", pw).code, 0);
    EXPECT_EQ(Edb("locate " + db + " cheat titel doom", pw).code, 1);
    EXPECT_NE(Edb("locate " + db + " cheat titel Doom --dates days", pw).out.find("\"datum\":39753.41666"),
              std::string::npos);
    EXPECT_EQ(Edb("update " + db + " cheat titel Quake --set text=new", pw).code, 0);
    EXPECT_EQ(Edb("delete " + db + " cheat titel Doom", pw).code, 0);
    EXPECT_EQ(Edb("export " + db + " cheat --format csv", pw).out,
              "titel,system,datum,text\r\n\xc3\xa4pfel,PS2,,x\r\nQuake,PC,,new\r\n");
    EXPECT_EQ(Edb("check " + db, pw).out, "ok\n");
    EXPECT_EQ(Edb("tables " + db, pw).out, "cheat\n");
  }
  // Each subcommand knows its own options only.
  struct Case { std::string args; const char* option; };
  for (const Case& c : {Case{"tables " + db + " --dates days", "--dates"},
                        Case{"locate " + db + " cheat titel Doom --encrypt", "--encrypt"},
                        Case{"export " + db + " cheat --schema " + schema, "--schema"}}) {
    const Result r = Edb(c.args, pw);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_NE(r.out.find(std::string("unknown option ") + c.option), std::string::npos) << c.args << ": " << r.out;
  }
  const std::string wrong = dir.Write("wrong", "nope\n");
  const Result r = Edb("tables " + db, wrong);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Invalid password or corrupted database file."), std::string::npos);
}

}  // namespace
