// A read cache over one table file: fixed-size chunks kept in least-recently-used order. Reads
// through the file layer cost a container page lookup (and decryption) each, so scans and binary
// searches over records and BLOB blocks read whole chunks once. A chunk of a file kept in pages
// (a container file) holds the pages as stored, checked and decrypted when they come in, and
// reads take the file's bytes from between the page headers. Any write to the file empties the
// cache first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <unordered_map>

namespace hv {
class TAbstractFile;
}

namespace hv::vault {

class FileReadCache {
 public:
  static constexpr int64_t kDefaultChunkSize = 64 * 1024;

  FileReadCache(size_t max_chunks, int64_t chunk_size = kDefaultChunkSize)
      : max_chunks_(max_chunks), chunk_size_(chunk_size) {}

  void SetFile(TAbstractFile* file);
  // Exactly out.size() bytes at pos, or the file layer's read error.
  void Read(int64_t pos, std::span<std::byte> out);
  // Hands the bytes of [pos, pos + count) to take(data, size) in order, in the pieces the cache
  // holds them in, without copying them; raises the file layer's read error like Read. data is
  // valid during the call only.
  void ReadPieces(int64_t pos, size_t count, const std::function<void(const std::byte*, size_t)>& take);
  void Clear();

 private:
  // A chunk is units_per_chunk_ units: a page of a paged file, else chunk_size_ bytes. Each unit
  // takes unit_stride_ bytes of room, with the file's unit_data_ bytes at unit_offset_.
  struct Chunk {
    std::unique_ptr<std::byte[]> bytes;
    size_t size = 0;  // the file's bytes in the chunk: fewer than a full chunk at the end of the file
    std::list<int64_t>::iterator lru;
  };
  const Chunk& Load(int64_t index);
  // Hands the cached pieces of [pos, pos + count) to take(data, size), in order.
  template <class Take>
  void Visit(int64_t pos, size_t count, Take take);

  size_t max_chunks_;
  int64_t chunk_size_;
  TAbstractFile* file_ = nullptr;
  bool paged_ = false;
  int64_t units_per_chunk_ = 1;
  int64_t unit_data_ = 0;
  int64_t unit_stride_ = 0;
  int64_t unit_offset_ = 0;
  std::unordered_map<int64_t, Chunk> chunks_;
  std::list<int64_t> lru_;  // most recently used first
  // The chunk used last: further reads of it skip the lookup and leave its place in lru_.
  int64_t last_index_ = -1;
  const Chunk* last_ = nullptr;
  int64_t last_loaded_ = -2;  // the chunk read from the file last
};

}  // namespace hv::vault
