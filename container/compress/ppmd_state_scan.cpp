#include "container/compress/ppmd_state_scan.h"

#include <algorithm>
#include <cstring>

#include "platform/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define HV_PPMD_X86 1
#endif

namespace hv::ppmd {

namespace {

constexpr uint32_t kGroupBytes = kScanGroup * kScanStateSize;  // three 16-byte loads

#if HV_PPMD_X86

#define HV_SSSE3 __attribute__((target("ssse3")))
#define HV_AVX2 __attribute__((target("avx2")))
#define HV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

// 0xFF in the first 16 bytes: a load at 8 - r keeps bytes below 8 + r (r = 0..8).
alignas(16) constexpr uint8_t kKeepBelow[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

const __m128i* KeepBelow(uint32_t left) {
  return reinterpret_cast<const __m128i*>(kKeepBelow + kScanGroup - std::min(left, kScanGroup));
}

// The mask as 256 bits, bit (s & 7) of byte s >> 3 set for each open symbol s: two byte lookups
// then find any symbol's bit.
struct OpenBits {
  alignas(16) uint8_t bytes[32];
};

OpenBits PackMask(const OpenMask& open) {
  OpenBits bits;
  for (uint32_t i = 0; i < 16; ++i) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(open.data() + 16 * i));
    const uint16_t packed = static_cast<uint16_t>(_mm_movemask_epi8(chunk));
    std::memcpy(bits.bytes + 2 * i, &packed, sizeof packed);
  }
  return bits;
}

// One group of 8 states (48 bytes, three loads) gathered into one vector: symbols in bytes 0-7,
// freqs in bytes 8-15. The AVX2 forms run two groups side by side, one per 128-bit lane.
#define HV_GATHER_A 0, 6, 12, -1, -1, -1, -1, -1, 1, 7, 13, -1, -1, -1, -1, -1
#define HV_GATHER_B -1, -1, -1, 2, 8, 14, -1, -1, -1, -1, -1, 3, 9, 15, -1, -1
#define HV_GATHER_C -1, -1, -1, -1, -1, -1, 4, 10, -1, -1, -1, -1, -1, -1, 5, 11
#define HV_BIT_OF 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128

HV_SSSE3 uint32_t OpenGroupSumsSsse3(const uint8_t* states, uint32_t n, const OpenMask& open,
                                     GroupSums& group_sums) {
  const OpenBits bits = PackMask(open);
  const __m128i from_a = _mm_setr_epi8(HV_GATHER_A);
  const __m128i from_b = _mm_setr_epi8(HV_GATHER_B);
  const __m128i from_c = _mm_setr_epi8(HV_GATHER_C);
  const __m128i bit_of = _mm_setr_epi8(HV_BIT_OF);
  const __m128i open_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(bits.bytes));
  const __m128i open_hi = _mm_load_si128(reinterpret_cast<const __m128i*>(bits.bytes + 16));
  const __m128i low5 = _mm_set1_epi8(0x1F);
  const __m128i low3 = _mm_set1_epi8(7);
  // Byte indexes 0-15 plus 0x70 keep bit 7 clear; 16-31 get it set, which pshufb reads as zero.
  const __m128i lo_bias = _mm_set1_epi8(0x70);
  const __m128i sixteen = _mm_set1_epi8(16);
  const __m128i zero = _mm_setzero_si128();
  uint32_t total = 0;
  for (uint32_t first = 0; first < n; first += kScanGroup, states += kGroupBytes) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(states));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(states + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(states + 32));
    const __m128i v = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(a, from_a), _mm_shuffle_epi8(b, from_b)),
        _mm_shuffle_epi8(c, from_c));
    const __m128i byte_index = _mm_and_si128(_mm_srli_epi16(v, 3), low5);
    const __m128i open_byte =
        _mm_or_si128(_mm_shuffle_epi8(open_lo, _mm_adds_epu8(byte_index, lo_bias)),
                     _mm_shuffle_epi8(open_hi, _mm_sub_epi8(byte_index, sixteen)));
    const __m128i bit = _mm_shuffle_epi8(bit_of, _mm_and_si128(v, low3));
    const __m128i is_open = _mm_cmpeq_epi8(_mm_and_si128(open_byte, bit), bit);
    // The freqs sit 8 bytes above their symbols.
    const __m128i freqs = _mm_and_si128(_mm_and_si128(v, _mm_slli_si128(is_open, 8)),
                                        _mm_loadu_si128(KeepBelow(n - first)));
    const uint32_t sum =
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(_mm_sad_epu8(freqs, zero), 8)));
    group_sums[first / kScanGroup] = sum;
    total += sum;
  }
  return total;
}

