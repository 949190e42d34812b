/*
 * Runs CheckTable against tables the engine writes. Tables in four versions must check clean.
 * Swapped index entries, a BLOB block with a changed owner and a deleted slot made to look live
 * must each produce the expected lines. MakeTable builds the shared test table and Mentions
 * searches the reported lines by substring. A table held open for writing yields exactly one line,
 * and the check is clean again after Close.
 */
#include <gtest/gtest.h>

#include "minitable/table_check.h"
#include "mt_test_util.h"
#include "platform/byte_order.h"

namespace hv::minitable {
namespace {

using testing::TempDir;

// Returns true when any line contains text as a substring; an empty list gives false.
bool Mentions(const std::vector<std::string>& faults, const std::string& text) {
  for (const std::string& f : faults) {
    if (f.find(text) != std::string::npos) return true;
  }
  return false;
}

// A table with a few hundred titles and memos, some deleted, in the given version.
void MakeTable(const std::string& t, double version) {
  CreateTable(t, testing::TitleSchema(), version);
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0);
  for (int32_t id = 0; id < 300; ++id) {
    // 7919 shares no factor with 1000, so the 300 ids are distinct and come in scattered order;
    // for example, id 1 maps to 919 and id 2 to 838. Memos are 100 + 3 * id characters long when
    // id % 3 is not 0.
    testing::AppendTitle(eng, (id * 7919) % 1000, "title " + std::to_string(id % 37), "PC",
                         id % 3 ? std::string(100 + id * 3, 'm') : "");
  }
  // Deletes slots 0, 4, 8 and so on up to 296, which is 75 records.
  for (int32_t slot = 0; slot < 300; slot += 4) {
    ASSERT_TRUE(eng.GoToRecord(slot));
    eng.Delete();
  }
}

TEST(CheckTable, WrittenTablesAreSound) {
  for (double version : {1.0, 2.9, 3.0, 4.0}) {
    TempDir dir;
    const std::string t = dir.File("t.mti");
    MakeTable(t, version);
    EXPECT_EQ(CheckTable(t), std::vector<std::string>{}) << version;
  }
}

TEST(CheckTable, FlagsSwappedIndexEntries) {
  for (double version : {2.9, 4.0}) {
    TempDir dir;
    const std::string t = dir.File("t.mti");
    MakeTable(t, version);
    const IndexGeometry g = IndexGeometry::ForVersion(version);
    const auto layout = testing::ReadIndexLayout(t, 1, g);
    auto bytes = testing::ReadFileBytes(IndexPageFileName(t, 1));
    // Swap the second and third entries of the first page.
    std::byte* page = AsBytes(bytes.data() + layout.list[0].page * g.page_size);
    // The page's four-byte entries start 4 bytes in, so offsets 8 and 12 hold its second and third
    // entries.
    const int32_t a = LoadI32(page + 8), b = LoadI32(page + 12);
    StoreI32(page + 8, b);
    StoreI32(page + 12, a);
    testing::WriteFileBytes(IndexPageFileName(t, 1), bytes);
    const auto faults = CheckTable(t);
    EXPECT_TRUE(Mentions(faults, "index ByTitel: records")) << version;
    EXPECT_TRUE(Mentions(faults, "out of key order")) << version;
  }
}

TEST(CheckTable, FlagsMissingEntriesAndForeignBlobOwners) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  MakeTable(t, 4.0);
  auto records = testing::ReadFileBytes(RecordFileName(t));
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadDenyWrite, 0), 0);
  const int size = eng.RecordSize();
  const FieldDesc memo = eng.Field(3);
  eng.Close();
  // Record 1 has a memo; point its first block's owner elsewhere.
  const int32_t first = LoadI32(AsBytes(records.data() + size + memo.offset));
  auto blob = testing::ReadFileBytes(BlobFileName(t));
  // Sets the block's owner to 2, a different record.
  StoreI32(AsBytes(blob.data() + first + BlobBlockHeader::kOwner), 2);
  testing::WriteFileBytes(BlobFileName(t), blob);
  EXPECT_TRUE(Mentions(CheckTable(t), "record 1 field Text: block"));
  // A record that is live but not in the indexes.
  records[0] = '\0';  // slot 0 was deleted: make it look live
  testing::WriteFileBytes(RecordFileName(t), records);
  const auto faults = CheckTable(t);
  EXPECT_TRUE(Mentions(faults, "live record 0 is missing"));
  EXPECT_TRUE(Mentions(faults, "free record chain"));
}

// CreateTable is called with its default version.
TEST(CheckTable, RefusesATableThatIsOpenForWriting) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  CreateTable(t, testing::TitleSchema());
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0);
  const auto faults = CheckTable(t);
  // While the engine holds the table writable, the check gives exactly one line.
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("cannot be opened"), std::string::npos);
  eng.Close();
  EXPECT_TRUE(CheckTable(t).empty());
}

}  // namespace
}  // namespace hv::minitable
