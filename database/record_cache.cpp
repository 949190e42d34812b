#include "database/record_cache.h"

#include <algorithm>
#include <cstring>

#include "database/vault_exception.h"

namespace hv::vault {
namespace {

// Small mode's slot count, a power of two: the least while the cache is disabled, else the most
// that fit the small mode's bytes and are not many more than the table's records.
size_t SmallSlotCount(int record_size, int32_t records, bool cache_disabled) {
  if (cache_disabled) return TvtRecordsArray::kSmallSlotsMin;
  const size_t fit = TvtRecordsArray::kSmallModeBytes / static_cast<size_t>(std::max(record_size, 1));
  const size_t limit = std::min({fit, TvtRecordsArray::kSmallSlotsMax,
                                 std::max(static_cast<size_t>(std::max(records, 0)),
                                          TvtRecordsArray::kSmallSlotsMin)});
  size_t slots = TvtRecordsArray::kSmallSlotsMin;
  while (slots * 2 <= limit) slots *= 2;
  return slots;
}

void ThrowNoFreePages() {
  throw EVaultError("TvtRecordsArray.GetPageToUse - There are no free pages.");
}

}  // namespace

TvtRecordsArray::TvtRecordsArray(int record_size, int cache_size, bool cache_disabled,
                                 uint64_t available_memory, const int32_t* record_count,
                                 Loader loader, Clock clock)
    : record_size_(record_size),
      cache_size_(cache_size),
      cache_disabled_(cache_disabled),
      available_memory_(available_memory),
      record_count_(record_count),
      loader_(std::move(loader)),
      clock_(std::move(clock)) {
  const int capacity = cache_size_ == -1 ? 1000 : cache_size_ / 3 + 1;
  const uint64_t fits = available_memory_ / 3 / static_cast<uint64_t>(record_size_);
  const int64_t count = *record_count_;
  const bool whole = !cache_disabled_ && fits >= static_cast<uint64_t>(std::max<int64_t>(count, 0)) &&
                     int64_t{kWholeTableSlots} * capacity >= count;
  page_capacity_ = capacity;
  Configure(whole);
}

void TvtRecordsArray::Configure(bool whole_table) {
  if (!whole_table) page_capacity_ = 1;
  slots_.assign(static_cast<size_t>(whole_table ? kWholeTableSlots : 0), Page{});
  slot_pages_.assign(slots_.size(), -1);
  slot_locks_.assign(slots_.size(), 0);
  slot_uses_.assign(slots_.size(), 0);
  const size_t small = whole_table ? 0 : SmallSlotCount(record_size_, *record_count_, cache_disabled_);
  small_records_.assign(small, -1);
  small_locks_.assign(small, 0);
  small_bytes_.reset();
  key_prefixes_.clear();
  fall_back_ = false;
}

void TvtRecordsArray::ForgetKeyPrefix(int32_t n) {
  if (key_prefixes_.empty() || n < 0) return;
  KeyPrefix& entry = key_prefixes_[static_cast<size_t>(n) & (key_prefixes_.size() - 1)];
  if (entry.record == n) entry.record = -1;
}

void TvtRecordsArray::Clear() { Configure(WholeTableMode()); }

void TvtRecordsArray::FallBackIfMarked() {
  if (fall_back_ && WholeTableMode()) {
    for (const int32_t locks : slot_locks_) {
      if (locks > 0) return;  // wait until nobody holds a record address
    }
    Configure(false);
  }
}

size_t TvtRecordsArray::PageToUse() {
  const int32_t append_page =
      *record_count_ > 0 ? (*record_count_ - 1) / page_capacity_ : -1;
  if (const size_t free = FindSlot(-1); free != kNoSlot) return free;
  // The first page that may go, unless the oldest one (the first of equally old ones) is older
  // still and has been idle for more than kIdleMs. Stamps never run ahead of the clock, so this
  // is the page a walk over the slots keeping any idle page older than its pick would end with.
  size_t first = kNoSlot;
  size_t oldest = kNoSlot;
  uint64_t oldest_use = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slot_locks_[i] > 0 || slot_pages_[i] == append_page) continue;
    const uint64_t use = slot_uses_[i];
    if (first == kNoSlot) {
      first = oldest = i;
      oldest_use = use;
      continue;
    }
    // Selects rather than branches: which page is older is as good as random.
    const bool older = use < oldest_use;
    oldest = older ? i : oldest;
    oldest_use = older ? use : oldest_use;
  }
  if (first == kNoSlot) ThrowNoFreePages();
  const uint64_t now = Stamp();
  const size_t candidate = oldest != first && now - oldest_use > kIdleMs ? oldest : first;
  Evict(candidate);
  return candidate;
}

uint64_t TvtRecordsArray::Stamp() {
  // A reading at most a few dozen record accesses old: a scan would otherwise spend two clock
  // calls on every record it reads. Page choice compares these readings only.
  if (stamps_left_ == 0) {
    now_ms_ = clock_();
    stamps_left_ = kStampsPerClockRead;
  }
  --stamps_left_;
  return now_ms_;
}

void TvtRecordsArray::Evict(size_t slot) {
  Page& p = slots_[slot];
  if (p.access_count > 0) fall_back_ = true;
  slot_pages_[slot] = -1;
  slot_locks_[slot] = 0;
  slot_uses_[slot] = 0;
  // The slot is loaded again right away; keeping its buffer saves an allocation per page load,
  // which in small mode is one per record read.
  std::vector<std::byte> buffer = std::move(p.data);
  p = Page{};
  p.data = std::move(buffer);
}

