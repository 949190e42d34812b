#include "update/merge_backup.h"

#include <gtest/gtest.h>
#include <fstream>

#include "container/sfs/vsingle_file_system.h"
#include "tests/container/test_util.h"
#include "tests/update/base_builder.h"
#include "tests/update/run_support.h"
#include "update/update_run.h"

namespace hv::update_test {
namespace {

using test::TempFolder;

// A merge that is killed half way: its backup and mark written, some of its work done, and then
// nothing more (the process is gone).
void MergeKilledHalfWay(const std::string& root, const std::string& key, TestBases& bases) {
  MergeBackup::Begin(root, key, bases.base_folder());
  bases.Add(key, Category::kCheats, {{"Titel", Variant(std::string("Half"))}});
  if (!IsSingleFile(key)) std::ofstream(bases.base_folder() + "walk.mc1") << "an index the merge began";
}

TEST(RecoverInterruptedMerges, PutsBackEveryBaseWhoseMergeWasKilled) {
  TempFolder dir;
  const std::string root = dir / "backups";
  TestBases mini, single;
  mini.CreateBase("Base2002");
  single.CreateBase("Base2006");
  mini.Add("Base2002", Category::kCheats, {{"Titel", Variant(std::string("Kept"))}});
  const FolderPicture mini_before = Picture(mini.base_folder());
  const FolderPicture single_before = Picture(single.base_folder());

  MergeKilledHalfWay(root, "Base2002", mini);
  MergeKilledHalfWay(root, "Base2006", single);
  ASSERT_NE(Picture(mini.base_folder()), mini_before);
  ASSERT_NE(Picture(single.base_folder()), single_before);

  const std::vector<std::string> messages = RecoverInterruptedMerges(root);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("Base2002 was interrupted"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find(mini.base_folder()), std::string::npos) << messages[0];
  EXPECT_NE(messages[1].find("Base2006"), std::string::npos) << messages[1];
  EXPECT_EQ(Differences(mini_before, Picture(mini.base_folder())), std::vector<std::string>{});
  EXPECT_EQ(Differences(single_before, Picture(single.base_folder())), std::vector<std::string>{});

  // Done once: the next start finds nothing, and no backup of a merge that never finished is kept.
  EXPECT_TRUE(RecoverInterruptedMerges(root).empty());
  EXPECT_THROW(RestoreNewest(root, "Base2002", mini.base_folder()), std::runtime_error);
}

TEST(RecoverInterruptedMerges, ARunRefusesAVersionThatWasNotPutBack) {
  TempFolder dir;
  const std::string root = dir / "backups";
  TestBases bases;
  bases.CreateBase("Base2001");
  MergeKilledHalfWay(root, "Base2001", bases);
  EXPECT_THROW(MergeBackup::Begin(root, "Base2001", bases.base_folder()), std::runtime_error);
}

// Killed at each step of the backup's own work: before the mark (nothing to undo), after the merge
// had succeeded but before the mark was gone (nothing to undo, the backup stays), and while a
// restore or a put-back was copying.
TEST(RecoverInterruptedMerges, EachStepOfTheBackupCanBeInterrupted) {
  TempFolder dir;
  const std::string root = dir / "backups";
  TestBases bases;
  bases.CreateBase("Base2004");
  const FolderPicture original = Picture(bases.base_folder());
  const std::string version_folder = root + "/Base2004/";

  // A backup folder whose copy was cut short, without a mark.
  std::filesystem::create_directories(version_folder + "00000007.new");
  std::ofstream(version_folder + "00000007.new/hintvault.edb") << "half a copy";
  EXPECT_TRUE(RecoverInterruptedMerges(root).empty());
  EXPECT_FALSE(std::filesystem::exists(version_folder + "00000007.new"));

  // A merge that finished; its backup was kept but the mark is still there.
  MergeBackup merge = MergeBackup::Begin(root, "Base2004", bases.base_folder());
  bases.Add("Base2004", Category::kCheats, {{"Titel", Variant(std::string("Merged"))}});
  const FolderPicture merged = Picture(bases.base_folder());
  const std::string mark = test::ReadFile(version_folder + "in-progress");
  merge.Commit();
  std::ofstream(version_folder + "in-progress") << mark;
  EXPECT_TRUE(RecoverInterruptedMerges(root).empty());
  EXPECT_EQ(Picture(bases.base_folder()), merged);
  EXPECT_FALSE(std::filesystem::exists(version_folder + "in-progress"));

  // A restore that was killed while it copied: the next start finishes it.
  std::string kept;
  for (const auto& entry : std::filesystem::directory_iterator(version_folder)) {
    if (entry.is_directory()) kept = entry.path().filename().string();
  }
  ASSERT_EQ(kept.size(), 8u);
  std::ofstream(version_folder + "in-progress") << "action restore\nbackup " << kept << "\n";
  std::ofstream(bases.base_folder() + "hintvault.edb.hvreplace") << "half a copy";
  std::ofstream(bases.base_folder() + "hintvault.edb", std::ios::app) << "torn";
  const std::vector<std::string> messages = RecoverInterruptedMerges(root);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("restore of Base2004 was interrupted"), std::string::npos) << messages[0];
  EXPECT_EQ(Differences(original, Picture(bases.base_folder())), std::vector<std::string>{});
  // The kept backup is still there for another restore.
  RestoreNewest(root, "Base2004", bases.base_folder());
}

TEST(RecoverInterruptedMerges, ADamagedMarkIsReportedAndLeftForTheUser) {
  TempFolder dir;
  const std::string root = dir / "backups";
  std::filesystem::create_directories(root + "/Base2005");
  std::ofstream(root + "/Base2005/in-progress") << "action merge\nbackup ../../elsewhere\n";
  const std::vector<std::string> messages = RecoverInterruptedMerges(root);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("could not be put back"), std::string::npos) << messages[0];
  EXPECT_TRUE(std::filesystem::exists(root + "/Base2005/in-progress"));
}

