#include <gtest/gtest.h>

#include "database/blob_store.h"

#include <cstring>
#include <functional>
#include <utility>

#include "platform/byte_order.h"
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

// A store loaded from saved content decodes its headers when asked; after any mix of changes it
// must save what a store holding every header decoded would. The model is the same changes made
// to a store that never saved.
TEST(BlobStore, LoadedContentSavesLikeAStoreBuiltInMemory) {
  using Step = std::function<void(BlobStore&)>;
  const auto set = [](int32_t record, int32_t field, int32_t blocks, int32_t size) {
    return Step([=](BlobStore& s) {
      BlobHeader& h = s.Header(record, field);
      s.Release(h);
      h.parts = s.Allocate(blocks);
      h.stored_size = size;
      h.value_size = size;
      h.tag = "t" + std::to_string(size);
    });
  };
  const Step add = [](BlobStore& s) { s.AddRecord(); };
  const auto del = [](int32_t record) { return Step([=](BlobStore& s) { s.DeleteRecord(record); }); };
  const auto clear = [](int32_t record, int32_t field) {
    return Step([=](BlobStore& s) { s.Release(s.Header(record, field)); });
  };
  const std::vector<Step> before = {add, add, add, add, set(0, 0, 2, 900), set(1, 1, 1, 10),
                                    set(2, 0, 3, 1400), set(3, 1, 1, 300), clear(1, 1)};
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"nothing", {}},
      {"last record deleted, one added", {del(3), add, set(3, 0, 1, 20)}},
      {"middle record deleted", {del(1), set(1, 1, 2, 700)}},
      {"records added and deleted", {add, add, set(5, 1, 4, 2000), del(0), del(2), add}},
      {"a value replaced and one cleared", {set(2, 0, 1, 5), clear(0, 0)}},
  };
  for (const auto& [name, after] : cases) {
    SCOPED_TRACE(name);
    BlobStore model;
    model.Reset(512, 2);
    for (const Step& step : before) step(model);
    const std::vector<std::byte> saved = model.SaveContent();
    BlobStore loaded;
    LargeBuffer copy(saved.size());
    std::memcpy(copy.data(), saved.data(), saved.size());
    loaded.LoadContent(std::move(copy), 2, true);
    loaded.SetTotalBlocks(model.TotalBlocks());
    EXPECT_FALSE(loaded.ChangedSinceSave());
    for (const Step& step : after) {
      step(model);
      step(loaded);
    }
    EXPECT_EQ(loaded.ChangedSinceSave(), !after.empty());
    for (int32_t r = 0; r < model.RecordCount(); ++r) {
      for (int32_t f = 0; f < 2; ++f) {
        EXPECT_EQ(std::as_const(loaded).Header(r, f).parts, std::as_const(model).Header(r, f).parts);
        EXPECT_EQ(std::as_const(loaded).HasParts(r, f), !model.Header(r, f).parts.empty());
      }
    }
    EXPECT_EQ(loaded.SaveContent(), model.SaveContent());
  }
}

// Content a save would write differently (a tag slot with bytes behind the tag) is taken, and
// counts as changed so that the next save writes it in its own form; content with a negative
// part or a part list beyond its end is damage.
TEST(BlobStore, ContentNotInTheSavedFormOrDamaged) {
  BlobStore store;
  store.Reset(512, 1);
  store.AddRecord();
  store.AddRecord();
  BlobHeader& h = store.Header(1, 0);
  h.parts = store.Allocate(2);
  h.stored_size = 600;
  h.value_size = 600;
  h.tag = "abc";
  const std::vector<std::byte> saved = store.SaveContent();
  const size_t second = BlobFileHeader::kSize + BlobHeader::kSize;
  std::vector<std::byte> odd = saved;
  odd[second + BlobHeader::kTag + 10] = std::byte{7};
  BlobStore back;
  LargeBuffer copy(odd.size());
  std::memcpy(copy.data(), odd.data(), odd.size());
  back.LoadContent(std::move(copy), 1, true);
  EXPECT_TRUE(back.ChangedSinceSave());
  EXPECT_EQ(std::as_const(back).Header(1, 0).tag, "abc");
  EXPECT_EQ(back.SaveContent(), saved);

  std::vector<std::byte> negative = saved;
  StoreI32(&negative[saved.size() - 8], -1);
  EXPECT_THROW(back.LoadContent(negative, 1), EVaultError);
  std::vector<std::byte> beyond = saved;
  StoreI32(&beyond[second + BlobHeader::kPartsOffset], int32_t(saved.size()) - 4);
  EXPECT_THROW(back.LoadContent(beyond, 1), EVaultError);
  EXPECT_EQ(std::as_const(back).Header(1, 0).parts, h.parts);  // a failed load keeps the store
}

}  // namespace
}  // namespace hv::vault
