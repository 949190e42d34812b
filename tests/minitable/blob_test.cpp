/*
 * Tests the minitable BLOB file, where memo values are stored in chains of fixed-size blocks, each
 * with a 24-byte header. The helpers read the file directly: Census counts used and free blocks
 * and walks the free chain, and SetBlockOwner damages one block's owner field. Each test runs a
 * title table whose field 3 holds the memo. The tests check block counts after writes, changes and
 * deletes. They also check reads in any order, the limits on the free chain at open and close, and
 * how damaged blocks are refused.
 */
#include <gtest/gtest.h>

#include <map>

#include "minitable/blob_file.h"
#include "mt_test_util.h"
#include "platform/byte_order.h"

namespace hv::minitable {
namespace {

using testing::AppendTitle;
using testing::Memo;
using testing::TempDir;

constexpr int kBlock = 512;
// Each 512-byte block carries 512 - 24 = 488 bytes of value after its header.
constexpr int kChunk = kBlock - 24;

// Writes owner into the header of BLOB block number block, as a damaged file would hold it.
void SetBlockOwner(const std::string& table, int block, int32_t owner) {
  // The whole file is read, patched in memory and written back, so no engine may hold it open at
  // the time.
  auto bytes = testing::ReadFileBytes(BlobFileName(table));
  // Block n starts at n * 512, and block 0 is the file header, so block 1 is the first value
  // block.
  StoreI32(AsBytes(bytes.data() + block * kBlock + BlobBlockHeader::kOwner), owner);
  testing::WriteFileBytes(BlobFileName(table), bytes);
}

struct BlobCensus {
  int used = 0;
  int free = 0;
  // free counts every block marked free; chain counts only those reachable from the header, so the
  // two match when no free block is lost.
  int chain = 0;  // free blocks reachable from the header
};

BlobCensus Census(const std::string& table) {
  const auto bytes = testing::ReadFileBytes(BlobFileName(table));
  BlobCensus c;
  // A block with a negative kUsed field is counted as free, and any other value as used.
  for (size_t at = kBlock; at + kBlock <= bytes.size(); at += kBlock) {
    (LoadI32(AsBytes(bytes.data() + at + BlobBlockHeader::kUsed)) >= 0 ? c.used : c.free)++;
  }
  // The chain starts at the offset stored in bytes 4 to 7 of the header and follows each free
  // block's kTotal field. It ends at 0 or a negative value, and stops after 101 steps if the chain
  // loops.
  for (int32_t at = LoadI32(AsBytes(bytes.data() + 4)); at > 0 && c.chain <= 100;
       at = LoadI32(AsBytes(bytes.data() + at + BlobBlockHeader::kTotal))) {
    ++c.chain;
  }
  return c;
}

void SetMemo(TmtbDBEng& eng, const std::string& text) {
  // The current record's memo is loaded into the cache first, so the change below replaces its
  // value rather than starting from nothing.
  eng.LoadBlob(3, eng.CurrentRecNo(), eng.CurrentRecord());
  TBlob* blob = eng.BlobCache(3);
  blob->Data().assign(reinterpret_cast<const std::byte*>(text.data()),
                      reinterpret_cast<const std::byte*>(text.data()) + text.size());
  // The cached blob is marked changed before Update stores the record.
  blob->MarkChanged();
  eng.Update();
}

TEST(Blob, ValuesFillBlocksOfBlockSizeLess24) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  TmtbDBEng eng;
  ASSERT_EQ(testing::CreateAndOpen(eng, t, testing::TitleSchema()), 0);
  // 488 bytes fill exactly one block; 489 need two, so the used count goes from 1 to 1 + 2 = 3.
  AppendTitle(eng, 1, "one", "PC", std::string(kChunk, 'a'));
  EXPECT_EQ(Census(t).used, 1);
  AppendTitle(eng, 2, "two", "PC", std::string(kChunk + 1, 'b'));
  EXPECT_EQ(Census(t).used, 3);
  EXPECT_EQ(Memo(eng), std::string(kChunk + 1, 'b'));
  ASSERT_TRUE(eng.GoToRecord(0));
  EXPECT_EQ(Memo(eng), std::string(kChunk, 'a'));
}

// A changed value goes into new blocks before the record names them, and the old chain is freed
// after: a process killed in between leaves the old value or the new one, never a mix.
TEST(Blob, ChangedValueTakesNewBlocksAndFreesTheOldOnes) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  TmtbDBEng eng;
  ASSERT_EQ(testing::CreateAndOpen(eng, t, testing::TitleSchema()), 0);
  AppendTitle(eng, 1, "one", "PC", std::string(2000, 'x'));
  for (size_t size : {3000u, 100u, 1000u}) {
    // Field 3 holds where the memo's chain starts, so a different value after each change shows
    // that new blocks were taken.
    const int32_t first = GetInt(eng.CurrentRecord(), eng.Field(3));
    SetMemo(eng, std::string(size, static_cast<char>('a' + size % 26)));
    EXPECT_NE(GetInt(eng.CurrentRecord(), eng.Field(3)), first);
    // Clearing the caches makes the next Memo read come from the file, not from the bytes just
    // written.
    eng.ResetBlobCaches();
    EXPECT_EQ(Memo(eng), std::string(size, static_cast<char>('a' + size % 26)));
    // Only this record's chain stays used: 3000 bytes take 7 blocks, 100 take 1 and 1000 take 3,
    // so each old chain must have been freed.
    EXPECT_EQ(Census(t).used, static_cast<int>((size + kChunk - 1) / kChunk));
  }
  eng.Close();
  testing::ExpectSound(t);
}

