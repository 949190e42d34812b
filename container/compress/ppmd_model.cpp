#include "container/compress/ppmd_model.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace hv::ppmd {

namespace {

// Initial escape estimates of binary contexts, one per column.
constexpr std::array<uint16_t, 16> kInitBinEsc = {
    0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
    0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};

using BinSummTable = std::array<std::array<uint16_t, 16>, 128>;

// Row i (the binary state's freq - 1) starts at 2^14 - InitBinEsc[k] / (i + 2); built once, since
// a fresh model per block would otherwise spend more on these divisions than on a short block.
constexpr BinSummTable MakeInitBinSumm() {
  BinSummTable t{};
  for (int i = 0; i < 128; ++i) {
    for (int k = 0; k < 16; ++k) {
      t[i][k] = static_cast<uint16_t>((1 << kBinaryScaleBits) - kInitBinEsc[k] / (i + 2));
    }
  }
  return t;
}
constexpr BinSummTable kInitBinSumm = MakeInitBinSumm();

// The escape seed of a context that turns from binary to multi-symbol, by its binary probability.
constexpr std::array<uint8_t, 16> kExpEscape = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// SEE row by the number of unmasked symbols (index d - 1).
constexpr std::array<uint8_t, 256> MakeNs2Index() {
  std::array<uint8_t, 256> t{};
  for (uint32_t d = 1; d <= 256; ++d) {
    uint32_t row;
    if (d <= 4) {
      row = d - 1;
    } else if (d <= 12) {
      row = 4 + (d - 5) / 2;
    } else if (d <= 44) {
      row = 8 + (d - 13) / 4;
    } else {
      row = 16 + (d - 45) / 8;
    }
    t[d - 1] = static_cast<uint8_t>(row);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kNs2Index = MakeNs2Index();

// Binary-context column base by the suffix's number of symbols (index NumStats; 0 is a null
// suffix, which only a damaged model has).
constexpr std::array<uint8_t, 257> MakeNs2BinIndex() {
  std::array<uint8_t, 257> t{};
  for (uint32_t n = 1; n <= 256; ++n) {
    t[n] = static_cast<uint8_t>(n <= 6 ? 2 * (n - 1) : n <= 50 ? 12 : 14);
  }
  return t;
}
constexpr std::array<uint8_t, 257> kNs2BinIndex = MakeNs2BinIndex();

constexpr uint32_t kBinAdaptShift = 7;
constexpr uint32_t kBinAdaptRound = 32;
constexpr uint32_t kBinHitBonus = 128;
constexpr uint32_t kSeeMaxShift = 7;
constexpr uint32_t kSeeMeanMask = 1023;
constexpr uint32_t kSuffixBoostLimit = 31;  // found freq below which the suffix is reinforced
constexpr uint32_t kSuffixFreqCap = 108;
constexpr uint32_t kBinarySuffixFreqCap = 32;
constexpr uint32_t kBinaryFreqCap = 128;
constexpr uint32_t kPathCapacity = Model::kMaxOrder + 2;

}  // namespace

Model::Model(int max_order, uint32_t memory_bytes)
    : max_order_(max_order),
      memory_bytes_(memory_bytes),
      alloc_(memory_bytes),
      heap_(alloc_.At(0)) {}

uint32_t Model::U16(Ref r) const { return LoadU16(reinterpret_cast<const std::byte*>(heap_ + r)); }
void Model::SetU16(Ref r, uint32_t v) {
  StoreU16(reinterpret_cast<std::byte*>(heap_ + r), static_cast<uint16_t>(v));
}
Ref Model::U32(Ref r) const { return LoadU32(reinterpret_cast<const std::byte*>(heap_ + r)); }
void Model::SetU32(Ref r, Ref v) { StoreU32(reinterpret_cast<std::byte*>(heap_ + r), v); }

void Model::CopyState(Ref to, Ref from) { std::memcpy(heap_ + to, heap_ + from, kStateSize); }

void Model::SwapStates(Ref a, Ref b) {
  uint8_t t[kStateSize];
  std::memcpy(t, heap_ + a, kStateSize);
  std::memcpy(heap_ + a, heap_ + b, kStateSize);
  std::memcpy(heap_ + b, t, kStateSize);
}

Ref Model::FindState(Ref c, uint32_t symbol) const {
  const uint32_t n = NumStats(c);
  if (n == 1) return OneState(c);
  const Ref stats = Stats(c);
  const uint32_t pos = FindPosition(heap_ + stats, n, symbol);
  return pos < n ? stats + pos * kStateSize : 0;
}

void Model::ClearMasks() {
  open_mask_.fill(0xFF);
}

void Model::MaskStates(Ref stats, uint32_t n) {
  const uint8_t* const end = heap_ + stats + n * kStateSize;
#pragma GCC unroll 4
  for (const uint8_t* p = heap_ + stats; p != end; p += kStateSize) Mask(p[0]);
}

// The model as if max_order_ zero bytes came before the block: the order-0 context with every
// symbol once, then a chain of binary contexts for symbol 0, the longest one still pending.
[[gnu::noinline]] void Model::StartModel() {
  alloc_.Reset();
  ClearMasks();

  const Ref root = alloc_.AllocContext();
  SetNumStats(root, 256);
  SetSummFreq(root, 257);
  SetSuffix(root, 0);
  const Ref stats = alloc_.AllocUnits(128);
  SetStats(root, stats);
  for (uint32_t i = 0; i < 256; ++i) {
    const Ref s = stats + i * kStateSize;
    SetU8(s, i);
    SetFreq(s, 1);
    SetSuccessor(s, 0);
  }
  prev_success_ = 0;
  order_fall_ = 1;

  Ref prev_context = root;
  Ref prev_state = stats;
  Ref context = 0;
  for (int m = 1; m <= max_order_; ++m) {
    context = alloc_.AllocContext();
    SetNumStats(context, 1);
    SetSuffix(context, prev_context);
    SetSuccessor(prev_state, context);
    if (m < max_order_) {
      SetU8(OneState(context), 0);
      SetFreq(OneState(context), 1);
      prev_state = OneState(context);
      prev_context = context;
    }
  }
  SetNumStats(context, 0);
  max_context_ = context;
  min_context_ = med_context_ = prev_context;
  found_state_ = 0;

  bin_summ_ = kInitBinSumm;
  for (int r = 0; r < kNumSeeRows; ++r) {
    for (SeeCell& cell : see_[r]) cell = SeeCell{static_cast<uint16_t>((4 * r + 10) * 8), 3, 3};
  }
  // 256-symbol contexts escape with a fixed estimate of 1; shift 7 keeps this cell still.
  see_[kNumSeeRows][0] = SeeCell{0, kSeeMaxShift, 0};
}

// ---- binary contexts ----

uint16_t& Model::BinaryCell(Ref state) {
  const uint32_t suffix_stats = std::min<uint32_t>(NumStats(Suffix(min_context_)), 256);
  return bin_summ_[(Freq(state) - 1) & 127][prev_success_ + kNs2BinIndex[suffix_stats]];
}

void Model::OnBinaryHit(Ref state, uint16_t& cell) {
  if (Freq(state) < kBinaryFreqCap) SetFreq(state, Freq(state) + 1);
  cell = static_cast<uint16_t>(cell + kBinHitBonus - ((cell + kBinAdaptRound) >> kBinAdaptShift));
  prev_success_ = 1;
  found_state_ = state;
}

void Model::OnBinaryEscape(Ref state, uint16_t& cell) {
  cell = static_cast<uint16_t>(cell - ((cell + kBinAdaptRound) >> kBinAdaptShift));
  init_esc_ = kExpEscape[(cell >> 10) & 15];
  num_masked_ = 1;
  Mask(Symbol(state));
  prev_success_ = 0;
  found_state_ = 0;
}

// ---- the first context of a byte (nothing masked) ----

void Model::OnFirstHitFront(Ref state, uint32_t total) {
  const uint32_t freq = Freq(state);
  prev_success_ = 2 * freq > total ? 1 : 0;
  SetFreq(state, freq + 4);
  SetSummFreq(min_context_, SummFreq(min_context_) + 4);
  found_state_ = state;
  if (freq + 4 > kMaxFreq) Rescale();
}

void Model::OnFirstHit(Ref state) {
  const uint32_t freq = Freq(state) + 4;
  prev_success_ = 0;
  SetFreq(state, freq);
  SetSummFreq(min_context_, SummFreq(min_context_) + 4);
  found_state_ = state;
  // Keeps the states roughly ordered by frequency, so frequent symbols are found early.
  if (freq > Freq(state - kStateSize)) {
    SwapStates(state, state - kStateSize);
    found_state_ = state - kStateSize;
    if (freq > kMaxFreq) Rescale();
  }
}

void Model::OnFirstEscape(Ref stats, uint32_t n) {
  prev_success_ = 0;
  MaskStates(stats, n);
  OnEscape(n);
}

// ---- contexts coded after an escape (some symbols masked) ----

Model::SeeCell& Model::MaskedCell(uint32_t n, uint32_t unmasked, uint32_t& escape_freq) {
  if (n == 256) {
    escape_freq = 1;
    return see_[kNumSeeRows][0];
  }
  const int suffix_stats = static_cast<int>(NumStats(Suffix(min_context_)));
  const uint32_t column =
      (static_cast<int>(unmasked) < suffix_stats - static_cast<int>(n) ? 1 : 0) +
      2 * (SummFreq(min_context_) < 11 * n ? 1 : 0) + 4 * (num_masked_ > unmasked ? 1 : 0);
  SeeCell& cell = see_[kNs2Index[unmasked - 1]][column];
  uint32_t mean = cell.summ >> cell.shift;
  cell.summ = static_cast<uint16_t>(cell.summ - mean);
  mean &= kSeeMeanMask;
  escape_freq = mean != 0 ? mean : 1;
  return cell;
}

void Model::OnMaskedHit(Ref state, SeeCell& cell) {
  if (cell.shift < kSeeMaxShift && --cell.count == 0) {
    cell.summ = static_cast<uint16_t>(cell.summ * 2);
    cell.count = static_cast<uint8_t>(3 << cell.shift);
    ++cell.shift;
  }
  const uint32_t freq = Freq(state) + 4;
  SetFreq(state, freq);
  SetSummFreq(min_context_, SummFreq(min_context_) + 4);
  found_state_ = state;
  if (freq > kMaxFreq) Rescale();
  ClearMasks();
}

void Model::OnEscape(uint32_t n) {
  num_masked_ = n;
  found_state_ = 0;
}

bool Model::StepDown() {
  // A context no larger than the set already masked has nothing left to code: skip it.
  do {
    ++order_fall_;
    min_context_ = Suffix(min_context_);
    if (min_context_ == 0) return false;
  } while (NumStats(min_context_) <= num_masked_);
  return true;
}

// ---- statistics ----

// Orders states by falling freq, equal freqs keeping their order: what inserting each state in
// turn behind every earlier one of at least its freq gives. Long contexts, whose halved freqs
// come out of order in many places, go through a counting sort instead of that insertion.
[[gnu::noinline]] void Model::SortByFreq(uint8_t* states, uint32_t n) {
  static constexpr uint32_t kCountingSortMin = 24;
  uint8_t moved[kStateSize];
  if (n < kCountingSortMin) {
    for (uint32_t i = 1; i < n; ++i) {
      uint8_t* s = states + i * kStateSize;
      const uint32_t freq = s[1];
      if (freq <= (s - kStateSize)[1]) continue;
      std::memcpy(moved, s, kStateSize);
      do {
        std::memcpy(s, s - kStateSize, kStateSize);
        s -= kStateSize;
      } while (s != states && freq > (s - kStateSize)[1]);
      std::memcpy(s, moved, kStateSize);
    }
    return;
  }
  std::array<uint16_t, 256> first_of{};  // first place of each freq, once counted
  uint32_t top = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t freq = states[i * kStateSize + 1];
    ++first_of[freq];
    top = std::max(top, freq);
  }
  uint32_t place = 0;
  for (uint32_t freq = top + 1; freq-- > 0;) {
    const uint32_t count = first_of[freq];
    first_of[freq] = static_cast<uint16_t>(place);
    place += count;
  }
  std::array<uint8_t, 256 * kStateSize> sorted;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* const s = states + i * kStateSize;
    std::memcpy(sorted.data() + first_of[s[1]]++ * kStateSize, s, kStateSize);
  }
  std::memcpy(states, sorted.data(), n * kStateSize);
}

