// The narrow seam between the engines and the operating system's files. Engines never call
// open/pread/pwrite themselves: they go through an Env, so tests can hand them in-memory or
// fault-injecting files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace hv {

// What the opener wants to do with the file.
enum class FileAccess { kRead, kWrite, kReadWrite };

// What the opener lets other openers do at the same time (the desktop platform's sharing modes).
// Between processes, and between two opens in one process, an open fails with
// FileError::kSharingViolation when either side's sharing mode forbids the other side's access.
enum class FileShare { kDenyNone, kDenyWrite, kDenyRead, kExclusive };

enum class FileCreation {
  kOpenExisting,  // fail when the file does not exist
  kOpenAlways,    // create an empty file when it does not exist
  kCreateAlways,  // create, or truncate an existing file to 0
  kCreateNew,     // fail when the file exists
};

// Errors of this layer, as std::error_code values in hv::FileErrorCategory(); errno values of the
// system pass through in std::generic_category().
enum class FileError {
  kSharingViolation = 1,  // another open's sharing mode forbids this access (or the reverse)
  kShortRead,             // a positioned read found fewer bytes than asked for
};
const std::error_category& FileErrorCategory();
inline std::error_code MakeError(FileError e) { return {static_cast<int>(e), FileErrorCategory()}; }

// The bytes of a file mapped read-only into memory. The view shares the system's cache of the
// file: bytes written through the file later show in it. Only bytes below the file's current size
// may be read; a page past its end (the file was cut) faults.
class FileMapping {
 public:
  virtual ~FileMapping() = default;
  virtual std::span<const std::byte> Bytes() const = 0;
};

class File {
 public:
  virtual ~File() = default;
  // Reads up to out.size() bytes at offset; returns the count read (less only at end of file).
  virtual size_t ReadAt(uint64_t offset, std::span<std::byte> out, std::error_code& ec) = 0;
  // Writes all of data at offset, growing the file (with zeros before offset) as needed.
  virtual bool WriteAt(uint64_t offset, std::span<const std::byte> data, std::error_code& ec) = 0;
  virtual uint64_t Size(std::error_code& ec) = 0;
  virtual bool Truncate(uint64_t size, std::error_code& ec) = 0;
  virtual bool Flush(std::error_code& ec) = 0;  // to stable storage
  virtual const std::string& Path() const = 0;
  // Maps the first `length` bytes of the file (which may reach past its end, to leave room for
  // growth). Files that cannot be mapped return nullptr and set ec; readers then use ReadAt.
  virtual std::unique_ptr<FileMapping> Map(uint64_t length, std::error_code& ec) {
    (void)length;
    ec = std::make_error_code(std::errc::operation_not_supported);
    return nullptr;
  }
};

struct FileAttributes {
  bool exists = false;
  bool is_directory = false;
  bool read_only = false;  // no write permission for this user, or the volume is read-only
  uint64_t size = 0;
  int64_t modified_unix_ms = 0;
};

struct VolumeInfo {
  std::string file_system;  // "ext4", "xfs", "btrfs", "vfat", "tmpfs", ... or "" when unknown
  uint64_t free_bytes = 0;
};

// The environment the engines run in: files, directories, volumes, time. Default() is the real
// system; tests may pass their own.
class Env {
 public:
  virtual ~Env() = default;
  static Env& Default();

  virtual std::unique_ptr<File> Open(const std::string& path, FileAccess access, FileShare share,
                                     FileCreation creation, std::error_code& ec) = 0;
  virtual FileAttributes Attributes(const std::string& path) = 0;
  virtual bool Delete(const std::string& path, std::error_code& ec) = 0;
  virtual bool Rename(const std::string& from, const std::string& to, std::error_code& ec) = 0;
  virtual bool CreateDirectory(const std::string& path, std::error_code& ec) = 0;
  // Names (not paths) of the entries of a directory, without "." and "..".
  virtual std::vector<std::string> ListDirectory(const std::string& path, std::error_code& ec) = 0;
  // Makes the directory's entries (names created, deleted or renamed in it) durable, as Flush does
  // for a file's bytes.
  virtual bool SyncDirectory(const std::string& path, std::error_code& ec) = 0;
  virtual VolumeInfo Volume(const std::string& path) = 0;

  // Milliseconds since the Unix epoch, local wall-clock time as the user sees it.
  virtual int64_t NowLocalMs() = 0;
  // A monotonic millisecond tick counter.
  virtual uint64_t TickMs() = 0;
  virtual void SleepMs(int ms) = 0;
  virtual uint64_t AvailablePhysicalMemory() = 0;
};

}  // namespace hv
