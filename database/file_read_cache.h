// A read cache over one table file: fixed-size chunks kept in least-recently-used order. Reads
// through the file layer cost a container page lookup (and decryption) each, so scans and binary
// searches over records and BLOB blocks read whole chunks once. Any write to the file empties the
// cache first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <span>
#include <unordered_map>
#include <vector>

namespace hv {
class TAbstractFile;
}

namespace hv::vault {

class FileReadCache {
 public:
  static constexpr int64_t kChunkSize = 64 * 1024;

  explicit FileReadCache(size_t max_chunks) : max_chunks_(max_chunks) {}

  void SetFile(TAbstractFile* file) {
    file_ = file;
    Clear();
  }
  // Exactly out.size() bytes at pos, or the file layer's read error.
  void Read(int64_t pos, std::span<std::byte> out);
  void Clear();

 private:
  struct Chunk {
    std::vector<std::byte> bytes;  // shorter than kChunkSize at the end of the file
    std::list<int64_t>::iterator lru;
  };
  const Chunk& Load(int64_t index);

  size_t max_chunks_;
  TAbstractFile* file_ = nullptr;
  std::unordered_map<int64_t, Chunk> chunks_;
  std::list<int64_t> lru_;  // most recently used first
};

}  // namespace hv::vault