// Halves the counts of the current context (the found state moved to the front first), drops
// states that fall to zero, and turns the context binary when only one is left.
[[gnu::noinline]] void Model::Rescale() {
  const Ref stats = Stats(min_context_);
  const uint32_t n0 = NumStats(min_context_);
  uint8_t moved[kStateSize];
  std::memcpy(moved, heap_ + found_state_, kStateSize);
  std::memmove(heap_ + stats + kStateSize, heap_ + stats, found_state_ - stats);
  std::memcpy(heap_ + stats, moved, kStateSize);

  const uint32_t front = Freq(stats) + 4;
  const uint32_t summ = (SummFreq(min_context_) + 4) & 0xFFFF;
  const uint32_t adder = order_fall_ != 0 ? 1 : 0;
  int esc_freq = static_cast<int>(summ) - static_cast<int>(front);
  uint32_t new_summ = (front + adder) >> 1;
  SetFreq(stats, new_summ);
  for (uint32_t i = 1; i < n0; ++i) {
    const Ref s = stats + i * kStateSize;
    const uint32_t old = Freq(s);
    esc_freq -= static_cast<int>(old);
    const uint32_t freq = (old + adder) >> 1;
    new_summ += freq;
    SetFreq(s, freq);
  }
  SortByFreq(heap_ + stats, n0);

  Ref last = stats + (n0 - 1) * kStateSize;
  if (Freq(last) == 0) {
    uint32_t zeros = 0;
    do {
      ++zeros;
      last -= kStateSize;
    } while (last != stats && Freq(last) == 0);
    esc_freq += static_cast<int>(zeros);
    SetNumStats(min_context_, n0 - zeros);
    if (n0 - zeros == 1) {
      std::memcpy(moved, heap_ + stats, kStateSize);
      do {
        moved[1] = static_cast<uint8_t>(moved[1] - (moved[1] >> 1));
        esc_freq >>= 1;
      } while (esc_freq > 1);
      alloc_.FreeUnits(stats, (n0 + 1) / 2);
      std::memcpy(heap_ + OneState(min_context_), moved, kStateSize);
      found_state_ = OneState(min_context_);
      return;
    }
  }
  esc_freq -= esc_freq >> 1;
  SetSummFreq(min_context_, new_summ + static_cast<uint32_t>(esc_freq));
  const uint32_t n1 = NumStats(min_context_);
  if ((n0 + 1) / 2 != (n1 + 1) / 2) {
    SetStats(min_context_, alloc_.ShrinkUnits(stats, (n0 + 1) / 2, (n1 + 1) / 2));
  }
  found_state_ = Stats(min_context_);
}

