#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace hv {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string ExeLink(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char target[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  std::string path(target, static_cast<size_t>(n));
  if (path.ends_with(kDeletedSuffix)) path.resize(path.size() - kDeletedSuffix.size());
  return path;
}

std::vector<std::string> CommandLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(in, argument, '\0')) arguments.push_back(argument);
  return arguments;
}

// Wine's loaders, by the file-name part of their path.
bool IsWineLoader(const std::string& path) {
  const std::string name = FileNamePart(path);
  return name == "wine" || name == "wine64" || name == "wine-preloader" || name == "wine64-preloader";
}

std::string Unquoted(const std::string& text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// The program a command line runs: its first argument, or under Wine the first argument that is
// not one of Wine's loaders. A Windows program names itself there ("C:\...\Hvd0401.exe" once Wine
// has renamed the process; "wine-preloader /usr/lib/wine/wine64 C:\...\Hvd0401.exe" while it
// starts, or when it was started through another loader).
std::string ProgramOfCommandLine(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (!IsWineLoader(argument)) return Unquoted(argument);
  }
  return {};
}

std::string ExecutableOf(pid_t pid) {
  const std::string exe = ExeLink(pid);
  if (!exe.empty() && !IsWineLoader(exe)) return exe;
  // Under Wine, or when the link may not be read (another user's process).
  const std::string program = ProgramOfCommandLine(CommandLine(pid));
  return program.empty() ? exe : program;
}

int OpenProcessHandle(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

std::string FileNamePart(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::vector<ProcessEntry> ProcessSnapshot() {
  std::vector<ProcessEntry> entries;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return entries;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    ProcessEntry process{static_cast<pid_t>(pid), ExecutableOf(static_cast<pid_t>(pid))};
    if (process.exe_path.empty()) continue;  // a kernel thread, or already gone
    entries.push_back(std::move(process));
  }
  closedir(proc);
  std::sort(entries.begin(), entries.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return entries;
}

bool TerminateProcess(const ProcessEntry& process) {
  const pid_t pid = process.pid;
  const int handle = OpenProcessHandle(pid);
  if (handle < 0) {
    if (errno != ENOSYS) return false;
    return kill(pid, SIGKILL) == 0;
  }
  // The id may have been reused since the snapshot; the handle pins whatever runs under it now.
  if (ExecutableOf(pid) != process.exe_path) {
    close(handle);
    return false;
  }
#ifdef SYS_pidfd_send_signal
  const bool ok = syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0) == 0;
#else
  const bool ok = kill(pid, SIGKILL) == 0;
#endif
  close(handle);
  return ok;
}

}  // namespace hv
