#include "minitable/file_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/mem_env.h"

namespace hv::minitable {
namespace {

constexpr size_t kPiece = 16;

std::vector<std::byte> Bytes(const std::string& s) {
  const auto* p = reinterpret_cast<const std::byte*>(s.data());
  return {p, p + s.size()};
}

std::string Text(std::span<const std::byte> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.SetContents("/f", Bytes(std::string(40, '.')));
    std::error_code ec;
    file_ = env_.Open("/f", FileAccess::kReadWrite, FileShare::kDenyNone, FileCreation::kOpenExisting, ec);
    ASSERT_TRUE(file_);
    cache_ = std::make_unique<FileCache>(*file_, kPiece, 4);
  }
  std::string Read(uint64_t offset, size_t size) {
    std::vector<std::byte> out(size);
    return cache_->Read(offset, out) ? Text(out) : "<short>";
  }
  std::string Contents() { return Text(env_.Contents("/f")); }

  MemEnv env_;
  std::unique_ptr<File> file_;
  std::unique_ptr<FileCache> cache_;
};

// Every read follows a write that changed bytes the cache already held: a stale piece would show
// the old bytes.
TEST_F(FileCacheTest, ReadsAfterWritesSeeTheWrittenBytes) {
  struct Case {
    uint64_t write_at;
    std::string data;
  };
  const Case cases[] = {
      {3, "abc"},                  // inside one cached piece
      {14, "WXYZ"},                // across two pieces
      {38, "tail+more"},           // from the last, short piece past the end of the file
      {60, "gap"},                 // past the end, leaving zeros before it
      {0, std::string(64, '#')},   // over everything
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Read(0, 40).size(), 40u);  // every piece of the old length cached
    ASSERT_TRUE(cache_->Write(c.write_at, Bytes(c.data)));
    const std::string file = Contents();
    EXPECT_EQ(Read(0, file.size()), file) << c.write_at;
    EXPECT_EQ(Read(file.size() - 1, 2), "<short>") << c.write_at;
  }
}

TEST_F(FileCacheTest, EvictedAndReloadedPiecesStayCurrent) {
  // Two slots: pieces 0 and 2 share one, so reading either evicts the other.
  cache_ = std::make_unique<FileCache>(*file_, kPiece, 2);
  ASSERT_EQ(Read(0, 4), "....");
  ASSERT_TRUE(cache_->Write(1, Bytes("xy")));
  ASSERT_EQ(Read(32, 4), "....");
  ASSERT_TRUE(cache_->Write(33, Bytes("z")));
  EXPECT_EQ(Read(0, 4), ".xy.");
  EXPECT_EQ(Read(32, 4), ".z..");
}

TEST_F(FileCacheTest, SeesGrowthAndTruncation) {
  ASSERT_EQ(Read(32, 8), "........");
  EXPECT_EQ(Read(36, 8), "<short>");
  // The file grows behind the cache (another writer of the same file): a short piece is read
  // again when asked for more than it held.
  std::error_code ec;
  auto other = env_.Open("/f", FileAccess::kReadWrite, FileShare::kDenyNone, FileCreation::kOpenExisting, ec);
  ASSERT_TRUE(other && other->WriteAt(40, Bytes("1234"), ec));
  EXPECT_EQ(Read(36, 8), "....1234");
  ASSERT_TRUE(cache_->Truncate(10));
  EXPECT_EQ(Read(8, 2), "..");
  EXPECT_EQ(Read(8, 3), "<short>");
  ASSERT_TRUE(cache_->Write(10, Bytes("ab")));
  EXPECT_EQ(Read(8, 4), "..ab");
}

TEST_F(FileCacheTest, FailedWriteDropsThePiecesItTouched) {
  ASSERT_EQ(Read(0, 4), "....");
  std::error_code ec;
  auto read_only = env_.Open("/f", FileAccess::kRead, FileShare::kDenyNone, FileCreation::kOpenExisting, ec);
  ASSERT_TRUE(read_only);
  FileCache cache(*read_only, kPiece, 2);
  std::vector<std::byte> out(4);
  ASSERT_TRUE(cache.Read(0, out));
  EXPECT_FALSE(cache.Write(0, Bytes("no")));
  ASSERT_TRUE(cache.Read(0, out));
  EXPECT_EQ(Text(out), "....");
}

}  // namespace
}  // namespace hv::minitable