void Model::UpdateSymbol() {
  const Ref successor = Successor(found_state_);
  if (order_fall_ == 0 && NumStats(successor) != 0) {
    min_context_ = med_context_ = successor;
    return;
  }
  // The update reads the context the byte opens only at its end: start loading it now.
  __builtin_prefetch(heap_ + successor);
  UpdateModel();
}

// Creates the contexts that the byte just coded opens. mode 0: below the top order, the found
// state itself gets a new context; 1: the top order is reached now; 2: coding is at the top order.
bool Model::CreateSuccessors(int mode, Ref suffix_state) {
  const Ref found = found_state_;
  const uint32_t symbol = Symbol(found);
  const Ref pending = Successor(found);
  if (pending == 0) return false;

  std::array<Ref, kPathCapacity> path;
  uint32_t path_size = 0;
  Ref current = min_context_;
  Ref base = 0;
  if (mode == 0) {
    path[path_size++] = found;
    if (Suffix(current) == 0) base = current;
  } else if (mode == 2) {
    current = Suffix(current);
    suffix_state = 0;
    if (current == 0) return false;
  }
  while (base == 0) {
    const Ref c = Suffix(current);
    if (c == 0) return false;
    const Ref p = suffix_state != 0 ? suffix_state : FindState(c, symbol);
    suffix_state = 0;
    if (p == 0) return false;
    if (Successor(p) != pending) {
      base = Successor(p);
      break;
    }
    if (path_size == path.size()) return false;
    path[path_size++] = p;
    if (Suffix(c) == 0) base = c;
    current = c;
  }

  const Ref up = OneState(pending);
  const uint32_t up_symbol = Symbol(up);
  uint32_t up_freq;
  const uint32_t base_stats = NumStats(base);
  if (base_stats == 1) {
    up_freq = Freq(OneState(base));
  } else {
    const Ref q = base_stats != 0 ? FindState(base, up_symbol) : 0;
    if (q == 0) return false;
    const uint32_t cf = Freq(q) - 1;
    const uint32_t s0 = SummFreq(base) - base_stats - cf;
    if (2 * cf <= s0) {
      up_freq = 1 + (5 * cf > s0 ? 1 : 0);
    } else {
      up_freq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
    }
  }
  SetFreq(up, up_freq);
  const Ref up_successor = Successor(up);

  while (path_size > 0) {
    const Ref context = alloc_.AllocContext();
    if (context == 0) return false;
    SetNumStats(context, 1);
    SetSuffix(context, base);
    SetU8(OneState(context), up_symbol);
    SetFreq(OneState(context), up_freq);
    SetSuccessor(OneState(context), up_successor);
    SetSuccessor(path[--path_size], context);
    base = context;
  }
  if (order_fall_ == 0) {
    SetNumStats(pending, 1);
    SetSuffix(pending, base);
  }
  return true;
}

