// hvtool edb end to end: a table written by the tool reads back whole after close and reopen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include "database/vault_engine.h"
#include "database/vault_table.h"
#include "tests/database/edb_tool.h"
#include "tests/platform/temp_folder.h"

namespace {

using hv::test::Edb;
using Result = hv::test::EdbResult;

// Each round reuses the same database file and table; the counts and exports expected in every
// round hold only if create starts the table afresh.
TEST(EdbCommand, CreateImportExportLocateUpdateDeleteCheck) {
  hv::test::TempFolder dir;
  const std::string pw = dir.WriteSecret("pw", "secret\n");
  // The password file is limited to owner read and write.
  std::filesystem::permissions(pw, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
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
    // The tool reports the number of records imported; fields missing from a row are stored as
    // NULL.
    ASSERT_EQ(Edb("import " + db + " cheat " + rows, pw).out, "3 records imported\n");
    // Fields without a value come out as null in JSON; in bytitel "äpfel" sorts ahead of "Doom".
    EXPECT_EQ(Edb("export " + db + " cheat --index bytitel", pw).out,
              "{\"titel\":\"\xc3\xa4pfel\",\"system\":\"PS2\",\"datum\":null,\"text\":\"x\"}\n"
              "{\"titel\":\"Doom\",\"system\":\"PC\",\"datum\":\"2008-11-01T10:00:00.000\",\"text\":\"IDDQD\"}\n"
              "{\"titel\":\"Quake\",\"system\":\"PC\",\"datum\":null,\"text\":null}\n");
    // locate exits 0 when a record is found and 1 when none is; "doom" matches "Doom" only with
    // --case-insensitive.
    EXPECT_EQ(Edb("locate " + db + " cheat titel doom --case-insensitive", pw).code, 0);
    EXPECT_EQ(Edb("locate " + db + " cheat titel doom", pw).code, 1);
    // With --dates days a date-time prints as a day number: 2008-11-01 10:00 is 39753 + 10/24 =
    // 39753.41666.
    EXPECT_NE(Edb("locate " + db + " cheat titel Doom --dates days", pw).out.find("\"datum\":39753.41666"),
              std::string::npos);
    EXPECT_EQ(Edb("update " + db + " cheat titel Quake --set text=new", pw).code, 0);
    EXPECT_EQ(Edb("delete " + db + " cheat titel Doom", pw).code, 0);
    // CSV has a header row, CRLF line ends and empty cells for NULL; Doom is deleted and Quake's
    // memo replaced.
    EXPECT_EQ(Edb("export " + db + " cheat --format csv", pw).out,
              "titel,system,datum,text\r\n\xc3\xa4pfel,PS2,,x\r\nQuake,PC,,new\r\n");
    EXPECT_EQ(Edb("check " + db, pw).out, "ok\n");
    EXPECT_EQ(Edb("tables " + db, pw).out, "cheat\n");
  }
  // Each subcommand knows its own options only.
  struct Case { std::string args; const char* option; };
  // An option valid for one subcommand is refused by the others with exit code 2 and an "unknown
  // option" message.
  for (const Case& c : {Case{"tables " + db + " --dates days", "--dates"},
                        Case{"locate " + db + " cheat titel Doom --encrypt", "--encrypt"},
                        Case{"export " + db + " cheat --schema " + schema, "--schema"}}) {
    const Result r = Edb(c.args, pw);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_NE(r.out.find(std::string("unknown option ") + c.option), std::string::npos) << c.args << ": " << r.out;
  }
  const std::string wrong = dir.Write("wrong", "nope\n");
  // A wrong password exits 1 with the container's password message.
  const Result r = Edb("tables " + db, wrong);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Invalid password or corrupted database file."), std::string::npos);
}

// Reads the whole file as raw bytes so a test can detect any write to it.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Wide strings keep every character through import, export and locate, in the order of the
// wide-string collation.
TEST(EdbCommand, WideStringsRoundTripInUtf8) {
  hv::test::TempFolder dir;
  const std::string pw = dir.WriteSecret("pw", "secret\n");
  const std::string db = dir / "hintvault.edb";
  const std::string schema = dir.Write("s.json",
      R"({"fields":[{"name":"w","type":"WideString","size":20},{"name":"n","type":"Integer"}],)"
      R"("indexes":[{"name":"by_w","fields":["w"]}]})");
  const std::string mixed = "a\u03A9\u4E2D\u0141\u20AC\u00E4";  // aΩ中Ł€ä
  // The rows mix characters inside and outside Windows-1252, so a lossy conversion would show up
  // in export and locate.
  const std::string rows = dir.Write("in.jsonl",
      "{\"w\":\"" + mixed + "\",\"n\":1}\n"
      "{\"w\":\"\u03C9\",\"n\":2}\n"
      "{\"w\":\"\u0142\u00F3d\u017A\",\"n\":3}\n"
      "{\"w\":\"m\",\"n\":4}\n");
  ASSERT_EQ(Edb("create " + db + " t --schema " + schema, pw).code, 0);
  ASSERT_EQ(Edb("import " + db + " t " + rows, pw).out, "4 records imported\n");
  // In by_w the ω row (n 2) sorts last, after "m".
  EXPECT_EQ(Edb("export " + db + " t --index by_w", pw).out,
            "{\"w\":\"" + mixed + "\",\"n\":1}\n"
            "{\"w\":\"\u0142\u00F3d\u017A\",\"n\":3}\n"
            "{\"w\":\"m\",\"n\":4}\n"
            "{\"w\":\"\u03C9\",\"n\":2}\n");
  // A search on the full mixed string must find exactly that record.
  Result r = Edb("locate " + db + " t w '" + mixed + "'", pw);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "{\"w\":\"" + mixed + "\",\"n\":1}\n");
  // Before, the characters outside Windows-1252 were stored as "?".
  EXPECT_EQ(Edb("locate " + db + " t w 'a?\?\?' --partial", pw).code, 1);
  // 20 bytes hold 10 UTF-16 code units.
  r = Edb("update " + db + " t n 4 --set w=\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D", pw);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Value of 11 characters is too long for field 'w' (at most 10)"), std::string::npos) << r.out;
}

