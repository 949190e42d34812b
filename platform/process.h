// Running processes, read from /proc.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace hv {

struct ProcessEntry {
  pid_t pid = 0;
  // The executable's path. A program running under Wine shows its Windows path, not the
  // loader's: the first argument of its command line that is not one of Wine's loaders (e.g.
  // "C:\Program Files\Hintvault\Hvd0401.exe", also from "wine-preloader wine64 C:\...\Hvd0401.exe").
  std::string exe_path;
};

// Every process visible in /proc, in ascending order of process id. Processes that end while the
// snapshot is taken are left out.
std::vector<ProcessEntry> ProcessSnapshot();

// Ends the process of a snapshot entry at once (SIGKILL, the equivalent of a hard terminate with
// exit code 0). Goes through a process file descriptor and checks the executable again, so a
// process id reused since the snapshot is never hit. False when the process is gone, is another
// program now, or may not be signalled.
bool TerminateProcess(const ProcessEntry& process);

// The file-name part of a Linux or Windows path.
std::string FileNamePart(const std::string& path);

}  // namespace hv
