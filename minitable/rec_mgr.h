// The record file: fixed-size slots addressed by record number, a cache of the file's contents
// (writes go through it to the file at once), and the free slots (marked 0xFF in byte 0 and
// chained through bytes 4 to 7).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "minitable/format.h"
#include "platform/file.h"

namespace hv::minitable {

class TmtbRecMgr {
 public:
  // Growth adds this many free slots at once; a pack keeps this many free slots.
  static constexpr int kGrowth = 10;

  TmtbRecMgr(std::unique_ptr<File> file, int record_size);

  int record_size() const { return record_size_; }
  int32_t SlotCount() const { return slots_; }

  // Reads live record n; a number out of range, a free slot or a short read throws
  // EMiniTbRecMgrError "I/O error on mtd file" with "n/slots".
  void Read(int32_t n, std::span<std::byte> out);
  // Reads slot n whatever it holds (free slots included).
  void ReadSlot(int32_t n, std::span<std::byte> out);
  bool IsFree(int32_t n);
  // Writes slot n (which must exist) and refreshes the cache.
  void Write(int32_t n, std::span<const std::byte> data);
  void WriteFree(int32_t n, int32_t next);
  // Appends kGrowth free slots linked in ascending order; returns their numbers.
  std::vector<int32_t> Grow();
  // Cuts the file to `slots` slots.
  void TruncateTo(int32_t slots);
  // Every free slot, in ascending order.
  std::vector<int32_t> ScanFree();

 private:
  // A direct-mapped cache of 16 KB pieces of the file, up to 8 MB: index-order walks visit the
  // records in no particular file order, and one read per piece serves every record in it.
  static constexpr size_t kChunkSize = 16384;
  static constexpr size_t kChunks = 512;
  struct Chunk {
    int64_t index = -1;
    size_t valid = 0;  // bytes of the piece that the file holds
    Bytes data;
  };
  [[noreturn]] void Fail(int32_t n) const;
  uint64_t FileSlots();
  // Copies file bytes at offset into out through the cache; false on a short read.
  bool ReadCached(uint64_t offset, std::span<std::byte> out);
  void UpdateCached(uint64_t offset, std::span<const std::byte> data);

  std::unique_ptr<File> file_;
  int record_size_;
  int32_t slots_ = 0;
  std::vector<Chunk> chunks_;
};

}  // namespace hv::minitable
