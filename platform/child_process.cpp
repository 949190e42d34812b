/*
 * Starts programs from an argument vector with posix_spawnp under the current environment, then
 * either waits for their exit code or reaps them on a detached thread.
 */
#include "platform/child_process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace hv {

pid_t StartProgram(const std::vector<std::string>& args) {
  if (args.empty()) return -1;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers borrow the buffers of args, which outlive the spawn call.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp reports failure through its return value, not through errno.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int WaitForProgram(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ReleaseProgram(pid_t pid) {
  std::thread([pid] { WaitForProgram(pid); }).detach();
}

}  // namespace hv
