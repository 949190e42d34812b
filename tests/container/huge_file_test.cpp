/*
 * Checks the container stream that splits one logical file over numbered part files on disk, each
 * part carrying a 280-byte header ahead of its data. The tests write through TVSFSHugeFile and
 * then read the raw part files back from MemEnv to check part sizes and the next-part name each
 * header stores. They also cover a part name already taken by a foreign file, shrinking back,
 * reopening a chain, choosing the limit per file system, and a container embedded after foreign
 * bytes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "container/sfs/vsfs_file_ctrl.h"
#include "platform/byte_order.h"
#include "test_util.h"

namespace hv {
namespace {

// Reads the next part's name as a zero-terminated string at offset 16 of the part header that
// starts at at; an empty result means no part follows.
std::string NextName(MemEnv& env, const std::string& path, int64_t at = 0) {
  const auto raw = env.Contents(path);
  return std::string(reinterpret_cast<const char*>(raw.data() + at + 16));
}

TEST(VSFSHugeFile, GrowsIntoNumberedPartsAndShrinksBack) {
  MemEnv env;
  const std::string base = "/box/x.edb";
  env.SetContents(base + "1", test::Bytes("someone else's file"));  // taken: the first part is x.edb2
  TVSFSHugeFile f(env, base, 1000, false, true, false);
  ASSERT_TRUE(f.InternalOpen(true));
  const auto data = test::Pattern(2000);
  f.WriteBuffer(data.data(), 2000);
  // Each part holds 1000 - 280 = 720 data bytes, so 2000 bytes fill part 0 and x.edb2 with 720
  // each and leave 560 for x.edb3.
  ASSERT_EQ(f.PartCount(), 3u);
  EXPECT_EQ(f.Size(), 2000);
  EXPECT_EQ(env.Contents(base).size(), 1000u);  // part 0 stops exactly at the maximum part size
  EXPECT_EQ(NextName(env, base), "x.edb2");
  EXPECT_EQ(NextName(env, base + "2"), "x.edb3");
  // 280 header bytes plus the 2000 - 720 - 720 = 560 bytes left over, 840 in all.
  EXPECT_EQ(env.Contents(base + "3").size(), 280u + 2000 - 720 - 720);

  std::vector<std::byte> back(2000);
  f.Seek(0, 0);
  f.ReadBuffer(back.data(), 2000);
  EXPECT_EQ(back, data);

  f.SetSize(720);  // exactly on the boundary: the next part holds only its header
  EXPECT_EQ(f.PartCount(), 2u);
  EXPECT_EQ(env.Contents(base + "2").size(), 280u);
  EXPECT_FALSE(env.Attributes(base + "3").exists);
  // Shrinking inside part 0 deletes every later part and clears part 0's next-name field, leaving
  // 280 + 100 = 380 bytes, while the foreign x.edb1 stays untouched.
  f.SetSize(100);
  EXPECT_EQ(f.PartCount(), 1u);
  EXPECT_FALSE(env.Attributes(base + "2").exists);
  EXPECT_EQ(NextName(env, base), "");
  EXPECT_EQ(env.Contents(base).size(), 380u);
  EXPECT_EQ(env.Contents(base + "1"), test::Bytes("someone else's file"));
}

TEST(VSFSHugeFile, ReopensTheWholeChain) {
  MemEnv env;
  const auto data = test::Pattern(5000, 7);
  {
    TVSFSHugeFile f(env, "/box/y.edb", 1500, false, true, false);
    ASSERT_TRUE(f.InternalOpen(true));
    f.WriteBuffer(data.data(), 5000);
  }
  // A limit of -1 with InternalOpen(false) opens the existing chain, and MaxPartSize then reports
  // the 1500 the chain was written with.
  TVSFSHugeFile f(env, "/box/y.edb", -1, true, false, false);
  ASSERT_TRUE(f.InternalOpen(false));
  EXPECT_EQ(f.MaxPartSize(), 1500);
  EXPECT_EQ(f.Size(), 5000);
  std::vector<std::byte> back(5000);
  f.ReadBuffer(back.data(), 5000);
  EXPECT_EQ(back, data);
  // Seeking past the end is accepted, but a read there throws, and so does a negative seek.
  f.Seek(6000, 0);
  EXPECT_THROW(f.Read(back.data(), 1), EVSFSError);
  EXPECT_THROW(f.Seek(-1, 0), EVSFSError);
}

TEST(VSFSHugeFile, RefusesTinyParts) {
  MemEnv env;
  // 379 is one byte under the minimum of 380 named in the error, so InternalOpen must throw.
  TVSFSHugeFile f(env, "/box/z.edb", 379, false, true, false);
  try {
    f.InternalOpen(true);
    FAIL();
  } catch (const EVSFSError& e) {
    EXPECT_STREQ(e.what(), "File part size is too small. Minimal part size is 380");
  }
}

TEST(VSFSHugeFile, MaximumPartSizeFollowsTheFileSystem) {
  MemEnv env;
  struct Case { const char* fs; int64_t size; };
  for (const Case& c : {Case{"ext4", 0x7FFFFFFFFFFFFFFE}, Case{"xfs", 0x7FFFFFFFFFFFFFFE}, Case{"btrfs", 0x7FFFFFFFFFFFFFFE},
                        Case{"vfat", 0xFFFFFFFF}, Case{"msdos", 0x7FFFFFFF}, Case{"iso9660", 0x7FFFFFFF},
                        Case{"", 0x7FFFFFFF}, Case{"udf", 123456}}) {
    // udf expects the volume's second field, 123456, while the empty name falls back to the same
    // limit as msdos.
    env.SetVolume(VolumeInfo{c.fs, 123456});
    EXPECT_EQ(ChooseMaxPartSize(env, "/box/a.edb"), c.size) << c.fs;
  }
}

TEST(VSFSHugeFile, ContainerSpansPartsAndReopens) {
  MemEnv env;
  const auto data = test::Pattern(100000, 3);
  {
    // A part limit of 3 * 4096 + 280 leaves room for three 4096-byte pages after each part header,
    // so 100000 bytes need more than five parts.
    auto fs = test::CreateFs(env, 4096, 8, "pw", 3 * 4096 + 280);
    test::PutFile(*fs, "big.dat", data);
    EXPECT_GT(fs->PageManager().Stream().PartCount(), 5u);
  }
  auto fs = test::OpenFs(env, "pw");
  EXPECT_EQ(test::GetFile(*fs, "big.dat"), data);
}

TEST(VSFSHugeFile, EmbeddedContainerOpensAndLeavesForeignBytes) {
  MemEnv env;
  {
    auto fs = test::CreateFs(env, 544, 2);
    test::PutFile(*fs, "a.dat", test::Bytes("inside"));
  }
  std::vector<std::byte> foreign = test::Pattern(3000, 9);
  foreign[100] = std::byte{'A'};  // a stray part signature start must not confuse the search
  std::vector<std::byte> whole = foreign;
  const auto box = env.Contents(test::kPath);
  whole.insert(whole.end(), box.begin(), box.end());
  env.SetContents(test::kPath, whole);
  {
    auto fs = test::OpenFs(env);
    // The part signature is found after the 3000 foreign bytes even though byte 100 starts like
    // one.
    EXPECT_EQ(fs->PageManager().Stream().Prefix(), 3000);
    EXPECT_EQ(test::GetFile(*fs, "a.dat"), test::Bytes("inside"));
    test::PutFile(*fs, "b.dat", test::Pattern(5000));
  }
  const auto after = env.Contents(test::kPath);
  ASSERT_GT(after.size(), foreign.size());
  // Growing the container rewrites only bytes after the prefix.
  EXPECT_TRUE(std::equal(foreign.begin(), foreign.end(), after.begin()));
  auto fs = test::OpenFs(env);
  EXPECT_EQ(test::GetFile(*fs, "b.dat"), test::Pattern(5000));
}

}  // namespace
}  // namespace hv
