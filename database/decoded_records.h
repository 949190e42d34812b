// Decrypted and checked copies of an encrypted table's records as its data file holds them, so
// reading a record again (a second scan, the index checks on open) skips decrypting and checking
// it. The owner forgets them whenever the file's read cache forgets what it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace hv::vault {

class DecodedRecords {
 public:
  // As much as the data file's read cache holds; records past it are decoded on every read.
  static constexpr size_t kMaxBytes = size_t{16} << 20;

  void Reset(size_t record_size) {
    record_size_ = record_size;
    bytes_.clear();
    held_.clear();
  }
  void Clear() { Reset(record_size_); }
  size_t RecordSize() const { return record_size_; }

  // Copies records [first, first + count) to out when every one of them is held.
  bool Get(int32_t first, int32_t count, std::byte* out) const {
    if (first < 0 || count <= 0 || size_t(first) + size_t(count) > held_.size()) return false;
    for (int32_t i = 0; i < count; ++i) {
      if (!held_[size_t(first + i)]) return false;
    }
    std::memcpy(out, bytes_.data() + size_t(first) * record_size_, size_t(count) * record_size_);
    return true;
  }

  // Takes records [0, count) decoded in one piece, when they fit.
  void Adopt(std::vector<std::byte>&& bytes, int32_t count) {
    if (count < 0 || bytes.size() != size_t(count) * record_size_ || bytes.size() > kMaxBytes) return;
    bytes_ = std::move(bytes);
    held_.assign(size_t(count), true);
  }

  void Put(int32_t n, const std::byte* rec) {
    if (n < 0 || record_size_ == 0 || (size_t(n) + 1) * record_size_ > kMaxBytes) return;
    if (size_t(n) >= held_.size()) {
      held_.resize(size_t(n) + 1, false);
      bytes_.resize(held_.size() * record_size_);
    }
    std::memcpy(bytes_.data() + size_t(n) * record_size_, rec, record_size_);
    held_[size_t(n)] = true;
  }

 private:
  size_t record_size_ = 0;
  std::vector<std::byte> bytes_;
  std::vector<bool> held_;
};

}  // namespace hv::vault
