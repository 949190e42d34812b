// Feeds damaged block records to the level 2/3 decoder. The first two bytes give the expected
// size (1 to 65536), the rest is the compressed buffer. The decoder must stay inside its input
// and never produce more than the expected size, whatever it makes of the records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "container/compress/ppmd_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kSizeBytes = 2;
  if (size < kSizeBytes) return 0;
  const size_t expected = 1 + (data[0] | data[1] << 8);
  const std::span<const std::byte> records(reinterpret_cast<const std::byte*>(data) + kSizeBytes,
                                           size - kSizeBytes);
  // One decoder for the whole run keeps its model memory, as a long-lived caller would.
  static hv::ppmd::BlockDecoder decoder;
  std::vector<std::byte> out;
  decoder.Decode(records, expected, out);
  if (out.size() > expected) std::abort();
  return 0;
}
