#include "minitable/undo_log.h"

#include <algorithm>

namespace hv::minitable {

class UndoLog::LoggedFile final : public File {
 public:
  LoggedFile(std::unique_ptr<File> file, UndoLog& log) : file_(std::move(file)), log_(log) {}

  size_t ReadAt(uint64_t offset, std::span<std::byte> out, std::error_code& ec) override {
    return file_->ReadAt(offset, out, ec);
  }
  bool WriteAt(uint64_t offset, std::span<const std::byte> data, std::error_code& ec) override {
    if (log_.active_ && !log_.Keep(*file_, offset, data.size())) {
      ec = std::make_error_code(std::errc::io_error);
      return false;
    }
    return file_->WriteAt(offset, data, ec);
  }
  uint64_t Size(std::error_code& ec) override { return file_->Size(ec); }
  bool Truncate(uint64_t size, std::error_code& ec) override {
    if (log_.active_) {
      const uint64_t old = file_->Size(ec);
      if (ec) return false;
      if (!log_.Keep(*file_, size, old > size ? old - size : 0)) {
        ec = std::make_error_code(std::errc::io_error);
        return false;
      }
    }
    return file_->Truncate(size, ec);
  }
  bool Flush(std::error_code& ec) override { return file_->Flush(ec); }
  const std::string& Path() const override { return file_->Path(); }
  // Reads are not kept: a map of the file serves them as ReadAt would.
  std::unique_ptr<FileMapping> Map(uint64_t length, std::error_code& ec) override {
    return file_->Map(length, ec);
  }

 private:
  std::unique_ptr<File> file_;
  UndoLog& log_;
};

std::unique_ptr<File> UndoLog::Wrap(std::unique_ptr<File> file) {
  if (!file) return file;
  return std::make_unique<LoggedFile>(std::move(file), *this);
}

bool UndoLog::Keep(File& file, uint64_t offset, uint64_t length) {
  std::error_code ec;
  const uint64_t size = file.Size(ec);
  if (ec) return false;
  Entry e{&file, offset, {}, size};
  if (offset < size) {
    e.old_bytes.resize(std::min(length, size - offset));
    if (file.ReadAt(offset, e.old_bytes, ec) != e.old_bytes.size() || ec) return false;
  }
  entries_.push_back(std::move(e));
  return true;
}

void UndoLog::Begin() {
  entries_.clear();
  active_ = true;
}

void UndoLog::Commit() {
  entries_.clear();
  active_ = false;
}

bool UndoLog::Rollback() {
  active_ = false;
  bool ok = true;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    std::error_code ec;
    if (!it->old_bytes.empty() && !it->file->WriteAt(it->offset, it->old_bytes, ec)) ok = false;
    const uint64_t size = it->file->Size(ec);
    if (ec || (size != it->old_size && !it->file->Truncate(it->old_size, ec))) ok = false;
  }
  entries_.clear();
  return ok;
}

}  // namespace hv::minitable
