// The page cache under the container's file reads: it keeps the pages read since its clock last
// passed over older ones, within its bound, and every read gives the file's bytes as they are
// now, through page boundaries, writes, rollbacks, freed and reused pages and damaged pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "container/sfs/format.h"
#include "container/sfs/vsfs_page_cache.h"
#include "container/sfs/vsfs_page_manager.h"
#include "container/sfs/vsingle_file_system.h"
#include "test_util.h"

namespace hv {
namespace {

constexpr size_t kPartHeader = vsfs::PartHeader::kSize;
constexpr size_t kPageHeader = vsfs::PageHeader::kSize;
constexpr int32_t kData = 4064;  // data bytes of a 4096-byte page

std::vector<std::byte> Filled(size_t n, int value) { return std::vector<std::byte>(n, std::byte(value)); }

TEST(PageCache, KeepsThePagesReadSinceTheClockPassedWithinItsBound) {
  TPageCache cache(4, 3);
  for (int32_t page : {1, 2, 3}) cache.Put(page, Filled(4, page).data());
  cache.Put(4, Filled(4, 4).data());  // all equally used: the clock takes the first
  EXPECT_EQ(cache.Count(), 3u);
  EXPECT_EQ(cache.Find(1), nullptr);
  ASSERT_NE(cache.Find(3), nullptr);  // read since the clock passed: 2 goes before it
  cache.Put(5, Filled(4, 5).data());
  EXPECT_EQ(cache.Find(2), nullptr);
  for (int32_t page : {3, 4, 5}) EXPECT_EQ(std::to_integer<int>(cache.Find(page)[3]), page);
  cache.Put(3, Filled(4, 33).data());  // a page put again is replaced, not added
  EXPECT_EQ(cache.Count(), 3u);
  EXPECT_EQ(std::to_integer<int>(cache.Find(3)[0]), 33);
  cache.Forget(4);
  EXPECT_EQ(cache.Find(4), nullptr);
  cache.Put(6, Filled(4, 6).data());  // takes the forgotten page's room, evicts nothing
  for (int32_t page : {3, 5, 6}) EXPECT_NE(cache.Find(page), nullptr) << page;
  cache.ForgetFrom(5);
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_NE(cache.Find(3), nullptr);
  for (int32_t page = 10; page < 200; ++page) {
    cache.Put(page, Filled(4, page).data());
    ASSERT_EQ(std::to_integer<int>(cache.Find(page)[3]), page);
    ASSERT_LE(cache.Count(), 3u);
  }
  cache.Clear();
  EXPECT_EQ(cache.Count(), 0u);
  EXPECT_EQ(cache.Find(3), nullptr);
}

// Reads as the container makes them: a page not held is read and kept when the cache finds it
// worth keeping.
const std::byte* ReadThrough(TPageCache& cache, int32_t page) {
  if (const std::byte* data = cache.Find(page)) return data;
  const std::vector<std::byte> read = Filled(4, page);
  if (cache.WorthKeeping(page)) cache.Put(page, read.data());
  return nullptr;
}

// A scan that reads many pages once each, among reads of a few pages again and again: once the
// cache is full, the pages read once pass through, the others stay; a page read a second time
// soon after is kept.
TEST(PageCache, PagesReadOnceDoNotPushOutPagesReadAgainAndAgain) {
  TPageCache cache(4, 8);
  EXPECT_TRUE(cache.WorthKeeping(1));  // room left: every page is kept
  for (int32_t page = 0; page < 8; ++page) ReadThrough(cache, page);
  EXPECT_EQ(cache.Count(), 8u);
  const std::vector<int32_t> hot = {0, 1, 2, 3};
  for (int32_t scanned = 100; scanned < 1100; ++scanned) {
    ReadThrough(cache, scanned);  // twice as many pages as the cache holds between reads of the others
    if (scanned % 16 != 0) continue;
    for (const int32_t page : hot) ASSERT_NE(ReadThrough(cache, page), nullptr) << "after " << scanned;
  }
  EXPECT_EQ(cache.Find(1099), nullptr);
  EXPECT_EQ(ReadThrough(cache, 1099), nullptr);  // read again: now it is kept
  ASSERT_NE(cache.Find(1099), nullptr);
  EXPECT_EQ(std::to_integer<int>(cache.Find(1099)[0]), 1099 & 0xFF);
  EXPECT_EQ(cache.Count(), 8u);
}

// Pages that collide in the table and leave it again in every order are still found.
TEST(PageCache, FindsEveryPageItHoldsThroughCollisionsAndRemovals) {
  TPageCache cache(1, 64);
  std::vector<int32_t> held;
  uint32_t seed = 5;
  for (int step = 0; step < 5000; ++step) {
    seed = seed * 1103515245u + 12345u;
    const auto page = static_cast<int32_t>((seed >> 8) % 200);
    const std::byte value{static_cast<uint8_t>(page)};
    if ((seed >> 4) % 3 == 0) {
      cache.Forget(page);
      held.erase(std::remove(held.begin(), held.end(), page), held.end());
    } else {
      cache.Put(page, &value);
      if (std::find(held.begin(), held.end(), page) == held.end()) held.push_back(page);
    }
    // What the cache evicted is gone from held too; everything else must be found.
    held.erase(std::remove_if(held.begin(), held.end(), [&](int32_t p) { return cache.Find(p) == nullptr && p != page; }),
               held.end());
    ASSERT_EQ(held.size(), cache.Count()) << step;
    for (int32_t p : held) ASSERT_EQ(std::to_integer<int32_t>(*cache.Find(p)), p & 0xFF) << step;
  }
}

// Reads the whole file in pieces of every size from 1 to a few pages, twice (the second time from
// the cache), and compares each piece with expected.
void ExpectReads(TVSingleFileSystem& fs, const std::string& name, const std::vector<std::byte>& expected) {
  const int32_t h = fs.FileOpen(name, vsfs::kModeReadOnlyShared);
  ASSERT_GE(h, 0);
  ASSERT_EQ(fs.FileSize(h), static_cast<int64_t>(expected.size()));
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t piece : {size_t{13}, size_t{700}, size_t{kData}, size_t{kData + 1}, size_t{3 * kData + 17}}) {
      std::vector<std::byte> out(piece);
      for (size_t pos = pass; pos < expected.size(); pos += piece) {
        const size_t want = std::min(piece, expected.size() - pos);
        fs.FileSeek(h, 0, static_cast<int64_t>(pos));
        ASSERT_EQ(fs.FileRead(h, out.data(), static_cast<int64_t>(piece)), static_cast<int64_t>(want));
        ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(want), expected.begin() + static_cast<ptrdiff_t>(pos)))
            << name << " pass " << pass << " at " << pos << " piece " << piece;
      }
    }
  }
  fs.FileClose(h);
}