TvtRecordsArray::Page& TvtRecordsArray::LoadPage(int32_t page_no) {
  FallBackIfMarked();
  if (const size_t held = FindSlot(page_no); held != kNoSlot) return slots_[held];
  const size_t slot = PageToUse();
  Page& p = slots_[slot];
  const int32_t first = page_no * page_capacity_;
  const int32_t count = std::max(0, std::min(page_capacity_, *record_count_ - first));
  // The page grows with appends; a page is never larger than the records it holds.
  p.data.resize(static_cast<size_t>(count) * static_cast<size_t>(record_size_));
  if (count > 0) loader_(first, count, p.data.data());
  p.count = count;
  slot_pages_[slot] = page_no;
  return p;
}

std::byte* TvtRecordsArray::Slot(int32_t n) {
  if (n < 0 || n >= *record_count_) {
    throw EVaultError("TRecordsPage.GetRecordPtr - Cannot find record");
  }
  Page& p = LoadPage(n / page_capacity_);
  const int32_t index = n % page_capacity_;
  if (index >= p.count) throw EVaultError("TRecordsPage.GetRecordPtr - Cannot find record");
  ++p.access_count;
  slot_uses_[size_t(&p - slots_.data())] = Stamp();
  return p.data.data() + static_cast<size_t>(index) * static_cast<size_t>(record_size_);
}

void TvtRecordsArray::AllocateSmallBytes() {
  // Left uninitialised: a slot's bytes are read only once it holds a record.
  if (!small_bytes_) {
    small_bytes_.reset(new std::byte[small_records_.size() * static_cast<size_t>(record_size_)]);
  }
}

std::byte* TvtRecordsArray::SmallSlot(int32_t n) {
  if (n < 0 || n >= *record_count_) {
    throw EVaultError("TRecordsPage.GetRecordPtr - Cannot find record");
  }
  const size_t slot = SmallSlotOf(n);
  if (small_records_[slot] != n) {
    if (small_locks_[slot] > 0) ThrowNoFreePages();
    AllocateSmallBytes();
    small_records_[slot] = -1;  // until the load succeeds
    loader_(n, 1, SmallBytes(slot));
    small_records_[slot] = n;
  }
  return SmallBytes(slot);
}

size_t TvtRecordsArray::FindSlot(int32_t page_no) const {
  for (size_t i = 0; i < slot_pages_.size(); ++i) {
    if (slot_pages_[i] == page_no) return i;
  }
  return kNoSlot;
}

void TvtRecordsArray::Lock(int32_t n) {
  if (!WholeTableMode()) {
    const size_t slot = SmallSlotOf(n);
    if (n < 0 || small_records_[slot] != n) {
      throw EVaultError("TvtRecordsArray.LockRecordPage - Page is already unloaded.");
    }
    ++small_locks_[slot];
    return;
  }
  const size_t slot = FindSlot(n / page_capacity_);
  if (slot == kNoSlot) {
    throw EVaultError("TvtRecordsArray.LockRecordPage - Page is already unloaded.");
  }
  ++slot_locks_[slot];
}

void TvtRecordsArray::Unlock(int32_t n) {
  if (!WholeTableMode()) {
    const size_t slot = SmallSlotOf(n);
    if (n < 0 || small_records_[slot] != n) {
      throw EVaultError("TvtRecordsArray.UnlockRecordPage - Page is already unloaded.");
    }
    --small_locks_[slot];
    return;
  }
  const size_t slot = FindSlot(n / page_capacity_);
  if (slot == kNoSlot) {
    throw EVaultError("TvtRecordsArray.UnlockRecordPage - Page is already unloaded.");
  }
  --slot_locks_[slot];
}

void TvtRecordsArray::Append(int32_t n, const std::byte* rec) {
  // The caller counts the record after appending; the page is read with the old count.
  ForgetKeyPrefix(n);
  if (WholeTableMode() && int64_t{n} + 1 > int64_t{kWholeTableSlots} * page_capacity_) {
    fall_back_ = true;
  }
  FallBackIfMarked();
  if (!WholeTableMode()) {
    const size_t slot = SmallSlotOf(n);
    if (small_records_[slot] != n && small_locks_[slot] > 0) ThrowNoFreePages();
    AllocateSmallBytes();
    std::memcpy(SmallBytes(slot), rec, static_cast<size_t>(record_size_));
    small_records_[slot] = n;
    return;
  }
  Page& p = LoadPage(n / page_capacity_);
  const int32_t index = n % page_capacity_;
  if (index != p.count) throw EVaultError("TRecordsPage.AppendRecord - Page overflow.");
  p.data.resize(static_cast<size_t>(index + 1) * static_cast<size_t>(record_size_));
  std::memcpy(p.data.data() + static_cast<size_t>(index) * static_cast<size_t>(record_size_), rec,
              static_cast<size_t>(record_size_));
  ++p.count;
  slot_uses_[size_t(&p - slots_.data())] = Stamp();
}

void TvtRecordsArray::DeleteMove(int32_t n, int32_t last) {
  ForgetKeyPrefix(n);
  ForgetKeyPrefix(last);
  if (n != last) {
    std::vector<std::byte> moved(Get(last), Get(last) + record_size_);
    std::memcpy(GetMutable(n), moved.data(), moved.size());
  }
  if (!WholeTableMode()) {
    const size_t slot = SmallSlotOf(last);
    if (small_records_[slot] == last) {
      small_records_[slot] = -1;
      small_locks_[slot] = 0;
    }
    return;
  }
  const size_t slot = FindSlot(last / page_capacity_);
  if (slot == kNoSlot) return;  // not cached: nothing to drop
  Page& p = slots_[slot];
  if (p.count == 0) throw EVaultError("TRecordsPage.DeleteLastRecord - Page is already empty.");
  if (--p.count == 0) {
    slot_pages_[slot] = -1;
    slot_locks_[slot] = 0;
    slot_uses_[slot] = 0;
    p = Page{};
  }
}

}  // namespace hv::vault
