/*
 * Runs the built hvtool binary's sfs subcommands through a shell inside a fresh temporary folder
 * and checks their exit codes and combined output. Each test sets up a password file and a source
 * text file, creates a container, and then uses put, ls, cat, info, check and rm on it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Result {
  int code;
  std::string out;
};

class SfsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("HV_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    tool_ = std::string(build) + "/tools/hvtool";
    // The process id in the name keeps concurrent test processes from sharing a folder.
    dir_ = fs::temp_directory_path() / ("hv_sfs_tool_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "pw") << "tool secret\n";
    std::ofstream(dir_ / "src.txt") << "hello from outside";
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result Run(const std::string& args) {
    // Running from the temporary folder lets arguments use bare file names, and 2>&1 puts error
    // messages into out.
    const std::string cmd = "cd '" + dir_.string() + "' && '" + tool_ + "' sfs " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    return {WEXITSTATUS(status), out};
  }

  std::string tool_;
  fs::path dir_;
};

TEST_F(SfsTool, CreatesFillsReadsAndChecks) {
  const std::string pw = "--password-file pw ";
  EXPECT_EQ(Run(pw + "create c.edb --page-size 8192").code, 0);
  EXPECT_EQ(Run(pw + "put c.edb docs/a.txt src.txt").code, 0);
  // 18 is the length of src.txt; stored paths are listed with a backslash, and the cat below finds
  // them case-insensitively.
  EXPECT_EQ(Run(pw + "ls c.edb").out, "<dir>\tdocs\n18\tdocs\\a.txt\n");
  EXPECT_EQ(Run(pw + "cat c.edb DOCS/A.TXT").out, "hello from outside");
  const Result info = Run("info c.edb");
  EXPECT_EQ(info.code, 0);
  EXPECT_THAT(info.out, ::testing::HasSubstr("\"page_size\":8192"));
  EXPECT_THAT(info.out, ::testing::HasSubstr("\"encrypted\":true"));
  EXPECT_EQ(Run(pw + "check c.edb").out, "ok\n");
  const Result misplaced = Run(pw + "ls c.edb --page-size 544");
  // Exit code 2 marks misuse of the command line and 1 a failed operation, such as a wrong
  // password or a missing file.
  EXPECT_EQ(misplaced.code, 2);
  EXPECT_THAT(misplaced.out, ::testing::HasSubstr("--page-size goes with create only"));
  const Result wrong = Run("check c.edb");  // no password
  EXPECT_EQ(wrong.code, 1);
  EXPECT_THAT(wrong.out, ::testing::HasSubstr("invalid password specified"));
  EXPECT_EQ(Run(pw + "rm c.edb docs/a.txt").code, 0);
  EXPECT_EQ(Run(pw + "cat c.edb docs/a.txt").code, 1);
  EXPECT_EQ(Run("bogus c.edb").code, 2);
}

}  // namespace
