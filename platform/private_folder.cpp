#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace hv {
namespace {

constexpr mode_t kPrivate = 0700;

// True when `folder` is a folder (not a link) of this user's that nobody else may enter.
bool MakePrivate(const std::string& folder) {
  if (mkdir(folder.c_str(), kPrivate) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  return (st.st_mode & 077) == 0 || chmod(folder.c_str(), kPrivate) == 0;
}

// The mkdtemp folder of this process; removed at exit when the files in it are gone.
class TemporaryFolder {
 public:
  ~TemporaryFolder() {
    if (!path_.empty()) rmdir(path_.c_str());
  }
  const std::string& Get(std::string& error) {
    std::lock_guard lock(mu_);
    if (path_.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/hintvault-XXXXXX";
      if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
      } else {
        error = "cannot create a private folder " + pattern + ": " + std::strerror(errno);
      }
    }
    return path_;
  }

 private:
  std::mutex mu_;
  std::string path_;
};

}  // namespace

std::string PrivateFolder(std::string& error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The XDG rules ignore a relative path here.
  if (runtime != nullptr && runtime[0] == '/') {
    const std::string folder = std::string(runtime) + "/hintvault";
    if (MakePrivate(folder)) return folder + "/";
  }
  static TemporaryFolder temporary;
  const std::string& folder = temporary.Get(error);
  return folder.empty() ? std::string() : folder + "/";
}

}  // namespace hv
