/*
 * Allocates with aligned_alloc at 2 MiB or more and with malloc below that; both are released by
 * free, and ownership moves with the buffer.
 */
#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <utility>

namespace hv {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

LargeBuffer::LargeBuffer(size_t size) : size_(size) {
  if (size >= kHugePage) {
    // aligned_alloc takes a multiple of the alignment, so 3 MiB is rounded up to 4 MiB while size_
    // still reports 3 MiB.
    const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    data_ = static_cast<std::byte*>(std::aligned_alloc(kHugePage, rounded));
    // Only advice: where huge pages are not offered the buffer works all the same.
    if (data_ != nullptr) ::madvise(data_, rounded, MADV_HUGEPAGE);
  } else {
    // A zero size still asks for one byte, so a null result can only mean failure.
    data_ = static_cast<std::byte*>(std::malloc(size > 0 ? size : 1));
  }
  // A constructed buffer therefore always has non-null data.
  if (data_ == nullptr) throw std::bad_alloc();
}

LargeBuffer::~LargeBuffer() { std::free(data_); }

// The moved-from buffer is left empty; its destructor then frees nullptr, which does nothing.
LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace hv
