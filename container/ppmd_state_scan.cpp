/*
 * Sums, for each group of eight 6-byte states, the freqs (second byte) of the states whose symbol
 * (first byte) is open in a 256-entry mask. It also finds the first state that holds a given
 * symbol. Each operation has a scalar form, and on x86-64 also SSSE3 and AVX2 forms. These load a
 * group as three 16-byte vectors, gather its symbols and freqs with byte shuffles, and test them
 * against the mask packed into a 256-bit set. Every sum form writes one sum per group into
 * group_sums and returns their total, and BestOpenGroupSums picks one form once per process.
 */
#include "container/ppmd_state_scan.h"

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

// 0xFF in the first 16 bytes: a load at 8 - r keeps bytes below 8 + r (r = 0..8).
alignas(16) constexpr uint8_t kKeepBelow[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Starts the 16-byte load at kScanGroup - min(left, kScanGroup), so bytes 0-7 and the first
// min(left, 8) freq bytes stay set. With 3 states left, the load starts at byte 5 and keeps bytes
// 0-10.
const __m128i* KeepBelow(uint32_t left) {
  return reinterpret_cast<const __m128i*>(kKeepBelow + kScanGroup - std::min(left, kScanGroup));
}

// The mask as 256 bits, bit (s & 7) of byte s >> 3 set for each open symbol s: two byte lookups
// then find any symbol's bit.
struct OpenBits {
  alignas(16) uint8_t bytes[32];
};

// Only the top bit of each open entry reaches the packed set, while the scalar form ANDs the whole
// byte into the freq, so the two agree when every entry is 0x00 or 0xFF. Each run of 16 entries
// gives 16 bits, stored low byte first, so byte 2i holds symbols 16i to 16i+7.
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
// freqs in bytes 8-15. The AVX2 form runs two groups side by side, one per 128-bit lane.
#define HV_GATHER_A 0, 6, 12, -1, -1, -1, -1, -1, 1, 7, 13, -1, -1, -1, -1, -1
#define HV_GATHER_B -1, -1, -1, 2, 8, 14, -1, -1, -1, -1, -1, 3, 9, 15, -1, -1
#define HV_GATHER_C -1, -1, -1, -1, -1, -1, 4, 10, -1, -1, -1, -1, -1, -1, 5, 11
// Entry k holds 1 << k; -128 is 0x80 written as a signed byte.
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
  // A short last group is still loaded as 48 bytes; only the KeepBelow mask drops the states past
  // n.
  for (uint32_t first = 0; first < n; first += kScanGroup, states += kGroupBytes) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(states));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(states + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(states + 32));
    const __m128i v = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(a, from_a), _mm_shuffle_epi8(b, from_b)),
        _mm_shuffle_epi8(c, from_c));
    // srli_epi16 shifts across byte pairs; masking to five bits drops what came in from the
    // neighbour byte and leaves s >> 3, from 0 to 31.
    const __m128i byte_index = _mm_and_si128(_mm_srli_epi16(v, 3), low5);
    // Subtracting 16 wraps indexes 0-15 to 0xF0-0xFF, which pshufb reads as zero, and maps 16-31
    // to 0-15. Each half of the packed set therefore answers for 16 of the 32 bytes, and OR-ing
    // the two lookups gives the byte for any symbol.
    const __m128i open_byte =
        _mm_or_si128(_mm_shuffle_epi8(open_lo, _mm_adds_epu8(byte_index, lo_bias)),
                     _mm_shuffle_epi8(open_hi, _mm_sub_epi8(byte_index, sixteen)));
    const __m128i bit = _mm_shuffle_epi8(bit_of, _mm_and_si128(v, low3));
    // is_open is also computed for the freq bytes, where it means nothing; shifting it up 8 bytes
    // discards those results and lays each symbol's answer over its own freq.
    const __m128i is_open = _mm_cmpeq_epi8(_mm_and_si128(open_byte, bit), bit);
    // The freqs sit 8 bytes above their symbols.
    const __m128i freqs = _mm_and_si128(_mm_and_si128(v, _mm_slli_si128(is_open, 8)),
                                        _mm_loadu_si128(KeepBelow(n - first)));
    // psadbw sums each 8-byte half separately; the upper half holds the kept freqs, at most 8 x
    // 255.
    const uint32_t sum =
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(_mm_sad_epu8(freqs, zero), 8)));
    group_sums[first / kScanGroup] = sum;
    total += sum;
  }
  return total;
}

