/*
 * Tests the single-file container's own file system: handles from FileOpen and FileCreate,
 * seeking, reading, writing and resizing, path resolution with either slash kind, directory
 * search, per-file passwords, and how lack of space and failed writes are reported. Most tests
 * write through one instance, reset it, reopen the container from the environment's bytes with
 * OpenFs, and compare contents. CheckContainer follows most steps; an empty result means it found
 * nothing inconsistent. Helpers from test_util build containers of a given page size, extent size
 * and password.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "container/sfs/vsfs_check.h"
#include "test_util.h"

namespace hv {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Collects each name while FindFirst and then FindNext return 0, and calls FindClose once the loop
// ends.
std::vector<std::string> Find(TVSingleFileSystem& fs, const std::string& mask, int32_t attributes) {
  std::vector<std::string> names;
  TSearchRec rec;
  for (int32_t r = fs.FindFirst(mask, attributes, rec); r == 0; r = fs.FindNext(rec)) names.push_back(rec.name);
  fs.FindClose(rec);
  return names;
}

TEST(VSingleFileSystem, WriteBeyondTheEndZeroFillsTheGap) {
  MemEnv env;
  auto fs = test::CreateFs(env, 4096, 8, "pw");
  // Mode 0xFFFF yields a valid handle for a name that does not exist yet, unlike 0x0022, which
  // gives kErrNotFound for a missing name.
  const int32_t h = fs->FileOpen("gap.dat", 0xFFFF);
  ASSERT_GE(h, 0);
  // Seeking to 5000 in an empty file is allowed; the write then ends at 5010.
  EXPECT_EQ(fs->FileSeek(h, 0, 5000), 5000);
  EXPECT_EQ(fs->FileWrite(h, "0123456789", 10), 10);
  EXPECT_EQ(fs->FileSize(h), 5010);
  const vsfs::DirEntry e = fs->Directory().ReadItem(fs->ResolvePath("gap.dat"));
  // At 4064 data bytes per 4096-byte page, 5010 bytes need two data pages, so the zero gap is held
  // in mapped pages, not skipped.
  EXPECT_EQ(fs->Maps().GetMaps(e).data.size(), 2u);
  fs->FileClose(h);
  fs.reset();
  fs = test::OpenFs(env, "pw");
  const auto data = test::GetFile(*fs, "GAP.DAT");  // names match without regard to case
  ASSERT_EQ(data.size(), 5010u);
  EXPECT_TRUE(std::all_of(data.begin(), data.begin() + 5000, [](std::byte b) { return b == std::byte{0}; }));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + 5000), 10), "0123456789");
  EXPECT_THAT(CheckContainer(*fs), IsEmpty());
}

TEST(VSingleFileSystem, ReadsAndWritesAcrossPagesInEveryGeometry) {
  // These are the three page and extent sizes whose geometry format_test checks; 70000 bytes spans
  // many pages in each.
  for (const auto& [page, extent] : {std::pair{544, 2}, std::pair{4096, 8}, std::pair{8192, 16}}) {
    MemEnv env;
    const auto data = test::Pattern(70000, static_cast<uint32_t>(page));
    {
      auto fs = test::CreateFs(env, page, extent, "pw");
      test::PutFile(*fs, "a.dat", data);
      const int32_t h = fs->FileOpen("a.dat", 0x0022);
      fs->FileSeek(h, 0, 1000);
      const auto patch = test::Pattern(3000, 99);
      EXPECT_EQ(fs->FileWrite(h, patch.data(), 3000), 3000);
      fs->FileClose(h);
    }
    // The expected bytes are rebuilt here so the comparison runs against the reopened container.
    auto expected = data;
    const auto patch = test::Pattern(3000, 99);
    std::copy(patch.begin(), patch.end(), expected.begin() + 1000);
    auto fs = test::OpenFs(env, "pw");
    EXPECT_EQ(test::GetFile(*fs, "a.dat"), expected) << page;
    EXPECT_THAT(CheckContainer(*fs), IsEmpty()) << page;
  }
}

TEST(VSingleFileSystem, TruncateToZeroFreesEveryPage) {
  MemEnv env;
  auto fs = test::CreateFs(env);
  test::PutFile(*fs, "t.dat", test::Pattern(20000));
  const int32_t index = fs->ResolvePath("t.dat");
  // The page lists are read before truncation so each page can be checked as free afterwards.
  const TFileMaps lists = fs->Maps().GetMaps(fs->Directory().ReadItem(index));
  const int32_t h = fs->FileOpen("t.dat", 0x0022);
  // Shrinking to 0 frees map and data pages alike and sets first_map_page to -1; a read afterwards
  // returns 0 bytes.
  EXPECT_EQ(fs->FileSetSize(h, 0), 0);
  EXPECT_EQ(fs->Directory().ReadItem(index).first_map_page, -1);
  for (const int32_t p : lists.maps) EXPECT_TRUE(fs->FreeSpace().PageFree(p)) << p;
  for (const int32_t p : lists.data) EXPECT_TRUE(fs->FreeSpace().PageFree(p)) << p;
  char buf[10];
  fs->FileSeek(h, 0, 0);
  EXPECT_EQ(fs->FileRead(h, buf, 10), 0);
  fs->FileClose(h);
  EXPECT_THAT(CheckContainer(*fs), IsEmpty());
}

TEST(VSingleFileSystem, OpenFilesCannotBeDeletedOrReplaced) {
  MemEnv env;
  auto fs = test::CreateFs(env);
  test::PutFile(*fs, "keep.dat", test::Bytes("x"));
  test::PutFile(*fs, "gone.dat", test::Pattern(9000));
  const int32_t gone = fs->ResolvePath("gone.dat");
  const int32_t h = fs->FileOpen("gone.dat", 0x0022);
  // While a handle is open, DeleteFile returns false and FileCreate of the same name returns
  // kErrFileIsOpen.
  EXPECT_FALSE(fs->DeleteFile("gone.dat"));
  EXPECT_EQ(fs->FileCreate("gone.dat"), kErrFileIsOpen);
  fs->FileClose(h);
  EXPECT_TRUE(fs->DeleteFile("gone.dat"));
  EXPECT_FALSE(fs->FileExists("gone.dat"));
  EXPECT_EQ(fs->FileCreate("new.dat"), gone);  // the freed entry is reused
  EXPECT_THAT(CheckContainer(*fs), IsEmpty());
}

TEST(VSingleFileSystem, RenameCreatesMissingDirectories) {
  MemEnv env;
  auto fs = test::CreateFs(env);
  test::PutFile(*fs, "a.dat", test::Bytes("abc"));
  // Backslash and slash both separate components, and missing directories x and x/y are created by
  // the rename.
  EXPECT_TRUE(fs->RenameFile("a.dat", "x\\y/b.dat"));
  EXPECT_FALSE(fs->FileExists("a.dat"));
  EXPECT_TRUE(fs->DirectoryExists("x"));
  EXPECT_TRUE(fs->DirectoryExists("\\x\\y"));
  EXPECT_EQ(test::GetFile(*fs, "/x/y/b.dat"), test::Bytes("abc"));
  EXPECT_TRUE(fs->RenameFile("x/y/b.dat", "x/y/B.DAT"));  // a change of case only
  test::PutFile(*fs, "c.dat", test::Bytes("c"));
  EXPECT_FALSE(fs->RenameFile("c.dat", "x/y/b.dat"));  // the target exists
  // An empty component between two slashes is kErrBadPath, a missing one kErrNoComponent, and ".."
  // steps back to the parent.
  EXPECT_EQ(fs->ResolvePath("x//y"), kErrBadPath);
  EXPECT_EQ(fs->ResolvePath("x/z"), kErrNoComponent);
  EXPECT_EQ(fs->ResolvePath("x/y/../y/b.dat"), fs->ResolvePath("x\\y\\b.dat"));
  fs.reset();
  fs = test::OpenFs(env);
  EXPECT_EQ(test::GetFile(*fs, "x/y/b.dat"), test::Bytes("abc"));
}

TEST(VSingleFileSystem, LongNamesAreCutTo259Characters) {
  MemEnv env;
  auto fs = test::CreateFs(env);
  const std::string name(300, 'q');
  test::PutFile(*fs, name, test::Bytes("long"));
  // A 300-character name is stored as its first 259 characters; lookups cut names the same way, so
  // the 259-character uppercase form and the full name both find the file.
  EXPECT_THAT(Find(*fs, "*", 63), ElementsAre(std::string(259, 'q')));
  EXPECT_EQ(test::GetFile(*fs, std::string(259, 'Q')), test::Bytes("long"));
  EXPECT_EQ(test::GetFile(*fs, name), test::Bytes("long"));
}

TEST(VSingleFileSystem, FindFirstFiltersByMaskAndAttributes) {
  MemEnv env;
  // With 544-byte pages each directory page holds one entry, so these few entries already take
  // several directory pages.
  auto fs = test::CreateFs(env, 544, 2);
  for (const char* n : {"a.dat", "B.DAT", "b.idx", "c.datx"}) test::PutFile(*fs, n, test::Bytes(n));
  ASSERT_TRUE(fs->CreateDir("dir.dat"));
  ASSERT_TRUE(fs->CreateDir("other"));
  test::PutFile(*fs, "dir.dat/inner.dat", test::Bytes("i"));
  // With attributes 63 the directory dir.dat matches *.dat; with 0 only files match, and c.datx is
  // left out because the mask must cover the whole name.
  EXPECT_THAT(Find(*fs, "*.dat", 63), UnorderedElementsAre("a.dat", "B.DAT", "dir.dat"));
  EXPECT_THAT(Find(*fs, "\\*.DAT", 0), UnorderedElementsAre("a.dat", "B.DAT"));
  // A directory before the mask searches inside that directory.
  EXPECT_THAT(Find(*fs, "dir.dat\\*", 0), ElementsAre("inner.dat"));
  // ? matches exactly one character, so every single-letter base name matches.
  EXPECT_THAT(Find(*fs, "?.*", 0), UnorderedElementsAre("a.dat", "B.DAT", "b.idx", "c.datx"));
  EXPECT_THAT(Find(*fs, "*.d?t", 0), UnorderedElementsAre("a.dat", "B.DAT"));
  TSearchRec rec;
  // A mask in a missing directory gives kErrBadPath; no match at all gives kErrNoMoreFiles.
  EXPECT_EQ(fs->FindFirst("none/*", 0, rec), kErrBadPath);
  EXPECT_EQ(fs->FindFirst("*.zip", 0, rec), kErrNoMoreFiles);
  ASSERT_EQ(fs->FindFirst("a.*", 0, rec), 0);
  // size is the file's length: a.dat holds its own 5-character name.
  EXPECT_EQ(rec.size, 5);
  EXPECT_EQ(fs->FindNext(rec), kErrNoMoreFiles);
  fs->FindClose(rec);
  // After FindClose the record cannot be continued and FindNext reports kErrSearchClosed.
  EXPECT_EQ(fs->FindNext(rec), kErrSearchClosed);
  // With one entry per directory page, the directory grows in uniform mode past two pages.
  EXPECT_GT(fs->PageManager().Header().dir_page_count, 4);
  EXPECT_THAT(CheckContainer(*fs), IsEmpty());
}

TEST(VSingleFileSystem, UnknownHandlesAndBadNames) {
  MemEnv env;
  auto fs = test::CreateFs(env);
  char buf[4];
  // For unknown handle 42, read, write and seek quietly return 0, while FileSetSize returns
  // kErrBadHandle.
  EXPECT_EQ(fs->FileRead(42, buf, 4), 0);
  EXPECT_EQ(fs->FileWrite(42, buf, 4), 0);
  EXPECT_EQ(fs->FileSeek(42, 0, 4), 0);
  EXPECT_EQ(fs->FileSetSize(42, 4), kErrBadHandle);
  EXPECT_EQ(fs->FileOpen("missing", 0x0022), kErrNotFound);
  // Creating the root or inside a missing directory gives kErrNotFound, as does opening a
  // directory as a file.
  EXPECT_EQ(fs->FileCreate("\\"), kErrNotFound);
  EXPECT_EQ(fs->FileCreate("nodir/x"), kErrNotFound);
  ASSERT_TRUE(fs->CreateDir("d"));
  EXPECT_EQ(fs->FileOpen("d", 0x0022), kErrNotFound);
  // Duplicate directory names are found in any case, so CreateDir fails; ForceDirectories builds
  // every missing level.
  EXPECT_FALSE(fs->CreateDir("D"));
  EXPECT_TRUE(fs->ForceDirectories("d/e/f"));
  EXPECT_TRUE(fs->DirectoryExists("d/e/f"));
}

TEST(VSingleFileSystem, EncryptedDirectoryStaysPlainInMemory) {
  MemEnv env;
  auto fs = test::CreateFs(env, 4096, 8, "pw");
  for (int i = 0; i < 10; ++i) test::PutFile(*fs, "f" + std::to_string(i) + ".dat", test::Bytes("x"));
  EXPECT_EQ(Find(*fs, "*", 0).size(), 10u);
  EXPECT_TRUE(fs->FileExists("f0.dat"));
  fs.reset();
  // After reset the raw container bytes are searched for a plain file name.
  const auto raw = env.Contents(test::kPath);
  const std::string text(reinterpret_cast<const char*>(raw.data()), raw.size());
  EXPECT_EQ(text.find("f0.dat"), std::string::npos);  // names are stored encrypted
  fs = test::OpenFs(env, "pw");
  EXPECT_EQ(Find(*fs, "*", 0).size(), 10u);
}

// Each of 120 new files gets one small write; reading all back after a reopen confirms every
// file's map was stored.
TEST(VSingleFileSystem, MapCacheNeverLosesANewFilesMap) {
  MemEnv env;
  auto fs = test::CreateFs(env, 544, 2);
  for (int i = 0; i < 120; ++i) {
    const std::string name = "file" + std::to_string(i);
    const int32_t h = fs->FileOpen(name, 0xFFFF);
    ASSERT_GE(h, 0);
    ASSERT_EQ(fs->FileWrite(h, "0123456789", 10), 10) << name;
    fs->FileClose(h);
  }
  EXPECT_THAT(CheckContainer(*fs), IsEmpty());
  fs.reset();
  fs = test::OpenFs(env);
  for (int i = 0; i < 120; ++i) EXPECT_EQ(test::GetFile(*fs, "file" + std::to_string(i)), test::Bytes("0123456789"));
}

TEST(VSingleFileSystem, DeleteFreesTheMapOfAnEmptyFile) {
  // A write that failed after the file's pages were taken leaves size 0 with a map.
  MemEnv env;
  auto fs = test::CreateFs(env);
  ASSERT_GE(fs->FileCreate("stuck.dat"), 0);
  const int32_t index = fs->ResolvePath("stuck.dat");
  vsfs::DirEntry e = fs->Directory().ReadItem(index);
  // The entry is written back with three pages mapped while file_size stays 0, giving the state
  // the checker reports below.
  ASSERT_TRUE(fs->Maps().AppendPages(e, 3, true));
  fs->Directory().WriteItem(index, e);
  fs.reset();
  fs = test::OpenFs(env);  // the cache that knew the pages is gone
  // After the reopen the checker reports the size-0 file with a map and four pages without an
  // owner; DeleteFile must free all of them for the check to come back empty.
  EXPECT_THAT(CheckContainer(*fs), ElementsAre("file \"stuck.dat\" has size 0 but a map",
                                               ::testing::HasSubstr("no owner"), ::testing::HasSubstr("no owner"),
                                               ::testing::HasSubstr("no owner"), ::testing::HasSubstr("no owner")));
  EXPECT_TRUE(fs->DeleteFile("stuck.dat"));
  EXPECT_THAT(CheckContainer(*fs), IsEmpty());
}

TEST(VSingleFileSystem, OwnFilePasswordGuardsTheFile) {
  MemEnv env;
  auto fs = test::CreateFs(env);
  ASSERT_GE(fs->FileCreate("own.dat", "filepw"), 0);
  int32_t h = fs->FileOpen("own.dat", 0x0022, "filepw");
  ASSERT_GE(h, 0);
  EXPECT_EQ(fs->FileWrite(h, "secret!", 7), 7);
  fs->FileClose(h);
  // A file created with its own password cannot be opened with another; the wrong one gives
  // kErrNotFound.
  EXPECT_EQ(fs->FileOpen("own.dat", 0x0022, "wrong"), kErrNotFound);
  fs->OnPasswordRequest = [](TVSingleFileSystem&, const std::string&, std::string& pw) {
    pw = "filepw";
    return true;
  };
  // With OnPasswordRequest set, the same wrong password now opens the file because the callback
  // writes the right one into pw.
  h = fs->FileOpen("own.dat", 0x0022, "wrong");
  ASSERT_GE(h, 0);
  char buf[7];
  EXPECT_EQ(fs->FileRead(h, buf, 7), 7);
  EXPECT_EQ(std::string(buf, 7), "secret!");
}

TEST(VSingleFileSystem, NoSpaceIsReportedNotRaised) {
  MemEnv env;
  auto fs = test::CreateFs(env);
  const int32_t h = fs->FileOpen("a.dat", 0xFFFF);
  int fired = 0;
  fs->OnNoSpace = [&](TVSingleFileSystem&) { ++fired; };
  // Beyond the page numbers a container can address.
  EXPECT_LT(fs->FileSetSize(h, int64_t{1} << 45), 0);
  EXPECT_EQ(fs->LastError(), kErrNoSpace);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(fs->FileWrite(h, "abc", 3), 3);
  EXPECT_THAT(CheckContainer(*fs), IsEmpty());
}

TEST(VSingleFileSystem, FailedWritesLeaveNoPagesBehind) {
  MemEnv env;
  auto fs = test::CreateFs(env);
  test::PutFile(*fs, "keep.dat", test::Pattern(10000));
  // used is the container's size after keep.dat, the cap for growth set below.
  const int64_t used = static_cast<int64_t>(env.Contents(test::kPath).size());

  // The container cannot grow: the write is refused with -17 and nothing changes.
  env.SetLimits(UINT64_MAX, static_cast<uint64_t>(used));
  int32_t h = fs->FileOpen("new.dat", 0xFFFF);
  ASSERT_GE(h, 0);
  const auto big = test::Pattern(200000);
  // The whole 200000-byte write is refused: 0 bytes written and LastError is kErrNoSpace.
  EXPECT_EQ(fs->FileWrite(h, big.data(), 200000), 0);
  EXPECT_EQ(fs->LastError(), kErrNoSpace);
  EXPECT_THAT(CheckContainer(*fs), IsEmpty());

  // The container grows but its pages cannot be written: the write stops and gives the pages it
  // did not fill back. Whole pages only, so no page is zero-filled before the write.
  env.SetLimits(static_cast<uint64_t>(used) + 40000, UINT64_MAX);
  // 49 data pages of 4064 bytes are far more than the 40000 extra bytes allowed, so the write
  // stops short, at a multiple of 4064, and the file size equals what was written.
  const int64_t written = fs->FileWrite(h, big.data(), 49 * 4064);
  EXPECT_LT(written, 49 * 4064);
  EXPECT_EQ(written % 4064, 0);
  EXPECT_EQ(fs->FileSize(h), written);
  EXPECT_THAT(CheckContainer(*fs), IsEmpty());
  fs->FileClose(h);
  env.SetLimits(UINT64_MAX, UINT64_MAX);
  // Once limits are lifted, the delete and the unchanged keep.dat show the failed writes left
  // nothing behind.
  EXPECT_TRUE(fs->DeleteFile("new.dat"));
  EXPECT_EQ(test::GetFile(*fs, "keep.dat"), test::Pattern(10000));
  EXPECT_THAT(CheckContainer(*fs), IsEmpty());
}

TEST(VSingleFileSystem, ReservedThenJoinedWritesLeaveTheLayoutOfSeparateWrites) {
  // Two files growing in turns (records and blocks, as a table's files do), a rewrite inside a
  // file, a write leaving a gap, and a map cache emptied by many other files in between.
  struct Write {
    int file;
    int64_t pos;
    size_t size;
  };
  std::vector<Write> writes;
  // File 0 grows by 150-byte records back to back; file 1 by 1100-byte blocks every 1536 bytes,
  // leaving 436-byte gaps.
  for (int i = 0; i < 60; ++i) {
    writes.push_back({0, 150 * i, 150});
    writes.push_back({1, 1536 * i, 1100});
  }
  // A rewrite at 300 inside file 0, then a 3000-byte write at 107520 in file 1, well past its last
  // block end at 91724.
  writes.push_back({0, 300, 150});
  writes.push_back({1, 1536 * 70, 3000});
  const char* names[] = {"t.dat", "t.bdf"};
  // Builds the container either by plain writes or by reserving every range with FileReserve first
  // and writing joined runs, and returns the container's raw bytes.
  auto build = [&](bool reserve_first) {
    MemEnv env;
    // A fixed clock removes any time-dependent bytes between the two builds.
    env.SetNowLocalMs(1'200'000'000'000);
    auto fs = test::CreateFs(env, 544, 2);
    // The 110 other files are read back at the halfway point, emptying the map cache as the test's
    // first comment describes.
    for (int i = 0; i < 110; ++i) test::PutFile(*fs, "o" + std::to_string(i), test::Pattern(600, i));
    const int32_t h[2] = {fs->FileOpen(names[0], 0xFFFF), fs->FileOpen(names[1], 0xFFFF)};
    auto touch_others = [&] {
      for (int i = 0; i < 110; ++i) test::GetFile(*fs, "o" + std::to_string(i));
    };
    auto write = [&](int file, int64_t pos, const std::vector<std::byte>& data) {
      fs->FileSeek(h[file], 0, pos);
      ASSERT_EQ(fs->FileWrite(h[file], data.data(), static_cast<int64_t>(data.size())), static_cast<int64_t>(data.size()));
    };
    if (!reserve_first) {
      for (size_t i = 0; i < writes.size(); ++i) {
        if (i == writes.size() / 2) touch_others();
        write(writes[i].file, writes[i].pos, test::Pattern(writes[i].size, static_cast<uint32_t>(i)));
      }
    } else {
      for (size_t i = 0; i < writes.size(); ++i) {
        if (i == writes.size() / 2) touch_others();
        EXPECT_TRUE(fs->FileReserve(h[writes[i].file], writes[i].pos, static_cast<int64_t>(writes[i].size)));
      }
      // Each file's writes, joined where one continues the previous one.
      for (int file = 0; file < 2; ++file) {
        int64_t start = -1;
        std::vector<std::byte> run;
        for (size_t i = 0; i < writes.size(); ++i) {
          if (writes[i].file != file) continue;
          // A write that does not begin where the run ends flushes the run: file 0's records join
          // into one 9000-byte run until the rewrite at 300, while every block of file 1 starts
          // 436 bytes past the last end and is written alone.
          if (start >= 0 && writes[i].pos != start + static_cast<int64_t>(run.size())) {
            write(file, start, run);
            run.clear();
          }
          if (run.empty()) start = writes[i].pos;
          // The pattern seed is the write's index i, as in the plain build, so both builds write
          // the same bytes.
          const std::vector<std::byte> data = test::Pattern(writes[i].size, static_cast<uint32_t>(i));
          run.insert(run.end(), data.begin(), data.end());
        }
        // Flushes the last run of this file.
        write(file, start, run);
      }
    }
    fs->FileClose(h[0]);
    fs->FileClose(h[1]);
    fs.reset();
    return env.Contents(test::kPath);
  };
  const std::vector<std::byte> separate = build(false);
  const std::vector<std::byte> joined = build(true);
  EXPECT_EQ(joined.size(), separate.size());
  // The joined build must leave byte for byte the same container as separate writes.
  EXPECT_TRUE(joined == separate);
}

}  // namespace
}  // namespace hv