TEST(PagedRead, ReadsGiveTheBytesWrittenLastWhateverTheCacheHeld) {
  struct Case {
    const char* name;
    // Changes the file a.dat (read whole before) and returns what it holds now.
    std::vector<std::byte> (*change)(TVSingleFileSystem& fs, std::vector<std::byte> before);
  };
  const Case cases[] = {
      {"overwrite across pages",
       [](TVSingleFileSystem& fs, std::vector<std::byte> before) {
         const std::vector<std::byte> patch = test::Pattern(2 * kData + 100, 9);
         const int32_t h = fs.FileOpen("a.dat", vsfs::kModeReadWrite);
         fs.FileSeek(h, 0, kData - 50);
         EXPECT_EQ(fs.FileWrite(h, patch.data(), static_cast<int64_t>(patch.size())), static_cast<int64_t>(patch.size()));
         fs.FileClose(h);
         std::copy(patch.begin(), patch.end(), before.begin() + (kData - 50));
         return before;
       }},
      {"whole pages rewritten",
       [](TVSingleFileSystem& fs, std::vector<std::byte> before) {
         const std::vector<std::byte> patch = test::Pattern(3 * kData, 10);
         const int32_t h = fs.FileOpen("a.dat", vsfs::kModeReadWrite);
         fs.FileSeek(h, 0, kData);
         EXPECT_EQ(fs.FileWrite(h, patch.data(), 3 * kData), 3 * kData);
         fs.FileClose(h);
         std::copy(patch.begin(), patch.end(), before.begin() + kData);
         return before;
       }},
      {"rolled back",
       [](TVSingleFileSystem& fs, std::vector<std::byte> before) {
         fs.BeginUpdate();
         test::PutFile(fs, "b.dat", test::Pattern(4 * kData, 11));
         const std::vector<std::byte> patch = test::Pattern(5 * kData, 12);
         const int32_t h = fs.FileOpen("a.dat", vsfs::kModeReadWrite);
         EXPECT_EQ(fs.FileWrite(h, patch.data(), 5 * kData), 5 * kData);
         fs.FileClose(h);
         std::vector<std::byte> during = before;
         std::copy(patch.begin(), patch.end(), during.begin());
         ExpectReads(fs, "a.dat", during);  // the change is read while it lasts
         fs.EndUpdate(false);
         EXPECT_FALSE(fs.FileExists("b.dat"));
         return before;
       }},
      {"shrunk and grown with zero pages",
       [](TVSingleFileSystem& fs, std::vector<std::byte> before) {
         const int32_t h = fs.FileOpen("a.dat", vsfs::kModeReadWrite);
         EXPECT_EQ(fs.FileSetSize(h, kData), kData);
         EXPECT_EQ(fs.FileSetSize(h, 4 * kData), 4 * kData);
         fs.FileClose(h);
         before.resize(kData);
         before.resize(4 * kData, std::byte{0});
         return before;
       }},
      {"deleted, its pages given to another file",
       [](TVSingleFileSystem& fs, std::vector<std::byte>) {
         EXPECT_TRUE(fs.DeleteFile("a.dat"));
         const std::vector<std::byte> other = test::Pattern(9 * kData + 5, 13);
         test::PutFile(fs, "a.dat", other);
         return other;
       }},
  };
  for (const char* password : {"", "pw"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (*password ? " encrypted" : ""));
      MemEnv env;
      auto fs = test::CreateFs(env, 4096, 8, password);
      const std::vector<std::byte> data = test::Pattern(10 * kData + 33, 7);
      test::PutFile(*fs, "a.dat", data);
      fs->PageManager().ForgetCachedPages();
      ExpectReads(*fs, "a.dat", data);
      EXPECT_GE(fs->PageManager().Cache().Count(), 11u);
      const std::vector<std::byte> now = c.change(*fs, data);
      ExpectReads(*fs, "a.dat", now);
      // What the cache gave is what the file holds: a fresh open reads the same.
      fs.reset();
      fs = test::OpenFs(env, password);
      ExpectReads(*fs, "a.dat", now);
    }
  }
}

