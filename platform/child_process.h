// Starting other programs: always by argument vector, never through a shell, so no character in
// an argument can change what is run.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace hv {

// Starts args[0] (searched on PATH when it has no slash) with args; returns its process id, or
// -1 when it cannot be started.
pid_t StartProgram(const std::vector<std::string>& args);

// Waits for a started program; returns its exit code, or -1 when it did not exit normally.
int WaitForProgram(pid_t pid);

// Reaps a started program in the background, for callers that do not wait for it.
void ReleaseProgram(pid_t pid);

}  // namespace hv
