#include "platform/shell.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/child_process.h"

namespace hv {
namespace {

constexpr const char* kOpener = "xdg-open";

bool Spawn(const std::string& argument) {
  const pid_t pid = StartProgram({kOpener, argument});
  if (pid < 0) return false;
  // xdg-open returns once the handler is started; reap it without holding up the caller.
  ReleaseProgram(pid);
  return true;
}

}  // namespace

bool ShellOpen(const std::string& target) {
  if (target.empty() || target.front() == '-') return false;
  return Spawn(target);
}

bool ShellOpenLocalFile(const std::string& name) {
  if (name.empty()) return false;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return false;
  // An absolute path cannot be mistaken for an option or a web address.
  const std::string path = name.front() == '/' ? name : std::string(cwd) + "/" + name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return Spawn(path);
}

}  // namespace hv
