// The record file: fixed-size slots addressed by record number, read through a map of the file or a
// cache of its pieces (writes go to the file at once), and the free slots (marked 0xFF in byte 0 and
// chained through bytes 4 to 7).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "minitable/file_cache.h"
#include "minitable/format.h"
#include "platform/file.h"

namespace hv::minitable {

class TmtbRecMgr {
 public:
  // Growth adds this many free slots at once; a pack keeps this many free slots.
  static constexpr int kGrowth = 10;

  // `map`: read through a map of the file (see FileCache).
  TmtbRecMgr(std::unique_ptr<File> file, int record_size, bool map = false);

  int record_size() const { return record_size_; }
  int32_t SlotCount() const { return slots_; }

  // Reads live record n; a number out of range, a free slot or a short read throws
  // EMiniTbRecMgrError "I/O error on mtd file" with "n/slots".
  void Read(int32_t n, std::span<std::byte> out);
  // Live record n without a copy: valid until the next call on the manager. Fails as Read.
  std::span<const std::byte> View(int32_t n);
  // Reads slot n whatever it holds (free slots included).
  void ReadSlot(int32_t n, std::span<std::byte> out);
  bool IsFree(int32_t n);
  // A hint that slot n is read next.
  void Prefetch(int32_t n) const;
  // Slot n where the file's map holds it, without reading or checking it; else empty.
  std::span<const std::byte> MappedSlot(int32_t n) const;
  // Writes slot n (which must exist) and refreshes the cache.
  void Write(int32_t n, std::span<const std::byte> data);
  void WriteFree(int32_t n, int32_t next);
  // Appends kGrowth free slots linked in ascending order; returns their numbers.
  std::vector<int32_t> Grow();
  // Cuts the file to `slots` slots.
  void TruncateTo(int32_t slots);
  // Forgets the cache and counts the slots again (the file changed behind the manager).
  void Reload();
  // Every free slot, in ascending order.
  std::vector<int32_t> ScanFree();

 private:
  // Without a map: index-order walks visit the records in no particular file order; one read of
  // a 16 KB piece serves every record in it. Up to 8 MB of the file is kept.
  static constexpr size_t kPieceSize = 16384;
  static constexpr size_t kPieces = 512;
  [[noreturn]] void Fail(int32_t n) const;
  uint64_t FileSlots();

  std::unique_ptr<File> file_;
  int record_size_;
  int32_t slots_ = 0;
  FileCache cache_;
};

}  // namespace hv::minitable
