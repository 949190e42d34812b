#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_util.h"

namespace hv {
namespace {

using ::testing::ElementsAre;

TEST(FreeSpaceManager, FirstPageOfANewContainerIsPageFour) {
  MemEnv env;
  auto fs = test::CreateFs(env, 4096, 8);
  TFreeSpaceManager& fsm = fs->FreeSpace();
  std::vector<int32_t> got;
  ASSERT_TRUE(fsm.GetPages(1, 1, got, false));
  EXPECT_THAT(got, ElementsAre(4));
  EXPECT_EQ(fs->PageManager().Header().page_count, 9);
  EXPECT_TRUE(fsm.ExtentMixed(0));
  EXPECT_FALSE(fsm.ExtentFree(0));
  EXPECT_THAT(fsm.PfsPageNumbers(), ElementsAre(1));
  EXPECT_THAT(fsm.GamPageNumbers(), ElementsAre(2));
}

TEST(FreeSpaceManager, SmallPagesSpreadTheBitmapPagesOverTwoExtents) {
  MemEnv env;
  auto fs = test::CreateFs(env, 544, 2);
  TFreeSpaceManager& fsm = fs->FreeSpace();
  std::vector<int32_t> got;
  ASSERT_TRUE(fsm.GetPages(1, 1, got, false));
  EXPECT_THAT(got, ElementsAre(4));
  EXPECT_EQ(fs->PageManager().Header().page_count, 5);
  EXPECT_FALSE(fsm.ExtentFree(0));
  EXPECT_FALSE(fsm.ExtentMixed(0));  // closed
  EXPECT_FALSE(fsm.ExtentMixed(1));  // page 4 taken: extent 1 is full now
}

TEST(FreeSpaceManager, ZeroPagesChangeNothing) {
  MemEnv env;
  auto fs = test::CreateFs(env);
  std::vector<int32_t> got{99};
  EXPECT_TRUE(fs->FreeSpace().GetPages(0, 1, got, true));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(fs->PageManager().Header().page_count, 1);
  EXPECT_EQ(env.Contents(test::kPath).size(), 536u);
}

TEST(FreeSpaceManager, UniformRequestsTakeWholeExtentsAndFreeingCutsTheTail) {
  MemEnv env;
  auto fs = test::CreateFs(env);
  TFreeSpaceManager& fsm = fs->FreeSpace();
  std::vector<int32_t> mixed, uniform;
  ASSERT_TRUE(fsm.GetPages(1, 1, mixed, false));
  ASSERT_TRUE(fsm.GetPages(3, 1000, uniform, true));
  EXPECT_THAT(uniform, ElementsAre(9, 10, 11));  // not 5..7 of the mixed extent 0
  EXPECT_FALSE(fsm.ExtentMixed(1));
  EXPECT_FALSE(fsm.ExtentFree(1));

  // A hint into the mixed extent is honoured even in uniform mode.
  std::vector<int32_t> hinted;
  ASSERT_TRUE(fsm.GetPages(1, 5, hinted, true));
  EXPECT_THAT(hinted, ElementsAre(5));

  fsm.FreePages({10});  // part of a closed extent: it stays closed
  EXPECT_FALSE(fsm.ExtentFree(1));
  EXPECT_FALSE(fsm.ExtentMixed(1));
  const int32_t pages_before = fs->PageManager().Header().page_count;
  fsm.FreePages({9, 11});
  EXPECT_TRUE(fsm.ExtentFree(1));
  EXPECT_EQ(fs->PageManager().Header().page_count, pages_before);
  EXPECT_EQ(fs->PageManager().Stream().Size(), 11 * 4096);  // cut after page 10 (9 and 11 freed now)
  std::vector<int32_t> again;
  ASSERT_TRUE(fsm.GetPages(8, 1000, again, true));
  EXPECT_THAT(again, ElementsAre(9, 10, 11, 12, 13, 14, 15, 16));
}

struct Bits {
  std::vector<bool> pages, free, mixed;
  bool operator==(const Bits&) const = default;
};

Bits Snapshot(TVSingleFileSystem& fs) {
  Bits b;
  TFreeSpaceManager& fsm = fs.FreeSpace();
  for (int32_t p = 1; p < fs.PageManager().Header().page_count; ++p) b.pages.push_back(fsm.PageFree(p));
  for (int32_t e = 0; e < fsm.ExtentCount(); ++e) {
    b.free.push_back(fsm.ExtentFree(e));
    b.mixed.push_back(fsm.ExtentMixed(e));
  }
  return b;
}

TEST(FreeSpaceManager, EveryChangedBitmapPageReachesTheDisk) {
  // With 544-byte pages a second PFS page arrives at extent 2048 without a new GAM page.
  MemEnv env;
  const auto snapshot = Snapshot;
  Bits before;
  {
    auto fs = test::CreateFs(env, 544, 2);
    TFreeSpaceManager& fsm = fs->FreeSpace();
    std::vector<int32_t> got;
    ASSERT_TRUE(fsm.GetPages(4093, 1, got, true));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(fsm.GetPages(1, 1, got, false));
    EXPECT_EQ(fs->PageManager().Header().pfs_page_count, 2);
    EXPECT_EQ(fs->PageManager().Header().gam_page_count, 1);
    fsm.FreePages({100, 101, 4090});
    before = snapshot(*fs);
  }
  auto fs = test::OpenFs(env);
  EXPECT_TRUE(snapshot(*fs) == before);
}

TEST(FreeSpaceManager, NewPfsPageInAnOldGamRangeKeepsItsExtentMixedOnDisk) {
  // 8192-byte pages: extent 4080 starts a PFS range inside GAM page 0. Taking one page of it leaves
  // it mixed, a change only the GAM and SGAM pages hold. The stream is sparse, so a disk file.
  const std::string dir = ::testing::TempDir() + "hv_fsm_" + std::to_string(::getpid());
  std::error_code ec;
  Env::Default().CreateDirectory(dir, ec);
  const std::string path = dir + "/big.edb";
  Bits before;
  {
    auto fs = test::CreateFs(Env::Default(), 8192, 16, "", -1, path);
    TFreeSpaceManager& fsm = fs->FreeSpace();
    std::vector<int32_t> got;
    ASSERT_TRUE(fsm.GetPages(4079 * 16, 1, got, true));
    ASSERT_TRUE(fsm.GetPages(13, 1, got, false));  // fills the mixed extent 0
    ASSERT_EQ(fsm.ExtentCount(), 4080);
    ASSERT_TRUE(fsm.GetPages(1, 1, got, false));
    EXPECT_THAT(got, ElementsAre(1 + 4080 * 16 + 1));
    EXPECT_EQ(fs->PageManager().Header().pfs_page_count, 2);
    EXPECT_TRUE(fsm.ExtentMixed(4080));
    before = Snapshot(*fs);
  }
  {
    auto fs = test::OpenFs(Env::Default(), "", 0x0022, path);
    EXPECT_TRUE(fs->FreeSpace().ExtentMixed(4080));
    EXPECT_TRUE(Snapshot(*fs) == before);
  }
  Env::Default().Delete(path, ec);
}

}  // namespace
}  // namespace hv