TEST(Blob, EmptyValueFreesTheChainAndNullsTheField) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  TmtbDBEng eng;
  ASSERT_EQ(testing::CreateAndOpen(eng, t, testing::TitleSchema()), 0);
  AppendTitle(eng, 1, "one", "PC", std::string(1500, 'x'));
  // 1500 bytes need 4 blocks, since 3 * 488 = 1464.
  EXPECT_EQ(Census(t).used, 4);
  SetMemo(eng, "");
  EXPECT_EQ(Census(t).used, 0);
  EXPECT_TRUE(FieldIsNull(eng.CurrentRecord(), eng.Field(3)));
  // An empty value frees the whole chain, and the field is both null and zero.
  EXPECT_EQ(GetInt(eng.CurrentRecord(), eng.Field(3)), 0);
  // Deleting a record returns its blocks as well.
  AppendTitle(eng, 2, "two", "PC", std::string(700, 'y'));
  EXPECT_EQ(Census(t).used, 2);
  eng.Delete();
  EXPECT_EQ(Census(t).used, 0);
  // Every freed block is reachable from the header's chain.
  EXPECT_EQ(Census(t).chain, Census(t).free);
}

// Reads bring as many bytes as the previous value took, so values that differ from the one before
// (shorter, longer, longer than one read brings, or on blocks that do not follow one another)
// must still come back whole.
TEST(Blob, ValuesOfEveryShapeReadWholeInAnyOrder) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  TmtbDBEng eng;
  ASSERT_EQ(testing::CreateAndOpen(eng, t, testing::TitleSchema()), 0);
  const auto text = [](size_t size, int32_t id) {
    std::string s(size, ' ');
    // Each value's letters depend on its id, so two values of the same size still differ.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + id) % 26);
    return s;
  };
  // The 71-block value is longer than any other, and the 2-byte value after it is much shorter, so
  // consecutive reads change size sharply.
  const size_t sizes[] = {1, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 5, 70 * kChunk + 3, 2, 2 * kChunk};
  std::map<int32_t, std::string> memos;  // record number -> value
  for (int32_t id = 0; id < static_cast<int32_t>(std::size(sizes)); ++id) {
    AppendTitle(eng, id, "t" + std::to_string(id), "PC", text(sizes[id], id));
    memos[eng.CurrentRecNo()] = text(sizes[id], id);
  }
  // Freed chains of records 1 and 4 lie apart: the next long value takes their blocks first.
  for (int32_t n : {1, 4}) {
    ASSERT_TRUE(eng.GoToRecord(n));
    eng.Delete();
    memos.erase(n);
  }
  AppendTitle(eng, 50, "scattered", "PC", text(8 * kChunk, 50));
  memos[eng.CurrentRecNo()] = text(8 * kChunk, 50);
  std::vector<int32_t> order;
  for (const auto& m : memos) order.push_back(m.first);
  std::vector<int32_t> backwards(order.rbegin(), order.rend());
  // Walking forward, backward and forward again makes each read follow a different neighbour.
  for (const auto& walk : {order, backwards, order}) {
    for (int32_t n : walk) {
      ASSERT_TRUE(eng.GoToRecord(n));
      EXPECT_EQ(Memo(eng), memos[n]) << n;
    }
  }
  eng.Close();
  testing::ExpectSound(t);
}

