#include "database/record_cache.h"

#include <cstring>

#include "database/vault_exception.h"

namespace hv::vault {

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
  slots_.assign(static_cast<size_t>(whole_table ? kWholeTableSlots : kSmallSlots), Page{});
  page_map_.clear();
  fall_back_ = false;
}

void TvtRecordsArray::Clear() { Configure(WholeTableMode()); }

void TvtRecordsArray::FallBackIfMarked() {
  if (fall_back_ && WholeTableMode()) {
    for (const Page& p : slots_) {
      if (p.lock_count > 0) return;  // wait until nobody holds a record address
    }
    Configure(false);
  }
}

size_t TvtRecordsArray::PageToUse() {
  const int32_t append_page =
      *record_count_ > 0 ? (*record_count_ - 1) / page_capacity_ : -1;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].page_no < 0) return i;
  }
  const uint64_t now = clock_();
  size_t candidate = slots_.size();
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Page& p = slots_[i];
    if (p.lock_count > 0 || p.page_no == append_page) continue;
    if (candidate == slots_.size()) {
      candidate = i;
    } else if (now - p.last_use_ms > kIdleMs && p.last_use_ms < slots_[candidate].last_use_ms) {
      candidate = i;
    }
  }
  if (candidate == slots_.size()) {
    throw EVaultError("TvtRecordsArray.GetPageToUse - There are no free pages.");
  }
  Evict(candidate);
  return candidate;
}

void TvtRecordsArray::Evict(size_t slot) {
  Page& p = slots_[slot];
  if (p.access_count > 0) fall_back_ = true;
  page_map_.erase(p.page_no);
  // The slot is loaded again right away; keeping its buffer saves an allocation per page load,
  // which in small mode is one per record read.
  std::vector<std::byte> buffer = std::move(p.data);
  p = Page{};
  p.data = std::move(buffer);
}

TvtRecordsArray::Page& TvtRecordsArray::LoadPage(int32_t page_no) {
  FallBackIfMarked();
  const auto it = page_map_.find(page_no);
  if (it != page_map_.end()) return slots_[it->second];
  const size_t slot = PageToUse();
  Page& p = slots_[slot];
  const int32_t first = page_no * page_capacity_;
  const int32_t count = std::max(0, std::min(page_capacity_, *record_count_ - first));
  // The page grows with appends; a page is never larger than the records it holds.
  p.data.resize(static_cast<size_t>(count) * static_cast<size_t>(record_size_));
  if (count > 0) loader_(first, count, p.data.data());
  p.page_no = page_no;
  p.count = count;
  page_map_[page_no] = slot;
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
  p.last_use_ms = clock_();
  return p.data.data() + static_cast<size_t>(index) * static_cast<size_t>(record_size_);
}

void TvtRecordsArray::Lock(int32_t n) {
  const auto it = page_map_.find(n / page_capacity_);
  if (it == page_map_.end()) {
    throw EVaultError("TvtRecordsArray.LockRecordPage - Page is already unloaded.");
  }
  ++slots_[it->second].lock_count;
}

void TvtRecordsArray::Unlock(int32_t n) {
  const auto it = page_map_.find(n / page_capacity_);
  if (it == page_map_.end()) {
    throw EVaultError("TvtRecordsArray.UnlockRecordPage - Page is already unloaded.");
  }
  --slots_[it->second].lock_count;
}

void TvtRecordsArray::Append(int32_t n, const std::byte* rec) {
  // The caller counts the record after appending; the page is read with the old count.
  if (WholeTableMode() && int64_t{n} + 1 > int64_t{kWholeTableSlots} * page_capacity_) {
    fall_back_ = true;
  }
  FallBackIfMarked();
  Page& p = LoadPage(n / page_capacity_);
  const int32_t index = n % page_capacity_;
  if (index != p.count) throw EVaultError("TRecordsPage.AppendRecord - Page overflow.");
  p.data.resize(static_cast<size_t>(index + 1) * static_cast<size_t>(record_size_));
  std::memcpy(p.data.data() + static_cast<size_t>(index) * static_cast<size_t>(record_size_), rec,
              static_cast<size_t>(record_size_));
  ++p.count;
  p.last_use_ms = clock_();
}

void TvtRecordsArray::DeleteMove(int32_t n, int32_t last) {
  if (n != last) {
    std::vector<std::byte> moved(Get(last), Get(last) + record_size_);
    std::memcpy(GetMutable(n), moved.data(), moved.size());
  }
  const auto it = page_map_.find(last / page_capacity_);
  if (it == page_map_.end()) return;  // not cached: nothing to drop
  Page& p = slots_[it->second];
  if (p.count == 0) throw EVaultError("TRecordsPage.DeleteLastRecord - Page is already empty.");
  if (--p.count == 0) {
    page_map_.erase(p.page_no);
    p = Page{};
  }
}

}  // namespace hv::vault
