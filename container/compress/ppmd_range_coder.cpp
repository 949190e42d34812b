#include "container/compress/ppmd_range_coder.h"

namespace hv::ppmd {

void RangeEncoder::ShiftBytes() {
  for (;;) {
    if ((low_ ^ (low_ + range_)) >= kRangeTop) {
      if (range_ >= kRangeBottom) return;
      range_ = (0u - low_) & (kRangeBottom - 1);
    }
    out_.push_back(static_cast<std::byte>(low_ >> 24));
    range_ <<= 8;
    low_ <<= 8;
  }
}

void RangeDecoder::ShiftBytes() {
  for (;;) {
    if ((low_ ^ (low_ + range_)) >= kRangeTop) {
      if (range_ >= kRangeBottom) return;
      range_ = (0u - low_) & (kRangeBottom - 1);
    }
    // A damaged stream can empty the range; stop pulling bytes once the input is spent.
    if (damaged_) return;
    code_ = (code_ << 8) | NextByte();
    range_ <<= 8;
    low_ <<= 8;
  }
}

}  // namespace hv::ppmd
