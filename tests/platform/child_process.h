// Child processes for the process tests: a program started under a first argument of our choice.
#pragma once

#include <chrono>
#include <fstream>
#include <spawn.h>
#include <string>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace hv::test {

// Starts `program` with `argv0` as its first argument and "30" as its second (a copy of sleep
// then waits 30 seconds), and returns once the new program runs (its command line is visible:
// while the exec is in progress /proc shows an empty one). Returns 0 when it cannot be started.
inline pid_t StartProgram(const std::string& program, const std::string& argv0) {
  char* argv[] = {const_cast<char*>(argv0.c_str()), const_cast<char*>("30"), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string first;
    if (std::getline(in, first, '\0') && first == argv0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pid;
}

}  // namespace hv::test
