/*
 * Tests how the folder holding the .mti issue tables is found: the program's own folder first,
 * then <prefix>/share/hintvault/issue beside an installed bin folder, unless --issue or the
 * [Issue] Folder setting chooses one. FindIssue returns the chosen folder and the other folders it
 * looked in, and MissingIssueTableMessage turns that into the error for a missing table. Paths are
 * compared as strings, so every folder ends in a slash.
 */
#include "platform/issue_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/platform/temp_folder.h"

namespace hv {
namespace {

TEST(IssueFolder, ProgramFolderIsTheExecutablesFolder) {
  // The test binary sits in tests/platform under the build folder named by HV_BUILD_DIR, which the
  // test run has to set.
  EXPECT_EQ(ProgramFolder(), std::string(std::getenv("HV_BUILD_DIR")) + "/tests/platform/");
  EXPECT_EQ(InstalledIssueFolder("/usr/bin/"), "/usr/share/hintvault/issue/");
  // A bin folder given without its trailing slash gives the same layout.
  EXPECT_EQ(InstalledIssueFolder("/opt/hv/bin"), "/opt/hv/share/hintvault/issue/");
}

// An installed layout: <prefix>/bin and <prefix>/share/hintvault/issue.
TEST(IssueFolder, ProgramFolderFirstThenTheInstalledDataFolder) {
  test::TempFolder prefix;
  const std::string bin = prefix / "bin/";
  const std::string data = prefix / "share/hintvault/issue/";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(data);

  // With no .mti file in either folder, the program folder is kept and the data folder is only
  // listed as also looked in.
  IssueLocation found = FindIssue("", bin);
  EXPECT_EQ(found.folder, bin);
  EXPECT_EQ(found.elsewhere, std::vector<std::string>{data});
  EXPECT_EQ(MissingIssueTableMessage(found, "News.mti"),
            "File not found: " + bin + "News.mti (also looked in " + data + ")");

  // Once only the data folder holds a table, it is chosen and bin becomes the other place.
  prefix.Write("share/hintvault/issue/kons.mti", "");
  found = FindIssue("", bin);
  EXPECT_EQ(found.folder, data);
  EXPECT_EQ(found.elsewhere, std::vector<std::string>{bin});

  // A table in bin moves the choice back, so bin wins when both hold one.
  prefix.Write("bin/walks.mti", "");
  EXPECT_EQ(FindIssue("", bin).folder, bin);
}

TEST(IssueFolder, AChosenFolderIsTheOnlyOneLookedIn) {
  test::TempFolder prefix;
  prefix.Write("bin/News.mti", "");
  // bin holds News.mti, yet the chosen cdrom folder is used although it does not exist, and no
  // other folder is searched.
  const IssueLocation found = FindIssue(prefix / "cdrom", prefix / "bin");
  EXPECT_EQ(found.folder, prefix / "cdrom/");
  EXPECT_TRUE(found.elsewhere.empty());
  EXPECT_EQ(MissingIssueTableMessage(found, "walks.mti"),
            "File not found: " + prefix / "cdrom/walks.mti" + " (the issue folder chosen by --issue or [Issue] Folder)");

  // A relative choice is taken from the working folder at start-up and kept as a full path.
  EXPECT_EQ(FindIssue("issue/../cd", "/usr/bin/").folder, std::filesystem::current_path().string() + "/cd/");

  // IssueFolder takes the folder from the settings and adds the trailing slash.
  Settings settings = Settings::Defaults();
  settings.issue_folder = "/media/cdrom";
  EXPECT_EQ(IssueFolder(settings), "/media/cdrom/");
}

}  // namespace
}  // namespace hv
