/*
 * Replaces a file by writing a new temporary file next to the link-resolved target, giving it its
 * mode, syncing it and renaming it over the target; it also creates folder trees. Each failure
 * becomes a message built from errno.
 */
#include "platform/atomic_write.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv {
namespace {

std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Examples: "a" gives ".", "/a" gives "/", and "a/b/c" gives "a/b".
std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a symbolic link finally points to; the path itself when it is not a link.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  // Stops after 40 hops and returns the path reached by then. A path that cannot be examined, such
  // as the missing target of a dangling link, is returned as it is, so that target is what gets
  // created.
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char target[PATH_MAX];
    // readlink adds no terminating NUL, so one byte is kept free for it. A relative target is read
    // from the link's own folder.
    const ssize_t n = readlink(current.c_str(), target, sizeof target - 1);
    if (n <= 0) return current;
    target[n] = '\0';
    current = target[0] == '/' ? std::string(target) : ParentOf(current) + "/" + target;
  }
  return current;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take only part of the data, or be interrupted; the loop goes on after the part
    // already written.
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view contents, mode_t mode,
                         bool keep_mode, std::string& error) {
  const std::string target = FollowLinks(path);
  struct stat st;
  if (keep_mode && stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  // The temporary file lies in the target's folder, so the rename stays on one file system.
  // mkstemp replaces the six X's in place.
  std::string temp = target + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = ErrnoText("cannot create a temporary file for", target);
    return false;
  }
  // fsync runs before the rename, so the contents are on disk before the name points to them.
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, contents) && fsync(fd) == 0;
  if (!ok) error = ErrnoText("cannot write", temp);
  // A close failure is reported only when nothing failed earlier, so the first error's message
  // stands.
  if (close(fd) != 0 && ok) {
    ok = false;
    error = ErrnoText("cannot write", temp);
  }
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    error = ErrnoText("cannot replace", target);
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool MakeFolders(const std::string& folder, mode_t mode, std::string& error) {
  if (folder.empty()) return true;
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    error = folder + " exists and is not a folder";
    return false;
  }
  const std::string parent = ParentOf(folder);
  // Parents are created first, stopping at "/" or ".", where ParentOf returns its argument. EEXIST
  // is accepted because the folder may have appeared since stat.
  if (parent != folder && !MakeFolders(parent, mode, error)) return false;
  if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    error = ErrnoText("cannot create folder", folder);
    return false;
  }
  return true;
}

}  // namespace hv
