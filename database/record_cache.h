// The record cache of an open table (TvtRecordsArray): decrypted records in pages of consecutive
// records. Whole-table mode holds 50 pages large enough for the whole table; small mode holds
// one-record pages in a table of fixed size where record n can only sit in slot n mod the slot
// count. A lookup there is one comparison, and the records every binary search over an index
// probes first (the same few for any key) stay cached from one search to the next. Every change
// also goes to the buffer log, so a page can always be dropped and read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hv::vault {

class TvtRecordsArray {
 public:
  // Reads count decoded records starting at first into out (count × record size bytes).
  using Loader = std::function<void(int32_t first, int32_t count, std::byte* out)>;
  using Clock = std::function<uint64_t()>;

  static constexpr int kWholeTableSlots = 50;
  // Small mode: this many slots while the cache is disabled, else as many as the table has
  // records (a power of two), up to kSmallSlotsMax and while they take no more than
  // kSmallModeBytes together.
  static constexpr size_t kSmallSlotsMin = 32;
  static constexpr size_t kSmallSlotsMax = 65536;
  static constexpr size_t kSmallModeBytes = size_t{8} << 20;

  // The first bytes of one field of a record and whether it is null: what most comparisons of a
  // search by that field need, kept for many more records than the cache holds whole, in a table
  // where record n can only sit in entry n mod the entry count (a power of two, as many as the
  // table has records, at most kKeyPrefixesMax).
  static constexpr size_t kKeyPrefixSize = 23;
  static constexpr size_t kKeyPrefixesMin = 64;
  static constexpr size_t kKeyPrefixesMax = size_t{1} << 18;
  struct KeyPrefix {
    int32_t record = -1;  // -1: the entry is free
    int32_t field = 0;
    bool null = false;
    std::byte bytes[kKeyPrefixSize];
  };
  static constexpr uint64_t kIdleMs = 100;
  // Record reads stamp their page, and the choice of a page to evict takes its "now", from a
  // clock reading taken at most once per this many stamps.
  static constexpr uint32_t kStampsPerClockRead = 64;

  // record_count points at the table's live record count.
  TvtRecordsArray(int record_size, int cache_size, bool cache_disabled,
                  uint64_t available_memory, const int32_t* record_count, Loader loader,
                  Clock clock);

  bool WholeTableMode() const { return page_capacity_ > 1; }
  // The number of records small mode holds at most.
  size_t SmallSlots() const { return small_records_.size(); }
  bool CacheDisabled() const { return cache_disabled_; }
  int PageCapacity() const { return page_capacity_; }

  // The record's bytes; valid until the next call that may load a page, unless locked.
  const std::byte* Get(int32_t n) { return WholeTableMode() ? Slot(n) : SmallSlot(n); }
  std::byte* GetMutable(int32_t n) {
    ForgetKeyPrefix(n);  // the caller changes the record
    return WholeTableMode() ? Slot(n) : SmallSlot(n);
  }
  // The key prefix of field of record n; fill(record bytes, entry) sets null and bytes when the
  // table does not hold it. Valid until the next call that may change the cache.
  template <class Fill>
  const KeyPrefix& Prefix(int32_t n, int32_t field, Fill fill);
  void Lock(int32_t n);
  void Unlock(int32_t n);

  // The new record n (the table's count before the insert) goes to the append page.
  void Append(int32_t n, const std::byte* rec);
  // Slot n takes the last record (n < last), then the last record leaves; last is the record
  // count before the delete, less one.
  void DeleteMove(int32_t n, int32_t last);
  void Clear();

 private:
  struct Page {
    int32_t count = 0;
    std::vector<std::byte> data;
    uint64_t access_count = 0;
  };

  void Configure(bool whole_table);
  void ForgetKeyPrefix(int32_t n);
  std::byte* Slot(int32_t n);
  // Small mode: the slot of record n, loaded unless it holds n.
  std::byte* SmallSlot(int32_t n);
  void AllocateSmallBytes();
  std::byte* SmallBytes(size_t slot) {
    return small_bytes_.get() + slot * static_cast<size_t>(record_size_);
  }
  size_t SmallSlotOf(int32_t n) const {
    return static_cast<size_t>(n) & (small_records_.size() - 1);
  }
  Page& LoadPage(int32_t page_no);
  size_t PageToUse();
  // The slot holding page_no, or kNoSlot.
  size_t FindSlot(int32_t page_no) const;
  static constexpr size_t kNoSlot = static_cast<size_t>(-1);
  void Evict(size_t slot);
  void FallBackIfMarked();
  uint64_t Stamp();

  int record_size_;
  int cache_size_;
  bool cache_disabled_;
  uint64_t available_memory_;
  const int32_t* record_count_;
  Loader loader_;
  Clock clock_;
  int page_capacity_ = 1;
  std::vector<Page> slots_;
  // The page each slot holds (-1: free), its lock count and its last use, apart from the slots:
  // a lookup reads one or two cache lines, the choice of a page to evict a few, and changes
  // allocate nothing.
  std::vector<int32_t> slot_pages_;
  std::vector<int32_t> slot_locks_;
  std::vector<uint64_t> slot_uses_;
  // Small mode: the record each slot holds (-1: none) and its lock count; the records' bytes,
  // allocated when the first record is read.
  std::vector<int32_t> small_records_;
  std::vector<int32_t> small_locks_;
  std::unique_ptr<std::byte[]> small_bytes_;
  std::vector<KeyPrefix> key_prefixes_;  // allocated on first use
  bool fall_back_ = false;
  uint64_t now_ms_ = 0;  // the clock's last reading
  uint32_t stamps_left_ = 0;  // stamps that may still use now_ms_
};

template <class Fill>
const TvtRecordsArray::KeyPrefix& TvtRecordsArray::Prefix(int32_t n, int32_t field, Fill fill) {
  const size_t at = static_cast<size_t>(n);
  if (!key_prefixes_.empty()) {
    const KeyPrefix& held = key_prefixes_[at & (key_prefixes_.size() - 1)];
    if (held.record == n && held.field == field && n >= 0) return held;
  }
  // Reading the record may reconfigure the cache, which empties the table.
  const std::byte* rec = Get(n);  // checks n
  if (key_prefixes_.empty()) {
    size_t entries = kKeyPrefixesMin;
    while (entries < kKeyPrefixesMax && entries < static_cast<size_t>(*record_count_)) entries *= 2;
    key_prefixes_.resize(entries);
  }
  KeyPrefix& entry = key_prefixes_[at & (key_prefixes_.size() - 1)];
  fill(rec, entry);
  entry.record = n;
  entry.field = field;
  return entry;
}

}  // namespace hv::vault