// Teaches the model the byte just coded: reinforces it one order down, adds it to every context
// that escaped, and moves to the context the byte opens. Running out of memory restarts the model.
void Model::UpdateModel() {
  const uint32_t fs_symbol = Symbol(found_state_);
  const uint32_t fs_freq = Freq(found_state_);
  const Ref fs_successor = Successor(found_state_);

  Ref suffix_state = 0;
  const Ref suffix = Suffix(min_context_);
  if (fs_freq < kSuffixBoostLimit && suffix != 0) {
    if (NumStats(suffix) != 1) {
      Ref p = FindState(suffix, fs_symbol);
      if (p == 0) return StartModel();
      const Ref stats = Stats(suffix);
      if (p != stats && Freq(p) >= Freq(p - kStateSize)) {
        SwapStates(p, p - kStateSize);
        p -= kStateSize;
      }
      if (Freq(p) < kSuffixFreqCap) {
        SetFreq(p, Freq(p) + 2);
        SetSummFreq(suffix, SummFreq(suffix) + 2);
      }
      suffix_state = p;
    } else {
      const Ref p = OneState(suffix);
      if (Freq(p) < kBinarySuffixFreqCap) SetFreq(p, Freq(p) + 1);
      suffix_state = p;
    }
  }

  if (order_fall_ == 0) {
    if (!CreateSuccessors(2, 0)) return StartModel();
    min_context_ = med_context_ = fs_successor;
    return;
  }

  --order_fall_;
  Ref new_successor;
  int mode;
  if (order_fall_ == 0) {
    new_successor = fs_successor;
    mode = 1;
  } else {
    new_successor = alloc_.AllocContext();
    if (new_successor == 0) return StartModel();
    SetNumStats(new_successor, 0);
    mode = 0;
  }

  if (max_context_ != 0 && NumStats(max_context_) == 0) {
    SetU8(OneState(max_context_), fs_symbol);
    SetSuccessor(OneState(max_context_), new_successor);
  }

  const uint32_t ns = NumStats(min_context_);
  const uint32_t s0 = SummFreq(min_context_) - ns - (fs_freq - 1);
  for (Ref pc = med_context_; pc != min_context_; pc = Suffix(pc)) {
    if (pc == 0) return StartModel();
    const uint32_t k = NumStats(pc);
    Ref stats;
    uint32_t summ;  // as stored: 16 bits
    if (k != 1) {
      stats = Stats(pc);
      if ((k & 1) == 0) {
        stats = alloc_.ExpandUnits(stats, k / 2);
        if (stats == 0) return StartModel();
        SetStats(pc, stats);
      }
      summ = SummFreq(pc);
      const uint32_t few = 2 * k < ns ? 1 : 0;
      const uint32_t very_few = (4 * k <= ns && summ <= 8 * k) ? 1 : 0;
      summ = (summ + few + 2 * very_few) & 0xFFFF;
    } else {
      stats = alloc_.AllocUnits(1);
      if (stats == 0) return StartModel();
      CopyState(stats, OneState(pc));
      SetStats(pc, stats);
      const uint32_t freq = Freq(stats) < 30 ? 2 * Freq(stats) : 120;
      SetFreq(stats, freq);
      summ = (freq + init_esc_ + (ns > 3 ? 1 : 0)) & 0xFFFF;
    }
    const uint32_t cf = 2 * fs_freq * (summ + 6);
    const uint32_t sf = s0 + summ;
    uint32_t freq;
    if (cf < 6 * sf) {
      freq = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      SetSummFreq(pc, summ + 3);
    } else {
      freq = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      SetSummFreq(pc, summ + freq);
    }
    const Ref s = stats + k * kStateSize;
    SetU8(s, fs_symbol);
    SetFreq(s, freq);
    SetSuccessor(s, new_successor);
    SetNumStats(pc, k + 1);
  }

  if (fs_successor != 0) {
    if (NumStats(fs_successor) == 0 && !CreateSuccessors(mode, suffix_state)) return StartModel();
    min_context_ = Successor(found_state_);
  } else {
    SetSuccessor(found_state_, new_successor);
    ++order_fall_;
  }
  med_context_ = min_context_;
  max_context_ = new_successor;
}