// The SSE2 search: a group's 48 bytes in three loads, compared with the symbol at once.
uint32_t FindSymbolSse2(const uint8_t* states, uint32_t n, uint32_t symbol) {
  if (symbol > 0xFF) return n;
  // The symbol bytes of a group's 8 states: every sixth of its 48 bytes.
  constexpr uint64_t kSymbolBytes = 0x041041041041ull;
  const __m128i key = _mm_set1_epi8(static_cast<char>(symbol));
  for (uint32_t first = 0; first < n; first += kScanGroup, states += kGroupBytes) {
    const auto hits = [&](int offset) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(states + offset));
      return static_cast<uint64_t>(
          static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, key))));
    };
    const uint64_t found = (hits(0) | hits(16) << 16 | hits(32) << 32) & kSymbolBytes;
    if (found != 0) {
      const uint32_t i = first + static_cast<uint32_t>(__builtin_ctzll(found)) / kScanStateSize;
      return i < n ? i : n;
    }
  }
  return n;
}

// ---- AVX2: sixteen states per step, two groups side by side.

constexpr uint32_t kPairStates = 2 * kScanGroup;

struct PairTables {
  __m256i from_a, from_b, from_c, bit_of, open_lo, open_hi;
};

HV_AVX2 inline PairTables MakePairTables(const OpenMask& open) {
  const OpenBits bits = PackMask(open);
  return {_mm256_setr_epi8(HV_GATHER_A, HV_GATHER_A),
          _mm256_setr_epi8(HV_GATHER_B, HV_GATHER_B),
          _mm256_setr_epi8(HV_GATHER_C, HV_GATHER_C),
          _mm256_setr_epi8(HV_BIT_OF, HV_BIT_OF),
          _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bits.bytes))),
          _mm256_broadcastsi128_si256(
              _mm_load_si128(reinterpret_cast<const __m128i*>(bits.bytes + 16)))};
}

HV_AVX2 inline __m256i LoadPair(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// The 16 states from states on: per 128-bit lane the symbols of a group in bytes 0-7 and their
// freqs in bytes 8-15. Reads 96 bytes.
HV_AVX2 inline __m256i GatherPair(const uint8_t* states, const PairTables& t) {
  const uint8_t* const next = states + kGroupBytes;
  const __m256i a = LoadPair(states, next);
  const __m256i b = LoadPair(states + 16, next + 16);
  const __m256i c = LoadPair(states + 32, next + 32);
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_shuffle_epi8(a, t.from_a), _mm256_shuffle_epi8(b, t.from_b)),
      _mm256_shuffle_epi8(c, t.from_c));
}

