// The PPMd variant G context model (PPM with information inheritance) and its coding of one block.
// All model state lives in the object, so separate objects may code at the same time.
//
// Layout inside the arena (little-endian, packed, as in the 32-bit coder whose output we match):
//   state (6 bytes):    symbol u8, freq u8, successor ref u32
//   context (12 bytes): NumStats u16, SummFreq u16, Stats ref u32, Suffix ref u32
// A binary context (NumStats = 1) keeps its one state inline in bytes 2..7; a pending context
// (NumStats = 0) is a placeholder that holds in the same bytes the symbol that followed it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "container/compress/ppmd_range_coder.h"
#include "container/compress/ppmd_state_scan.h"
#include "container/compress/ppmd_sub_allocator.h"

namespace hv::ppmd {

class Model {
 public:
  // The parameter word has four bits for the order: 1 to 16.
  static constexpr int kMaxOrder = 16;

  Model(int max_order, uint32_t memory_bytes);

  int max_order() const { return max_order_; }
  uint32_t memory_bytes() const { return memory_bytes_; }

  // Codes one block with a fresh model, ending with the end-of-block escape and the coder's final
  // four bytes, appended to out. False only if the model lost a symbol, which a sound model never
  // does.
  bool EncodeBlock(std::span<const std::byte> in, std::vector<std::byte>& out);

  // Decodes one block coded by EncodeBlock, appending to out. False when the block is damaged:
  // it needs bytes it does not have, leaves bytes unread, or would grow out beyond limit bytes.
  bool DecodeBlock(std::span<const std::byte> in, std::vector<std::byte>& out, size_t limit);

 private:
  struct SeeCell {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
  };

  static constexpr uint32_t kStateSize = 6;
  static constexpr int kMaxFreq = 124;
  static constexpr int kBinScale = 1 << kBinaryScaleBits;
  static constexpr int kNumSeeRows = 43;  // plus one fixed row for 256-symbol contexts

  // Field access inside the arena.
  uint32_t U8(Ref r) const { return heap_[r]; }
  void SetU8(Ref r, uint32_t v) { heap_[r] = static_cast<uint8_t>(v); }
  uint32_t U16(Ref r) const;
  void SetU16(Ref r, uint32_t v);
  Ref U32(Ref r) const;
  void SetU32(Ref r, Ref v);

  uint32_t NumStats(Ref c) const { return U16(c); }
  void SetNumStats(Ref c, uint32_t n) { SetU16(c, n); }
  uint32_t SummFreq(Ref c) const { return U16(c + 2); }
  void SetSummFreq(Ref c, uint32_t f) { SetU16(c + 2, f); }
  Ref Stats(Ref c) const { return U32(c + 4); }
  void SetStats(Ref c, Ref s) { SetU32(c + 4, s); }
  Ref Suffix(Ref c) const { return U32(c + 8); }
  void SetSuffix(Ref c, Ref s) { SetU32(c + 8, s); }
  static Ref OneState(Ref c) { return c + 2; }

  Ref RefOf(const uint8_t* p) const { return static_cast<Ref>(p - heap_); }
  uint32_t Symbol(Ref s) const { return U8(s); }
  uint32_t Freq(Ref s) const { return U8(s + 1); }
  void SetFreq(Ref s, uint32_t f) { SetU8(s + 1, f); }
  Ref Successor(Ref s) const { return U32(s + 2); }
  void SetSuccessor(Ref s, Ref c) { SetU32(s + 2, c); }
  void CopyState(Ref to, Ref from);
  // Swaps two neighbouring states.
  void SwapStates(Ref a, Ref b);
  // The state of symbol in context c, or 0 when c has no such state (only in a damaged model).
  Ref FindState(Ref c, uint32_t symbol) const;

  void StartModel();
  void ClearMasks();