// ---- encoder ----

void Model::EncodeBinary(RangeEncoder& rc, int symbol) {
  const Ref state = OneState(min_context_);
  uint16_t& cell = BinaryCell(state);
  if (static_cast<int>(Symbol(state)) == symbol) {
    rc.EncodeBinary(0, cell);
    OnBinaryHit(state, cell);
  } else {
    rc.EncodeBinary(cell, kBinScale);
    OnBinaryEscape(state, cell);
  }
}

void Model::EncodeFirst(RangeEncoder& rc, int symbol) {
  const Ref stats = Stats(min_context_);
  const uint32_t n = NumStats(min_context_);
  const uint32_t total = SummFreq(min_context_);
  const uint8_t* p = heap_ + stats;
  if (p[0] == symbol) {
    rc.Encode(0, p[1], total);
    return OnFirstHitFront(stats, total);
  }
  if (n >= kVectorScanMin) {
    // Nothing is masked in the first context of a byte: the scan of masked contexts serves.
    uint32_t pos;
    uint32_t low;
    const uint32_t sum = OpenSums(p, n, static_cast<uint32_t>(symbol), pos, low);
    if (pos != n) {
      const uint8_t* const hit = p + pos * kStateSize;
      rc.Encode(low, low + hit[1], total);
      return OnFirstHit(RefOf(hit));
    }
    rc.Encode(sum, total, total);
    return OnFirstEscape(stats, n);
  }
  const uint8_t* const end = p + n * kStateSize;
  uint32_t low = p[1];
  for (p += kStateSize; p != end; p += kStateSize) {
    if (p[0] == symbol) {
      rc.Encode(low, low + p[1], total);
      return OnFirstHit(RefOf(p));
    }
    low += p[1];
  }
  rc.Encode(low, total, total);
  OnFirstEscape(stats, n);
}

