#include <gtest/gtest.h>

#include "database/blob_store.h"
#include "database/vault_exception.h"

namespace hv::vault {
namespace {

TEST(BlobStore, FreedBlocksAreReusedFromTheEndOfTheFreeList) {
  BlobStore store;
  store.Reset(512, 1);
  store.AddRecord();
  store.AddRecord();
  BlobHeader& first = store.Header(0, 0);
  first.parts = store.Allocate(2);  // a 1000-byte value
  first.stored_size = 1000;
  EXPECT_EQ(first.parts, (std::vector<BlobPart>{{0, 2}}));
  store.Release(first);
  BlobHeader& second = store.Header(1, 0);
  second.parts = store.Allocate(1);  // a 300-byte value
  EXPECT_EQ(second.parts, (std::vector<BlobPart>{{0, 1}}));
  EXPECT_EQ(store.FreeParts(), (std::vector<BlobPart>{{1, 1}}));
  EXPECT_EQ(store.TotalBlocks(), 2);
  // More than the free list holds: the rest comes from the end of the file.
  EXPECT_EQ(store.Allocate(3), (std::vector<BlobPart>{{1, 1}, {2, 2}}));
  EXPECT_EQ(store.TotalBlocks(), 4);
}

TEST(BlobStore, ContentRoundTripsWithPartsAndFreeList) {
  BlobStore store;
  store.Reset(256, 2);
  for (int i = 0; i < 3; ++i) store.AddRecord();
  BlobHeader& h = store.Header(1, 1);
  h.parts = store.Allocate(3);
  h.stored_size = 700;
  h.value_size = 700;
  h.tag = "wkEkNQ==";
  BlobHeader& g = store.Header(2, 0);
  g.parts = store.Allocate(1);
  g.stored_size = 10;
  store.Release(g);
  const std::vector<std::byte> content = store.SaveContent();
  EXPECT_EQ(content.size(), 24u + 6 * 32 + 8 + 8);
  BlobStore back;
  back.LoadContent(content, 2);
  EXPECT_EQ(back.RecordCount(), 3);
  EXPECT_EQ(back.Header(1, 1).parts, (std::vector<BlobPart>{{0, 3}}));
  EXPECT_EQ(back.Header(1, 1).tag, "wkEkNQ==");
  EXPECT_EQ(back.FreeParts(), (std::vector<BlobPart>{{3, 1}}));
  EXPECT_THROW(back.LoadContent(content, 1), EVaultError);  // another field count
  EXPECT_THROW(back.LoadContent(std::span(content).first(40), 2), EVaultError);
}

TEST(BlobStore, DeletingARecordMovesTheLastIntoItsPlace) {
  BlobStore store;
  store.Reset(512, 1);
  for (int i = 0; i < 3; ++i) store.AddRecord();
  store.Header(2, 0).value_size = 42;
  store.Header(0, 0).parts = store.Allocate(1);
  store.Header(0, 0).stored_size = 5;
  store.DeleteRecord(0);
  EXPECT_EQ(store.RecordCount(), 2);
  EXPECT_EQ(store.Header(0, 0).value_size, 42);
  EXPECT_EQ(store.FreeParts().size(), 1u);
}

}  // namespace
}  // namespace hv::vault
