// LargeBuffer: bytes for data of megabytes that is written once right after it is made, such as
// a file's content unpacked. The bytes start uninitialised, and a buffer of huge-page size or more
// asks the system for huge pages, so that first touching it takes few page faults.
#pragma once

#include <cstddef>

namespace hv {

class LargeBuffer {
 public:
  LargeBuffer() = default;
  explicit LargeBuffer(size_t size);
  ~LargeBuffer();
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  std::byte* data() { return data_; }
  const std::byte* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  std::byte* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace hv