void Model::EncodeMasked(RangeEncoder& rc, int symbol) {
  const uint32_t n = NumStats(min_context_);
  uint32_t escape_freq;
  SeeCell& cell = MaskedCell(n, n - num_masked_, escape_freq);
  const uint8_t* const states = heap_ + Stats(min_context_);
  uint32_t pos;
  uint32_t low;
  const uint32_t sum = OpenSums(states, n, static_cast<uint32_t>(symbol), pos, low);
  const uint32_t total = sum + escape_freq;
  if (pos != n) {
    const uint8_t* const hit = states + pos * kStateSize;
    rc.Encode(low, low + hit[1], total);
    return OnMaskedHit(RefOf(hit), cell);
  }
  rc.Encode(sum, total, total);
  cell.summ = static_cast<uint16_t>(cell.summ + total);
  MaskStates(RefOf(states), n);
  OnEscape(n);
}

bool Model::EncodeSymbol(RangeEncoder& rc, int symbol) {
  if (NumStats(min_context_) != 1) {
    EncodeFirst(rc, symbol);
  } else {
    EncodeBinary(rc, symbol);
  }
  while (found_state_ == 0) {
    if (!StepDown()) return false;
    EncodeMasked(rc, symbol);
  }
  UpdateSymbol();
  return true;
}

// The coding loop is built as one body with everything it calls on every byte: the calls and the
// saving of registers around them cost more than most steps they make. The rare steps (restart,
// rescaling) stay out of line.
[[gnu::flatten]] bool Model::EncodeBlock(std::span<const std::byte> in,
                                         std::vector<std::byte>& out) {
  StartModel();
  RangeEncoder rc(out);
  for (std::byte b : in) {
    if (!EncodeSymbol(rc, std::to_integer<int>(b))) return false;
  }
  // The end marker matches no symbol: it escapes from every context down past order 0.
  EncodeSymbol(rc, -1);
  rc.Flush();
  return true;
}

// ---- decoder ----

