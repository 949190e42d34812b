// Reading one file of a table through memory: a read-only map of the file where the file can be
// mapped, else a bounded cache of fixed-size pieces, least recently used out first. Writes go to
// the file at once; the map shares the system's cache of the file and the cached pieces are
// updated, so a read never returns older bytes than the file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "minitable/format.h"
#include "platform/file.h"

namespace hv::minitable {

class FileCache {
 public:
  // The file must outlive the cache. The pieces hold at most piece_size * pieces bytes. `map`:
  // read through a map of the file; only when no other process may cut the file while it is
  // open (a page past the end of a mapped file faults).
  FileCache(File& file, size_t piece_size, size_t pieces, bool map = false);
  ~FileCache();

  // The file's bytes [offset, offset + size): valid until the next call on this cache. Empty
  // when the file ends first or a read fails (a view of 0 bytes is empty too).
  std::span<const std::byte> View(uint64_t offset, size_t size);
  // Fills out with the file's bytes at offset; false on an error or when the file ends first.
  bool Read(uint64_t offset, std::span<std::byte> out);
  // Writes to the file, then to the cached pieces; false on an error (the pieces it touched are
  // dropped, as the file's bytes there are unknown).
  bool Write(uint64_t offset, std::span<const std::byte> data);
  bool Truncate(uint64_t size);
  // Asks the processor to bring the bytes at offset closer when they are in memory already. A
  // walk that knows its next record hides the memory latency of the fetch.
  void Prefetch(uint64_t offset, size_t size) const;
  // The file's bytes [offset, offset + size) where the map holds them already; else empty. Reads
  // nothing from the file.
  std::span<const std::byte> MappedView(uint64_t offset, size_t size) const;
  // Forgets the pieces and the file's size (the file changed behind the cache).
  void Clear();
  bool Mapped() const { return mapping_ != nullptr; }

 private:
  struct Piece {
    int64_t index = -1;
    size_t valid = 0;  // bytes of the piece that the file held when it was read or written
    std::unique_ptr<std::byte[]> data;
  };
  bool KnowsBytesTo(uint64_t end);
  bool MapTo(uint64_t end);
  Piece* Cached(int64_t index);
  Piece* Load(int64_t index);
  std::span<const std::byte> ViewPieces(uint64_t offset, size_t size);
  void Update(uint64_t offset, std::span<const std::byte> data);
  void Drop(uint64_t offset, uint64_t size);

  File& file_;
  size_t piece_size_;
  size_t piece_count_;
  bool map_;
  std::unique_ptr<FileMapping> mapping_;
  const std::byte* mapped_ = nullptr;
  uint64_t mapped_length_ = 0;
  uint64_t size_ = 0;  // of the file, when size_known_
  bool size_known_ = false;
  // Pieces by index, most recently used first.
  std::list<Piece> pieces_;
  std::unordered_map<int64_t, std::list<Piece>::iterator> where_;
  Bytes scratch_;  // a view across pieces
};

}  // namespace hv::minitable
