/*
 * Implements the byte streams over a BLOB field. The base ReadAll works only through the virtual
 * Seek, Size and Read. TBufferedBlobStream keeps its own copy of the value and one position that
 * Read, Write and Seek all share.
 */
#include "dataset/blob_stream.h"

#include <algorithm>
#include <cstring>

namespace hv {

std::string TBlobStream::ReadAll() {
  Seek(0, TSeekOrigin::soBeginning);
  // The string is sized to Size() and then cut to what Read returned, so a short read leaves no
  // zero bytes at the end; for example, Size 10 with a Read of 7 gives 7 bytes.
  std::string out(static_cast<size_t>(Size()), '\0');
  out.resize(Read(out.data(), out.size()));
  return out;
}

std::string TBufferedBlobStream::ReadAll() {
  pos_ = data_.size();
  return data_;
}

size_t TBufferedBlobStream::Read(void* buffer, size_t count) {
  const size_t n = pos_ < data_.size() ? std::min(count, data_.size() - pos_) : 0;
  if (n > 0) std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

size_t TBufferedBlobStream::Write(const void* buffer, size_t count) {
  if (!writable_) {
    WriteRefused();
    return 0;
  }
  // A write past the end grows the copy; after a seek beyond the end, the bytes in the gap are
  // filled with zeros.
  if (data_.size() < pos_ + count) data_.resize(pos_ + count);
  if (count > 0) std::memcpy(data_.data() + pos_, buffer, count);
  pos_ += count;
  written_ = true;
  return count;
}

int64_t TBufferedBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                       : origin == TSeekOrigin::soCurrent ? static_cast<int64_t>(pos_)
                                                          : Size();
  // With soEnd, an offset of -3 on 10 bytes gives 7; a negative sum becomes 0, and a position past
  // the end is kept, where Read then returns 0.
  pos_ = static_cast<size_t>(std::max<int64_t>(0, base + offset));
  return static_cast<int64_t>(pos_);
}

}  // namespace hv