TEST(PagedRead, ADamagedPageIsAReadErrorEveryTimeAndIsNotKept) {
  MemEnv env;
  int32_t second = 0;
  {
    auto fs = test::CreateFs(env, 4096, 8, "secret");
    test::PutFile(*fs, "a.dat", test::Pattern(3 * kData));
    vsfs::DirEntry e = fs->Directory().ReadItem(fs->ResolvePath("a.dat"));
    second = fs->Maps().GetMaps(e).data.at(1);
  }
  auto raw = env.Contents(test::kPath);
  raw[kPartHeader + static_cast<size_t>(second) * 4096 + kPageHeader + 9] ^= std::byte{4};
  env.SetContents(test::kPath, raw);
  auto fs = test::OpenFs(env, "secret");
  const int32_t h = fs->FileOpen("a.dat", vsfs::kModeReadOnlyShared);
  std::vector<std::byte> out(3 * kData);
  for (int attempt = 0; attempt < 2; ++attempt) {
    fs->FileSeek(h, 0, 0);
    EXPECT_EQ(fs->FileRead(h, out.data(), 3 * kData), kData);
    EXPECT_EQ(fs->LastError(), kErrPageChecksum);
    EXPECT_EQ(fs->PageManager().Cache().Find(second), nullptr);
  }
  fs->FileSeek(h, 0, 2 * kData);
  EXPECT_EQ(fs->FileRead(h, out.data(), kData), kData);  // the pages after it still read
  fs->FileClose(h);
}

TEST(PagedRead, AFileWithAPasswordOfItsOwnReadsPastTheCache) {
  MemEnv env;
  auto fs = test::CreateFs(env, 4096, 8, "box");
  const std::vector<std::byte> data = test::Pattern(4 * kData, 21);
  const int32_t h = fs->FileOpen("own.dat", vsfs::kModeCreate, "mine");
  ASSERT_GE(h, 0);
  ASSERT_EQ(fs->FileWrite(h, data.data(), 4 * kData), 4 * kData);
  fs->PageManager().ForgetCachedPages();
  std::vector<std::byte> out(4 * kData);
  fs->FileSeek(h, 0, 0);
  ASSERT_EQ(fs->FileRead(h, out.data(), 4 * kData), 4 * kData);
  EXPECT_EQ(out, data);
  EXPECT_EQ(fs->PageManager().Cache().Count(), 0u);
  fs->FileClose(h);
}

}  // namespace
}  // namespace hv
