// A direct-mapped cache of fixed-size pieces of one file. Reads fill whole pieces; writes go to
// the file at once and then into the pieces that are cached, so a read through the cache never
// returns older bytes than the file holds. Piece memory is taken only as pieces are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/file.h"

namespace hv::minitable {

class FileCache {
 public:
  // The file must outlive the cache. Holds at most piece_size * pieces bytes.
  FileCache(File& file, size_t piece_size, size_t pieces);

  uint64_t Capacity() const { return uint64_t(piece_size_) * piece_count_; }

  // Fills out with the file's bytes at offset; false on an error or when the file ends first.
  bool Read(uint64_t offset, std::span<std::byte> out);
  // Writes to the file, then to the cached pieces; false on an error (the pieces it touched are
  // dropped, as the file's bytes there are unknown).
  bool Write(uint64_t offset, std::span<const std::byte> data);
  bool Truncate(uint64_t size);
  // Asks the processor to bring the cached bytes at offset closer; does nothing when the piece
  // is not cached. A walk that knows its next record hides the memory latency of the fetch.
  void Prefetch(uint64_t offset, size_t size) const;
  // Forgets every piece (the file changed behind the cache).
  void Clear();

 private:
  struct Piece {
    int64_t index = -1;  // -1: the slot holds nothing
    size_t valid = 0;    // bytes of the piece that the file held when it was read or written
    std::unique_ptr<std::byte[]> data;
  };
  Piece& SlotOf(int64_t index) { return slots_[static_cast<size_t>(index) % piece_count_]; }
  void Update(uint64_t offset, std::span<const std::byte> data);
  void Drop(uint64_t offset, uint64_t size);

  File& file_;
  size_t piece_size_;
  size_t piece_count_;
  std::vector<Piece> slots_;  // empty until the first read
};

}  // namespace hv::minitable
