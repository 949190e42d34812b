// hvtool edb repair on a table damaged in several ways at once: every readable record and value
// is kept, each thing mended is reported, and a copy of the damaged file stays beside it unless
// --no-backup.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "container/sfs/vsingle_file_system.h"
#include "tests/database/damaged_table.h"
#include "tests/database/edb_tool.h"
#include "tests/platform/temp_folder.h"

namespace hv::vault {
namespace {

using hv::test::Edb;
using Result = hv::test::EdbResult;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(EdbRepair, KeepsWhatCanBeReadReportsWhatItMendedAndKeepsACopy) {
  test::DamagedTable table;
  hv::test::TempFolder dir;
  const std::string pw = dir.WriteSecret("pw", "pa55word\n");
  test::TableFiles& f = table.files();
  const test::Places& p = table.places();
  // c's memo marked as present without a value; d's value bytes damaged; blocks no one owns at the
  // end of the data file; the key index out of order.
  test::SetNullBit(f.dat, p, 2, test::kMemoField, false);
  const int32_t d_block = LoadI32(&f.bif[test::Places::FirstPartOf(f.bif, 3)]);
  f.bdf[size_t(d_block) * test::kBlock + 3] ^= std::byte{0x55};
  f.bdf.resize(f.bdf.size() + 2 * test::kBlock, std::byte{0});
  StoreI32(&f.idx[p.LastList(f.idx) + 4], 2);
  StoreI32(&f.idx[p.LastList(f.idx) + 8], 1);
  table.Write();
  const std::string db = table.File();
  const std::string damaged = Slurp(db);
  ASSERT_EQ(Edb("check " + db, pw).code, 1);

  const Result r = Edb("repair " + db, pw);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "copy of the database: " + db + ".bak\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "cheat: record 2 field text: marked as holding a value without one: set empty")) << r.out;
  EXPECT_TRUE(Has(r.out, "cheat: record 3 field text: BLOB value cannot be read")) << r.out;
  EXPECT_TRUE(Has(r.out, "cheat: free block list:")) << r.out;
  EXPECT_TRUE(Has(r.out, "cheat: index file: rebuilt from the records")) << r.out;
  EXPECT_EQ(Slurp(db + ".bak"), damaged);

  EXPECT_EQ(Edb("check " + db, pw).out, "ok\n");
  const std::string rows = Edb("export " + db + " cheat --index bytitel", pw).out;
  const int memo[] = {300, 0, 0, 200, 130, 60};
  size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string titel = "\"titel\":\"" + std::string(1, char('a' + i)) + "\"";
    const size_t line = rows.find(titel, at);
    ASSERT_NE(line, std::string::npos) << titel << " missing or out of order in\n" << rows;
    at = line + 1;
    const size_t end = rows.find('\n', line);
    const std::string record = rows.substr(line, end - line);
    EXPECT_TRUE(Has(record, "\"zahl\":" + std::to_string(i))) << record;
    // d's value could not be read: dropped. Every other value reads back whole.
    const std::string text = memo[i] == 0 || i == 3 ? "\"text\":null"
                                                    : "\"text\":\"" + std::string(size_t(memo[i]), char('k' + i)) + "\"";
    EXPECT_TRUE(Has(record, text)) << record;
  }

  // A sound database: nothing to mend, and no copy when asked for none.
  const Result again = Edb("repair " + db + " --no-backup", pw);
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "nothing to mend\n");
  EXPECT_FALSE(std::filesystem::exists(db + ".bak1"));
}

// A container that spans several part files (made on a volume that takes only small files) is
// copied whole: a folder with every part under its own name, which opens as it is.
TEST(EdbRepair, CopiesEveryPartOfAContainer) {
  hv::test::TempFolder dir;
  const std::string pw = dir.WriteSecret("pw", "pa55word\n");
  const std::string db = dir / "hintvault.edb";
  TVSingleFileSystem(Env::Default(), db, 64 * 1024, 8, 4096, "pa55word", false, 0xFFFF);
  const std::string schema = dir.Write("s.json",
      R"({"fields":[{"name":"titel","type":"String","size":20},{"name":"text","type":"Memo"}],"indexes":[]})");
  std::string rows;
  for (int i = 0; i < 40; ++i) rows += "{\"titel\":\"t" + std::to_string(i) + "\",\"text\":\"" + std::string(5000, char('a' + i % 26)) + "\"}\n";
  ASSERT_EQ(Edb("create " + db + " t --schema " + schema, pw).code, 0);
  ASSERT_EQ(Edb("import " + db + " t " + dir.Write("in.jsonl", rows), pw).out, "40 records imported\n");
  ASSERT_TRUE(std::filesystem::exists(db + "2"));
  const std::vector<std::string> parts = {Slurp(db), Slurp(db + "1"), Slurp(db + "2")};
  const Result r = Edb("repair " + db, pw);
  EXPECT_EQ(r.out, "copy of the database: " + db + ".bak/\nnothing to mend\n");
  EXPECT_EQ(Slurp(db + ".bak/hintvault.edb"), parts[0]);
  EXPECT_EQ(Slurp(db + ".bak/hintvault.edb1"), parts[1]);
  EXPECT_EQ(Slurp(db + ".bak/hintvault.edb2"), parts[2]);
  EXPECT_EQ(Edb("check " + db + ".bak/hintvault.edb", pw).out, "ok\n");
  EXPECT_EQ(Edb("count " + db + ".bak/hintvault.edb t", pw).out, "40\n");
}

}  // namespace
}  // namespace hv::vault