// An empty value on the command line is NULL for every type that does not hold text. As the last
// key value it ends the search without a result (the engine's rule); before another key value it
// searches for records where the field is NULL.
TEST(EdbCommand, AnEmptyValueSearchesForNull) {
  hv::test::TempFolder dir;
  const std::string pw = dir.WriteSecret("pw", "secret\n");
  const std::string db = dir / "hintvault.edb";
  const std::vector<std::string> fields = {"d", "t", "dt", "f", "c", "i", "s", "l", "b"};
  const std::string schema = dir.Write("s.json",
      R"({"fields":[{"name":"titel","type":"String","size":20},{"name":"d","type":"Date"},)"
      R"({"name":"t","type":"Time"},{"name":"dt","type":"DateTime"},{"name":"f","type":"Float"},)"
      R"({"name":"c","type":"Currency"},{"name":"i","type":"Integer"},{"name":"s","type":"Smallint"},)"
      R"({"name":"l","type":"Largeint"},{"name":"b","type":"Boolean"}],)"
      R"("indexes":[{"name":"by_d","fields":["d"]},{"name":"by_i","fields":["i"]}]})");
  const std::string rows = dir.Write("in.jsonl",
      "{\"titel\":\"full\",\"d\":39753,\"t\":0.5,\"dt\":39753.5,\"f\":1.5,\"c\":2.25,"
      "\"i\":3,\"s\":4,\"l\":5,\"b\":true}\n"
      "{\"titel\":\"empty\"}\n");
  ASSERT_EQ(Edb("create " + db + " t --schema " + schema, pw).code, 0);
  ASSERT_EQ(Edb("import " + db + " t " + rows, pw).out, "2 records imported\n");
  // Each field that does not hold text is tried once, with titel as the second key.
  for (const std::string& field : fields) {
    SCOPED_TRACE(field);
    // '' before "empty" searches for records where the field is NULL, so exit code 0 and the
    // "empty" record.
    Result r = Edb("locate " + db + " t '" + field + ";titel' '' empty", pw);
    EXPECT_EQ(r.code, 0) << r.out;
    // The first 17 characters are the start of the record holding titel "empty".
    EXPECT_EQ(r.out.substr(0, 17), "{\"titel\":\"empty\",");
    // The NULL search with titel "full" finds nothing, because that record has every field set.
    EXPECT_EQ(Edb("locate " + db + " t '" + field + ";titel' '' full", pw).code, 1);
    // An empty value as the only key gives no result, even though a record with the field NULL
    // exists.
    r = Edb("locate " + db + " t " + field + " ''", pw);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "not found\n");
  }
}

