/*
 * Tests the installed-base probe against registry files written into temporary folders. A base
 * counts as installed only when its key holds an integer Zahl and its texts are strings. A missing
 * file gets the keys created, while a Wine registry has its drive path mapped through dosdevices
 * and is never rewritten. The same file is probed again after edits, so each call must read the
 * file afresh. Also covers ending processes by executable name without regard to case, spotting an
 * open copy by its exact X window title under Xvfb, and the close-your-copy message.
 */
#include "update/probe.h"

#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/registry.h"
#include "tests/platform/child_process.h"
#include "tests/platform/temp_folder.h"
#include "tests/platform/xvfb.h"
#include "update/versions.h"

namespace hv {
namespace {

using test::ReadFile;
using test::TempFolder;

// Builds a regedit-format file holding only the Base2001 key; the caller's value lines must each
// end in a newline.
std::string RegFile(const std::string& values_of_base2001) {
  return "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\hintvault\\Base2001]\n" +
         values_of_base2001;
}

TEST(ProbeBase, InstalledOnlyWithAnIntegerZahlAndStringTexts) {
  struct Case {
    const char* name;
    std::string values;
    std::optional<std::string> folder;
  };
  const std::string strings = "\"Tabelle\"=\"cheat\"\n\"Pfad\"=\"/opt/hv/\"\n\"Cheat\"=\"/opt/hv/data/\"\n";
  for (const Case& c : {
           // Any dword Zahl counts, even 0 or 2: "only Zahl" yields an empty folder rather than
           // nullopt, and the hex(2) expand-string Cheat is read as text.
           Case{"all four values", strings + "\"Zahl\"=dword:00000001\n", "/opt/hv/data/"},
           Case{"strings without Zahl", strings, std::nullopt},
           Case{"only Zahl", "\"Zahl\"=dword:00000000\n", ""},
           Case{"Zahl as a string", strings + "\"Zahl\"=\"1\"\n", std::nullopt},
           Case{"Cheat as a dword", "\"Cheat\"=dword:00000001\n\"Zahl\"=dword:00000001\n", std::nullopt},
           Case{"Pfad as binary", "\"Pfad\"=hex:41\n\"Zahl\"=dword:00000001\n", std::nullopt},
           Case{"expand-string Cheat", "\"Cheat\"=hex(2):2f,00,78,00,2f,00,00,00\n\"Zahl\"=dword:00000002\n", "/x/"},
       }) {
    // A fresh folder per case, so no case sees another's file.
    TempFolder dir;
    const std::string path = dir.Write("registry.reg", RegFile(c.values));
    EXPECT_EQ(ProbeBase("Base2001", path), c.folder) << c.name;
  }
}

TEST(ProbeBase, MissingKeysAreCreatedInOurOwnFile) {
  TempFolder dir;
  // The data subfolder does not exist yet, so probing must create the file and every known key
  // while still reporting nothing installed.
  const std::string path = dir / "data/registry.reg";
  for (const BaseVersion& v : kBaseVersions) EXPECT_EQ(ProbeBase(v.key, path), std::nullopt);
  const RegistryFile reg = RegistryFile::Load(path);
  ASSERT_TRUE(reg.ok()) << reg.error();
  for (const BaseVersion& v : kBaseVersions) {
    EXPECT_TRUE(reg.HasKey("SOFTWARE\\hintvault\\" + std::string(v.key))) << v.key;
  }
}

TEST(ProbeBase, WinePrefixFolderIsMappedAndTheFileLeftAlone) {
  TempFolder prefix;
  std::filesystem::create_directories(prefix / "drive_c/Hintvault/Data");
  std::filesystem::create_directories(prefix / "dosdevices");
  std::filesystem::create_symlink("../drive_c", prefix / "dosdevices/c:");
  const std::string path = prefix.Write("system.reg",
                                        "WINE REGISTRY Version 2\n"
                                        ";; All keys relative to \\\\Machine\n\n"
                                        "[Software\\\\hintvault\\\\Base2005] 1700000000\n"
                                        "\"Cheat\"=\"C:\\\\hintvault\\\\data\\\\\"\n"
                                        "\"Zahl\"=dword:00000001\n");
  const std::string before = ReadFile(path);
  // The registry says hintvault\data but the folders are Hintvault/Data, so each path part is
  // matched against the existing entries regardless of case.
  EXPECT_EQ(ProbeBase("Base2005", path), prefix / "dosdevices/c:/Hintvault/Data/");
  // Unlike the regedit file above, the missing Base2006 key is not added; the unchanged bytes
  // below prove it.
  EXPECT_EQ(ProbeBase("Base2006", path), std::nullopt);
  EXPECT_EQ(ReadFile(path), before);
}

TEST(ProbeBase, DamagedRegistryMeansNothingInstalled) {
  TempFolder dir;
  const std::string path =
      dir.Write("registry.reg", RegFile("\"Zahl\"=dword:00000001\n\"Cheat\"=broken\n"));
  const std::string before = ReadFile(path);
  // One broken value makes the whole file unusable, so no key counts and none is added.
  EXPECT_EQ(ProbeBase("Base2001", path), std::nullopt);
  EXPECT_EQ(ProbeBase("Base2002", path), std::nullopt);
  EXPECT_EQ(ReadFile(path), before);
}

TEST(ProbeBase, SeesTheFileChangeBetweenProbes) {
  TempFolder dir;
  const std::string path = dir.Write("registry.reg", RegFile("\"Cheat\"=\"/b/\"\n"));
  // Cheat alone is not enough until Zahl appears; once the file is deleted, the base no longer
  // counts.
  EXPECT_EQ(ProbeBase("Base2001", path), std::nullopt);
  dir.Write("registry.reg", RegFile("\"Cheat\"=\"/b/\"\n\"Zahl\"=dword:00000001\n"));
  EXPECT_EQ(ProbeBase("Base2001", path), "/b/");
  std::filesystem::remove(path);
  EXPECT_EQ(ProbeBase("Base2001", path), std::nullopt);
}

TEST(ProbeBase, UsesTheChosenRegistryFile) {
  TempFolder dir;
  const std::string path = dir.Write("chosen.reg", RegFile("\"Zahl\"=dword:00000001\n\"Cheat\"=\"/b/\"\n"));
  // The path is process-wide and read by the one-argument ProbeBase; the test does not restore it.
  SetRegistryFilePath(path);
  EXPECT_EQ(RegistryFilePath(), path);
  EXPECT_EQ(ProbeBase("Base2001"), "/b/");
}

bool EndedByKill(pid_t pid) {
  int status = 0;
  // waitpid blocks until the child ends, and only a death by SIGKILL counts.
  return waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(TerminateByExeName, EndsProgramsWhoseNameDiffersOnlyInCase) {
  TempFolder dir;
  // Names of this test's own, so tests running beside it are never hit.
  const std::string id = std::to_string(getpid());
  const std::string name = "Hvd0401-" + id + ".exe";
  const std::string program = dir / ("hVD0401-" + id + ".EXE");
  // The bystander's file name merely starts with the target name, so the first call must leave it
  // running.
  const std::string bystander = dir / (name + ".bak");
  for (const std::string& p : {program, bystander}) {
    std::filesystem::copy_file("/bin/sleep", p);
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  const pid_t target = test::StartProgram(program, program);
  const pid_t other = test::StartProgram(bystander, bystander);
  ASSERT_GT(target, 0);
  ASSERT_GT(other, 0);

  // The name matches the program only when case is ignored, so this call ends just the target.
  EXPECT_TRUE(TerminateByExeName(name));
  EXPECT_TRUE(EndedByKill(target));

  // The whole path counts too, compared in upper case.
  std::string upper = std::filesystem::canonical(bystander).string();
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(TerminateByExeName(upper));
  EXPECT_TRUE(EndedByKill(other));

  EXPECT_FALSE(TerminateByExeName(name));  // nothing left to end
}

TEST(RunningCopy, WindowTitleMustMatchExactly) {
  test::Xvfb x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  // Detection looks at the display named by DISPLAY; EXPECT failures do not return early, so the
  // restore at the end always runs.
  setenv("DISPLAY", x.display().c_str(), 1);

  // No window matches the 2003 key exactly, so it is not detected until the title with " v1.o"
  // appears.
  x.CreateWindow("Hintvault-DataBase 2003", false);  // the 2003 program's title has " v1.o"
  x.CreateWindow("Hintvault-DataBase 2004", false);
  EXPECT_FALSE(IsRunningCopyOpen("Base2003"));
  EXPECT_TRUE(IsRunningCopyOpen("Base2004"));
  EXPECT_FALSE(IsRunningCopyOpen("Base2005"));
  EXPECT_FALSE(IsRunningCopyOpen("Base2001"));
  x.CreateWindow("Hintvault-DataBase 2003 v1.o", false);
  EXPECT_TRUE(IsRunningCopyOpen("Base2003"));

  if (display) {
    setenv("DISPLAY", saved.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

TEST(RunningCopy, MessageNamesTheYear) {
  // The year comes from the key, and the two lines are joined by CRLF.
  EXPECT_EQ(RunningCopyMessage("Base2003"),
            "Please CLOSE your Copy of Hintvault-DataBase 2003\r\n"
            "then come back and try again Update your Hintbase!");
  EXPECT_TRUE(RunningCopyMessage("Base2008").starts_with("Please CLOSE your Copy of Hintvault-DataBase 2008\r\n"));
}

}  // namespace
}  // namespace hv