// The freq bytes of v with those of masked symbols and of states from left on zeroed, the
// symbol bytes zeroed too.
HV_AVX2 inline __m256i OpenFreqsPair(__m256i v, const PairTables& t, uint32_t left) {
  const __m256i low5 = _mm256_set1_epi8(0x1F);
  const __m256i low3 = _mm256_set1_epi8(7);
  // Byte indexes 0-15 plus 0x70 keep bit 7 clear; 16-31 get it set, which pshufb reads as zero.
  const __m256i lo_bias = _mm256_set1_epi8(0x70);
  const __m256i sixteen = _mm256_set1_epi8(16);
  const __m256i byte_index = _mm256_and_si256(_mm256_srli_epi16(v, 3), low5);
  const __m256i open_byte =
      _mm256_or_si256(_mm256_shuffle_epi8(t.open_lo, _mm256_adds_epu8(byte_index, lo_bias)),
                      _mm256_shuffle_epi8(t.open_hi, _mm256_sub_epi8(byte_index, sixteen)));
  const __m256i bit = _mm256_shuffle_epi8(t.bit_of, _mm256_and_si256(v, low3));
  const __m256i is_open = _mm256_cmpeq_epi8(_mm256_and_si256(open_byte, bit), bit);
  const __m256i keep = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(KeepBelow(left))),
      _mm_loadu_si128(KeepBelow(left > kScanGroup ? left - kScanGroup : 0)), 1);
  return _mm256_and_si256(_mm256_and_si256(v, _mm256_slli_si256(is_open, 8)), keep);
}

HV_AVX2 inline uint32_t SumQuads(__m256i v) {
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<uint32_t>(
      _mm_cvtsi128_si64(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
}

HV_AVX2 uint32_t OpenGroupSumsAvx2(const uint8_t* states, uint32_t n, const OpenMask& open,
                                   GroupSums& group_sums) {
  const PairTables t = MakePairTables(open);
  const __m256i zero = _mm256_setzero_si256();
  uint32_t total = 0;
  for (uint32_t first = 0; first < n; first += kPairStates, states += 2 * kGroupBytes) {
    const __m256i freqs = OpenFreqsPair(GatherPair(states, t), t, n - first);
    // One sum per 64-bit quarter; the odd quarters hold the two groups' freqs.
    const __m256i sums = _mm256_sad_epu8(freqs, zero);
    const uint32_t sum_lo = static_cast<uint32_t>(_mm256_extract_epi32(sums, 2));
    const uint32_t sum_hi = static_cast<uint32_t>(_mm256_extract_epi32(sums, 6));
    // A lane past the last state writes a zero group that lies inside group_sums still.
    group_sums[first / kScanGroup] = sum_lo;
    group_sums[first / kScanGroup + 1] = sum_hi;
    total += sum_lo + sum_hi;
  }
  return total;
}

HV_AVX2 uint32_t OpenSumsForSymbolAvx2(const uint8_t* states, uint32_t n, const OpenMask& open,
                                       uint32_t symbol, uint32_t& pos, uint32_t& low_before) {
  const PairTables t = MakePairTables(open);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i key = _mm256_set1_epi8(static_cast<char>(symbol));
  // Per freq byte the state of the 16 it belongs to.
  const __m256i state_of =
      _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7,  //
                       8, 9, 10, 11, 12, 13, 14, 15, 8, 9, 10, 11, 12, 13, 14, 15);
  const uint32_t can_hit = symbol <= 0xFF ? 0xFFFF : 0;
  __m256i total = zero;
  uint32_t first = 0;
  // Until the symbol turns up, as in the AVX-512 form.
  for (; first < n; first += kPairStates, states += 2 * kGroupBytes) {
    const uint32_t left = n - first;
    const __m256i v = GatherPair(states, t);
    const __m256i freqs = OpenFreqsPair(v, t, left);
    const uint32_t equal = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, key)));
    const uint32_t in_range = left >= kPairStates ? 0xFFFF : (1u << left) - 1;
    const uint32_t hits = ((equal & 0xFF) | ((equal >> 8) & 0xFF00)) & can_hit & in_range;
    if (hits != 0) {
      const uint32_t hit = static_cast<uint32_t>(__builtin_ctz(hits));
      const __m256i before = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(hit)), state_of);
      low_before = SumQuads(
          _mm256_add_epi64(total, _mm256_sad_epu8(_mm256_and_si256(freqs, before), zero)));
      pos = first + hit;
      total = _mm256_add_epi64(total, _mm256_sad_epu8(freqs, zero));
      break;
    }
    total = _mm256_add_epi64(total, _mm256_sad_epu8(freqs, zero));
  }
  if (first >= n) {
    pos = n;
    low_before = SumQuads(total);
    return low_before;
  }
  for (first += kPairStates, states += 2 * kGroupBytes; first < n;
       first += kPairStates, states += 2 * kGroupBytes) {
    const __m256i freqs = OpenFreqsPair(GatherPair(states, t), t, n - first);
    total = _mm256_add_epi64(total, _mm256_sad_epu8(freqs, zero));
  }
  return SumQuads(total);
}