// Puts lo's 16 bytes in the low 128-bit lane and hi's in the upper one.
HV_AVX2 __m256i LoadPair(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

HV_AVX2 uint32_t OpenGroupSumsAvx2(const uint8_t* states, uint32_t n, const OpenMask& open,
                                   GroupSums& group_sums) {
  const OpenBits bits = PackMask(open);
  // AVX2 byte shuffles and byte shifts stay within each 128-bit lane, so every table is repeated
  // in both lanes and each lane runs the SSSE3 steps on its own group.
  const __m256i from_a = _mm256_setr_epi8(HV_GATHER_A, HV_GATHER_A);
  const __m256i from_b = _mm256_setr_epi8(HV_GATHER_B, HV_GATHER_B);
  const __m256i from_c = _mm256_setr_epi8(HV_GATHER_C, HV_GATHER_C);
  const __m256i bit_of = _mm256_setr_epi8(HV_BIT_OF, HV_BIT_OF);
  const __m256i open_lo =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bits.bytes)));
  const __m256i open_hi = _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i*>(bits.bytes + 16)));
  const __m256i low5 = _mm256_set1_epi8(0x1F);
  const __m256i low3 = _mm256_set1_epi8(7);
  const __m256i lo_bias = _mm256_set1_epi8(0x70);
  const __m256i sixteen = _mm256_set1_epi8(16);
  const __m256i zero = _mm256_setzero_si256();
  constexpr uint32_t kPair = 2 * kScanGroup;
  uint32_t total = 0;
  for (uint32_t first = 0; first < n; first += kPair, states += 2 * kGroupBytes) {
    const uint8_t* const next = states + kGroupBytes;
    const __m256i a = LoadPair(states, next);
    const __m256i b = LoadPair(states + 16, next + 16);
    const __m256i c = LoadPair(states + 32, next + 32);
    const __m256i v = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(a, from_a), _mm256_shuffle_epi8(b, from_b)),
        _mm256_shuffle_epi8(c, from_c));
    const __m256i byte_index = _mm256_and_si256(_mm256_srli_epi16(v, 3), low5);
    const __m256i open_byte =
        _mm256_or_si256(_mm256_shuffle_epi8(open_lo, _mm256_adds_epu8(byte_index, lo_bias)),
                        _mm256_shuffle_epi8(open_hi, _mm256_sub_epi8(byte_index, sixteen)));
    const __m256i bit = _mm256_shuffle_epi8(bit_of, _mm256_and_si256(v, low3));
    const __m256i is_open = _mm256_cmpeq_epi8(_mm256_and_si256(open_byte, bit), bit);
    const uint32_t left = n - first;
    // The low lane keeps the freqs of up to 8 remaining states and the upper lane those of the
    // rest. With 11 left they keep 8 and 3; with 5 left the upper lane gets KeepBelow(0), which
    // keeps no freq byte.
    const __m256i keep = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(KeepBelow(left))),
        _mm_loadu_si128(KeepBelow(left > kScanGroup ? left - kScanGroup : 0)), 1);
    const __m256i freqs =
        _mm256_and_si256(_mm256_and_si256(v, _mm256_slli_si256(is_open, 8)), keep);
    // One sum per 64-bit quarter; the odd quarters hold the two groups' freqs.
    const __m256i sums = _mm256_sad_epu8(freqs, zero);
    // Dword 2 is the low half of quarter 1 and dword 6 the low half of quarter 3; a group sum of
    // at most 2040 fits there.
    const uint32_t sum_lo = static_cast<uint32_t>(_mm256_extract_epi32(sums, 2));
    const uint32_t sum_hi = static_cast<uint32_t>(_mm256_extract_epi32(sums, 6));
    // A lane past the last state writes a zero group that lies inside group_sums still.
    group_sums[first / kScanGroup] = sum_lo;
    group_sums[first / kScanGroup + 1] = sum_hi;
    total += sum_lo + sum_hi;
  }
  return total;
}

#endif  // HV_PPMD_X86

}  // namespace

// ANDing the open entry into the freq passes it whole for 0xFF and drops it for 0x00; the last
// group counts only the n - first states that are left.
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

// AVX2 is pushed before SSSE3, so the front entry is the widest form. The list is empty off x86-64
// or when the CPU has neither feature.
std::vector<OpenGroupSumsFn> VectorOpenGroupSums() {
  std::vector<OpenGroupSumsFn> forms;
#if HV_PPMD_X86
  if (Cpu().avx2) forms.push_back(OpenGroupSumsAvx2);
  if (Cpu().ssse3) forms.push_back(OpenGroupSumsSsse3);
#endif
  return forms;
}

OpenGroupSumsFn BestOpenGroupSums() {
  // The choice is made on the first call, in a static initialiser, and reused afterwards; when no
  // vector form is available the scalar one serves.
  static const OpenGroupSumsFn best = [] {
    const std::vector<OpenGroupSumsFn> forms = VectorOpenGroupSums();
    return forms.empty() ? OpenGroupSumsScalar : forms.front();
  }();
  return best;
}

uint32_t FindSymbolScalar(const uint8_t* states, uint32_t n, uint32_t symbol) {
  for (uint32_t i = 0; i < n; ++i, states += kScanStateSize) {
    if (states[0] == symbol) return i;
  }
  return n;
}

uint32_t FindSymbol(const uint8_t* states, uint32_t n, uint32_t symbol) {
#if HV_PPMD_X86
  // No state byte can exceed 0xFF, so such a symbol is never found, just as in the scalar form.
  if (symbol > 0xFF) return n;
  // The symbol bytes of a group's 8 states: every sixth of its 48 bytes.
  constexpr uint64_t kSymbolBytes = 0x041041041041ull;
  const __m128i key = _mm_set1_epi8(static_cast<char>(symbol));
  for (uint32_t first = 0; first < n; first += kScanGroup, states += kGroupBytes) {
    const auto hits = [&](int offset) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(states + offset));
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, key))));
    };
    // Bit k of the 48-bit mask is set when byte k of the group equals the symbol. kSymbolBytes
    // keeps only the symbol bytes, so a freq equal to the symbol is not counted.
    const uint64_t found = (hits(0) | hits(16) << 16 | hits(32) << 32) & kSymbolBytes;
    if (found != 0) {
      // The lowest set bit is the first match: a hit at byte 30 is state 5. A hit past n can only
      // come from a short last group with no match below n, so n is returned.
      const uint32_t i = first + static_cast<uint32_t>(__builtin_ctzll(found)) / kScanStateSize;
      return i < n ? i : n;
    }
  }
  return n;
#else
  return FindSymbolScalar(states, n, symbol);
#endif
}

}  // namespace hv::ppmd
