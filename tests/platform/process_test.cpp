#include "platform/process.h"

#include <gtest/gtest.h>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/platform/child_process.h"
#include "tests/platform/temp_folder.h"

namespace hv {
namespace {

std::string CopyOfSleep(const test::TempFolder& dir, const std::string& name) {
  const std::string path = dir / name;
  std::filesystem::copy_file("/bin/sleep", path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

const ProcessEntry* Find(const std::vector<ProcessEntry>& snapshot, pid_t pid) {
  for (const ProcessEntry& e : snapshot) {
    if (e.pid == pid) return &e;
  }
  return nullptr;
}

TEST(Process, SnapshotShowsExecutablePathsAndTerminateKills) {
  test::TempFolder dir;
  const std::string program = CopyOfSleep(dir, "Sleeper.EXE");
  const pid_t pid = test::StartProgram(program, program);
  ASSERT_GT(pid, 0);
  const auto snapshot = ProcessSnapshot();
  const ProcessEntry* entry = Find(snapshot, pid);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->exe_path, std::filesystem::canonical(program).string());
  ASSERT_NE(Find(snapshot, getpid()), nullptr);

  EXPECT_TRUE(TerminateProcess(*entry));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_FALSE(TerminateProcess(*entry));  // gone
}

TEST(Process, WineProgramsShowTheirWindowsPath) {
  test::TempFolder dir;
  const std::string loader = CopyOfSleep(dir, "wine64-preloader");
  const std::string windows_path = "C:\\Programme\\Hintvault\\Viewer" + std::to_string(getpid()) + ".exe";
  const pid_t pid = test::StartProgram(loader, windows_path);
  ASSERT_GT(pid, 0);
  const auto snapshot = ProcessSnapshot();
  const ProcessEntry* entry = Find(snapshot, pid);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->exe_path, windows_path);
  EXPECT_EQ(FileNamePart(entry->exe_path), "Viewer" + std::to_string(getpid()) + ".exe");

  // A stale entry whose id now runs another program is not touched.
  ProcessEntry stale = *entry;
  stale.exe_path = "C:\\other.exe";
  EXPECT_FALSE(TerminateProcess(stale));
  EXPECT_TRUE(TerminateProcess(*entry));
  waitpid(pid, nullptr, 0);
}

TEST(Process, FileNamePartOfBothKindsOfPath) {
  EXPECT_EQ(FileNamePart("/usr/bin/env"), "env");
  EXPECT_EQ(FileNamePart("C:\\A\\B.exe"), "B.exe");
  EXPECT_EQ(FileNamePart("plain"), "plain");
}

}  // namespace
}  // namespace hv