TEST(Blob, MoreThanTenFreeBlocksOnTheChainFailTheOpen) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  CreateTable(t, testing::TitleSchema());
  for (int free_blocks : {10, 11}) {
    std::vector<char> bytes((1 + free_blocks) * kBlock);
    // The handmade header stores the block size at offset 0 and the first free block at offset 4.
    StoreI32(AsBytes(bytes.data()), kBlock);
    StoreI32(AsBytes(bytes.data() + 4), kBlock);
    for (int i = 1; i <= free_blocks; ++i) {
      // Each free block names the next one, and the last names -1.
      BlobBlockHeader::Free(i < free_blocks ? (i + 1) * kBlock : -1)
          .EncodeTo(std::span<std::byte, 24>(AsBytes(bytes.data() + i * kBlock), 24));
    }
    testing::WriteFileBytes(BlobFileName(t), bytes);
    TmtbDBEng eng;
    // Ten free blocks on the chain open normally; eleven make the open fail as bad data.
    EXPECT_EQ(eng.Open(t, kOpenReadDenyWrite, 0), free_blocks == 10 ? kOpenOk : kOpenBadData);
    if (free_blocks == 11) {
      EXPECT_EQ(eng.LastOpenError(), "Internal error in blob access");
    }
  }
}

TEST(Blob, CloseCompactsToFiveFreeBlocks) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  {
    TmtbDBEng eng;
    ASSERT_EQ(testing::CreateAndOpen(eng, t, testing::TitleSchema()), 0);
    for (int32_t id = 0; id < 20; ++id) {
      // Each value of 1000 to 1019 bytes takes 3 blocks.
      AppendTitle(eng, id, "t" + std::to_string(id), "PC", std::string(1000 + id, static_cast<char>('a' + id)));
    }
    for (int32_t id = 0; id < 20; id += 2) {
      ASSERT_TRUE(eng.GoToRecord(id));
      eng.Delete();
    }
    // Deleting the ten even records frees 30 blocks, well over ten, all of them on the chain.
    EXPECT_GT(Census(t).chain, 10);
  }
  // The engine above has been destroyed at the end of its scope, which closes the table.
  const BlobCensus c = Census(t);
  EXPECT_EQ(c.free, 5);
  EXPECT_EQ(c.chain, 5);
  EXPECT_EQ(c.used, 10 * 3);
  // After closing, the file holds the header, the 30 used blocks of the ten odd records and 5 free
  // ones: 512 * 36 = 18432 bytes.
  EXPECT_EQ(testing::FileSize(BlobFileName(t)), static_cast<uint64_t>(kBlock) * (1 + 30 + 5));
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0) << eng.LastOpenError();
  for (int32_t id = 1; id < 20; id += 2) {
    ASSERT_TRUE(eng.GoToRecord(id));
    EXPECT_EQ(Memo(eng), std::string(1000 + id, static_cast<char>('a' + id))) << id;
  }
  eng.Close();
  testing::ExpectSound(t);
}

TEST(Blob, ForeignOwnerFailsTheRead) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  {
    TmtbDBEng eng;
    ASSERT_EQ(testing::CreateAndOpen(eng, t, testing::TitleSchema()), 0);
    AppendTitle(eng, 1, "one", "PC", "text");
  }
  SetBlockOwner(t, 1, 7);
  TmtbDBEng eng;
  // The open succeeds even with the damaged block, and the fault only shows when the value is
  // read.
  ASSERT_EQ(eng.Open(t, kOpenReadDenyWrite, 0), 0);
  try {
    Memo(eng);
    FAIL();
  } catch (const EBlobError& e) {
    EXPECT_STREQ(e.what(), "Internal error in blob access");
  }
}

// A read that fails must not leave part of a value in the cache for a later read to return.
TEST(Blob, FailedReadLeavesNothingCached) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  {
    TmtbDBEng eng;
    ASSERT_EQ(testing::CreateAndOpen(eng, t, testing::TitleSchema()), 0);
    AppendTitle(eng, 1, "one", "PC", "first");
    AppendTitle(eng, 2, "two", "PC", "second");
  }
  // Block 2 holds the value of the second record, since "first" took block 1.
  SetBlockOwner(t, 2, 7);
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadDenyWrite, 0), 0);
  ASSERT_TRUE(eng.GoToRecord(0));
  ASSERT_EQ(Memo(eng), "first");
  // The second record is read into its own buffer, so the engine's current record, and its cached
  // memo, stay those of record 0.
  Bytes second(eng.RecordSize());
  eng.ReadRecord(1, second);
  EXPECT_THROW(eng.LoadBlob(3, 1, second), EBlobError);
  // The failed load must leave the field-3 cache holding "first", with no part of "second".
  EXPECT_EQ(Memo(eng), "first");
}

}  // namespace
}  // namespace hv::minitable
