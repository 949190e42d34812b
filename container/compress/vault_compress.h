// Whole-buffer compression of BLOB values and BLOB header files. The level, stored with each
// table, selects the method: 1 is a zlib stream (deflate level 1, window 15, memory level 8), 2
// and 3 are PPMd variant G with two parameter sets. Failures are reported as false; the output
// vector is never written beyond its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace hv {

enum TCompressionLevel : int {
  clNone = 0,     // stored unchanged by the caller; never passed to these functions
  clFastest = 1,  // zlib
  clDefault = 2,  // PPMd variant G, order 5, 20 MiB model, 819200-byte blocks
  clMax = 3,      // PPMd variant G, order 16, 50 MiB model, 1638400-byte blocks
};

// Compresses input_size bytes at input into output (resized to the compressed size) in the
// level's format. Raises std::invalid_argument ("vtCompressBuffer - inBuf = nil") when input is
// null; returns false for an unknown level, a coder failure or an empty result.
bool vtCompressBuffer(const std::byte* input, size_t input_size, std::vector<std::byte>& output,
                      int level);

// Decompresses input into output (resized to the bytes produced). expected_size is the
// uncompressed size the caller stored; it sizes the first allocation, and 0 fails at once. The
// result may differ from expected_size; the caller compares. False for level 0, an unknown
// level, a coder failure or no output at all.
bool vtDecompressBuffer(const std::byte* input, size_t input_size, std::vector<std::byte>& output,
                        int level, size_t expected_size);

// Decompresses a level-1 stream into output, which must be exactly the size the stream decodes
// to: false when the stream is damaged or decodes to fewer or more bytes (output is then
// unspecified). The stream comes in pieces from next_input, which returns an empty span at its
// end; *used receives the bytes taken up to the stream's end.
bool vtDecompressZlibInto(const std::function<std::span<const std::byte>()>& next_input,
                          std::span<std::byte> output, size_t* used);

// The most bytes that stored_size bytes of a level's output can decode to; an expected size
// beyond it is damage. zlib expands by at most 1032 times; PPMd's surest prediction (16352 in
// 16384) still costs about 1/355 bit per byte, so 4096 times bounds levels 2 and 3.
uint64_t MaxDecompressedSize(int level, uint64_t stored_size);

// The coder behind one level. Each coder keeps to the growth and failure rules above.
struct BufferCoder {
  bool (*compress)(std::span<const std::byte> input, int level, std::vector<std::byte>& output);
  bool (*decompress)(std::span<const std::byte> input, int level, size_t expected_size,
                     std::vector<std::byte>& output);
};

// The zlib stream coder of level 1.
extern const BufferCoder kZlibCoder;

}  // namespace hv
