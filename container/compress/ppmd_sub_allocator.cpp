#include "container/compress/ppmd_sub_allocator.h"

#include <utility>

#include "container/compress/ppmd_state_scan.h"
#include "platform/byte_order.h"

namespace hv::ppmd {

namespace {

constexpr std::array<uint8_t, SubAllocator::kNumClasses> MakeClassUnits() {
  std::array<uint8_t, SubAllocator::kNumClasses> units{};
  int k = 0;
  uint32_t n = 1;
  for (; k < 4; ++k, n += 1) units[k] = static_cast<uint8_t>(n);
  for (n += 1; k < 8; ++k, n += 2) units[k] = static_cast<uint8_t>(n);
  for (n += 1; k < 12; ++k, n += 3) units[k] = static_cast<uint8_t>(n);
  for (n += 1; k < SubAllocator::kNumClasses; ++k, n += 4) units[k] = static_cast<uint8_t>(n);
  return units;
}

constexpr std::array<uint8_t, SubAllocator::kMaxUnits> MakeClassOf(
    const std::array<uint8_t, SubAllocator::kNumClasses>& units) {
  std::array<uint8_t, SubAllocator::kMaxUnits> class_of{};
  int k = 0;
  for (uint32_t n = 1; n <= SubAllocator::kMaxUnits; ++n) {
    if (units[k] < n) ++k;
    class_of[n - 1] = static_cast<uint8_t>(k);
  }
  return class_of;
}

// Arenas of models that have finished stay with their thread for the next model of the same
// size. A fresh arena of tens of MiB costs a mapping, a page fault for every page touched and an
// unmapping, which for a short value is most of the work. Each thread keeps at most one arena per
// size of its last few models, and none larger than the largest level needs; the arenas of a
// thread go when it ends.
class ArenaPool {
 public:
  static constexpr size_t kSlots = 2;
  static constexpr size_t kMaxPooledBytes = size_t{64} << 20;

  std::unique_ptr<uint8_t[]> Take(size_t bytes) {
    for (Slot& slot : slots_) {
      if (slot.buffer && slot.bytes == bytes) {
        slot.bytes = 0;
        return std::move(slot.buffer);
      }
    }
    return std::unique_ptr<uint8_t[]>(new uint8_t[bytes]);
  }

  void Give(std::unique_ptr<uint8_t[]> buffer, size_t bytes) {
    if (bytes > kMaxPooledBytes) return;
    // The most recent arena goes first; the oldest one is dropped.
    for (size_t i = kSlots - 1; i > 0; --i) slots_[i] = std::move(slots_[i - 1]);
    slots_[0] = Slot{bytes, std::move(buffer)};
  }

 private:
  struct Slot {
    size_t bytes = 0;
    std::unique_ptr<uint8_t[]> buffer;
  };
  std::array<Slot, kSlots> slots_;
};

thread_local ArenaPool t_arena_pool;

}  // namespace

const std::array<uint8_t, SubAllocator::kNumClasses> SubAllocator::kClassUnits = MakeClassUnits();
const std::array<uint8_t, SubAllocator::kMaxUnits> SubAllocator::kClassOf =
    MakeClassOf(MakeClassUnits());

SubAllocator::SubAllocator(uint32_t arena_bytes)
    : arena_bytes_(arena_bytes / kUnitSize * kUnitSize),
      buffer_(t_arena_pool.Take(BufferBytes())) {
  // The unit below the arena is what a null reference reads: an empty context.
  std::memset(buffer_.get(), 0, kArenaStart);
  std::memset(buffer_.get() + kArenaStart + arena_bytes_, 0, kScanSlack);
  Reset();
}

SubAllocator::~SubAllocator() { t_arena_pool.Give(std::move(buffer_), BufferBytes()); }

size_t SubAllocator::BufferBytes() const { return size_t{kArenaStart} + arena_bytes_ + kScanSlack; }

void SubAllocator::Reset() {
  free_heads_.fill(0);
  end_ = kArenaStart + arena_bytes_;
  hi_unit_ = end_;
  lo_unit_ = kArenaStart + kReserveBytes;
  reserve_pending_ = true;
}

void SubAllocator::Push(Ref block, int k) {
  StoreU32(reinterpret_cast<std::byte*>(At(block)), free_heads_[k]);
  free_heads_[k] = block;
}

Ref SubAllocator::Pop(int k) {
  const Ref block = free_heads_[k];
  if (block != 0) free_heads_[k] = LoadU32(reinterpret_cast<const std::byte*>(At(block)));
  return block;
}

void SubAllocator::Split(Ref block, int j, int k) {
  const uint32_t rest = kClassUnits[j] - kClassUnits[k];
  Ref tail = block + kClassUnits[k] * kUnitSize;
  int c = ClassOf(rest);
  if (kClassUnits[c] != rest) {
    // No class of exactly that size: free the largest class below it, then the 1 to 3 units left.
    --c;
    Push(tail, c);
    tail += kClassUnits[c] * kUnitSize;
    c = ClassOf(rest - kClassUnits[c]);
  }
  Push(tail, c);
}

void SubAllocator::ReleaseReserve() {
  reserve_pending_ = false;
  for (uint32_t i = 0; i < kReserveBlocks; ++i) {
    Push(kArenaStart + i * kMaxUnits * kUnitSize, kNumClasses - 1);
  }
}

Ref SubAllocator::AllocUnits(uint32_t n) {
  const int k = ClassOf(n);
  if (const Ref block = Pop(k); block != 0) return block;
  const uint32_t bytes = kClassUnits[k] * kUnitSize;
  if (hi_unit_ - lo_unit_ >= bytes) {
    const Ref block = lo_unit_;
    lo_unit_ += bytes;
    return block;
  }
  if (reserve_pending_) ReleaseReserve();
  for (int j = k + 1; j < kNumClasses; ++j) {
    if (const Ref block = Pop(j); block != 0) {
      Split(block, j, k);
      return block;
    }
  }
  return 0;
}

Ref SubAllocator::AllocContext() {
  if (hi_unit_ != lo_unit_) {
    hi_unit_ -= kUnitSize;
    return hi_unit_;
  }
  return AllocUnits(1);
}

Ref SubAllocator::ExpandUnits(Ref block, uint32_t n) {
  const int k = ClassOf(n);
  if (k == ClassOf(n + 1)) return block;
  const Ref grown = AllocUnits(n + 1);
  if (grown == 0) return 0;
  std::memcpy(At(grown), At(block), kClassUnits[k] * kUnitSize);
  Push(block, k);
  return grown;
}

Ref SubAllocator::ShrinkUnits(Ref block, uint32_t n0, uint32_t n1) {
  const int k0 = ClassOf(n0);
  const int k1 = ClassOf(n1);
  if (k0 == k1) return block;
  if (const Ref smaller = Pop(k1); smaller != 0) {
    std::memcpy(At(smaller), At(block), kClassUnits[k1] * kUnitSize);
    Push(block, k0);
    return smaller;
  }
  Split(block, k0, k1);
  return block;
}

}  // namespace hv::ppmd
