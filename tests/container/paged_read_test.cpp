// Reading container files as stored pages, and the table engine's read cache over them: every
// read must give the file's bytes exactly as a plain read does, through chunk and page
// boundaries, evictions, scans and writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "container/sfs/format.h"
#include "container/file/vault_file_manage.h"
#include "container/sfs/vsingle_file_system.h"
#include "database/file_read_cache.h"
#include "test_util.h"

namespace hv {
namespace {

constexpr size_t kPartHeader = vsfs::PartHeader::kSize;
constexpr size_t kPageHeader = vsfs::PageHeader::kSize;

// The file's bytes as FileReadPages hands them: the data part of each page, in order.
std::vector<std::byte> DataOfPages(const std::vector<std::byte>& images, int64_t pages, size_t page_size) {
  std::vector<std::byte> out;
  for (int64_t i = 0; i < pages; ++i) {
    const auto* page = images.data() + static_cast<size_t>(i) * page_size;
    out.insert(out.end(), page + kPageHeader, page + page_size);
  }
  return out;
}

TEST(FileReadPages, GivesEachPageAsFileReadGivesItsBytes) {
  struct Case {
    const char* password;
    size_t size;
  };
  for (const Case& c : {Case{"", 1}, Case{"", 4064 * 3}, Case{"", 4064 * 70 + 5}, Case{"pw", 9000}}) {
    SCOPED_TRACE(std::string(c.password) + " " + std::to_string(c.size));
    MemEnv env;
    auto fs = test::CreateFs(env, 4096, 8, c.password);
    const std::vector<std::byte> data = test::Pattern(c.size, 7);
    test::PutFile(*fs, "a.dat", data);
    const int32_t h = fs->FileOpen("a.dat", 0x0042);
    ASSERT_GE(h, 0);
    const int64_t pages = static_cast<int64_t>((c.size + 4063) / 4064);
    std::vector<std::byte> images(static_cast<size_t>(pages + 2) * 4096);
    ASSERT_EQ(fs->FileSeek(h, 0, 17), 17);
    // Asking beyond the end gives the pages there are; the position stays.
    EXPECT_EQ(fs->FileReadPages(h, 0, pages + 2, images.data()), pages);
    EXPECT_EQ(fs->FileSeek(h, 1, 0), 17);
    std::vector<std::byte> bytes = DataOfPages(images, pages, 4096);
    bytes.resize(c.size);
    EXPECT_EQ(bytes, data);
    EXPECT_EQ(fs->FileReadPages(h, pages, 1, images.data()), 0);
    EXPECT_EQ(fs->FileReadPages(h + 100, 0, 1, images.data()), 0);

    // A page written after a read is read again as written.
    const std::vector<std::byte> patch = test::Pattern(50, 9);
    fs->FileSeek(h, 0, static_cast<int64_t>(c.size) - 1);
    ASSERT_EQ(fs->FileWrite(h, patch.data(), 50), 50);
    std::vector<std::byte> expected = data;
    expected.resize(c.size - 1);
    expected.insert(expected.end(), patch.begin(), patch.end());
    const int64_t grown = static_cast<int64_t>((expected.size() + 4063) / 4064);
    images.resize(static_cast<size_t>(grown) * 4096);
    EXPECT_EQ(fs->FileReadPages(h, 0, grown, images.data()), grown);
    bytes = DataOfPages(images, grown, 4096);
    bytes.resize(expected.size());
    EXPECT_EQ(bytes, expected);
    fs->FileClose(h);
  }
}

TEST(FileReadPages, StopsAtADamagedPage) {
  MemEnv env;
  int32_t second = 0;
  {
    auto fs = test::CreateFs(env, 4096, 8, "secret");
    test::PutFile(*fs, "a.dat", test::Pattern(4064 * 3));
    vsfs::DirEntry e = fs->Directory().ReadItem(fs->ResolvePath("a.dat"));
    second = fs->Maps().GetMaps(e).data.at(1);
  }
  auto raw = env.Contents(test::kPath);
  raw[kPartHeader + static_cast<size_t>(second) * 4096 + kPageHeader + 9] ^= std::byte{4};
  env.SetContents(test::kPath, raw);
  auto fs = test::OpenFs(env, "secret");
  const int32_t h = fs->FileOpen("a.dat", 0x0040);
  std::vector<std::byte> images(3 * 4096);
  EXPECT_EQ(fs->FileReadPages(h, 0, 3, images.data()), 1);
  EXPECT_EQ(fs->LastError(), -11);
  EXPECT_EQ(fs->FileReadPages(h, 2, 1, images.data()), 1);
}

// One file of each kind the cache meets: a container file (pages of 512 data bytes) and a file
// kept as plain bytes.
struct CachedFiles {
  MemEnv env;
  TPFSManager manager{env};
  TAbstractFile* paged = nullptr;
  TMemoryPlainFileSystem memory{"mem"};
  TAbstractFile* plain = nullptr;

