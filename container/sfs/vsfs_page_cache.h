// The data of container pages as files read it: checked and decrypted once, kept until the page
// has gone unused longest of those held (a clock sweep, the usual close match of least recently
// used that costs a read no list update). Once it is full, a page read for the first time in a
// while is not kept (WorthKeeping): a scan over values read once then passes through without
// copying them in or pushing out the pages read again and again (records, index pages). A page
// comes in unmarked and is marked by its next read. The page manager keeps it coherent: every
// write of a page replaces or drops its copy, and a rollback or a shorter stream drops what it
// may have changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace hv {

class TPageCache {
 public:
  // Room for max_pages pages of data_size bytes each, taken as pages come in.
  TPageCache(size_t data_size, size_t max_pages);
  TPageCache(const TPageCache&) = delete;
  TPageCache& operator=(const TPageCache&) = delete;

  // The page's data, now marked as used, or null when it is not held. Valid until the next call
  // that changes the cache.
  const std::byte* Find(int32_t page) {
    for (size_t i = Home(page);; i = (i + 1) & mask_) {
      const Entry& e = table_[i];
      if (e.page == page) {
        used_[e.slot] = 1;
        return e.data;
      }
      if (e.page < 0) return nullptr;
    }
  }
  // Keeps a copy of data (data_size bytes) as the page's data; a page already held keeps its mark.
  void Put(int32_t page, const std::byte* data);
  // Whether a page just read should be kept: while there is room, or when it was read recently
  // before (the cache remembers the numbers of some pages it did not keep).
  bool WorthKeeping(int32_t page) {
    if (count_ < max_pages_) return true;
    int32_t& seen = seen_[(static_cast<uint32_t>(page) * 0x9E3779B1u) >> seen_shift_];
    if (seen == page) return true;
    seen = page;
    return false;
  }
  void Forget(int32_t page);
  // Forgets every page from first on (the stream no longer holds them).
  void ForgetFrom(int32_t first);
  void Clear();

  size_t Count() const { return count_; }
  size_t MaxPages() const { return max_pages_; }

 private:
  // One slot of the open-addressing table (linear probing): page -1 is empty.
  struct Entry {
    int32_t page = -1;
    uint32_t slot = 0;
    std::byte* data = nullptr;
  };
  static constexpr size_t kSlotsPerBlock = 64;  // memory is taken in blocks of this many pages

  size_t Home(int32_t page) const { return (static_cast<uint32_t>(page) * 0x9E3779B1u) >> shift_ & mask_; }
  size_t Position(int32_t page) const;  // of the page's entry, or of the empty entry ending its probe
  void EraseAt(size_t position);
  uint32_t TakeSlot();  // a free slot, a new one, or the clock's victim (forgotten)
  std::byte* DataOf(uint32_t slot) const {
    return blocks_[slot / kSlotsPerBlock].get() + (slot % kSlotsPerBlock) * data_size_;
  }

  size_t data_size_;
  size_t max_pages_;
  size_t mask_;
  int shift_;
  std::vector<Entry> table_;  // twice as many entries as pages, at least
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::vector<int32_t> slot_pages_;  // the page each slot holds, -1 when free
  std::vector<uint8_t> used_;  // set by a read, cleared as the clock passes
  std::vector<uint32_t> free_;
  std::vector<int32_t> seen_;  // pages read and not kept, by hash, the last one wins; -1 none
  int seen_shift_;
  size_t hand_ = 0;
  size_t count_ = 0;
};

}  // namespace hv
