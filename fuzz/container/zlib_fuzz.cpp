// Damaged level-1 BLOB values: a zlib stream and the uncompressed size stored beside it, both from
// the input. The decoder must stay inside its input, cost no more memory than the stream can fill,
// and either fail or produce a value that compresses and decompresses back to itself.
//
// Input: the stored size (little-endian, 32 bits), then the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "container/compress/vault_compress.h"
#include "platform/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kSizeBytes = 4;
  if (size < kSizeBytes) return 0;
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  const size_t expected = hv::LoadU32(bytes);
  std::vector<std::byte> out;
  if (!hv::vtDecompressBuffer(bytes + kSizeBytes, size - kSizeBytes, out, hv::clFastest, expected)) {
    if (!out.empty()) std::abort();
    return 0;
  }
  if (out.empty()) std::abort();
  std::vector<std::byte> packed, again;
  if (!hv::vtCompressBuffer(out.data(), out.size(), packed, hv::clFastest) ||
      !hv::vtDecompressBuffer(packed.data(), packed.size(), again, hv::clFastest, out.size()) ||
      again != out) {
    std::abort();
  }
  return 0;
}
