#include "minitable/file_cache.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "mt_test_util.h"
#include "platform/mem_env.h"

namespace hv::minitable {
namespace {

constexpr size_t kPiece = 16;

std::vector<std::byte> Bytes(const std::string& s) {
  const auto* p = reinterpret_cast<const std::byte*>(s.data());
  return {p, p + s.size()};
}

std::string Text(std::span<const std::byte> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Both ways of reading: a map of a file on disk, and the pieces over a file that cannot be mapped.
class FileCacheTest : public ::testing::TestWithParam<bool> {
 protected:
  bool mapped() const { return GetParam(); }
  void SetUp() override {
    path_ = mapped() ? dir_.File("f") : "/f";
    std::error_code ec;
    if (mapped()) {
      std::ofstream(path_, std::ios::binary) << std::string(40, '.');
    } else {
      mem_.SetContents(path_, Bytes(std::string(40, '.')));
    }
    file_ = env().Open(path_, FileAccess::kReadWrite, FileShare::kDenyNone, FileCreation::kOpenExisting, ec);
    ASSERT_TRUE(file_);
    cache_ = std::make_unique<FileCache>(*file_, kPiece, 4, mapped());
  }
  Env& env() { return mapped() ? Env::Default() : mem_; }
  std::string Read(uint64_t offset, size_t size) {
    std::vector<std::byte> out(size);
    return cache_->Read(offset, out) ? Text(out) : "<short>";
  }
  std::string Contents() {
    if (!mapped()) return Text(mem_.Contents(path_));
    const auto bytes = testing::ReadFileBytes(path_);
    return {bytes.begin(), bytes.end()};
  }

  testing::TempDir dir_;
  MemEnv mem_;
  std::string path_;
  std::unique_ptr<File> file_;
  std::unique_ptr<FileCache> cache_;
};

TEST_P(FileCacheTest, MapsOnlyWhereTheFileCanBeMapped) {
  ASSERT_EQ(Read(0, 4), "....");
  EXPECT_EQ(cache_->Mapped(), mapped());
}

// Every read follows a write that changed bytes the cache already held: a stale piece or map
// would show the old bytes.
TEST_P(FileCacheTest, ReadsAfterWritesSeeTheWrittenBytes) {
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
      {(3u << 20) - 2, "far"},     // past the end of the first map
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Read(0, 40).size(), 40u);  // every piece of the old length cached
    ASSERT_TRUE(cache_->Write(c.write_at, Bytes(c.data)));
    const std::string file = Contents();
    const size_t head = std::min<size_t>(file.size(), 64);
    EXPECT_EQ(Read(0, head), file.substr(0, head)) << c.write_at;
    EXPECT_EQ(Read(file.size() - 5, 5), file.substr(file.size() - 5)) << c.write_at;
    EXPECT_EQ(Read(file.size() - 1, 2), "<short>") << c.write_at;
  }
}

TEST_P(FileCacheTest, EvictedAndReloadedPiecesStayCurrent) {
  // Room for two pieces: the least recently used one leaves when a third is read.
  cache_ = std::make_unique<FileCache>(*file_, kPiece, 2, mapped());
  ASSERT_EQ(Read(0, 4), "....");
  ASSERT_EQ(Read(16, 4), "....");
  ASSERT_EQ(Read(0, 4), "....");
  ASSERT_EQ(Read(32, 4), "....");  // piece 1 leaves
  ASSERT_TRUE(cache_->Write(17, Bytes("xy")));
  ASSERT_TRUE(cache_->Write(1, Bytes("z")));
  EXPECT_EQ(Read(16, 4), ".xy.");
  EXPECT_EQ(Read(0, 4), ".z..");
  EXPECT_EQ(Read(14, 4), "...x");  // across two pieces
}

TEST_P(FileCacheTest, SeesGrowthAndTruncation) {
  ASSERT_EQ(Read(32, 8), "........");
  EXPECT_EQ(Read(36, 8), "<short>");
  // The file grows behind the cache (another writer of the same file): a read past the size the
  // cache knew looks at the file again.
  std::error_code ec;
  auto other = env().Open(path_, FileAccess::kReadWrite, FileShare::kDenyNone, FileCreation::kOpenExisting, ec);
  ASSERT_TRUE(other && other->WriteAt(40, Bytes("1234"), ec));
  EXPECT_EQ(Read(36, 8), "....1234");
  ASSERT_TRUE(cache_->Truncate(10));
  EXPECT_EQ(Read(8, 2), "..");
  EXPECT_EQ(Read(8, 3), "<short>");
  ASSERT_TRUE(cache_->Write(10, Bytes("ab")));
  EXPECT_EQ(Read(8, 4), "..ab");
}

TEST_P(FileCacheTest, FailedWriteDropsThePiecesItTouched) {
  ASSERT_EQ(Read(0, 4), "....");
  std::error_code ec;
  auto read_only = env().Open(path_, FileAccess::kRead, FileShare::kDenyNone, FileCreation::kOpenExisting, ec);
  ASSERT_TRUE(read_only);
  FileCache cache(*read_only, kPiece, 2, mapped());
  std::vector<std::byte> out(4);
  ASSERT_TRUE(cache.Read(0, out));
  EXPECT_FALSE(cache.Write(0, Bytes("no")));
  ASSERT_TRUE(cache.Read(0, out));
  EXPECT_EQ(Text(out), "....");
}

INSTANTIATE_TEST_SUITE_P(MappedAndPieces, FileCacheTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Mapped" : "Pieces"; });

}  // namespace
}  // namespace hv::minitable
