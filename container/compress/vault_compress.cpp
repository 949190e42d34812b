#include "container/compress/vault_compress.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

#include "container/compress/ppmd_block.h"

namespace hv {
namespace {

constexpr size_t kGrowStep = 256;  // output growth granule of both directions
constexpr int kZlibLevel = 1;
constexpr int kZlibWindowBits = 15;
constexpr int kZlibMemLevel = 8;

// zlib counts in 32-bit units; larger buffers are fed in slices.
constexpr size_t kMaxZlibChunk = UINT_MAX;
// Output is handed to inflate in windows of at most this many bytes.
constexpr size_t kOutputWindow = size_t{1} << 22;
// The largest expansion of each method, and room for a stream's own overhead.
constexpr uint64_t kMaxZlibExpansion = 1032;
constexpr uint64_t kMaxPpmdExpansion = 4096;
constexpr uint64_t kExpansionSlack = 1024;

Bytef* AsZ(std::byte* p) { return reinterpret_cast<Bytef*>(p); }
Bytef* AsZ(const std::byte* p) { return const_cast<Bytef*>(reinterpret_cast<const Bytef*>(p)); }

// Hands zlib the next slice of input once it has used up the previous one.
void FeedInput(z_stream& zs, std::span<const std::byte> input, size_t& consumed) {
  if (zs.avail_in == 0 && consumed < input.size()) {
    const size_t n = std::min(input.size() - consumed, kMaxZlibChunk);
    zs.next_in = AsZ(input.data() + consumed);
    zs.avail_in = static_cast<uInt>(n);
    consumed += n;
  }
}

bool ZlibCompress(std::span<const std::byte> input, int /*level*/, std::vector<std::byte>& output) {
  z_stream zs{};
  if (deflateInit2(&zs, kZlibLevel, Z_DEFLATED, kZlibWindowBits, kZlibMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  const size_t n = input.size();
  // The output starts at a quarter of the input and doubles when full: a large buffer that
  // compresses well (a table's BLOB headers) does not have its worst case zero-filled each time.
  // How the output space is handed to deflate does not change what it produces.
  output.assign((n / 4 + 267) / kGrowStep * kGrowStep + kGrowStep, std::byte{0});
  size_t consumed = 0;
  size_t produced = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (produced == output.size()) output.resize(output.size() + std::max(kGrowStep, output.size()));
    FeedInput(zs, input, consumed);
    zs.next_out = AsZ(output.data() + produced);
    zs.avail_out = static_cast<uInt>(std::min(output.size() - produced, kMaxZlibChunk));
    const uInt before = zs.avail_out;
    rc = deflate(&zs, consumed == n ? Z_FINISH : Z_NO_FLUSH);
    produced += before - zs.avail_out;
  }
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return false;
  output.resize(produced);
  return produced > 0;
}

bool ZlibDecompress(std::span<const std::byte> input, int /*level*/, size_t expected_size,
                    std::vector<std::byte>& output) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  // The allocation starts at the expected size, or at what the stream can fill when that is
  // less, so a damaged expected size costs nothing; it grows by the input size rounded up to
  // 256. The vector takes on zeroed bytes a window at a time.
  const size_t grow = (input.size() + kGrowStep - 1) / kGrowStep * kGrowStep;
  size_t allocated = static_cast<size_t>(
      std::min<uint64_t>(expected_size, MaxDecompressedSize(clFastest, input.size())));
  output.reserve(allocated);
  size_t consumed = 0;
  size_t produced = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (produced == allocated) allocated += std::max(grow, kGrowStep);
    const size_t window = std::min(allocated - produced, kOutputWindow);
    output.resize(produced + window);
    FeedInput(zs, input, consumed);
    zs.next_out = AsZ(output.data() + produced);
    zs.avail_out = static_cast<uInt>(window);
    rc = inflate(&zs, Z_NO_FLUSH);  // Z_BUF_ERROR once a cut-short stream runs out of input
    produced += window - zs.avail_out;
  }
  inflateEnd(&zs);
  output.resize(produced);
  return rc == Z_STREAM_END && produced > 0;
}

// Levels 2 and 3: PPMd variant G block records.
const BufferCoder kPpmdCoder = {ppmd::CompressLevel, ppmd::DecompressLevel};

// The coder of each level; nullptr where the level has none.
const BufferCoder* CoderFor(int level) {
  switch (level) {
    case clFastest: return &kZlibCoder;
    case clDefault:
    case clMax: return &kPpmdCoder;
    default: return nullptr;
  }
}

}  // namespace

const BufferCoder kZlibCoder = {ZlibCompress, ZlibDecompress};

uint64_t MaxDecompressedSize(int level, uint64_t stored_size) {
  const uint64_t factor = level == clFastest ? kMaxZlibExpansion : kMaxPpmdExpansion;
  if (stored_size > (UINT64_MAX - kExpansionSlack) / factor) return UINT64_MAX;
  return stored_size * factor + kExpansionSlack;
}

bool vtCompressBuffer(const std::byte* input, size_t input_size, std::vector<std::byte>& output,
                      int level) {
  if (input == nullptr) throw std::invalid_argument("vtCompressBuffer - inBuf = nil");
  output.clear();
  const BufferCoder* coder = CoderFor(level);
  if (coder == nullptr) return false;
  try {
    if (!coder->compress({input, input_size}, level, output)) {
      output.clear();
      return false;
    }
  } catch (const std::exception&) {
    output.clear();
    return false;
  }
  return !output.empty();
}

bool vtDecompressBuffer(const std::byte* input, size_t input_size, std::vector<std::byte>& output,
                        int level, size_t expected_size) {
  output.clear();
  if (expected_size == 0) return false;
  const BufferCoder* coder = CoderFor(level);
  if (coder == nullptr || input == nullptr) return false;
  try {
    if (!coder->decompress({input, input_size}, level, expected_size, output)) {
      output.clear();
      return false;
    }
  } catch (const std::exception&) {
    output.clear();
    return false;
  }
  return !output.empty();
}

}  // namespace hv
