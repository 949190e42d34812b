#include "container/sfs/vsfs_page_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace hv {

TPageCache::TPageCache(size_t data_size, size_t max_pages)
    : data_size_(data_size), max_pages_(std::max<size_t>(max_pages, 1)) {
  const size_t entries = std::bit_ceil(max_pages_ * 2);
  mask_ = entries - 1;
  shift_ = 32 - std::countr_zero(entries);
  table_.resize(entries);
  // Room to remember several times as many pages as are kept.
  const size_t seen = entries * 2;
  seen_shift_ = 32 - std::countr_zero(seen);
  seen_.assign(seen, -1);
}

size_t TPageCache::Position(int32_t page) const {
  size_t i = Home(page);
  while (table_[i].page != page && table_[i].page >= 0) i = (i + 1) & mask_;
  return i;
}

void TPageCache::Put(int32_t page, const std::byte* data) {
  size_t at = Position(page);
  if (table_[at].page != page) {
    const uint32_t slot = TakeSlot();
    at = Position(page);  // taking a slot may have moved entries
    table_[at] = Entry{page, slot, DataOf(slot)};
    slot_pages_[slot] = page;
    ++count_;
  }
  std::memcpy(table_[at].data, data, data_size_);
}

uint32_t TPageCache::TakeSlot() {
  if (!free_.empty()) {
    const uint32_t slot = free_.back();
    free_.pop_back();
    return slot;
  }
  if (slot_pages_.size() < max_pages_) {
    const auto slot = static_cast<uint32_t>(slot_pages_.size());
    if (slot % kSlotsPerBlock == 0) {
      blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(kSlotsPerBlock * data_size_));
    }
    slot_pages_.push_back(-1);
    used_.push_back(0);
    return slot;
  }
  // Every slot holds a page: the first one the clock finds unused since it last passed goes.
  while (used_[hand_] != 0) {
    used_[hand_] = 0;
    hand_ = (hand_ + 1) % slot_pages_.size();
  }
  const auto slot = static_cast<uint32_t>(hand_);
  hand_ = (hand_ + 1) % slot_pages_.size();
  Forget(slot_pages_[slot]);
  free_.pop_back();  // the slot Forget just freed
  return slot;
}

void TPageCache::Forget(int32_t page) {
  const size_t at = Position(page);
  if (table_[at].page != page) return;
  const uint32_t slot = table_[at].slot;
  EraseAt(at);
  slot_pages_[slot] = -1;
  used_[slot] = 0;
  free_.push_back(slot);
  --count_;
}

void TPageCache::EraseAt(size_t position) {
  // Backward shift: entries after the gap that probed past it move into it, so no probe ever
  // meets an empty entry before its page.
  size_t gap = position;
  for (size_t j = (gap + 1) & mask_; table_[j].page >= 0; j = (j + 1) & mask_) {
    const size_t home = Home(table_[j].page);
    if (((j - home) & mask_) >= ((j - gap) & mask_)) {
      table_[gap] = table_[j];
      gap = j;
    }
  }
  table_[gap] = Entry{};
}

void TPageCache::ForgetFrom(int32_t first) {
  for (const int32_t page : std::vector<int32_t>(slot_pages_)) {
    if (page >= first) Forget(page);
  }
}

void TPageCache::Clear() {
  std::fill(table_.begin(), table_.end(), Entry{});
  blocks_.clear();
  slot_pages_.clear();
  used_.clear();
  free_.clear();
  hand_ = 0;
  count_ = 0;
}

}  // namespace hv
