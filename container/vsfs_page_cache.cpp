/*
 * Holds page data in reusable slots chained newest to oldest by slot index, with index_ mapping
 * page to slot. Put reuses the page's own slot, then a freed slot, then a new slot while below the
 * limit, and otherwise evicts the oldest. Forget keeps the slot's buffer for reuse, while Clear
 * frees every buffer.
 */
#include "container/vsfs_page_cache.h"

#include <algorithm>
#include <cstring>

namespace hv {

TPageCache::TPageCache(size_t data_size, size_t max_pages)
    : data_size_(data_size), max_pages_(std::max<size_t>(max_pages, 1)) {}

const std::byte* TPageCache::Find(int32_t page) {
  const auto it = index_.find(page);
  if (it == index_.end()) return nullptr;
  const uint32_t slot = it->second;
  if (slot != newest_) {
    Unlink(slot);
    PushNewest(slot);
  }
  return slots_[slot].data.get();
}

void TPageCache::Put(int32_t page, const std::byte* data) {
  uint32_t slot = kNone;
  if (const auto it = index_.find(page); it != index_.end()) {
    slot = it->second;
    Unlink(slot);
  } else if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else if (slots_.size() < max_pages_) {
    slot = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
    // Left unzeroed: Put's memcpy fills all data_size_ bytes.
    slots_.back().data = std::make_unique_for_overwrite<std::byte[]>(data_size_);
  } else {
    // Evicts the least recently used page and drops its index entry before the slot takes the new
    // page.
    slot = oldest_;
    index_.erase(slots_[slot].page);
    Unlink(slot);
  }
  Slot& s = slots_[slot];
  s.page = page;
  std::memcpy(s.data.get(), data, data_size_);
  index_[page] = slot;
  PushNewest(slot);
}

void TPageCache::Forget(int32_t page) {
  const auto it = index_.find(page);
  if (it == index_.end()) return;
  const uint32_t slot = it->second;
  index_.erase(it);
  Release(slot);
}

void TPageCache::ForgetFrom(int32_t first) {
  for (auto it = index_.begin(); it != index_.end();) {
    if (it->first >= first) {
      // Release uses the slot before the entry is erased; erase yields the next iterator.
      Release(it->second);
      it = index_.erase(it);
    } else {
      ++it;
    }
  }
}

void TPageCache::Clear() {
  index_.clear();
  slots_.clear();
  free_.clear();
  newest_ = oldest_ = kNone;
}

void TPageCache::Release(uint32_t slot) {
  Unlink(slot);
  slots_[slot].page = -1;
  free_.push_back(slot);
}

void TPageCache::Unlink(uint32_t slot) {
  Slot& s = slots_[slot];
  // A slot at either end moves newest_ or oldest_ to its neighbour.
  if (s.newer != kNone) slots_[s.newer].older = s.older;
  else newest_ = s.older;
  if (s.older != kNone) slots_[s.older].newer = s.newer;
  else oldest_ = s.newer;
  s.newer = s.older = kNone;
}

void TPageCache::PushNewest(uint32_t slot) {
  Slot& s = slots_[slot];
  s.older = newest_;
  s.newer = kNone;
  if (newest_ != kNone) slots_[newest_].newer = slot;
  newest_ = slot;
  if (oldest_ == kNone) oldest_ = slot;
}

}  // namespace hv
