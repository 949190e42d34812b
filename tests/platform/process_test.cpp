/*
 * Tests ProcessSnapshot, TerminateProcess and FileNamePart against real child processes, which are
 * copies of /bin/sleep or /bin/sh started under chosen names. Each test starts a child, finds it
 * in a snapshot by pid and checks the exe_path reported: the resolved executable for a native
 * program, the Windows path for one started through a Wine loader. It then terminates the child
 * through its entry and reaps it with waitpid, so no zombie outlives the test.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/platform/child_process.h"
#include "tests/platform/temp_folder.h"

namespace hv {
namespace {

// The copy gets its own name in a temporary folder, so its path in the snapshot is unique;
// permissions are set to read, write and execute for the owner.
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
  // canonical resolves any symbolic links in the temporary path, as the snapshot's path has them
  // resolved.
  EXPECT_EQ(entry->exe_path, std::filesystem::canonical(program).string());
  ASSERT_NE(Find(snapshot, getpid()), nullptr);

  // TerminateProcess sends SIGKILL, which the wait status must show; once the child is reaped the
  // same entry can no longer be terminated.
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
  // The first argument is the Windows path, as a program running under the preloader shows it, and
  // the snapshot reports it instead of the loader's own file.
  const pid_t pid = test::StartProgram(loader, windows_path);
  ASSERT_GT(pid, 0);
  const auto snapshot = ProcessSnapshot();
  const ProcessEntry* entry = Find(snapshot, pid);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->exe_path, windows_path);
  // FileNamePart splits at backslashes too, leaving "Viewer<pid>.exe".
  EXPECT_EQ(FileNamePart(entry->exe_path), "Viewer" + std::to_string(getpid()) + ".exe");

  // A stale entry whose id now runs another program is not touched.
  ProcessEntry stale = *entry;
  stale.exe_path = "C:\\other.exe";
  // The entry's exe_path no longer matches what the pid runs, so nothing is killed and the child
  // stays alive for the next line.
  EXPECT_FALSE(TerminateProcess(stale));
  EXPECT_TRUE(TerminateProcess(*entry));
  waitpid(pid, nullptr, 0);
}

// A stand-in for Wine's loader: a copy of the shell under the loader's name, whose command line
// names the loader, Wine's second stage and the Windows program, as while Wine starts a program.
// The script it runs blocks on a FIFO, so the shell itself stays the process.
pid_t StartUnderWineLoader(const test::TempFolder& dir, const std::string& loader_name,
                           const std::string& windows_path) {
  const std::string loader = dir / loader_name;
  std::filesystem::copy_file("/bin/sh", loader);
  std::filesystem::permissions(loader, std::filesystem::perms::owner_all);
  const std::string fifo = dir / "wait";
  // Reading a FIFO opened for reading and writing (0<>) blocks, as no line is ever written to it,
  // so the shell waits there until killed.
  mkfifo(fifo.c_str(), 0600);
  const std::string script = dir / "wine64";
  std::ofstream(script) << "read x 0<>" << fifo << "\n";
  // The first argument is a path under /usr/lib/wine rather than the copy's real path; the wait
  // below looks for exactly this string.
  const std::string argv0 = "/usr/lib/wine/" + loader_name;
  char* argv[] = {const_cast<char*>(argv0.c_str()), const_cast<char*>(script.c_str()),
                  const_cast<char*>(windows_path.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, loader.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
  // Waits up to 1000 × 5 ms = 5 s until /proc shows the new first argument, since while the exec
  // is still in progress the command line is empty.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string first;
    if (std::getline(in, first, '\0') && first == argv0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pid;
}

TEST(Process, WineProgramsStartingThroughTheLoaderShowTheirWindowsPath) {
  // Each of the three loader names must be recognised, each in a fresh temporary folder so the
  // FIFO and script names do not clash.
  for (const std::string loader_name : {"wine-preloader", "wine64-preloader", "wine"}) {
    test::TempFolder dir;
    const std::string windows_path = "C:\\Games\\Hvd" + std::to_string(getpid()) + ".exe";
    const pid_t pid = StartUnderWineLoader(dir, loader_name, windows_path);
    ASSERT_GT(pid, 0);
    const auto snapshot = ProcessSnapshot();
    const ProcessEntry* entry = Find(snapshot, pid);
    ASSERT_NE(entry, nullptr) << loader_name;
    EXPECT_EQ(entry->exe_path, windows_path) << loader_name;
    EXPECT_TRUE(TerminateProcess(*entry)) << loader_name;
    waitpid(pid, nullptr, 0);
  }
}

TEST(Process, FileNamePartOfBothKindsOfPath) {
  EXPECT_EQ(FileNamePart("/usr/bin/env"), "env");
  EXPECT_EQ(FileNamePart("C:\\A\\B.exe"), "B.exe");
  EXPECT_EQ(FileNamePart("plain"), "plain");
}

}  // namespace
}  // namespace hv