  explicit CachedFiles(const std::vector<std::byte>& data, const std::string& password) {
    bool read_only = false;
    if (!manager.CreateContainer("/db/c.edb", password, TDatabaseFileMode::dfmCompact, false)) throw std::runtime_error("create");
    TAbstractPlainFileSystem* pfs = manager.GetPFSHandle("/db/c.edb", password, TDatabaseFileMode::dfmCompact, false,
                                                        read_only, TFileStoreMode::fsmVSFS);
    if (pfs == nullptr) throw std::runtime_error("open");
    paged = pfs->OpenFile("t.bdf", true, false, false);
    plain = memory.OpenFile("t.bdf", true, false, false);
    for (TAbstractFile* f : {paged, plain}) f->WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  }
};

TEST(FileReadCache, ReadsTheFileBytesThroughChunksPagesAndScans) {
  const std::vector<std::byte> data = test::Pattern(20000, 3);
  for (const char* password : {"", "pw"}) {
    CachedFiles files(data, password);
    ASSERT_EQ(files.paged->PageLayout().page_size, 544);
    ASSERT_EQ(files.paged->PageLayout().data_size, 512);
    EXPECT_EQ(files.plain->PageLayout().page_size, 0);
    for (TAbstractFile* file : {files.paged, files.plain}) {
      SCOPED_TRACE(std::string(password) + (file == files.paged ? " paged" : " plain"));
      // Three chunks of three 544-byte pages (or of 2000 bytes): scans evict all the time.
      vault::FileReadCache cache(3, 2000);
      cache.SetFile(file);
      struct Read {
        int64_t pos;
        size_t size;
      };
      std::vector<Read> reads = {{0, 1}, {511, 2}, {1535, 3}, {1999, 2}, {0, 20000}, {19999, 1}, {7000, 5000}, {3, 0}};
      for (int pass = 0; pass < 2; ++pass) {
        for (int64_t pos = 0; pos < 20000; pos += 700) reads.push_back({pos, size_t(std::min<int64_t>(700, 20000 - pos))});
      }
      for (int64_t pos = 19000; pos >= 0; pos -= 1900) reads.push_back({pos, 1000});
      for (const Read& r : reads) {
        std::vector<std::byte> out(r.size);
        cache.Read(r.pos, out);
        ASSERT_TRUE(std::equal(out.begin(), out.end(), data.begin() + r.pos)) << r.pos << "+" << r.size;
      }
      std::vector<std::byte> out(2);
      EXPECT_THROW(cache.Read(19999, out), EVaultFileError);
      EXPECT_THROW(cache.Read(-1, out), EVaultFileError);
    }
  }
}

TEST(FileReadCache, AfterAWriteAndClearReadsWhatWasWritten) {
  const std::vector<std::byte> data = test::Pattern(6000, 5);
  CachedFiles files(data, "pw");
  for (TAbstractFile* file : {files.paged, files.plain}) {
    vault::FileReadCache cache(4, 2000);
    cache.SetFile(file);
    std::vector<std::byte> out(6000);
    cache.Read(0, out);
    ASSERT_EQ(out, data);
    // Overwrite across a page boundary and grow the file past its last chunk.
    const std::vector<std::byte> patch = test::Pattern(1500, 8);
    file->SetPosition(5000);
    file->WriteBuffer(patch.data(), 1500);
    cache.Clear();
    std::vector<std::byte> expected(data.begin(), data.begin() + 5000);
    expected.insert(expected.end(), patch.begin(), patch.end());
    out.assign(6500, std::byte{0});
    cache.Read(0, out);
    EXPECT_EQ(out, expected);
  }
}

}  // namespace
}  // namespace hv