// ---- AVX-512: 32 states per step, 192 bytes in three loads. The last step loads as many and
// zeroes what it gathered from past the last state: cheaper than loads under a mask.

constexpr uint32_t kWideStates = 32;
constexpr uint32_t kWideBytes = kWideStates * kScanStateSize;

// Byte indexes that gather 32 states from their 192 bytes: symbols to bytes 0-31, freqs to bytes
// 32-63. Bytes below 128 come from the first two loads, the others from the last two.
struct WideGather {
  alignas(64) uint8_t low[64];
  alignas(64) uint8_t high[64];
  uint64_t from_high;
};

constexpr WideGather MakeWideGather() {
  WideGather g{};
  for (uint32_t lane = 0; lane < 64; ++lane) {
    const uint32_t byte = lane % kWideStates * kScanStateSize + lane / kWideStates;
    if (byte < 128) {
      g.low[lane] = static_cast<uint8_t>(byte);
    } else {
      g.high[lane] = static_cast<uint8_t>(byte - 64);
      g.from_high |= uint64_t{1} << lane;
    }
  }
  return g;
}

constexpr WideGather kWideGather = MakeWideGather();

// The gather indexes, loaded once per scan.
struct WideIndex {
  __m512i low, high;
};

HV_AVX512 inline WideIndex LoadWideIndex() {
  return {_mm512_load_si512(kWideGather.low), _mm512_load_si512(kWideGather.high)};
}

// The mask in four registers of 64 symbols.
struct WideMask {
  __m512i symbols0, symbols64, symbols128, symbols192;
};

HV_AVX512 inline WideMask LoadWideMask(const OpenMask& open) {
  return {_mm512_loadu_si512(open.data()), _mm512_loadu_si512(open.data() + 64),
          _mm512_loadu_si512(open.data() + 128), _mm512_loadu_si512(open.data() + 192)};
}

// The min(left, 32) states from states on gathered: symbols in bytes 0-31, freqs in bytes 32-63;
// the bytes of states past left are zero. Reads 192 bytes, up to 186 past the last state.
HV_AVX512 inline __m512i GatherWide(const uint8_t* states, uint32_t left, const WideIndex& index) {
  const __m512i a = _mm512_loadu_si512(states);
  const __m512i b = _mm512_loadu_si512(states + 64);
  const __m512i c = _mm512_loadu_si512(states + 128);
  const __m512i v =
      _mm512_mask_blend_epi8(kWideGather.from_high, _mm512_permutex2var_epi8(a, index.low, b),
                             _mm512_permutex2var_epi8(b, index.high, c));
  if (left >= kWideStates) return v;
  const uint64_t in_range = (uint64_t{1} << left) - 1;
  return _mm512_maskz_mov_epi8(in_range | in_range << kWideStates, v);
}

// Bit 32 + i set when the symbol in byte i of v is open: selects the freqs of open states.
HV_AVX512 inline __mmask64 OpenFreqBits(__m512i v, const WideMask& open) {
  // Bits 0-6 of a symbol pick its byte from one half of the mask, bit 7 picks the half.
  const __m512i low = _mm512_permutex2var_epi8(open.symbols0, v, open.symbols64);
  const __m512i high = _mm512_permutex2var_epi8(open.symbols128, v, open.symbols192);
  const __m512i open_byte = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
  return _kshiftli_mask64(_mm512_movepi8_mask(open_byte), kWideStates);
}

HV_AVX512 inline uint32_t SumQuads(__m512i v) {
  // The masked extracts: GCC 12 builds the plain ones on an uninitialized vector, and warns.
  return SumQuads(_mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xF, v, 0),
                                   _mm512_maskz_extracti64x4_epi64(0xF, v, 1)));
}

