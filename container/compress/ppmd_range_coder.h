// The carry-less 32-bit range coder under the PPMd model. Both sides keep low and range in step;
// a byte moves out (or in) whenever the top byte of low is settled, or when range has become so
// small that it is cut back to what stays below the next 2^24 boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hv::ppmd {

inline constexpr uint32_t kRangeTop = 1u << 24;
inline constexpr uint32_t kRangeBottom = 1u << 15;
inline constexpr int kBinaryScaleBits = 14;

class RangeEncoder {
 public:
  explicit RangeEncoder(std::vector<std::byte>& out) : out_(out) {}

  // Codes [lo, hi) out of total.
  void Encode(uint32_t lo, uint32_t hi, uint32_t total) {
    range_ /= total;
    low_ += lo * range_;
    range_ *= hi - lo;
    Normalize();
  }
  // Codes [lo, hi) out of 2^14.
  void EncodeBinary(uint32_t lo, uint32_t hi) {
    range_ >>= kBinaryScaleBits;
    low_ += lo * range_;
    range_ *= hi - lo;
    Normalize();
  }
  void Flush() {
    for (int i = 0; i < 4; ++i, low_ <<= 8) out_.push_back(static_cast<std::byte>(low_ >> 24));
  }

 private:
  void Normalize() {
    // Most steps move no byte: that test stays inline.
    if ((low_ ^ (low_ + range_)) >= kRangeTop && range_ >= kRangeBottom) return;
    ShiftBytes();
  }
  void ShiftBytes();

  std::vector<std::byte>& out_;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

// Reads only inside its input: a request beyond the end marks the input damaged (the encoder
// never makes the decoder read past what it wrote), and so does a total the range cannot hold.
class RangeDecoder {
 public:
  explicit RangeDecoder(std::span<const std::byte> in) : in_(in) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | NextByte();
  }

  // The position inside total of the next coded value; call Decode with its interval next.
  uint32_t GetCount(uint32_t total) {
    range_ = total != 0 ? range_ / total : 0;
    return Count();
  }
  uint32_t GetBinaryCount() {
    range_ >>= kBinaryScaleBits;
    return Count();
  }
  // Removes [lo, hi) after GetCount or GetBinaryCount.
  void Decode(uint32_t lo, uint32_t hi) {
    low_ += lo * range_;
    range_ *= hi - lo;
    Normalize();
  }

  bool damaged() const { return damaged_; }
  size_t consumed() const { return pos_; }

 private:
  uint32_t Count() {
    if (range_ == 0) {
      damaged_ = true;
      range_ = 1;
    }
    return (code_ - low_) / range_;
  }
  uint32_t NextByte() {
    if (pos_ < in_.size()) return std::to_integer<uint32_t>(in_[pos_++]);
    damaged_ = true;
    return 0;
  }
  void Normalize() {
    if ((low_ ^ (low_ + range_)) >= kRangeTop && range_ >= kRangeBottom) return;
    ShiftBytes();
  }
  void ShiftBytes();

  std::span<const std::byte> in_;
  size_t pos_ = 0;
  bool damaged_ = false;
  uint32_t code_ = 0;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

}  // namespace hv::ppmd
