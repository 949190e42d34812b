#include "database/file_read_cache.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "container/file/vault_file_manage.h"

namespace hv::vault {

void FileReadCache::SetFile(TAbstractFile* file) {
  file_ = file;
  const TPageLayout layout = file != nullptr ? file->PageLayout() : TPageLayout{};
  paged_ = layout.page_size > 0 && layout.data_size > 0;
  if (paged_) {
    unit_data_ = layout.data_size;
    unit_stride_ = layout.page_size;
    unit_offset_ = layout.data_offset;
    units_per_chunk_ = std::max<int64_t>(1, chunk_size_ / layout.page_size);
  } else {
    unit_data_ = unit_stride_ = chunk_size_;
    unit_offset_ = 0;
    units_per_chunk_ = 1;
  }
  Clear();
}

void FileReadCache::Clear() {
  chunks_.clear();
  lru_.clear();
  last_index_ = -1;
  last_ = nullptr;
  last_loaded_ = -2;
}

const FileReadCache::Chunk& FileReadCache::Load(int64_t index) {
  if (index == last_index_) return *last_;
  const auto it = chunks_.find(index);
  if (it != chunks_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    last_index_ = index;
    last_ = &it->second;
    return it->second;
  }
  // A scan larger than the cache evicts a chunk for every chunk it loads; the evicted chunk's
  // room is reused, so loading costs neither an allocation nor clearing memory about to be read.
  std::unique_ptr<std::byte[]> bytes;
  const bool evicted = chunks_.size() >= max_chunks_;
  if (evicted) {
    const auto victim = chunks_.find(lru_.back());
    bytes = std::move(victim->second.bytes);
    chunks_.erase(victim);
    lru_.pop_back();
  } else {
    bytes = std::make_unique_for_overwrite<std::byte[]>(static_cast<size_t>(units_per_chunk_ * unit_stride_));
  }
  last_index_ = -1;
  last_ = nullptr;
  const int64_t first_unit = index * units_per_chunk_;
  const int64_t start = first_unit * unit_data_;
  const size_t size = static_cast<size_t>(std::clamp<int64_t>(file_->Size() - start, 0, units_per_chunk_ * unit_data_));
  if (size > 0 && paged_) {
    const int64_t units = (static_cast<int64_t>(size) + unit_data_ - 1) / unit_data_;
    if (file_->ReadPages(static_cast<int32_t>(first_unit), static_cast<int32_t>(units), bytes.get()) != units) {
      throw EVaultFileError("TAbstractFile.ReadBuffer - Stream read error");
    }
  } else if (size > 0) {
    file_->SetPosition(static_cast<int32_t>(start));
    file_->ReadBuffer(bytes.get(), static_cast<int32_t>(size));
  }
  // Once the cache is full, a chunk that follows the one loaded last (a scan) goes to the end of
  // the order, so the scan's next chunk reuses its room: the room is still in the processor's
  // cache, and a scan larger than the cache does not flush what other reads keep using.
  const bool scan = evicted && index == last_loaded_ + 1;
  last_loaded_ = index;
  scan ? lru_.push_back(index) : lru_.push_front(index);
  Chunk& chunk = chunks_[index];
  chunk.bytes = std::move(bytes);
  chunk.size = size;
  chunk.lru = scan ? std::prev(lru_.end()) : lru_.begin();
  last_index_ = index;
  last_ = &chunk;
  return chunk;
}

template <class Take>
void FileReadCache::Visit(int64_t pos, size_t count, Take take) {
  if (pos < 0 || pos + static_cast<int64_t>(count) > std::numeric_limits<int32_t>::max()) {
    throw EVaultFileError("TAbstractFile.ReadBuffer - Stream read error");
  }
  size_t done = 0;
  while (done < count) {
    const int64_t at = pos + static_cast<int64_t>(done);
    const int64_t unit = at / unit_data_;
    const int64_t offset = at % unit_data_;
    const Chunk& chunk = Load(unit / units_per_chunk_);
    const int64_t unit_in_chunk = unit % units_per_chunk_;
    const size_t in_chunk = static_cast<size_t>(unit_in_chunk * unit_data_ + offset);
    if (in_chunk >= chunk.size) throw EVaultFileError("TAbstractFile.ReadBuffer - Stream read error");
    const size_t n = std::min({count - done, static_cast<size_t>(unit_data_ - offset), chunk.size - in_chunk});
    take(chunk.bytes.get() + unit_in_chunk * unit_stride_ + unit_offset_ + offset, n);
    done += n;
  }
}

void FileReadCache::Read(int64_t pos, std::span<std::byte> out) {
  std::byte* to = out.data();
  Visit(pos, out.size(), [&](const std::byte* data, size_t n) {
    std::memcpy(to, data, n);
    to += n;
  });
}

void FileReadCache::ReadPieces(int64_t pos, size_t count,
                               const std::function<void(const std::byte*, size_t)>& take) {
  Visit(pos, count, take);
}

}  // namespace hv::vault