// The states below left among 32.
inline uint32_t WideInRange(uint32_t left) { return left >= kWideStates ? ~0u : (1u << left) - 1; }

HV_AVX512 uint32_t OpenGroupSumsAvx512(const uint8_t* states, uint32_t n, const OpenMask& open,
                                       GroupSums& group_sums) {
  const WideIndex index = LoadWideIndex();
  const WideMask mask = LoadWideMask(open);
  const __m512i zero = _mm512_setzero_si512();
  // The low halves of the sums of the upper four quarters: the four groups' sums.
  const __m512i group_sum_index =
      _mm512_setr_epi32(8, 10, 12, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  __m512i total = zero;
  for (uint32_t first = 0; first < n; first += kWideStates, states += kWideBytes) {
    const __m512i v = GatherWide(states, n - first, index);
    const __m512i sums = _mm512_sad_epu8(_mm512_maskz_mov_epi8(OpenFreqBits(v, mask), v), zero);
    // A step past the last state writes zero groups that lie inside group_sums still.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(group_sums.data() + first / kScanGroup),
                     _mm512_maskz_extracti32x4_epi32(
                         0xF, _mm512_maskz_permutexvar_epi32(0xF, group_sum_index, sums), 0));
    total = _mm512_add_epi64(total, sums);
  }
  return SumQuads(total);
}

HV_AVX512 uint32_t FindSymbolAvx512(const uint8_t* states, uint32_t n, uint32_t symbol) {
  if (symbol > 0xFF) return n;
  const WideIndex index = LoadWideIndex();
  const __m512i key = _mm512_set1_epi8(static_cast<char>(symbol));
  for (uint32_t first = 0; first < n; first += kWideStates, states += kWideBytes) {
    const uint32_t left = n - first;
    const __m512i v = GatherWide(states, left, index);
    const uint32_t hits =
        static_cast<uint32_t>(_mm512_mask_cmpeq_epi8_mask(WideInRange(left), v, key));
    if (hits != 0) return first + static_cast<uint32_t>(__builtin_ctz(hits));
  }
  return n;
}

HV_AVX512 uint32_t OpenSumsForSymbolAvx512(const uint8_t* states, uint32_t n, const OpenMask& open,
                                           uint32_t symbol, uint32_t& pos, uint32_t& low_before) {
  const WideIndex index = LoadWideIndex();
  const WideMask mask = LoadWideMask(open);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i key = _mm512_set1_epi8(static_cast<char>(symbol));
  const uint32_t can_hit = symbol <= 0xFF ? ~0u : 0;
  __m512i total = zero;
  uint32_t first = 0;
  // Until the symbol turns up. Its step takes a branch that is mispredicted as a rule, yet costs
  // less than carrying the split through every step without branches.
  for (; first < n; first += kWideStates, states += kWideBytes) {
    const uint32_t left = n - first;
    const __m512i v = GatherWide(states, left, index);
    const __mmask64 open_freqs = OpenFreqBits(v, mask);
    const uint32_t hits =
        static_cast<uint32_t>(_mm512_mask_cmpeq_epi8_mask(WideInRange(left) & can_hit, v, key));
    if (hits != 0) {
      const uint32_t hit = static_cast<uint32_t>(__builtin_ctz(hits));
      const __mmask64 before = open_freqs & uint64_t{(1u << hit) - 1} << kWideStates;
      low_before = SumQuads(
          _mm512_add_epi64(total, _mm512_sad_epu8(_mm512_maskz_mov_epi8(before, v), zero)));
      pos = first + hit;
      total = _mm512_add_epi64(total, _mm512_sad_epu8(_mm512_maskz_mov_epi8(open_freqs, v), zero));
      break;
    }
    total = _mm512_add_epi64(total, _mm512_sad_epu8(_mm512_maskz_mov_epi8(open_freqs, v), zero));
  }
  if (first >= n) {
    pos = n;
    low_before = SumQuads(total);
    return low_before;
  }
  // The rest only adds to the sum.
  for (first += kWideStates, states += kWideBytes; first < n;
       first += kWideStates, states += kWideBytes) {
    const __m512i v = GatherWide(states, n - first, index);
    total = _mm512_add_epi64(
        total, _mm512_sad_epu8(_mm512_maskz_mov_epi8(OpenFreqBits(v, mask), v), zero));
  }
  return SumQuads(total);
}

