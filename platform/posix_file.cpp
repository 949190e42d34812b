// The real system's files. Sharing modes are emulated with open-file-description locks on four
// marker bytes far beyond any real file data, so they hold between processes and between two
// opens in one process alike, and vanish with the descriptor when a process dies.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_file.h"

namespace hv {
namespace {

// Marker bytes: each open holds a shared lock on the markers that describe it; a conflicting
// open sees them with F_OFD_GETLK. Shared locks never conflict with each other, so any number of
// compatible opens coexist.
constexpr off_t kMarkerBase = off_t{1} << 62;
constexpr off_t kHasRead = kMarkerBase + 0;
constexpr off_t kHasWrite = kMarkerBase + 1;
constexpr off_t kDeniesRead = kMarkerBase + 2;
constexpr off_t kDeniesWrite = kMarkerBase + 3;

bool Reads(FileAccess a) { return a != FileAccess::kWrite; }
bool Writes(FileAccess a) { return a != FileAccess::kRead; }
bool DeniesRead(FileShare s) { return s == FileShare::kDenyRead || s == FileShare::kExclusive; }
bool DeniesWrite(FileShare s) { return s == FileShare::kDenyWrite || s == FileShare::kExclusive; }

bool HoldMarker(int fd, off_t marker) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = marker;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open file description holds the marker.
bool OthersHold(int fd, off_t marker) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = marker;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Takes this open's markers first and checks for conflicts second: two racing opens then both
// see each other and at worst both fail (a retry resolves it); never may both succeed.
bool AcquireSharing(int fd, FileAccess access, FileShare share) {
  if (Reads(access) && !HoldMarker(fd, kHasRead)) return false;
  if (Writes(access) && !HoldMarker(fd, kHasWrite)) return false;
  if (DeniesRead(share) && !HoldMarker(fd, kDeniesRead)) return false;
  if (DeniesWrite(share) && !HoldMarker(fd, kDeniesWrite)) return false;
  if (Reads(access) && OthersHold(fd, kDeniesRead)) return false;
  if (Writes(access) && OthersHold(fd, kDeniesWrite)) return false;
  if (DeniesRead(share) && OthersHold(fd, kHasRead)) return false;
  if (DeniesWrite(share) && OthersHold(fd, kHasWrite)) return false;
  return true;
}

std::error_code LastError() { return {errno, std::generic_category()}; }

class PosixMapping final : public FileMapping {
 public:
  PosixMapping(void* base, size_t length) : base_(base), length_(length) {}
  ~PosixMapping() override { ::munmap(base_, length_); }
  PosixMapping(const PosixMapping&) = delete;
  PosixMapping& operator=(const PosixMapping&) = delete;
  std::span<const std::byte> Bytes() const override { return {static_cast<const std::byte*>(base_), length_}; }

 private:
  void* base_;
  size_t length_;
};

}  // namespace

PosixFile::PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

PosixFile::~PosixFile() { ::close(fd_); }

std::unique_ptr<File> PosixFile::Open(const std::string& path, FileAccess access,
                                      FileShare share, FileCreation creation,
                                      std::error_code& ec) {
  // Locks need a readable descriptor, so write-only access opens for reading and writing.
  int flags = (access == FileAccess::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  switch (creation) {
    case FileCreation::kOpenExisting: break;
    case FileCreation::kOpenAlways: flags |= O_CREAT; break;
    case FileCreation::kCreateAlways: flags |= O_CREAT; break;  // truncated after the sharing check
    case FileCreation::kCreateNew: flags |= O_CREAT | O_EXCL; break;
  }
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    ec = LastError();
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    ec = std::make_error_code(std::errc::is_a_directory);
    return nullptr;
  }
  if (!AcquireSharing(fd, access, share)) {
    ::close(fd);
    ec = MakeError(FileError::kSharingViolation);
    return nullptr;
  }
  if (creation == FileCreation::kCreateAlways && ::ftruncate(fd, 0) != 0) {
    ec = LastError();
    ::close(fd);
    return nullptr;
  }
  ec.clear();
  return std::unique_ptr<File>(new PosixFile(fd, path));
}

size_t PosixFile::ReadAt(uint64_t offset, std::span<std::byte> out, std::error_code& ec) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = LastError();
      return done;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ec.clear();
  return done;
}

bool PosixFile::WriteAt(uint64_t offset, std::span<const std::byte> data, std::error_code& ec) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = LastError();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  ec.clear();
  return true;
}

uint64_t PosixFile::Size(std::error_code& ec) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    ec = LastError();
    return 0;
  }
  ec.clear();
  return static_cast<uint64_t>(st.st_size);
}

bool PosixFile::Truncate(uint64_t size, std::error_code& ec) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    ec = LastError();
    return false;
  }
  ec.clear();
  return true;
}

bool PosixFile::Flush(std::error_code& ec) {
  if (::fdatasync(fd_) != 0) {
    ec = LastError();
    return false;
  }
  ec.clear();
  return true;
}

std::unique_ptr<FileMapping> PosixFile::Map(uint64_t length, std::error_code& ec) {
  if (length == 0 || length > SIZE_MAX) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  void* base = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd_, 0);
  if (base == MAP_FAILED) {
    ec = LastError();
    return nullptr;
  }
  ec.clear();
  return std::make_unique<PosixMapping>(base, static_cast<size_t>(length));
}

}  // namespace hv
