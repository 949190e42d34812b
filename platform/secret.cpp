/*
 * Keeps a secret out of memory, core dumps and readable files: it wipes buffers, turns core dumps
 * off, warns about loose file modes and reads a file into a single preallocated string.
 */
#include "platform/secret.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv {

void WipeBytes(void* data, size_t size) { explicit_bzero(data, size); }

// Growing to the capacity exposes every byte of the buffer, including leftovers past the old size.
void WipeString(std::string& text) {
  // Growing within the capacity never moves the buffer; the whole of it is then wiped.
  text.resize(text.capacity());
  WipeBytes(text.data(), text.size());
  text.clear();
}

bool DisableCoreDumps() {
  const rlimit none{0, 0};
  const bool limited = setrlimit(RLIMIT_CORE, &none) == 0;
  // Both settings are tried even when the first one fails.
  const bool undumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return limited && undumpable;
}

std::string LooseSecretFileWarning(const std::string& path, mode_t mode) {
  if ((mode & (S_IRWXG | S_IRWXO)) == 0) return "";
  char permissions[8];
  // A mode of 0100644 prints as "0644"; the mask keeps the permission bits and the special bits.
  std::snprintf(permissions, sizeof permissions, "%04o", static_cast<unsigned>(mode & 07777));
  return "warning: permissions " + std::string(permissions) + " for '" + path +
         "' are too open: the password file should be readable by its owner only (chmod 600)";
}

bool ReadSecretFile(const std::string& path, size_t limit, std::string& text, mode_t& mode) {
  WipeString(text);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  mode = st.st_mode;
  // mode is set before this check, so callers see it even for a refused file; a non-regular file
  // gives EINVAL and an oversized one gives EFBIG.
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    errno = S_ISREG(st.st_mode) ? EFBIG : EINVAL;
    return false;
  }
  // One buffer of the file's size (and a spare byte to see it grew), filled in place.
  text.resize(static_cast<size_t>(st.st_size) + 1);
  size_t used = 0;
  while (used < text.size()) {
    const ssize_t n = read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      WipeString(text);
      errno = error;
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(used);
  return true;
}

}  // namespace hv
