// The PPMd model's memory: one arena cut into 12-byte units, handed out in 38 size classes, with
// 32-bit references instead of pointers so that every block has the size and the place it has in
// the 32-bit coder whose output we must reproduce. Where this allocator runs dry decides where the
// model restarts, so its order of allocation is part of the compressed format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace hv::ppmd {

// A reference into the arena; 0 is null and every other value is the byte address of a location,
// counted from the start of the buffer (the arena itself starts one unit in, so 0 never names a
// live block and reading through a null reference stays inside the buffer).
using Ref = uint32_t;

class SubAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kNumClasses = 38;
  static constexpr int kMaxUnits = 128;
  // The low end of the arena is held back until the first time neither a free block nor the gap
  // can serve a request; then it becomes 128 free blocks of 128 units.
  static constexpr uint32_t kReserveBlocks = 128;
  static constexpr uint32_t kReserveBytes = kReserveBlocks * kMaxUnits * kUnitSize;
  static constexpr Ref kArenaStart = kUnitSize;

  explicit SubAllocator(uint32_t arena_bytes);
  ~SubAllocator();
  SubAllocator(const SubAllocator&) = delete;
  SubAllocator& operator=(const SubAllocator&) = delete;

  // Forgets every allocation: empty free lists, the gap spanning the arena above the reserve.
  void Reset();

  // Units in a block of size class k, and the smallest class that holds n units (n = 1..128).
  static uint32_t ClassUnits(int k) { return kClassUnits[k]; }
  static int ClassOf(uint32_t n) { return kClassOf[n - 1]; }

  // A block of n units (n = 1..128), or 0 when the arena is exhausted.
  Ref AllocUnits(uint32_t n);
  // A single unit for a context: from the top of the gap while it is open.
  Ref AllocContext();
  // Grows a block of n units to n + 1; returns the (possibly moved) block, or 0 when the arena is
  // exhausted (the old block is then untouched).
  Ref ExpandUnits(Ref block, uint32_t n);
  // Shrinks a block from n0 to n1 units (n1 < n0); never fails.
  Ref ShrinkUnits(Ref block, uint32_t n0, uint32_t n1);
  void FreeUnits(Ref block, uint32_t n) { Push(block, ClassOf(n)); }

  uint8_t* At(Ref ref) { return buffer_.get() + ref; }
  const uint8_t* At(Ref ref) const { return buffer_.get() + ref; }
  uint32_t arena_bytes() const { return arena_bytes_; }

 private:
  // The arena with the unit below it and, above it, the bytes that scans of states may read past
  // the last block.
  size_t BufferBytes() const;

  static const std::array<uint8_t, kNumClasses> kClassUnits;
  static const std::array<uint8_t, kMaxUnits> kClassOf;

  void Push(Ref block, int k);
  Ref Pop(int k);
  // Keeps the first ClassUnits(k) units of a block of class j and frees the rest.
  void Split(Ref block, int j, int k);
  void ReleaseReserve();

  uint32_t arena_bytes_;
  std::unique_ptr<uint8_t[]> buffer_;
  // The gap [lo_unit_, hi_unit_) in the middle of the arena: other blocks grow up from its low
  // end, contexts down from its high end.
  Ref lo_unit_ = 0;
  Ref hi_unit_ = 0;
  Ref end_ = 0;
  bool reserve_pending_ = true;
  // LIFO free lists; the link to the next block is the first 4 bytes of each free block.
  std::array<Ref, kNumClasses> free_heads_{};
};

}  // namespace hv::ppmd