TEST(RestoreNewest, OnlyIntoTheFolderTheBackupCameFrom) {
  TempFolder dir;
  const std::string root = dir / "backups";
  TestBases bases;
  bases.CreateBase("Base2007");
  MergeBackup::Begin(root, "Base2007", bases.base_folder()).Commit();
  std::filesystem::create_directories(dir / "other");
  EXPECT_THROW(RestoreNewest(root, "Base2007", dir / "other/"), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "other"));
}

TEST(BaseFileSet, HoldsTheTablesAMergeMayWrite) {
  TempFolder dir;
  for (const char* name : {"cheat.mti", "CHEAT.MTD", "cheat.blb", "cheat.ma1", "cheat.mz2", "new.mti",
                           "walk.mb1", "Konsole.Mti", "hintvault.edb", "hintvault.edb-journal", "cheat.mti.bak", "other.mti",
                           "cheat.m1", "news.mti", "hintvault.edb1", "hintvault.edb12", "hintvault.edb1x",
                           "hintvault.edb.bak"}) {
    std::ofstream(dir / name) << "x";
  }
  EXPECT_EQ(BaseFileSet("Base2002", dir.path() + "/").Present(),
            (std::vector<std::string>{"CHEAT.MTD", "Konsole.Mti", "cheat.blb", "cheat.ma1", "cheat.mti",
                                      "cheat.mz2", "new.mti", "walk.mb1"}));
  EXPECT_EQ(BaseFileSet("Base2008", dir.path() + "/").Present(),
            (std::vector<std::string>{"hintvault.edb", "hintvault.edb-journal", "hintvault.edb1",
                                      "hintvault.edb12"}));
  // A folder without its final separator puts its last part before each name.
  const BaseFileSet prefixed("Base2008", dir / "hint");
  EXPECT_EQ(prefixed.Folder(), dir.path() + "/");
  EXPECT_EQ(prefixed.Prefix(), "hint");
  EXPECT_TRUE(prefixed.Present().empty());
}

// A container on a volume that takes only small files spans several part files: all of them are
// backed up and put back, and a part the merge added goes again.
TEST(MergeBackup, PutsBackEveryPartOfAContainer) {
  TempFolder dir;
  const std::string root = dir / "backups";
  const std::string base = dir.path() + "/base/";
  std::filesystem::create_directories(base);
  {
    TVSingleFileSystem fs(Env::Default(), base + "hintvault.edb", 64 * 1024, 8, 4096, "", false, 0xFFFF);
    test::PutFile(fs, "a", test::Pattern(150000, 1));
  }
  ASSERT_TRUE(std::filesystem::exists(base + "hintvault.edb2"));
  const FolderPicture before = Picture(base);
  MergeBackup backup = MergeBackup::Begin(root, "Base2006", base);
  {
    TVSingleFileSystem fs(Env::Default(), base + "hintvault.edb", -1, 8, 4096, "", false, 0x0022);
    test::PutFile(fs, "a", test::Pattern(100, 3));
    test::PutFile(fs, "b", test::Pattern(200000, 2));
  }
  ASSERT_TRUE(std::filesystem::exists(base + "hintvault.edb3"));
  backup.RollBack();
  EXPECT_EQ(Differences(before, Picture(base)), std::vector<std::string>{});
}

}  // namespace
}  // namespace hv::update_test
