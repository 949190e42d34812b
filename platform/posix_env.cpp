// The real system as an Env.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "platform/file.h"
#include "platform/posix_file.h"

namespace hv {
namespace {

// Gives FileError codes their messages. Any code outside the two listed cases reads as "unknown
// file error". FileErrorCategory returns the one instance.
class FileErrorCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "hv-file"; }
  std::string message(int code) const override {
    switch (static_cast<FileError>(code)) {
      case FileError::kSharingViolation:
        return "the file is in use by another open whose sharing mode forbids this access";
      case FileError::kShortRead: return "the file ended before the requested bytes";
    }
    return "unknown file error";
  }
};

// Captures errno straight after a failed call, in the generic category, so callers can compare it
// with std::errc values.
std::error_code LastError() { return {errno, std::generic_category()}; }

// File system type names by statfs magic number, for the volume table of the container.
std::string FileSystemName(unsigned long magic) {
  switch (magic) {
    case 0xEF53: return "ext4";  // ext2, ext3 and ext4 share one magic number
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0xF2F52010: return "f2fs";
    case 0x2FC12FC1: return "zfs";
    case 0x4d44: return "vfat";
    case 0x2011BAB0: return "exfat";
    case 0x5346544e: return "ntfs";
    case 0x7366746e: return "ntfs3";
    case 0x01021994: return "tmpfs";
    case 0x794c7630: return "overlay";
    case 0x6969: return "nfs";
    case 0xFF534D42: return "cifs";
    case 0x65735546: return "fuse";
    case 0x3153464a: return "jfs";
    case 0x52654973: return "reiserfs";
    // An unrecognised magic number gives an empty name, not a failure.
    default: return "";
  }
}

// Methods with an error_code clear it on success and set it from errno on failure. Attributes and
// Volume show failure only by returning default values.
class PosixEnv final : public Env {
 public:
  std::unique_ptr<File> Open(const std::string& path, FileAccess access, FileShare share,
                             FileCreation creation, std::error_code& ec) override {
    return PosixFile::Open(path, access, share, creation, ec);
  }

  FileAttributes Attributes(const std::string& path) override {
    FileAttributes a;
    struct stat st {};
    // When stat fails, the default attributes come back, so a missing or unreachable path reads as
    // not existing.
    if (::stat(path.c_str(), &st) != 0) return a;
    a.exists = true;
    a.is_directory = S_ISDIR(st.st_mode);
    a.size = static_cast<uint64_t>(st.st_size);
    // Whole seconds plus the millisecond part of the nanoseconds: tv_sec 10 and tv_nsec 750000000
    // give 10750.
    a.modified_unix_ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    struct statvfs vfs {};
    const bool volume_read_only = ::statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
    // Read-only when the whole volume is mounted read-only, or when access denies this user
    // writing to the path.
    a.read_only = volume_read_only || ::access(path.c_str(), W_OK) != 0;
    return a;
  }

  bool Delete(const std::string& path, std::error_code& ec) override {
    if (::unlink(path.c_str()) != 0) {
      ec = LastError();
      return false;
    }
    ec.clear();
    return true;
  }

  bool Rename(const std::string& from, const std::string& to, std::error_code& ec) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      ec = LastError();
      return false;
    }
    ec.clear();
    return true;
  }

  bool CreateDirectory(const std::string& path, std::error_code& ec) override {
    if (::mkdir(path.c_str(), 0777) != 0) {
      ec = LastError();
      return false;
    }
    ec.clear();
    return true;
  }

  bool SyncDirectory(const std::string& path, std::error_code& ec) override {
    // An empty path stands for the current folder. fsync on a folder descriptor makes entries just
    // created, renamed or deleted in it durable.
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      ec = LastError();
      return false;
    }
    const bool ok = ::fsync(fd) == 0;
    // The error code is taken before close so that close cannot overwrite errno.
    ec = ok ? std::error_code() : LastError();
    ::close(fd);
    return ok;
  }

  std::vector<std::string> ListDirectory(const std::string& path, std::error_code& ec) override {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
      ec = LastError();
      return names;
    }
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      // The self and parent entries are left out, so an empty folder gives an empty list.
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    ec.clear();
    return names;
  }

  VolumeInfo Volume(const std::string& path) override {
    VolumeInfo v;
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return v;
    v.file_system = FileSystemName(static_cast<unsigned long>(fs.f_type));
    // Free space for unprivileged users is f_bavail blocks times the block size: 1000 blocks of
    // 4096 bytes give 4096000.
    v.free_bytes = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize);
    return v;
  }

  int64_t NowLocalMs() override {
    const auto now = std::chrono::system_clock::now();
    const int64_t utc_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(utc_ms / 1000);
    std::tm local {};
    ::localtime_r(&secs, &local);
    // The UTC count is shifted by the zone's offset. At UTC+2, 7200000 is added.
    return utc_ms + static_cast<int64_t>(local.tm_gmtoff) * 1000;
  }

  // Monotonic milliseconds for measuring intervals. Unlike NowLocalMs, it does not jump when the
  // system clock is set.
  uint64_t TickMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }

  void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  uint64_t AvailablePhysicalMemory() override {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    std::string unit;
    while (meminfo >> key >> kb >> unit) {
      // Reads key, number and unit triples and converts the kB figure of MemAvailable to bytes.
      if (key == "MemAvailable:") return kb * 1024;
    }
    // Without a MemAvailable line, falls back to free pages times page size, or 0 when either is
    // unknown.
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * page_size : 0;
  }
};

}  // namespace

const std::error_category& FileErrorCategory() {
  static const FileErrorCategoryImpl category;
  return category;
}

Env& Env::Default() {
  static PosixEnv env;
  return env;
}

}  // namespace hv
