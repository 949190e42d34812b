/*
 * Tests the default POSIX Env against a real file in a fresh temporary folder. It checks that
 * writes past the end are zero-filled, and that truncation shrinks the file. It also checks that
 * open calls honour the sharing modes within one process and across a fork, and that creation
 * flags map to the standard error codes. Each test opens files through the fixture's helper, which
 * creates the file on first use.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"

namespace hv {
namespace {

class PosixFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hv-env-XXXXXX";
    // mkdtemp replaces the X's with a unique suffix and creates the folder, so parallel runs do
    // not share files.
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/data.bin";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // kOpenAlways lets the first open in a test create data.bin and later opens reuse it.
  std::unique_ptr<File> Open(FileAccess a, FileShare s, std::error_code& ec) {
    return Env::Default().Open(path_, a, s, FileCreation::kOpenAlways, ec);
  }

  std::string dir_;
  std::string path_;
};

TEST_F(PosixFileTest, WritesBeyondEndFillWithZeros) {
  std::error_code ec;
  auto f = Open(FileAccess::kReadWrite, FileShare::kDenyNone, ec);
  ASSERT_TRUE(f) << ec.message();
  const std::array<std::byte, 3> data{std::byte{1}, std::byte{2}, std::byte{3}};
  // Writing 3 bytes at offset 10 of an empty file leaves offsets 0 to 9 as zero bytes and a size
  // of 13.
  ASSERT_TRUE(f->WriteAt(10, data, ec));
  EXPECT_EQ(f->Size(ec), 13u);
  std::array<std::byte, 20> back{};
  // A 20-byte read at offset 0 stops at the end of the file and reports the 13 bytes it got.
  EXPECT_EQ(f->ReadAt(0, back, ec), 13u);
  EXPECT_EQ(back[9], std::byte{0});
  EXPECT_EQ(back[12], std::byte{3});
  ASSERT_TRUE(f->Truncate(4, ec));
  EXPECT_EQ(f->Size(ec), 4u);
}

TEST_F(PosixFileTest, SharingModesDecideWhetherASecondOpenSucceeds) {
  // A second open fails if its access is denied by the first share mode, or if its own share mode
  // denies an access the first handle already holds.
  struct Case {
    FileAccess first_access;
    FileShare first_share;
    FileAccess second_access;
    FileShare second_share;
    bool second_opens;
  };
  const Case cases[] = {
      {FileAccess::kRead, FileShare::kDenyNone, FileAccess::kReadWrite, FileShare::kDenyNone, true},
      {FileAccess::kReadWrite, FileShare::kDenyWrite, FileAccess::kRead, FileShare::kDenyNone, true},
      {FileAccess::kReadWrite, FileShare::kDenyWrite, FileAccess::kReadWrite, FileShare::kDenyNone, false},
      {FileAccess::kRead, FileShare::kDenyNone, FileAccess::kRead, FileShare::kDenyWrite, true},
      {FileAccess::kReadWrite, FileShare::kDenyNone, FileAccess::kRead, FileShare::kDenyWrite, false},
      {FileAccess::kRead, FileShare::kExclusive, FileAccess::kRead, FileShare::kDenyNone, false},
      {FileAccess::kRead, FileShare::kDenyRead, FileAccess::kWrite, FileShare::kDenyNone, true},
      {FileAccess::kWrite, FileShare::kDenyNone, FileAccess::kRead, FileShare::kExclusive, false},
  };
  // Both handles are unique_ptrs scoped to one iteration, so each case starts with the file
  // closed.
  for (const Case& c : cases) {
    std::error_code ec;
    auto first = Open(c.first_access, c.first_share, ec);
    ASSERT_TRUE(first) << ec.message();
    auto second = Open(c.second_access, c.second_share, ec);
    EXPECT_EQ(second != nullptr, c.second_opens)
        << static_cast<int>(c.first_access) << "/" << static_cast<int>(c.first_share) << " then "
        << static_cast<int>(c.second_access) << "/" << static_cast<int>(c.second_share);
    if (!second) {
      // A refusal caused by sharing must report kSharingViolation, not a generic error.
      EXPECT_EQ(ec, MakeError(FileError::kSharingViolation));
    }
  }
  // Every handle above is closed again, so an exclusive open succeeds now.
  std::error_code ec;
  EXPECT_TRUE(Open(FileAccess::kReadWrite, FileShare::kExclusive, ec));
}

TEST_F(PosixFileTest, SharingHoldsAcrossProcesses) {
  std::error_code ec;
  // The parent keeps this deny-write handle open until after the child exits, so the child's opens
  // see it.
  auto holder = Open(FileAccess::kReadWrite, FileShare::kDenyWrite, ec);
  ASSERT_TRUE(holder);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Only the child runs this branch; it reports through its exit status rather than gtest.
  if (child == 0) {
    std::error_code child_ec;
    auto writer = Env::Default().Open(path_, FileAccess::kReadWrite, FileShare::kDenyNone,
                                      FileCreation::kOpenExisting, child_ec);
    auto reader = Env::Default().Open(path_, FileAccess::kRead, FileShare::kDenyNone,
                                      FileCreation::kOpenExisting, child_ec);
    // _Exit skips atexit handlers and static destructors, so the child does not run gtest's
    // shutdown. Exit status 0 means the write open was refused and the read open was allowed.
    std::_Exit(writer == nullptr && reader != nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(PosixFileTest, CreateNewFailsOnAnExistingFile) {
  std::error_code ec;
  ASSERT_TRUE(Open(FileAccess::kReadWrite, FileShare::kDenyNone, ec));
  EXPECT_FALSE(Env::Default().Open(path_, FileAccess::kReadWrite, FileShare::kDenyNone,
                                   FileCreation::kCreateNew, ec));
  // kCreateNew on a file that exists reports the standard file_exists error.
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_FALSE(Env::Default().Open(dir_ + "/missing", FileAccess::kRead, FileShare::kDenyNone,
                                   FileCreation::kOpenExisting, ec));
  // kOpenExisting on a missing path reports no_such_file_or_directory.
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST(PosixEnv, VolumeAndAttributes) {
  Env& env = Env::Default();
  EXPECT_TRUE(env.Attributes("/tmp").is_directory);
  EXPECT_FALSE(env.Attributes("/definitely/not/here").exists);
  EXPECT_GT(env.AvailablePhysicalMemory(), 0u);
  const uint64_t t0 = env.TickMs();
  env.SleepMs(2);
  // After a 2 ms sleep the millisecond tick must have moved forward by at least 1.
  EXPECT_GE(env.TickMs(), t0 + 1);
}

}  // namespace
}  // namespace hv
