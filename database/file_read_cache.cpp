#include "database/file_read_cache.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "container/vault_file_manage.h"

namespace hv::vault {

void FileReadCache::Clear() {
  chunks_.clear();
  lru_.clear();
}

const FileReadCache::Chunk& FileReadCache::Load(int64_t index) {
  const auto it = chunks_.find(index);
  if (it != chunks_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    return it->second;
  }
  // A scan larger than the cache evicts a chunk for every chunk it loads; the evicted chunk's
  // buffer is reused, so loading costs neither an allocation nor clearing memory about to be read.
  std::vector<std::byte> bytes;
  if (chunks_.size() >= max_chunks_) {
    const auto victim = chunks_.find(lru_.back());
    bytes = std::move(victim->second.bytes);
    chunks_.erase(victim);
    lru_.pop_back();
  }
  const int64_t start = index * kChunkSize;
  const int64_t size = file_->Size();
  bytes.resize(static_cast<size_t>(std::clamp<int64_t>(size - start, 0, kChunkSize)));
  if (!bytes.empty()) {
    file_->SetPosition(static_cast<int32_t>(start));
    file_->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  lru_.push_front(index);
  Chunk& chunk = chunks_[index];
  chunk.bytes = std::move(bytes);
  chunk.lru = lru_.begin();
  return chunk;
}

void FileReadCache::Read(int64_t pos, std::span<std::byte> out) {
  if (pos < 0 || pos + static_cast<int64_t>(out.size()) > std::numeric_limits<int32_t>::max()) {
    throw EVaultFileError("TAbstractFile.ReadBuffer - Stream read error");
  }
  size_t done = 0;
  while (done < out.size()) {
    const int64_t at = pos + static_cast<int64_t>(done);
    const Chunk& chunk = Load(at / kChunkSize);
    const size_t offset = static_cast<size_t>(at % kChunkSize);
    if (offset >= chunk.bytes.size()) throw EVaultFileError("TAbstractFile.ReadBuffer - Stream read error");
    const size_t n = std::min(out.size() - done, chunk.bytes.size() - offset);
    std::memcpy(out.data() + done, chunk.bytes.data() + offset, n);
    done += n;
  }
}

}  // namespace hv::vault
