// A file of the real system, opened with the platform's access and sharing modes.
#pragma once

#include "platform/file.h"

namespace hv {

// Owns one descriptor, which the destructor closes, so copying is deleted. The descriptor also
// holds the sharing-mode locks, and these end when it closes.
class PosixFile final : public File {
 public:
  static std::unique_ptr<File> Open(const std::string& path, FileAccess access, FileShare share,
                                    FileCreation creation, std::error_code& ec);
  ~PosixFile() override;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  size_t ReadAt(uint64_t offset, std::span<std::byte> out, std::error_code& ec) override;
  bool WriteAt(uint64_t offset, std::span<const std::byte> data, std::error_code& ec) override;
  uint64_t Size(std::error_code& ec) override;
  bool Truncate(uint64_t size, std::error_code& ec) override;
  bool Flush(std::error_code& ec) override;
  const std::string& Path() const override { return path_; }
  std::unique_ptr<FileMapping> Map(uint64_t length, std::error_code& ec) override;

 private:
  // Private, so every instance comes from Open after its sharing and creation checks have passed.
  PosixFile(int fd, std::string path);
  int fd_;
  std::string path_;
};

}  // namespace hv
