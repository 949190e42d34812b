/*
 * Tests the record file. It checks how the file grows, and how a writable open packs a long run of
 * free slots by moving records from the end into them. It also checks how the free list is rebuilt
 * from files copied while an engine was still open, and how reading a free or out-of-range slot
 * fails. Slots counts the slots as the file size divided by the record size.
 */
#include <gtest/gtest.h>

#include "mt_test_util.h"

namespace hv::minitable {
namespace {

using testing::AppendTitle;
using testing::TempDir;

int32_t Slots(const std::string& table, int record_size) {
  return static_cast<int32_t>(testing::FileSize(RecordFileName(table)) / record_size);
}

TEST(RecordFile, GrowsByTenFreeSlots) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  CreateTable(t, testing::TitleSchema());
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0);
  AppendTitle(eng, 1, "a");
  // The first append grows an empty file to 10 slots; the eleventh record grows it to 20.
  EXPECT_EQ(Slots(t, eng.RecordSize()), 10);
  for (int32_t id = 2; id <= 10; ++id) AppendTitle(eng, id, "t");
  EXPECT_EQ(Slots(t, eng.RecordSize()), 10);
  AppendTitle(eng, 11, "b");
  EXPECT_EQ(Slots(t, eng.RecordSize()), 20);
  EXPECT_EQ(eng.LiveRecordCount(), 11);
}

// 100 slots, 75 live records and 25 free slots numbered 10 to 34.
void MakePackFixture(const std::string& t) {
  CreateTable(t, testing::TitleSchema());
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0);
  for (int32_t id = 0; id < 100; ++id) {
    // Ids match slots here, so slot n holds id n and the memo "memo of n".
    AppendTitle(eng, id, "title " + std::to_string(id), "PC", "memo of " + std::to_string(id));
  }
  for (int32_t id = 10; id <= 34; ++id) {
    ASSERT_TRUE(eng.GoToRecord(id));
    eng.Delete();
  }
  EXPECT_EQ(eng.LiveRecordCount(), 75);
}

TEST(RecordFile, WritableOpenPacksALongFreeList) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  MakePackFixture(t);
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadDenyWrite, 0), 0);
  EXPECT_EQ(Slots(t, eng.RecordSize()), 100);  // read-only: no pack
  eng.Close();

  ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0) << eng.LastOpenError();
  // Packing moves the 15 records in slots 85 to 99 into slots 10 to 24 and cuts the file from 100
  // to 85 slots, leaving slots 25 to 34 free.
  EXPECT_EQ(Slots(t, eng.RecordSize()), 85);
  for (int32_t slot = 10; slot <= 24; ++slot) {
    ASSERT_TRUE(eng.GoToRecord(slot)) << slot;
    // For example, slot 10 now holds id 85 and slot 24 holds id 99.
    const int32_t moved_id = slot + 75;
    EXPECT_EQ(GetInt(eng.CurrentRecord(), eng.Field(0)), moved_id);
    EXPECT_EQ(testing::Memo(eng), "memo of " + std::to_string(moved_id));  // owner followed
  }
  for (int32_t slot = 25; slot <= 34; ++slot) EXPECT_FALSE(eng.IsRecordValid(slot)) << slot;
  EXPECT_EQ(eng.LiveRecordCount(), 75);
  EXPECT_EQ(eng.RecordCount(), 75);
  // Every index names the moved records: find one through the title index.
  Bytes key = eng.NewRecord();
  SetString(key, eng.Field(1), "title 99");
  const int fields[] = {1};
  ASSERT_TRUE(eng.Locate(fields, key, {true, false}));
  // Id 99 moved to slot 24, so the title index now points there.
  EXPECT_EQ(eng.CurrentRecNo(), 24);
  // The remaining free slots are reused before the file grows.
  for (int32_t id = 200; id < 210; ++id) AppendTitle(eng, id, "new");
  // The ten appends fill the ten free slots 25 to 34.
  EXPECT_EQ(Slots(t, eng.RecordSize()), 85);
}

TEST(RecordFile, PackedTableIsSound) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  MakePackFixture(t);
  testing::ExpectSound(t);
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0);
  eng.Close();
  testing::ExpectSound(t);
}

TEST(RecordFile, FreeListIsRebuiltAfterAnUncleanClose) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  CreateTable(t, testing::TitleSchema());
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0);
  for (int32_t id = 0; id < 30; ++id) AppendTitle(eng, id, "t");
  for (int32_t slot : {5, 9}) {
    ASSERT_TRUE(eng.GoToRecord(slot));
    eng.Delete();
  }
  // Copy the files while the table is still open, as a crash would leave them.
  TempDir crash;
  // The copy holds the files as they stand while eng is still open and has not closed.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::filesystem::copy_file(e.path(), crash.path() / e.path().filename());
  }
  TmtbDBEng copy;
  ASSERT_EQ(copy.Open(crash.File("t.mti"), kOpenReadWriteDenyWrite, 0), 0) << copy.LastOpenError();
  // 30 records minus the deleted slots 5 and 9 gives 28.
  EXPECT_EQ(copy.LiveRecordCount(), 28);
  EXPECT_EQ(copy.RecordCount(), 28);
  const int32_t slots = Slots(crash.File("t.mti"), copy.RecordSize());
  for (int32_t id = 100; id < 102; ++id) AppendTitle(copy, id, "reuse");
  // The two appends reuse slots 5 and 9, so the file keeps its 30 slots.
  EXPECT_EQ(Slots(crash.File("t.mti"), copy.RecordSize()), slots);
  EXPECT_TRUE(copy.GoToRecord(5));
  EXPECT_TRUE(copy.GoToRecord(9));
  copy.Close();
  testing::ExpectSound(crash.File("t.mti"));
}

TEST(RecordFile, ReadingAFreeOrMissingRecordFails) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  CreateTable(t, testing::TitleSchema());
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0);
  AppendTitle(eng, 1, "a");
  Bytes rec = eng.NewRecord();
  try {
    eng.ReadRecord(5, rec);
    FAIL();
  } catch (const EMiniTbRecMgrError& e) {
    // The message names the slot asked for and the 10 slots the file holds after one append.
    EXPECT_STREQ(e.what(), "I/O error on mtd file5/10");
  }
  // Slot 10 is one past the last slot and -1 lies below the first; both throw.
  EXPECT_THROW(eng.ReadRecord(10, rec), EMiniTbRecMgrError);
  EXPECT_THROW(eng.ReadRecord(-1, rec), EMiniTbRecMgrError);
  EXPECT_FALSE(eng.IsRecordValid(5));
  EXPECT_FALSE(eng.GoToRecord(12));
}

}  // namespace
}  // namespace hv::minitable
