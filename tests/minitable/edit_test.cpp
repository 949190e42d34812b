/*
 * Tests editing through TmtbDBEng on IntSchema tables in versions 2.9 and 4.0. It covers duplicate
 * keys, the change counter, key and non-key updates, where the cursor lands after Delete, cursor
 * walks and exact positions over hundreds of records, and read-only refusals. SetUp gives each
 * test a fresh table opened writable. The tests write values into the current record buffer and
 * then call Append, Update or Delete, which store it. Separate tests cover an auto-increment table
 * and an engine that was never opened.
 */
#include <gtest/gtest.h>

#include "mt_test_util.h"

namespace hv::minitable {
namespace {

using testing::AppendId;
using testing::IdsInOrder;
using testing::TempDir;

// The test parameter is the table version passed to CreateTable.
class EditTest : public ::testing::TestWithParam<double> {
 protected:
  void SetUp() override {
    table_ = dir_.File("t.mti");
    CreateTable(table_, testing::IntSchema(), GetParam());
    ASSERT_EQ(eng_.Open(table_, kOpenReadWriteDenyWrite, 0), 0);
  }
  // SetName and SetId change only the current record buffer; nothing reaches the files until
  // Update or Append.
  void SetName(const std::string& name) { SetString(eng_.CurrentRecord(), eng_.Field(1), name); }
  void SetId(int32_t id) { SetInt(eng_.CurrentRecord(), eng_.Field(0), id); }
  // Keeps snapshot entries whose names contain ".m" and drops any that end in ".mti".
  std::vector<std::pair<std::string, std::vector<char>>> IndexFiles() {
    auto files = testing::SnapshotDir(dir_);
    std::erase_if(files, [](const auto& f) { return f.first.find(".m") == std::string::npos || f.first.ends_with(".mti"); });
    return files;
  }
  TempDir dir_;
  std::string table_;
  TmtbDBEng eng_;
};

TEST_P(EditTest, DuplicateKeyChangesNothing) {
  for (int32_t id = 1; id <= 10; ++id) AppendId(eng_, id);  // the free list is now empty
  // Snapshot of every file in the directory, for byte-for-byte comparison after the refused
  // changes.
  const auto before = testing::SnapshotDir(dir_);
  const int counter = eng_.State().change_counter;
  Bytes rec = eng_.NewRecord();
  SetInt(rec, eng_.Field(0), 5);
  SetString(rec, eng_.Field(1), "other");
  // Append stores what is in the current record buffer, so the prepared record is copied there
  // first.
  std::copy(rec.begin(), rec.end(), eng_.CurrentRecord().begin());
  try {
    eng_.Append();
    FAIL();
  } catch (const EDuplicateKeyError& e) {
    EXPECT_STREQ(e.what(), "Key violation due to duplicate record.");
  }
  // A refused duplicate leaves every file byte-identical, and the change counter does not move.
  EXPECT_EQ(testing::SnapshotDir(dir_), before);
  EXPECT_EQ(eng_.State().change_counter, counter);
  EXPECT_EQ(eng_.LiveRecordCount(), 10);
  // Updating a record onto another's key fails the same way.
  ASSERT_TRUE(eng_.GoToRecord(2));
  SetId(4);
  EXPECT_THROW(eng_.Update(), EDuplicateKeyError);
  EXPECT_EQ(testing::SnapshotDir(dir_), before);
  EXPECT_EQ(GetInt(eng_.CurrentRecord(), eng_.Field(0)), 3);  // the stored record is back
  // The files grow again from where they were put back.
  AppendId(eng_, 11);
  EXPECT_EQ(IdsInOrder(eng_), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  eng_.Close();
  testing::ExpectSound(table_);
}

// Each append, update and delete raises the counter by one. After closing and reopening read-only,
// it reads 5, one more than after the delete.
TEST_P(EditTest, EveryChangeCountsOnce) {
  AppendId(eng_, 1);
  AppendId(eng_, 2);
  EXPECT_EQ(eng_.State().change_counter, 2);
  SetName("renamed");
  eng_.Update();
  EXPECT_EQ(eng_.State().change_counter, 3);
  eng_.Delete();
  EXPECT_EQ(eng_.State().change_counter, 4);
  eng_.Close();
  ASSERT_EQ(eng_.Open(table_, kOpenReadDenyWrite, 0), 0);
  EXPECT_EQ(eng_.State().change_counter, 5);
}

// Recreates the table with an extra string field Note of length 10, which no index uses.
TEST_P(EditTest, UpdatingANonKeyFieldLeavesTheIndexesAlone) {
  TableSchema s = testing::IntSchema();
  s.fields.push_back({"Note", 'S', 10});
  eng_.Close();
  CreateTable(table_, s, GetParam());
  ASSERT_EQ(eng_.Open(table_, kOpenReadWriteDenyWrite, 0), 0);
  for (int32_t id = 1; id <= 30; ++id) AppendId(eng_, id);
  ASSERT_TRUE(eng_.GoToRecord(7));
  auto index_files = IndexFiles();
  // t.ma1 is left out of both snapshots. The existing comment below says it holds the table state.
  index_files.erase(std::remove_if(index_files.begin(), index_files.end(), [](const auto& f) { return f.first == "t.ma1"; }), index_files.end());
  SetString(eng_.CurrentRecord(), eng_.Field(2), "note");
  eng_.Update();
  auto after = IndexFiles();
  after.erase(std::remove_if(after.begin(), after.end(), [](const auto& f) { return f.first == "t.ma1"; }), after.end());
  EXPECT_EQ(after, index_files);  // t.ma1 holds the table state, which does change
  Bytes rec = eng_.NewRecord();
  // Reads slot 7's stored record into rec, independent of the cursor.
  eng_.ReadRecord(7, rec);
  EXPECT_EQ(GetString(rec, eng_.Field(2)), "note");
}

// Slot 2 holds id 3. Changing it to 100 leaves the record in slot 2, moves it to position 20 of 20
// in index 0, and puts "zzz" last in index 1.
TEST_P(EditTest, UpdatingThePrimaryKeyMovesTheRecordInEveryIndex) {
  for (int32_t id = 1; id <= 20; ++id) AppendId(eng_, id);
  ASSERT_TRUE(eng_.GoToRecord(2));  // id 3
  SetId(100);
  SetName("zzz");
  eng_.Update();
  EXPECT_EQ(eng_.CurrentRecNo(), 2);
  EXPECT_EQ(GetInt(eng_.CurrentRecord(), eng_.Field(0)), 100);
  EXPECT_EQ(eng_.Position(), 20);
  std::vector<int32_t> expected = {1, 2};
  for (int32_t id = 4; id <= 20; ++id) expected.push_back(id);
  expected.push_back(100);
  EXPECT_EQ(IdsInOrder(eng_), expected);
  eng_.SelectIndex(1);
  eng_.Last();
  EXPECT_EQ(GetString(eng_.CurrentRecord(), eng_.Field(1)), "zzz");
  eng_.Close();
  testing::ExpectSound(table_);
}

TEST_P(EditTest, UpdatingTheOnlyRecord) {
  AppendId(eng_, 1);
  SetId(2);
  eng_.Update();
  EXPECT_EQ(IdsInOrder(eng_), std::vector<int32_t>{2});
  EXPECT_EQ(eng_.RecordCount(), 1);
}

// After deleting id 2, the cursor moves to its follower, id 3. Deleting the last record, id 5,
// leaves no follower, so the cursor moves back to id 4.
TEST_P(EditTest, DeleteMovesToTheFollowerOrThePredecessor) {
  for (int32_t id = 1; id <= 5; ++id) AppendId(eng_, id);
  ASSERT_TRUE(eng_.GoToRecord(1));  // id 2
  eng_.Delete();
  EXPECT_EQ(GetInt(eng_.CurrentRecord(), eng_.Field(0)), 3);
  eng_.Last();
  eng_.Delete();
  EXPECT_EQ(GetInt(eng_.CurrentRecord(), eng_.Field(0)), 4);
  EXPECT_EQ(IdsInOrder(eng_), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(eng_.LiveRecordCount(), 3);
  eng_.Close();
  testing::ExpectSound(table_);
}

// With an empty table there is no current record, so Delete throws with this message and Update
// throws as well.
TEST_P(EditTest, NoCurrentRecordIsAnError) {
  try {
    eng_.Delete();
    FAIL();
  } catch (const EMiniTbDBError& e) {
    EXPECT_STREQ(e.what(), "Current range is empty");
  }
  EXPECT_THROW(eng_.Update(), EMiniTbDBError);
}

// Ids are appended as 3, 1, 2; index 0 orders them 1, 2, 3. From position 2, the first Next
// reaches 3. The second Next sets Eof and stays on id 3. Prior clears Eof, and Prior at the first
// record sets Bof.
TEST_P(EditTest, CursorWalksBothWays) {
  for (int32_t id : {3, 1, 2}) AppendId(eng_, id);
  eng_.SelectIndex(0);
  EXPECT_TRUE(eng_.Bof());
  EXPECT_EQ(eng_.Position(), 1);
  eng_.Next();
  EXPECT_EQ(eng_.Position(), 2);
  eng_.Next();
  eng_.Next();
  EXPECT_TRUE(eng_.Eof());
  EXPECT_EQ(GetInt(eng_.CurrentRecord(), eng_.Field(0)), 3);
  eng_.Prior();
  EXPECT_FALSE(eng_.Eof());
  EXPECT_EQ(GetInt(eng_.CurrentRecord(), eng_.Field(0)), 2);
  eng_.MoveToPosition(1);
  EXPECT_EQ(GetInt(eng_.CurrentRecord(), eng_.Field(0)), 1);
  eng_.Prior();
  EXPECT_TRUE(eng_.Bof());
  eng_.MoveToPosition(3);
  EXPECT_EQ(eng_.Position(), 3);
  EXPECT_EQ(eng_.RecordCount(), 3);
}

// Positions and the record count come from running sums of the page counts, kept through page
// splits and freed pages; a read-only open takes the count from the record file and reads pages
// only as it needs them.
TEST_P(EditTest, PositionsStayExactThroughSplitsAndFreedPages) {
  // Builds a key record holding only the id and locates it on field 0 of the current index,
  // returning whether it was found.
  const auto locate = [&](int32_t id) {
    Bytes key = eng_.NewRecord();
    SetInt(key, eng_.Field(0), id);
    return eng_.Locate(std::vector<int>{0}, key, {});
  };
  constexpr int32_t kIds = 600;
  std::vector<int32_t> added;
  for (int32_t i = 0; i < kIds; ++i) {
    // 367 is prime and shares no factor with 600, so i * 367 % 600 visits every id from 0 to 599
    // once; for example, i = 1 gives 367 and i = 2 gives 134.
    const int32_t id = (i * 367) % kIds;  // every id once, in scattered order
    AppendId(eng_, id);
    // added stays sorted, so the expected position of id is its index in added plus one.
    added.insert(std::lower_bound(added.begin(), added.end(), id), id);
    if (i % 37 == 0 || i + 1 == kIds) {
      ASSERT_TRUE(locate(id));
      EXPECT_EQ(eng_.Position(), std::lower_bound(added.begin(), added.end(), id) - added.begin() + 1) << id;
      EXPECT_EQ(eng_.RecordCount(), i + 1);
    }
  }
  // Deletes ids 100 to 399, which is 300 records.
  for (int32_t id = 100; id < 400; ++id) {
    ASSERT_TRUE(locate(id));
    eng_.Delete();
  }
  EXPECT_EQ(eng_.RecordCount(), kIds - 300);
  eng_.Close();
  for (const int mode : {kOpenReadDenyWrite, kOpenReadWriteDenyWrite}) {
    ASSERT_EQ(eng_.Open(table_, mode, 0), 0);
    EXPECT_EQ(eng_.RecordCount(), kIds - 300);
    // Ids step down by 7 from 599. Surviving ids below 100 sit at position id + 1. Those from 400
    // up sit 300 places lower, so id 400 is at position 101.
    for (int32_t id = kIds - 1; id >= 0; id -= 7) {
      ASSERT_EQ(locate(id), id < 100 || id >= 400) << id;
      if (id < 100 || id >= 400) {
        EXPECT_EQ(eng_.Position(), id < 100 ? id + 1 : id - 299) << id;
      }
    }
    eng_.Close();
  }
  testing::ExpectSound(table_);
}

TEST_P(EditTest, ReadOnlyTablesRefuseChanges) {
  AppendId(eng_, 1);
  eng_.Close();
  ASSERT_EQ(eng_.Open(table_, kOpenReadDenyWrite, 0), 0);
  // A table opened read-only refuses Append, Delete and Empty.
  EXPECT_THROW(eng_.Append(), EMiniTbDBError);
  EXPECT_THROW(eng_.Delete(), EMiniTbDBError);
  EXPECT_THROW(eng_.Empty(), EMiniTbDBError);
}

INSTANTIATE_TEST_SUITE_P(BothVariants, EditTest, ::testing::Values(2.9, 4.0));

// The Nr field of type 'A' is filled on Append from zero-filled buffers. Seven appends take the
// values 0 to 6 and leave next_autoinc at 7.
TEST(AutoInc, NextValueAndEmpty) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  TableSchema s;
  s.fields = {{"Nr", 'A'}, {"Name", 'S', 10}};
  s.indexes = {{"Primary", {"Nr"}}};
  CreateTable(t, s);
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0);
  for (int i = 0; i < 7; ++i) {
    std::fill(eng.CurrentRecord().begin(), eng.CurrentRecord().end(), std::byte{0});
    eng.Append();
  }
  EXPECT_EQ(eng.State().next_autoinc, 7);
  std::fill(eng.CurrentRecord().begin(), eng.CurrentRecord().end(), std::byte{0});
  eng.Append();
  EXPECT_EQ(GetInt(eng.CurrentRecord(), eng.Field(0)), 7);
  EXPECT_EQ(eng.State().next_autoinc, 8);
  // Deleting every record one by one keeps the counter; emptying resets it.
  while (eng.CurrentRecNo() != -1) eng.Delete();
  EXPECT_EQ(eng.State().next_autoinc, 8);
  eng.Append();
  EXPECT_EQ(GetInt(eng.CurrentRecord(), eng.Field(0)), 8);
  // Empty leaves a zero-length record file and resets the counter, so the next append gets 0
  // again.
  eng.Empty();
  EXPECT_EQ(eng.RecordCount(), 0);
  EXPECT_TRUE(eng.Bof() && eng.Eof());
  EXPECT_EQ(testing::FileSize(RecordFileName(t)), 0u);
  std::fill(eng.CurrentRecord().begin(), eng.CurrentRecord().end(), std::byte{0});
  eng.Append();
  EXPECT_EQ(GetInt(eng.CurrentRecord(), eng.Field(0)), 0);
}

}  // namespace
}  // namespace hv::minitable

namespace hv::minitable {
namespace {

// On an engine that was never opened, navigation quietly does nothing and queries return 0, -1 or
// false. SelectIndex, Append and LoadBlob throw, and Close is accepted.
TEST(ClosedEngine, RefusesOrIgnoresEveryOperation) {
  TmtbDBEng eng;
  eng.First();
  eng.Next();
  eng.Prior();
  eng.Last();
  EXPECT_EQ(eng.Position(), 0);
  EXPECT_EQ(eng.RecordCount(), 0);
  EXPECT_EQ(eng.CurrentRecNo(), -1);
  EXPECT_FALSE(eng.GoToRecord(0));
  const int fields[] = {0};
  EXPECT_FALSE(eng.Locate(fields, Bytes(8), {}));
  EXPECT_THROW(eng.SelectIndex(0), EMiniTbDBError);
  EXPECT_THROW(eng.Append(), EMiniTbDBError);
  EXPECT_THROW(eng.LoadBlob(0, 0, Bytes(8)), EBlobError);
  eng.Close();
}

}  // namespace
}  // namespace hv::minitable