  // Scans over a context's states. The vector forms cost more to set up than a plain loop over
  // fewer than kVectorScanMin states (kScanGroup for the symbol search) takes.
  static constexpr uint32_t kVectorScanMin = 24;
  uint32_t FindPosition(const uint8_t* states, uint32_t n, uint32_t symbol) const {
    return (n < kScanGroup ? FindSymbolScalar : find_symbol_)(states, n, symbol);
  }
  // The open freqs of n states; pos gets the position of symbol (n if none has it) and low the
  // open freqs before it.
  uint32_t OpenSums(const uint8_t* states, uint32_t n, uint32_t symbol, uint32_t& pos,
                    uint32_t& low) const {
    return (n < kVectorScanMin ? OpenSumsForSymbolScalar : open_sums_for_symbol_)(
        states, n, open_mask_, symbol, pos, low);
  }
  // The open freqs of n states by groups of kScanGroup, and their total.
  uint32_t OpenGroupSums(const uint8_t* states, uint32_t n, GroupSums& group_sums) const {
    return (n < kVectorScanMin ? OpenGroupSumsScalar : open_group_sums_)(states, n, open_mask_,
                                                                         group_sums);
  }
  // The state where the open freqs of states, summed in order, pass count (below their total);
  // low gets the open freqs before it. group_sums are the states' OpenGroupSums.
  const uint8_t* StateAtCount(const uint8_t* states, const GroupSums& group_sums, uint32_t count,
                              uint32_t& low) const;
  void Mask(uint32_t symbol) { open_mask_[symbol] = 0; }
  void MaskStates(Ref stats, uint32_t n);

  // Coding in the three kinds of context. Each leaves found_ at the coded symbol's state, or 0
  // after an escape.
  uint16_t& BinaryCell(Ref state);
  void OnBinaryHit(Ref state, uint16_t& cell);
  void OnBinaryEscape(Ref state, uint16_t& cell);
  void OnFirstHitFront(Ref state, uint32_t total);
  void OnFirstHit(Ref state);
  void OnFirstEscape(Ref stats, uint32_t n);
  SeeCell& MaskedCell(uint32_t n, uint32_t unmasked, uint32_t& escape_freq);
  void OnMaskedHit(Ref state, SeeCell& cell);
  // An escape from min_context_, whose n symbols are masked now.
  void OnEscape(uint32_t n);
  // Skips down to the next suffix with an unmasked symbol; false past the order-0 context.
  bool StepDown();

  // Orders the n states by falling freq; equal freqs keep their order.
  static void SortByFreq(uint8_t* states, uint32_t n);
  void Rescale();
  void UpdateSymbol();
  void UpdateModel();
  bool CreateSuccessors(int mode, Ref suffix_state);

  bool EncodeSymbol(RangeEncoder& rc, int symbol);
  void EncodeBinary(RangeEncoder& rc, int symbol);
  void EncodeFirst(RangeEncoder& rc, int symbol);
  void EncodeMasked(RangeEncoder& rc, int symbol);
  // The next byte, or -1 at the end of the block.
  int DecodeSymbol(RangeDecoder& rc);
  void DecodeBinary(RangeDecoder& rc);
  void DecodeFirst(RangeDecoder& rc);
  void DecodeMasked(RangeDecoder& rc);

  const int max_order_;
  const uint32_t memory_bytes_;
  SubAllocator alloc_;
  uint8_t* const heap_;

  Ref min_context_ = 0;  // where the next coding step happens
  Ref med_context_ = 0;  // where coding of the current byte started
  Ref max_context_ = 0;  // the newest pending context
  Ref found_state_ = 0;
  int order_fall_ = 0;
  uint32_t num_masked_ = 0;
  uint32_t init_esc_ = 0;
  uint32_t prev_success_ = 0;
  // 0xFF for each symbol still open while a byte is coded, 0 for the symbols of the contexts it
  // escaped from. The wide scans load it whole, a cache line at a time.
  alignas(64) OpenMask open_mask_{};
  const FindSymbolFn find_symbol_ = BestFindSymbol();
  const OpenSumsForSymbolFn open_sums_for_symbol_ = BestOpenSumsForSymbol();
  const OpenGroupSumsFn open_group_sums_ = BestOpenGroupSums();
  std::array<std::array<uint16_t, 16>, 128> bin_summ_{};
  std::array<std::array<SeeCell, 8>, kNumSeeRows + 1> see_{};
};

}  // namespace hv::ppmd
