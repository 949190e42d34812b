/*
 * Exercises BLOB (memo) values through whole tables built by VaultFixture: how blocks are freed
 * and reused as values shrink, grow, are emptied or are deleted, and whether values read back
 * after closing and reopening. Some tests look at the table's BlobStore to check block totals and
 * the free list; others only compare text read through fields. Level tests run every compression
 * level, with encryption on, and skip any level above 1 that this build cannot compress. The
 * block-size test writes values that end in the middle of odd-sized blocks and spread over several
 * parts.
 */
#include <gtest/gtest.h>

#include "container/compress/vault_compress.h"
#include "database/vault_exception.h"
#include "tests/database/vault_fixture.h"

namespace hv::vault {
namespace {

using test::VaultFixture;

// Uppercase pseudo-random letters; equal arguments give equal text, so expected values can be
// built again later.
std::string Text(size_t n, char seed) {
  std::string s;
  uint32_t x = uint32_t(seed);
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s += char('A' + (x >> 16) % 26);
  }
  return s;
}

// Replaces the memo of the current record, so the caller positions the table first.
void SetMemo(TVaultTable& t, const std::string& text) {
  t.Edit();
  t.FieldByName("text").SetAsString(text);
  t.Post();
}

TEST(Blobs, EmptyTextFreesTheBlocksAndReuseTakesFromTheFreeList) {
  VaultFixture fx;
  auto t = fx.CreateCheat("cheat");
  t->Open();
  // Record "a" gets 1000 letters and record "b" no text, so the two blocks the test counts all
  // belong to "a".
  VaultFixture::Add(*t, "a", "PC", 1, Text(1000, 'a'));
  VaultFixture::Add(*t, "b", "PC", 2);
  const BlobStore& blobs = t->DataManager()->Blobs();
  EXPECT_EQ(blobs.TotalBlocks(), 2);
  t->First();
  // Emptying the text makes the field null and moves both of its blocks, 0 and 1, to the free
  // list.
  SetMemo(*t, "");
  EXPECT_TRUE(t->FieldByName("text").IsNull());
  EXPECT_EQ(blobs.FreeParts(), (std::vector<BlobPart>{{0, 2}}));
  t->Next();
  // A 300-letter value takes one block from the free list, leaving {1,1}, so the file does not
  // grow past 2 blocks.
  SetMemo(*t, Text(300, 'b'));
  EXPECT_EQ(blobs.FreeParts(), (std::vector<BlobPart>{{1, 1}}));
  EXPECT_EQ(blobs.TotalBlocks(), 2);
  EXPECT_EQ(t->FieldByName("text").AsString(), Text(300, 'b'));  // read before any flush
}

TEST(Blobs, EditingAValueAgainAndAgainReusesItsBlocks) {
  VaultFixture fx;
  auto t = fx.CreateCheat("cheat");
  t->Open();
  VaultFixture::Add(*t, "a", "PC", 1, Text(2000, 'x'));
  // 200 rewrites of 1500 to 2100 letters; the bound of 8 blocks holds only if freed blocks are
  // taken back each time instead of appending.
  for (int i = 0; i < 200; ++i) SetMemo(*t, Text(1500 + size_t(i % 7) * 100, char('a' + i % 20)));
  EXPECT_LE(t->DataManager()->Blobs().TotalBlocks(), 8);
}

TEST(Blobs, EmptyingTheTableForgetsTheBlocks) {
  VaultFixture fx;
  auto t = fx.CreateCheat("cheat");
  t->Open();
  VaultFixture::Add(*t, "a", "PC", 1, Text(3000, 'x'));
  // Deletes the only record, and the flush leaves the store with no blocks and an empty free list.
  t->Delete();
  t->FlushBuffers();
  EXPECT_EQ(t->DataManager()->Blobs().TotalBlocks(), 0);
  EXPECT_TRUE(t->DataManager()->Blobs().FreeParts().empty());
  // Writing after emptying, then reopening, checks that the restarted block numbering persists.
  VaultFixture::Add(*t, "b", "PC", 2, Text(600, 'y'));
  t->Close();
  t->Open();
  EXPECT_EQ(t->FieldByName("text").AsString(), Text(600, 'y'));
}

TEST(Blobs, GraphicHeaderIsSkipped) {
  VaultFixture fx;
  auto t = fx.CreateCheat("cheat");
  t->Open();
  // The explicit length 14 is needed because the literal holds NUL bytes, which would otherwise
  // end the string; only the text after the 8-byte prefix reads back.
  std::string bmp("\x01\x00\x00\x01\x10\x00\x00\x00" "BMrest", 14);
  VaultFixture::Add(*t, "a", "PC", 1, bmp);
  EXPECT_EQ(t->FieldByName("text").AsString(), "BMrest");
}

class BlobLevels : public testing::TestWithParam<int> {};

TEST_P(BlobLevels, EncryptedTableInEncryptedContainerRoundTrips) {
  std::vector<std::byte> probe;
  const std::byte one{1};
  // Levels above 1 are probed by compressing one byte, and the test is skipped when the build has
  // no coder for that level.
  if (GetParam() > 1 && !vtCompressBuffer(&one, 1, probe, GetParam())) {
    GTEST_SKIP() << "no coder for level " << GetParam() << " in this build";
  }
  VaultFixture fx;
  {
    // The inner block ends this table object before the same table is opened again by name.
    auto t = fx.CreateCheat("walk", GetParam(), true, {{"bytitel", "titel", kIxCaseInsensitive, "", ""}});
    t->Open();
    for (int i = 0; i < 30; ++i) {
      // Titles run from "Title 29" down to "Title 0", so index order is the reverse of insertion
      // order, and every third record has empty text.
      VaultFixture::Add(*t, "Title " + std::to_string(29 - i), "PC", i,
                        i % 3 == 0 ? "" : Text(100 + size_t(i) * 97, char('a' + i)));
    }
  }
  auto t = fx.Table("walk");
  t->SetPassword("tablepw");
  t->SetIndexName("bytitel");
  t->Open();
  ASSERT_EQ(t->RecordCount(), 30);
  int seen = 0;
  for (t->First(); !t->Eof(); t->Next(), ++seen) {
    // "zahl" holds i, which recovers the expected title and text whatever the index order.
    const int i = int(t->FieldByName("zahl").AsInteger());
    EXPECT_EQ(t->FieldByName("titel").AsString(), "Title " + std::to_string(29 - i));
    EXPECT_EQ(t->FieldByName("text").AsString(),
              i % 3 == 0 ? "" : Text(100 + size_t(i) * 97, char('a' + i)));
  }
  EXPECT_EQ(seen, 30);
  t->First();
  // Under the case-insensitive title index, "Title 0" sorts first.
  EXPECT_EQ(t->FieldByName("titel").AsString(), "Title 0");
}

INSTANTIATE_TEST_SUITE_P(Levels, BlobLevels, testing::Values(0, 1, 2, 3));

// Encrypted values are decrypted straight out of the read cache while their pieces are whole
// cipher blocks; block sizes that split them elsewhere, values in several parts and values that
// end inside a block must read back the same.
TEST(Blobs, EncryptedValuesReadBackWithAnyBlockSize) {
  // Block sizes 37 and 100 split values at places that 512 does not.
  for (const int block_size : {37, 100, 512}) {
    SCOPED_TRACE(block_size);
    VaultFixture fx;
    std::vector<std::string> expected;
    {
      auto t = fx.CreateCheat("odd", 0, true, {}, block_size);
      t->Open();
      for (int i = 0; i < 12; ++i) {
        // Lengths run 1 + 211*i, from 1 to 2322 letters.
        expected.push_back(Text(1 + size_t(i) * 211, char('a' + i)));
        VaultFixture::Add(*t, "T" + std::to_string(i), "PC", i, expected.back());
      }
      // Shrinking every other value frees blocks that the longer values written next take, so
      // those lie in several parts.
      for (t->First(); !t->Eof(); t->Next()) {
        const int i = int(t->FieldByName("zahl").AsInteger());
        // Even records shrink to 5 letters and odd records grow past 3000, so growing values take
        // blocks freed by the ones before.
        expected[size_t(i)] = i % 2 == 0 ? Text(5, char('k' + i)) : Text(3000 + size_t(i), char('p' + i));
        SetMemo(*t, expected[size_t(i)]);
      }
    }
    auto t = fx.Table("odd");
    t->SetPassword("tablepw");
    t->Open();
    int seen = 0;
    for (t->First(); !t->Eof(); t->Next(), ++seen) {
      const int i = int(t->FieldByName("zahl").AsInteger());
      EXPECT_EQ(t->FieldByName("text").AsString(), expected[size_t(i)]) << i;
    }
    EXPECT_EQ(seen, 12);
  }
}

}  // namespace
}  // namespace hv::vault
