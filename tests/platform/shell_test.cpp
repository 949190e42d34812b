/*
 * Tests ShellOpen and ShellOpenLocalFile through a scripted xdg-open placed first on PATH. The
 * script records the argument count and then each argument in a file, so the test sees exactly
 * what the opener received. A target full of shell metacharacters must arrive as one argument that
 * no shell has interpreted. Empty targets and targets that start with a dash are refused. A local
 * file name is turned into a full path inside the working folder.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "tests/platform/temp_folder.h"

namespace hv {
namespace {

// Puts a stand-in xdg-open first on PATH that records its arguments, one per line, in a file.
class FakeOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script writes args.tmp and renames it to args at the end, so Recorded never reads a
    // half-written file; the first recorded line is the argument count.
    const std::string script = dir_.Write("bin/xdg-open",
                                          "#!/bin/sh\n"
                                          "out=\"$(dirname \"$0\")/../args.tmp\"\n"
                                          "printf '%s\\n' \"$#\" > \"$out\"\n"
                                          "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\n"
                                          "mv \"$out\" \"$(dirname \"$0\")/../args\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    // Putting dir/bin first makes this xdg-open win over any system one; TearDown restores the
    // saved PATH.
    setenv("PATH", (dir_ / "bin:" + saved_path_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  // The recorded arguments, after the opener has run (waits for it).
  std::string Recorded() {
    const std::string file = dir_ / "args";
    // Polls up to 500 times at 10 ms, about five seconds, because the opener may finish after
    // ShellOpen returns; if the file never appears, ReadFile gives an empty string and the
    // comparison fails.
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return test::ReadFile(file);
  }

  test::TempFolder dir_;
  std::string saved_path_;
};

TEST_F(FakeOpener, TargetIsOneArgumentAndNeverSeenByAShell) {
  const std::string target = "mailto:submit@hintvault.example?subject=Submit a Cheat; touch x $(id) `id` \"'";
  ASSERT_TRUE(ShellOpen(target));
  // "1" as the count shows the whole target arrived as a single argument.
  EXPECT_EQ(Recorded(), "1\n" + target + "\n");
  // No file "x" means the embedded "touch x" was never run by a shell.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x"));
}

TEST_F(FakeOpener, RefusesTargetsThatLookLikeOptions) {
  EXPECT_FALSE(ShellOpen(""));
  EXPECT_FALSE(ShellOpen("--help"));
}

TEST_F(FakeOpener, LocalFileOfTheWorkingFolderGoesByFullPath) {
  const std::filesystem::path saved_cwd = std::filesystem::current_path();
  dir_.Write("work/uninstal.exe", "MZ");
  std::filesystem::current_path(dir_ / "work");
  // A name with no matching file in the working folder is refused.
  EXPECT_FALSE(ShellOpenLocalFile("missing.exe"));
  EXPECT_TRUE(ShellOpenLocalFile("uninstal.exe"));
  // This is taken before the working folder is restored, so it holds the full path of the work
  // folder.
  const std::string expected = std::filesystem::current_path().string() + "/uninstal.exe";
  std::filesystem::current_path(saved_cwd);
  EXPECT_EQ(Recorded(), "1\n" + expected + "\n");
}

}  // namespace
}  // namespace hv
