/*
 * Serves reads of one file either from a read-only map or from a least-recently-used cache of
 * fixed-size pieces, and passes writes straight to the file. View checks the known size, tries the
 * map through MapTo, and otherwise builds the bytes from pieces through Cached and Load. Write,
 * Truncate and Clear keep the pieces and the remembered size in step with the file. pieces_ holds
 * the pieces in recency order and where_ maps a piece index to its list node, so both change
 * together. A mapping that fails once turns mapping off for the cache's lifetime.
 */
#include "minitable/file_cache.h"

#include <algorithm>
#include <cstring>

namespace hv::minitable {
namespace {

// A writable file grows: its map reaches this far past the bytes asked for, so that appends do not
// map the file again each time.
constexpr uint64_t kMapStep = uint64_t{1} << 20;

}  // namespace

FileCache::FileCache(File& file, size_t piece_size, size_t pieces, bool map)
    : file_(file), piece_size_(piece_size), piece_count_(std::max<size_t>(pieces, 1)), map_(map) {}

FileCache::~FileCache() = default;

bool FileCache::KnowsBytesTo(uint64_t end) {
  // The remembered size is used while it covers the request; otherwise the file is asked again,
  // because it may have grown.
  if (size_known_ && end <= size_) return true;
  std::error_code ec;
  const uint64_t size = file_.Size(ec);
  if (ec) return false;
  size_ = size;
  size_known_ = true;
  return end <= size_;
}

bool FileCache::MapTo(uint64_t end) {
  if (!map_) return false;
  if (end <= mapped_length_) return true;
  const uint64_t want = std::max(end, size_);
  // The map covers one and a half times the larger of the request and the file size, rounded up to
  // kMapStep: wanting 3 MiB maps 5 MiB.
  const uint64_t length = (want + want / 2 + kMapStep - 1) / kMapStep * kMapStep;
  // The old mapping is released and the pointer and length reset before the larger one is made, so
  // a failed map leaves nothing in use.
  mapping_.reset();
  mapped_ = nullptr;
  mapped_length_ = 0;
  std::error_code ec;
  mapping_ = file_.Map(length, ec);
  if (!mapping_) {
    map_ = false;  // this file is read through the pieces from now on
    return false;
  }
  mapped_ = mapping_->Bytes().data();
  mapped_length_ = mapping_->Bytes().size();
  return end <= mapped_length_;
}

std::span<const std::byte> FileCache::View(uint64_t offset, size_t size) {
  // A zero-byte view, a range that wraps past 2^64, or one past the file's end yields an empty
  // span.
  if (size == 0 || offset + size < offset || !KnowsBytesTo(offset + size)) return {};
  if (MapTo(offset + size)) return {mapped_ + offset, size};
  return ViewPieces(offset, size);
}

bool FileCache::Read(uint64_t offset, std::span<std::byte> out) {
  // Reading nothing succeeds without touching the file.
  if (out.empty()) return true;
  const std::span<const std::byte> v = View(offset, out.size());
  if (v.size() != out.size()) return false;
  std::memcpy(out.data(), v.data(), v.size());
  return true;
}

FileCache::Piece* FileCache::Cached(int64_t index) {
  const auto it = where_.find(index);
  if (it == where_.end()) return nullptr;
  // Moving the hit to the front keeps the list in recency order.
  pieces_.splice(pieces_.begin(), pieces_, it->second);
  return &pieces_.front();
}

FileCache::Piece* FileCache::Load(int64_t index) {
  Piece* p = Cached(index);
  if (p == nullptr) {
    // Below the limit a new piece is allocated; otherwise the least recently used piece at the
    // back is reused and its old index forgotten.
    if (pieces_.size() < piece_count_) {
      pieces_.emplace_front();
      pieces_.front().data.reset(new std::byte[piece_size_]);
    } else {
      pieces_.splice(pieces_.begin(), pieces_, std::prev(pieces_.end()));
      where_.erase(pieces_.front().index);
    }
    p = &pieces_.front();
    p->index = index;
    where_[index] = pieces_.begin();
  }
  std::error_code ec;
  // The piece is read from the file even when it was already cached, because Load is also called
  // for pieces that ended short; valid becomes what ReadAt returns.
  p->valid = file_.ReadAt(uint64_t(index) * piece_size_, std::span(p->data.get(), piece_size_), ec);
  if (ec) {
    // On an error the piece is unregistered and sent to the back, where it will be reused first.
    where_.erase(index);
    p->index = -1;
    pieces_.splice(pieces_.end(), pieces_, pieces_.begin());
    return nullptr;
  }
  return p;
}

std::span<const std::byte> FileCache::ViewPieces(uint64_t offset, size_t size) {
  const uint64_t end = offset + size;
  const int64_t first = static_cast<int64_t>(offset / piece_size_);
  const int64_t last = static_cast<int64_t>((end - 1) / piece_size_);
  // Bytes within one piece are returned in place. A range crossing pieces is copied into scratch_,
  // because loading a later piece may evict an earlier one. With 16384-byte pieces, 8 bytes at
  // 16380 take 4 from piece 0 and 4 from piece 1.
  if (first == last) {
    const size_t within = static_cast<size_t>(offset % piece_size_);
    Piece* p = Cached(first);
    // A piece that ended short is read again when asked for more: the file may have grown.
    if (p == nullptr || within + size > p->valid) p = Load(first);
    if (p == nullptr || within + size > p->valid) return {};
    return {p->data.get() + within, size};
  }
  scratch_.resize(size);
  size_t done = 0;
  for (int64_t index = first; index <= last; ++index) {
    const uint64_t at = offset + done;
    const size_t within = static_cast<size_t>(at % piece_size_);
    const size_t n = std::min<size_t>(size - done, piece_size_ - within);
    Piece* p = Cached(index);
    if (p == nullptr || within + n > p->valid) p = Load(index);
    if (p == nullptr || within + n > p->valid) return {};
    std::memcpy(scratch_.data() + done, p->data.get() + within, n);
    done += n;
  }
  return scratch_;
}

bool FileCache::Write(uint64_t offset, std::span<const std::byte> data) {
  std::error_code ec;
  // The file is written first. On failure the pieces over that range and the remembered size are
  // forgotten, since the file's bytes there are unknown.
  if (!file_.WriteAt(offset, data, ec)) {
    Drop(offset, data.size());
    size_known_ = false;
    return false;
  }
  // An unknown size stays unknown rather than being guessed from this write.
  if (size_known_) size_ = std::max<uint64_t>(size_, offset + data.size());
  Update(offset, data);
  return true;
}

bool FileCache::Truncate(uint64_t size) {
  std::error_code ec;
  const bool ok = file_.Truncate(size, ec);
  // The pieces are forgotten whether or not the cut succeeded; the size is set only when it did.
  Clear();
  if (ok) {
    size_ = size;
    size_known_ = true;
  }
  return ok;
}

std::span<const std::byte> FileCache::MappedView(uint64_t offset, size_t size) const {
  // The range is checked against both the known size and the map length, so no byte past the
  // file's end is exposed.
  if (mapped_ == nullptr || !size_known_ || offset + size < offset || offset + size > std::min(size_, mapped_length_)) {
    return {};
  }
  return {mapped_ + offset, size};
}

void FileCache::Prefetch(uint64_t offset, size_t size) const {
  constexpr size_t kLine = 64;
  // Only bytes already in memory are prefetched, either within the mapped file or within the valid
  // bytes of the one cached piece holding offset; nothing is loaded.
  if (mapped_ != nullptr) {
    if (!size_known_ || offset + size > std::min(size_, mapped_length_)) return;
    for (uint64_t at = offset; at < offset + size; at += kLine) __builtin_prefetch(mapped_ + at);
    return;
  }
  const auto it = where_.find(static_cast<int64_t>(offset / piece_size_));
  if (it == where_.end()) return;
  const Piece& p = *it->second;
  const size_t within = static_cast<size_t>(offset % piece_size_);
  for (size_t at = within; at < std::min(within + size, p.valid); at += kLine) {
    __builtin_prefetch(p.data.get() + at);
  }
}

void FileCache::Clear() {
  pieces_.clear();
  where_.clear();
  size_known_ = false;
}

void FileCache::Update(uint64_t offset, std::span<const std::byte> data) {
  if (where_.empty() || data.empty()) return;
  const uint64_t end = offset + data.size();
  for (int64_t index = static_cast<int64_t>(offset / piece_size_); uint64_t(index) * piece_size_ < end; ++index) {
    const auto it = where_.find(index);
    if (it == where_.end()) continue;
    Piece& p = *it->second;
    const uint64_t start = uint64_t(index) * piece_size_;
    const uint64_t from = std::max(offset, start);
    const uint64_t to = std::min(end, start + piece_size_);
    // A write starting past a piece's valid bytes would leave unknown bytes between them, so the
    // piece is emptied. If a piece holds 100 valid bytes, a write at 150 empties it, while a write
    // from 100 to 120 is copied in and raises valid to 120.
    if (from - start > p.valid) {
      p.valid = 0;  // the write leaves a gap after the bytes the piece holds: read it again
      continue;
    }
    std::memcpy(p.data.get() + (from - start), data.data() + (from - offset), to - from);
    p.valid = std::max<size_t>(p.valid, to - start);
  }
}

void FileCache::Drop(uint64_t offset, uint64_t size) {
  // A zero-length write still marks the piece at its offset.
  const uint64_t end = offset + std::max<uint64_t>(size, 1);
  for (int64_t index = static_cast<int64_t>(offset / piece_size_); uint64_t(index) * piece_size_ < end; ++index) {
    const auto it = where_.find(index);
    if (it != where_.end()) it->second->valid = 0;
  }
}

}  // namespace hv::minitable
