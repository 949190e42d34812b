#include "minitable/undo_log.h"

#include <algorithm>
#include <cstring>

namespace hv::minitable {
namespace {

// A growing file's map reaches this far past the bytes asked for, as FileCache's does.
constexpr uint64_t kMapStep = uint64_t{1} << 20;

}  // namespace

class UndoLog::LoggedFile final : public File {
 public:
  LoggedFile(std::unique_ptr<File> file, UndoLog& log, bool map)
      : file_(std::move(file)), log_(log), map_(map) {}

  size_t ReadAt(uint64_t offset, std::span<std::byte> out, std::error_code& ec) override {
    return file_->ReadAt(offset, out, ec);
  }
  bool WriteAt(uint64_t offset, std::span<const std::byte> data, std::error_code& ec) override {
    if (log_.active_ && !log_.Keep(*this, offset, data.size())) {
      ec = std::make_error_code(std::errc::io_error);
      return false;
    }
    if (!file_->WriteAt(offset, data, ec)) {
      size_known_ = false;
      return false;
    }
    if (size_known_) size_ = std::max(size_, offset + data.size());
    return true;
  }
  uint64_t Size(std::error_code& ec) override {
    if (size_known_) {
      ec.clear();
      return size_;
    }
    const uint64_t size = file_->Size(ec);
    if (!ec && Tracked()) {
      size_ = size;
      size_known_ = true;
    }
    return size;
  }
  bool Truncate(uint64_t size, std::error_code& ec) override {
    if (log_.active_) {
      const uint64_t old = Size(ec);
      if (ec) return false;
      if (!log_.Keep(*this, size, old > size ? old - size : 0)) {
        ec = std::make_error_code(std::errc::io_error);
        return false;
      }
    }
    if (!file_->Truncate(size, ec)) {
      size_known_ = false;
      return false;
    }
    if (size_known_) size_ = size;
    return true;
  }
  bool Flush(std::error_code& ec) override { return file_->Flush(ec); }
  const std::string& Path() const override { return file_->Path(); }
  // Reads are not kept: a map of the file serves them as ReadAt would.
  std::unique_ptr<FileMapping> Map(uint64_t length, std::error_code& ec) override {
    return file_->Map(length, ec);
  }

  // The file's bytes at offset, which lie below its end: through the map where there is one.
  bool ReadBack(uint64_t offset, std::span<std::byte> out) {
    if (Tracked() && MapTo(offset + out.size())) {
      std::memcpy(out.data(), mapped_->Bytes().data() + offset, out.size());
      return true;
    }
    std::error_code ec;
    return file_->ReadAt(offset, out, ec) == out.size() && !ec;
  }

 private:
  // Whether the file is read back through a map and its size kept here: decided at the first
  // need, by mapping it.
  bool Tracked() {
    if (!probed_) {
      probed_ = true;
      tracked_ = map_ && MapTo(1);
    }
    return tracked_;
  }
  bool MapTo(uint64_t end) {
    if (mapped_ && end <= mapped_->Bytes().size()) return true;
    std::error_code ec;
    const uint64_t size = file_->Size(ec);
    if (ec) return false;
    const uint64_t want = std::max(end, size);
    mapped_.reset();
    mapped_ = file_->Map((want + want / 2 + kMapStep - 1) / kMapStep * kMapStep, ec);
    if (!mapped_) {
      tracked_ = size_known_ = false;  // read back through ReadAt from now on
      return false;
    }
    return end <= mapped_->Bytes().size();
  }

  std::unique_ptr<File> file_;
  UndoLog& log_;
  bool map_;
  bool probed_ = false;
  bool tracked_ = false;
  std::unique_ptr<FileMapping> mapped_;
  uint64_t size_ = 0;  // of the file, when size_known_
  bool size_known_ = false;
};

std::unique_ptr<File> UndoLog::Wrap(std::unique_ptr<File> file, bool map) {
  if (!file) return file;
  return std::make_unique<LoggedFile>(std::move(file), *this, map);
}

bool UndoLog::Keep(LoggedFile& file, uint64_t offset, uint64_t length) {
  std::error_code ec;
  const uint64_t size = file.Size(ec);
  if (ec) return false;
  Entry e{&file, offset, {}, size};
  if (offset < size) {
    e.old_bytes.resize(std::min(length, size - offset));
    if (!file.ReadBack(offset, e.old_bytes)) return false;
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
