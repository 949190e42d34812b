/*
 * Cuts the input into blocks of params.block_size bytes and codes each one with the same Model
 * into a record whose header is written after its coded bytes are known. Decoding walks the
 * records in order and checks each length against the bytes left. It keeps the model while order
 * and memory stay the same and skips records of any other variant. The level functions pick the
 * parameter set and start from an empty output.
 */
#include "container/compress/ppmd_block.h"

#include <algorithm>
#include <memory>

#include "container/compress/ppmd_model.h"
#include "platform/byte_order.h"

namespace hv::ppmd {

namespace {

constexpr uint32_t kMiB = 1u << 20;
// The first allocation of a decoded buffer; a damaged expected size must not cost memory.
constexpr size_t kMaxInitialReserve = size_t{16} << 20;

}  // namespace

uint32_t BlockHeader::MakeParameterWord(const Params& params) {
  // For level 2 ({5, 20}) this gives (6 << 12) | (19 << 4) | 4 = 0x6134. An order outside 1-16 or
  // memory outside 1-256 MiB spills into the neighbouring field.
  return (kVariantG << kVariantShift) | ((params.memory_mib - 1) << kMemoryShift) |
         static_cast<uint32_t>(params.max_order - 1);
}

BlockHeader BlockHeader::DecodeFrom(std::span<const std::byte, kSize> in) {
  BlockHeader h;
  h.length = LoadU32(in.data() + kLength);
  h.parameter_word = LoadU32(in.data() + kParameterWord);
  return h;
}

void BlockHeader::EncodeTo(std::span<std::byte, kSize> out) const {
  StoreU32(out.data() + kLength, length);
  StoreU32(out.data() + kParameterWord, parameter_word);
}

bool CompressBlocks(std::span<const std::byte> in, const Params& params,
                    std::vector<std::byte>& out) {
  Model model(params.max_order, params.memory_mib * kMiB);
  size_t pos = 0;
  // A do-while, so the body runs once even when in is empty.
  do {
    const size_t block_size = std::min<size_t>(params.block_size, in.size() - pos);
    const size_t header_at = out.size();
    // The header's room is taken before coding, since the length is known only afterwards.
    out.resize(header_at + BlockHeader::kSize);
    if (!model.EncodeBlock(in.subspan(pos, block_size), out)) return false;
    BlockHeader header;
    // The length counts the parameter word and the coded bytes but not itself: 100 coded bytes
    // give 104.
    header.length = static_cast<uint32_t>(out.size() - header_at - sizeof header.length);
    header.parameter_word = BlockHeader::MakeParameterWord(params);
    header.EncodeTo(std::span<std::byte, BlockHeader::kSize>(out.data() + header_at,
                                                             BlockHeader::kSize));
    pos += block_size;
  } while (pos < in.size());
  return true;
}

BlockDecoder::BlockDecoder() = default;
BlockDecoder::~BlockDecoder() = default;

bool BlockDecoder::Decode(std::span<const std::byte> in, size_t limit,
                          std::vector<std::byte>& out) {
  size_t pos = 0;
  while (pos < in.size()) {
    // A header cut short by the end of the input is damage.
    if (in.size() - pos < BlockHeader::kSize) return false;
    const BlockHeader header = BlockHeader::DecodeFrom(
        std::span<const std::byte, BlockHeader::kSize>(in.data() + pos, BlockHeader::kSize));
    // The length must cover at least the parameter word. It is compared with what is left after
    // the length field, so pos + 4 + length cannot run past the input.
    if (header.length < sizeof header.parameter_word ||
        header.length > in.size() - pos - sizeof header.length) {
      return false;
    }
    const size_t record_end = pos + sizeof header.length + header.length;
    if (header.NamesVariantG()) {
      const uint32_t memory_bytes = header.memory_mib() * kMiB;
      // The old model is freed before the new one is made, so the two never hold memory at once.
      if (!model_ || model_->max_order() != header.max_order() ||
          model_->memory_bytes() != memory_bytes) {
        model_.reset();
        model_ = std::make_unique<Model>(header.max_order(), memory_bytes);
      }
      const std::span<const std::byte> coded =
          in.subspan(pos + BlockHeader::kSize, record_end - pos - BlockHeader::kSize);
      if (!model_->DecodeBlock(coded, out, limit)) return false;
    }
    pos = record_end;
  }
  return true;
}

bool DecompressBlocks(std::span<const std::byte> in, size_t limit, std::vector<std::byte>& out) {
  BlockDecoder decoder;
  return decoder.Decode(in, limit, out);
}

bool CompressLevel(std::span<const std::byte> input, int level, std::vector<std::byte>& output) {
  output.clear();
  // Only levels 2 and 3 are coded here.
  if (level != 2 && level != 3) return false;
  return CompressBlocks(input, level == 2 ? kLevel2Params : kLevel3Params, output);
}

bool DecompressLevel(std::span<const std::byte> input, int /*level*/, size_t expected_size,
                     std::vector<std::byte>& output) {
  output.clear();
  // Reserving only up to 16 MiB means a damaged expected_size cannot make this allocation large.
  output.reserve(std::min(expected_size, kMaxInitialReserve));
  return DecompressBlocks(input, expected_size, output) && !output.empty();
}

}  // namespace hv::ppmd
