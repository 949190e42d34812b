/*
 * Copies files with plain POSIX calls and flushes them before returning. CopyFileDurably streams
 * bytes through a 64 KiB buffer, restores the source's permission bits and fsyncs before closing.
 * ReplaceFileDurably builds on it by copying to a sibling temporary name and renaming that over
 * the target. SyncFolder and SyncFile fsync an opened descriptor, and RemoveTree and FolderEntries
 * wrap std::filesystem and readdir. Each failing step fills the caller's error string and returns
 * false; flushing the folder after a rename is left to the caller.
 */
#include "platform/durable_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace hv {
namespace {

// Must run right after the failing call, before anything else can overwrite errno.
std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Reads until read returns 0 (end of file), retrying reads and writes on EINTR. A short write
// resumes at the byte where it stopped, so true means every byte read was written. Any other error
// returns false with errno still set for ErrnoText.
bool CopyContents(int in, int out) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

}  // namespace

bool CopyFileDurably(const std::string& from, const std::string& to, std::string& error) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = ErrnoText("cannot read", from);
    return false;
  }
  struct stat st;
  // Only the permission bits (07777) are kept; if fstat fails the copy falls back to owner
  // read/write, 0600.
  const mode_t mode = fstat(in, &st) == 0 ? (st.st_mode & 07777) : 0600;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    error = ErrnoText("cannot create", to);
    close(in);
    return false;
  }
  bool ok = CopyContents(in, out);
  if (!ok) error = ErrnoText("cannot copy " + from + " to", to);
  // open applies the mode only when it creates the file, and the umask may narrow it; fchmod sets
  // the exact bits either way. fsync comes before close, so the bytes are on disk when true is
  // returned.
  if (ok && (fchmod(out, mode) != 0 || fsync(out) != 0)) {
    ok = false;
    error = ErrnoText("cannot flush", to);
  }
  // close can report a deferred write error; it replaces the message only when nothing failed
  // before, so the first error is the one reported.
  if (close(out) != 0 && ok) {
    ok = false;
    error = ErrnoText("cannot write", to);
  }
  close(in);
  return ok;
}

bool ReplaceFileDurably(const std::string& from, const std::string& to, std::string& error) {
  // For example "a.db" is first copied to "a.db.hvreplace"; the rename then switches the name in
  // one step, so readers see either the whole old file or the whole new one.
  const std::string temp = to + kReplaceSuffix;
  if (!CopyFileDurably(from, temp, error)) {
    // A partly written temporary file is removed instead of being left beside the target.
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), to.c_str()) != 0) {
    error = ErrnoText("cannot replace", to);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool SyncFolder(const std::string& folder, std::string& error) {
  // An empty folder name means the working folder.
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = ErrnoText("cannot open folder", folder);
    return false;
  }
  const bool ok = fsync(fd) == 0;
  if (!ok) error = ErrnoText("cannot flush folder", folder);
  close(fd);
  return ok;
}

bool SyncFile(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = ErrnoText("cannot open", path);
    return false;
  }
  const bool ok = fsync(fd) == 0;
  if (!ok) error = ErrnoText("cannot flush", path);
  close(fd);
  return ok;
}

bool RemoveTree(const std::string& folder, std::string& error) {
  std::error_code ec;
  // remove_all reports no error for a path that does not exist, so a folder that is already gone
  // counts as success.
  std::filesystem::remove_all(folder, ec);
  if (ec) {
    error = "cannot remove " + folder + ": " + ec.message();
    return false;
  }
  return true;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  // An unreadable folder gives the same empty list as an empty folder.
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir's order is unspecified; sorting makes the result the same across calls.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace hv