// Passwords arrive in UTF-8 and derive their keys from their Windows-1252 bytes, as on the
// platform where databases are made: "äöü" opens with the bytes E4 F6 FC and not with its UTF-8.
TEST(EdbCommand, PasswordsAreWindows1252) {
  hv::test::TempFolder dir;
  const std::string pw = dir.WriteSecret("pw", "\u00E4\u00F6\u00FC\n");
  const std::string db = dir / "hintvault.edb";
  const std::string schema = dir.Write("s.json", R"({"fields":[{"name":"titel","type":"String","size":20}]})");
  const std::string rows = dir.Write("in.jsonl", "{\"titel\":\"Doom\"}\n");
  ASSERT_EQ(Edb("create " + db + " t --schema " + schema + " --encrypt", pw).code, 0);
  ASSERT_EQ(Edb("import " + db + " t " + rows, pw).out, "1 records imported\n");

  const std::string cp1252 = "\xE4\xF6\xFC";
  // Opens container and table read-only with the given passwords and returns the title, or
  // "failed" on any std::exception.
  auto open = [&](const std::string& db_password, const std::string& table_password) {
    hv::vault::TVaultDatabase database;
    database.SetDatabaseName("pwdb");
    database.SetDatabaseFileName(db);
    database.SetPassword(db_password);
    database.SetReadOnly(true);
    try {
      database.Open();
      hv::vault::TVaultTable t;
      t.SetDatabaseName("pwdb");
      t.SetTableName("t");
      t.SetPassword(table_password);
      t.SetReadOnly(true);
      t.Open();
      t.First();
      return t.FieldByName("titel").AsString();
    } catch (const std::exception& e) {
      return std::string("failed");
    }
  };
  // The Windows-1252 bytes open both the container and the table.
  EXPECT_EQ(open(cp1252, cp1252), "Doom");
  EXPECT_EQ(open("\u00E4\u00F6\u00FC", cp1252), "failed");  // the container
  EXPECT_EQ(open(cp1252, "\u00E4\u00F6\u00FC"), "failed");  // the table

  // Ω has no Windows-1252 form, so the tool refuses this password with exit code 1.
  const std::string omega = dir.WriteSecret("omega", "\u03A9\n");
  const Result r = Edb("tables " + db, omega);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("the password holds a character that Windows-1252 has no form for"),
            std::string::npos) << r.out;
}

