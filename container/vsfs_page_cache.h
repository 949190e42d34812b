// The data of container pages as files read it: checked and decrypted once, kept until the least
// recently used page has to make room. The page manager keeps it coherent: every write of a page
// replaces or drops its copy, and a rollback or a shorter stream drops what it may have changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace hv {

class TPageCache {
 public:
  // Room for max_pages pages of data_size bytes each, taken as pages come in.
  TPageCache(size_t data_size, size_t max_pages);
  TPageCache(const TPageCache&) = delete;
  TPageCache& operator=(const TPageCache&) = delete;

  // The page's data, now the most recently used, or null when it is not held. Valid until the
  // next call that changes the cache.
  const std::byte* Find(int32_t page);
  // Keeps a copy of data (data_size bytes) as the page's data, most recently used.
  void Put(int32_t page, const std::byte* data);
  void Forget(int32_t page);
  // Forgets every page from first on (the stream no longer holds them).
  void ForgetFrom(int32_t first);
  void Clear();

  size_t Count() const { return index_.size(); }
  size_t MaxPages() const { return max_pages_; }
  size_t DataSize() const { return data_size_; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Slot {
    int32_t page = -1;
    uint32_t newer = kNone;  // toward the most recently used
    uint32_t older = kNone;
    std::unique_ptr<std::byte[]> data;
  };
  void Unlink(uint32_t slot);
  void PushNewest(uint32_t slot);
  void Release(uint32_t slot);

  size_t data_size_;
  size_t max_pages_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;  // slots that hold no page, their room kept
  std::unordered_map<int32_t, uint32_t> index_;  // page -> slot
  uint32_t newest_ = kNone;
  uint32_t oldest_ = kNone;
};

}  // namespace hv