#endif  // HV_PPMD_X86

template <typename Fn>
Fn BestOf(const std::vector<ScanForm<Fn>>& forms, Fn scalar) {
  return forms.empty() ? scalar : forms.front().fn;
}

}  // namespace

uint32_t OpenGroupSumsScalar(const uint8_t* states, uint32_t n, const OpenMask& open,
                             GroupSums& group_sums) {
  uint32_t total = 0;
  for (uint32_t first = 0; first < n; first += kScanGroup) {
    const uint32_t count = n - first < kScanGroup ? n - first : kScanGroup;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i, states += kScanStateSize) {
      sum += states[1] & open[states[0]];
    }
    group_sums[first / kScanGroup] = sum;
    total += sum;
  }
  return total;
}

std::vector<ScanForm<OpenGroupSumsFn>> VectorOpenGroupSums() {
  std::vector<ScanForm<OpenGroupSumsFn>> forms;
#if HV_PPMD_X86
  if (Cpu().avx512vbmi) forms.push_back({"avx512", OpenGroupSumsAvx512});
  if (Cpu().avx2) forms.push_back({"avx2", OpenGroupSumsAvx2});
  if (Cpu().ssse3) forms.push_back({"ssse3", OpenGroupSumsSsse3});
#endif
  return forms;
}

OpenGroupSumsFn BestOpenGroupSums() {
  static const OpenGroupSumsFn best = BestOf(VectorOpenGroupSums(), OpenGroupSumsScalar);
  return best;
}

uint32_t FindSymbolScalar(const uint8_t* states, uint32_t n, uint32_t symbol) {
  for (uint32_t i = 0; i < n; ++i, states += kScanStateSize) {
    if (states[0] == symbol) return i;
  }
  return n;
}

std::vector<ScanForm<FindSymbolFn>> VectorFindSymbol() {
  std::vector<ScanForm<FindSymbolFn>> forms;
#if HV_PPMD_X86
  if (Cpu().avx512vbmi) forms.push_back({"avx512", FindSymbolAvx512});
  forms.push_back({"sse2", FindSymbolSse2});
#endif
  return forms;
}

FindSymbolFn BestFindSymbol() {
  static const FindSymbolFn best = BestOf(VectorFindSymbol(), FindSymbolScalar);
  return best;
}

uint32_t OpenSumsForSymbolScalar(const uint8_t* states, uint32_t n, const OpenMask& open,
                                 uint32_t symbol, uint32_t& pos, uint32_t& low_before) {
  uint32_t sum = 0;
  uint32_t i = 0;
  for (; i < n && states[0] != symbol; ++i, states += kScanStateSize) {
    sum += states[1] & open[states[0]];
  }
  pos = i;
  low_before = sum;
  for (; i < n; ++i, states += kScanStateSize) sum += states[1] & open[states[0]];
  return sum;
}

std::vector<ScanForm<OpenSumsForSymbolFn>> VectorOpenSumsForSymbol() {
  std::vector<ScanForm<OpenSumsForSymbolFn>> forms;
#if HV_PPMD_X86
  if (Cpu().avx512vbmi) forms.push_back({"avx512", OpenSumsForSymbolAvx512});
  if (Cpu().avx2) forms.push_back({"avx2", OpenSumsForSymbolAvx2});
#endif
  return forms;
}

OpenSumsForSymbolFn BestOpenSumsForSymbol() {
  static const OpenSumsForSymbolFn best =
      BestOf(VectorOpenSumsForSymbol(), OpenSumsForSymbolScalar);
  return best;
}

}  // namespace hv::ppmd