// Tables of every older version the engine reads: made with their records, refused by a
// read-only open below 2.2 (they must be converted) and read unchanged from 2.2 on, converted by
// a writable open below 2.2 and kept in their version above, and read again with the same records.
TEST(EdbCommand, OlderVersionsAreMadeReadAndConverted) {
  hv::test::TempFolder dir;
  const std::string pw = dir.WriteSecret("pw", "secret\n");
  const std::string schema = dir.Write("s.json",
      R"({"fields":[{"name":"titel","type":"String","size":20},{"name":"datum","type":"DateTime"},)"
      R"({"name":"zahl","type":"Integer"},{"name":"flag","type":"Boolean"}],)"
      R"("indexes":[{"name":"bytitel","fields":["titel"],"options":8}]})");
  const std::string rows = dir.Write("in.jsonl",
      "{\"titel\":\"Quake\",\"datum\":\"2008-11-01T10:00:00.000\",\"zahl\":7,\"flag\":true}\n"
      "{\"titel\":\"abe\",\"datum\":null,\"zahl\":null,\"flag\":false}\n"
      "{\"titel\":null,\"datum\":\"1999-01-02T00:00:00.000\",\"zahl\":-3,\"flag\":null}\n");
  const std::string expected =
      "{\"titel\":null,\"datum\":\"1999-01-02T00:00:00.000\",\"zahl\":-3,\"flag\":null}\n"
      "{\"titel\":\"abe\",\"datum\":null,\"zahl\":null,\"flag\":false}\n"
      "{\"titel\":\"Quake\",\"datum\":\"2008-11-01T10:00:00.000\",\"zahl\":7,\"flag\":true}\n";
  const std::string empty = dir.Write("empty.jsonl", "");
  for (const char* version : {"1.0", "1.1", "1.2", "1.3", "1.5", "2.05", "2.15", "2.2", "3.0", "4.0", "4.48", "4.5"}) {
    SCOPED_TRACE(version);
    const std::string db = dir / (std::string("v") + version + ".edb");
    const double v = std::stod(version);
    // --version writes the table in that older layout, and --import fills it in the same step.
    Result r = Edb("create " + db + " t --schema " + schema + " --version " + version + " --import " + rows, pw);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "3 records imported\n");

    const std::string before = Slurp(db);
    r = Edb("export " + db + " t --index bytitel", pw);
    // Below 2.199 the read-only export must convert first and is therefore refused.
    if (v < 2.199) {
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.out.find("ConvertToCurrentTable - table is in ReadOnly mode!"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, expected);
      EXPECT_NE(Edb("schema " + db + " t", pw).out.find(std::string("{\"version\":") + version), std::string::npos);
    }
    // Neither the refused read nor the successful one may change the database file.
    EXPECT_EQ(Slurp(db), before) << "a read wrote to the file";

    // Importing an empty file opens the table writable, which converts tables below 2.199 without
    // adding records.
    ASSERT_EQ(Edb("import " + db + " t " + empty, pw).out, "0 records imported\n");
    r = Edb("schema " + db + " t", pw);
    // Converted tables report 4.5; tables from 2.2 on keep the version they were made with.
    EXPECT_NE(r.out.find(std::string("{\"version\":") + (v < 2.199 ? "4.5" : version)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"record_count\":3"), std::string::npos) << r.out;
    EXPECT_EQ(Edb("export " + db + " t --index bytitel", pw).out, expected);
    EXPECT_EQ(Edb("check " + db, pw).out, "ok\n");
  }
  const std::string blob_schema = dir.Write("b.json", R"({"fields":[{"name":"text","type":"Memo"}]})");
  // A memo field cannot be written into a version 2 table.
  Result r = Edb("create " + (dir / "b.edb") + " t --schema " + blob_schema + " --version 2.0", pw);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("a table of version 2 cannot have BLOB fields"), std::string::npos) << r.out;
  // 4.495 is not a version the tool can write.
  r = Edb("create " + (dir / "b.edb") + " t --schema " + blob_schema + " --version 4.495", pw);
  EXPECT_NE(r.out.find("cannot write a table of version 4.495"), std::string::npos) << r.out;
}

// PPMd packs a run of one letter far tighter than zlib can (over 2,000 times); such a value must
// still read back rather than count as damage.
TEST(EdbCommand, HighlyCompressibleValuesReadBackAtEveryLevel) {
  hv::test::TempFolder dir;
  const std::string pw = dir.WriteSecret("pw", "secret\n");
  std::filesystem::permissions(pw, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string db = dir / "hintvault.edb";
  const std::string schema = dir.Write("s.json",
      R"({"fields":[{"name":"titel","type":"String","size":20},{"name":"text","type":"Memo"}],"indexes":[]})");
  // One memo of 3,000,000 copies of 'a', about 3 MB of text that packs extremely tight.
  const std::string row = "{\"titel\":\"a\",\"text\":\"" + std::string(3000000, 'a') + "\"}\n";
  const std::string rows = dir.Write("in.jsonl", row);
  for (const char* level : {"1", "2", "3"}) {
    SCOPED_TRACE(level);
    const std::string table = std::string("t") + level;
    ASSERT_EQ(Edb("create " + db + " " + table + " --schema " + schema + " --blob-compression " + level, pw).code, 0);
    ASSERT_EQ(Edb("import " + db + " " + table + " " + rows, pw).out, "1 records imported\n");
    const Result exported = Edb("export " + db + " " + table, pw);
    EXPECT_EQ(exported.code, 0);
    EXPECT_EQ(exported.out.size(), row.size());
    // Compared with EXPECT_TRUE so that a failure does not print two 3 MB strings.
    EXPECT_TRUE(exported.out == row);
  }
}

}  // namespace
