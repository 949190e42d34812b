// Compression levels 2 and 3: the input cut into blocks, each coded by a fresh PPMd variant G
// model and stored as a block record. Records follow each other with no gap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace hv::ppmd {

struct Params {
  int max_order;
  uint32_t memory_mib;
  uint32_t block_size;
};

inline constexpr Params kLevel2Params{5, 20, 819200};
inline constexpr Params kLevel3Params{16, 50, 1638400};

// The fixed start of a block record; the range coder's output follows it.
struct BlockHeader {
  static constexpr size_t kSize = 8;
  static constexpr size_t kLength = 0;         // u32: bytes after this field (4 + coded bytes)
  static constexpr size_t kParameterWord = 4;  // u32: see MakeParameterWord
  // The parameter word: bits 0-3 model order - 1, bits 4-11 memory in MiB - 1, bits 12 and up
  // the variant as a letter offset from 'A'.
  static constexpr uint32_t kVariantShift = 12;
  static constexpr uint32_t kVariantG = 'G' - 'A';
  static constexpr uint32_t kMemoryShift = 4;
  static constexpr uint32_t kMemoryMask = 0xFF;
  static constexpr uint32_t kOrderMask = 0xF;

  uint32_t length = 0;
  uint32_t parameter_word = 0;

  static uint32_t MakeParameterWord(const Params& params);
  static BlockHeader DecodeFrom(std::span<const std::byte, kSize> in);
  void EncodeTo(std::span<std::byte, kSize> out) const;

  bool NamesVariantG() const { return parameter_word >> kVariantShift == kVariantG; }
  int max_order() const { return static_cast<int>(parameter_word & kOrderMask) + 1; }
  uint32_t memory_mib() const { return ((parameter_word >> kMemoryShift) & kMemoryMask) + 1; }
};

// Appends the block records of in to out. An empty input is one empty block. False only on an
// internal fault of the coder.
bool CompressBlocks(std::span<const std::byte> in, const Params& params,
                    std::vector<std::byte>& out);

class Model;

// Appends the bytes decoded from block records to out, never letting out grow beyond limit
// bytes. Records whose parameter word names another variant decode to nothing. Decode is false
// when a record is damaged or truncated, or the records hold more than limit bytes. The decoder
// keeps its model memory between calls, so a long-lived one skips setting it up each time.
class BlockDecoder {
 public:
  BlockDecoder();
  ~BlockDecoder();
  BlockDecoder(const BlockDecoder&) = delete;
  BlockDecoder& operator=(const BlockDecoder&) = delete;

  bool Decode(std::span<const std::byte> in, size_t limit, std::vector<std::byte>& out);

 private:
  std::unique_ptr<Model> model_;
};

// A one-off BlockDecoder::Decode.
bool DecompressBlocks(std::span<const std::byte> in, size_t limit, std::vector<std::byte>& out);

// Levels 2 and 3 as whole-buffer operations. CompressLevel replaces output with the records of
// input. DecompressLevel replaces output with the decoded bytes, at most expected_size of them
// (the parameters come from each record, whatever the level); false also when nothing decodes.
bool CompressLevel(std::span<const std::byte> input, int level, std::vector<std::byte>& output);
bool DecompressLevel(std::span<const std::byte> input, int level, size_t expected_size,
                     std::vector<std::byte>& output);

}  // namespace hv::ppmd