void Model::DecodeBinary(RangeDecoder& rc) {
  const Ref state = OneState(min_context_);
  uint16_t& cell = BinaryCell(state);
  if (rc.GetBinaryCount() < cell) {
    rc.Decode(0, cell);
    OnBinaryHit(state, cell);
  } else {
    rc.Decode(cell, kBinScale);
    OnBinaryEscape(state, cell);
  }
}

void Model::DecodeFirst(RangeDecoder& rc) {
  const Ref stats = Stats(min_context_);
  const uint32_t n = NumStats(min_context_);
  const uint32_t total = SummFreq(min_context_);
  const uint32_t count = rc.GetCount(total);
  const uint8_t* p = heap_ + stats;
  uint32_t high = p[1];
  if (count < high) {
    rc.Decode(0, high);
    return OnFirstHitFront(stats, total);
  }
  if (n >= kVectorScanMin) {
    GroupSums group_sums;
    const uint32_t sum = OpenGroupSums(p, n, group_sums);
    if (count < sum) {
      uint32_t low;
      const uint8_t* const hit = StateAtCount(p, group_sums, count, low);
      rc.Decode(low, low + hit[1]);
      return OnFirstHit(RefOf(hit));
    }
    rc.Decode(sum, total);
    return OnFirstEscape(stats, n);
  }
  const uint8_t* const end = p + n * kStateSize;
  for (p += kStateSize; p != end; p += kStateSize) {
    const uint32_t low = high;
    high += p[1];
    if (count < high) {
      rc.Decode(low, high);
      return OnFirstHit(RefOf(p));
    }
  }
  rc.Decode(high, total);
  OnFirstEscape(stats, n);
}

const uint8_t* Model::StateAtCount(const uint8_t* states, const GroupSums& group_sums,
                                   uint32_t count, uint32_t& low) const {
  low = 0;
  uint32_t g = 0;
  for (; low + group_sums[g] <= count; ++g) low += group_sums[g];  // stops by the last group
  // Inside the group the state is counted out, not searched for: which one it is follows no
  // pattern a branch could learn. The group's states below the one sought all end at or below
  // count; it and those after it end above (states past the last one only follow it).
  const uint8_t* const group = states + g * kScanGroup * kStateSize;
  std::array<uint32_t, kScanGroup> lows;
  uint32_t high = low;
  uint32_t pos = 0;
  for (uint32_t i = 0; i < kScanGroup; ++i) {
    const uint8_t* const p = group + i * kStateSize;
    lows[i] = high;
    high += p[1] & open_mask_[p[0]];
    pos += high <= count ? 1 : 0;
  }
  low = lows[pos];
  return group + pos * kStateSize;
}

void Model::DecodeMasked(RangeDecoder& rc) {
  const uint32_t n = NumStats(min_context_);
  uint32_t escape_freq;
  SeeCell& cell = MaskedCell(n, n - num_masked_, escape_freq);
  const uint8_t* const states = heap_ + Stats(min_context_);
  GroupSums group_sums;
  const uint32_t sum = OpenGroupSums(states, n, group_sums);
  const uint32_t total = sum + escape_freq;
  const uint32_t count = rc.GetCount(total);
  if (count < sum) {
    uint32_t low;
    const uint8_t* const hit = StateAtCount(states, group_sums, count, low);
    rc.Decode(low, low + hit[1]);
    return OnMaskedHit(RefOf(hit), cell);
  }
  rc.Decode(sum, total);
  cell.summ = static_cast<uint16_t>(cell.summ + total);
  MaskStates(RefOf(states), n);
  OnEscape(n);
}

int Model::DecodeSymbol(RangeDecoder& rc) {
  if (NumStats(min_context_) != 1) {
    DecodeFirst(rc);
  } else {
    DecodeBinary(rc);
  }
  while (found_state_ == 0) {
    if (!StepDown()) return -1;
    DecodeMasked(rc);
  }
  const int symbol = static_cast<int>(Symbol(found_state_));
  UpdateSymbol();
  return symbol;
}

// Built as one body, as EncodeBlock is.
[[gnu::flatten]] bool Model::DecodeBlock(std::span<const std::byte> in,
                                         std::vector<std::byte>& out, size_t limit) {
  StartModel();
  RangeDecoder rc(in);
  for (;;) {
    const int symbol = DecodeSymbol(rc);
    if (rc.damaged()) return false;
    if (symbol < 0) break;
    if (out.size() >= limit) return false;
    out.push_back(static_cast<std::byte>(symbol));
  }
  return rc.consumed() == in.size();
}

}  // namespace hv::ppmd
