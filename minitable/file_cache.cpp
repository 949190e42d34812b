#include "minitable/file_cache.h"

#include <algorithm>
#include <cstring>

namespace hv::minitable {

FileCache::FileCache(File& file, size_t piece_size, size_t pieces)
    : file_(file), piece_size_(piece_size), piece_count_(pieces) {}

bool FileCache::Read(uint64_t offset, std::span<std::byte> out) {
  if (slots_.empty()) slots_.resize(piece_count_);
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = offset + done;
    const int64_t index = static_cast<int64_t>(at / piece_size_);
    Piece& p = SlotOf(index);
    const size_t within = static_cast<size_t>(at % piece_size_);
    // A piece that ended short is read again when asked for more: the file may have grown.
    if (p.index != index || within >= p.valid) {
      p.index = -1;
      if (!p.data) p.data.reset(new std::byte[piece_size_]);
      std::error_code ec;
      p.valid = file_.ReadAt(uint64_t(index) * piece_size_, std::span(p.data.get(), piece_size_), ec);
      if (ec) return false;
      p.index = index;
    }
    if (within >= p.valid) return false;
    const size_t n = std::min(out.size() - done, p.valid - within);
    std::memcpy(out.data() + done, p.data.get() + within, n);
    done += n;
  }
  return true;
}

bool FileCache::Write(uint64_t offset, std::span<const std::byte> data) {
  std::error_code ec;
  if (!file_.WriteAt(offset, data, ec)) {
    Drop(offset, data.size());
    return false;
  }
  Update(offset, data);
  return true;
}

bool FileCache::Truncate(uint64_t size) {
  std::error_code ec;
  const bool ok = file_.Truncate(size, ec);
  Clear();
  return ok;
}

void FileCache::Prefetch(uint64_t offset, size_t size) const {
  if (slots_.empty()) return;
  const int64_t index = static_cast<int64_t>(offset / piece_size_);
  const Piece& p = slots_[static_cast<size_t>(index) % piece_count_];
  if (p.index != index) return;
  const size_t within = static_cast<size_t>(offset % piece_size_);
  constexpr size_t kLine = 64;
  for (size_t at = within; at < std::min(within + size, p.valid); at += kLine) {
    __builtin_prefetch(p.data.get() + at);
  }
}

void FileCache::Clear() {
  for (Piece& p : slots_) p.index = -1;
}

void FileCache::Update(uint64_t offset, std::span<const std::byte> data) {
  if (slots_.empty() || data.empty()) return;
  const uint64_t end = offset + data.size();
  for (int64_t index = static_cast<int64_t>(offset / piece_size_);
       uint64_t(index) * piece_size_ < end; ++index) {
    Piece& p = SlotOf(index);
    if (p.index != index) continue;
    const uint64_t start = uint64_t(index) * piece_size_;
    const uint64_t from = std::max(offset, start);
    const uint64_t to = std::min(end, start + piece_size_);
    if (from - start > p.valid) {
      p.index = -1;  // the write leaves a gap after the bytes the piece holds
      continue;
    }
    std::memcpy(p.data.get() + (from - start), data.data() + (from - offset), to - from);
    p.valid = std::max<size_t>(p.valid, to - start);
  }
}

void FileCache::Drop(uint64_t offset, uint64_t size) {
  if (slots_.empty()) return;
  const uint64_t end = offset + std::max<uint64_t>(size, 1);
  for (int64_t index = static_cast<int64_t>(offset / piece_size_);
       uint64_t(index) * piece_size_ < end; ++index) {
    Piece& p = SlotOf(index);
    if (p.index == index) p.index = -1;
  }
}

}  // namespace hv::minitable
