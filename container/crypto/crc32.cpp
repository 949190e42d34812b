#include "container/crypto/crc32.h"

#include <immintrin.h>

#include "platform/byte_order.h"
#include "platform/cpu_features.h"

namespace hv::crc {
namespace {

// t[k][b]: the CRC-32 remainder of byte b followed by k zero bytes, for eight bytes a step.
struct Tables {
  uint32_t t[8][256];
};

constexpr Tables MakeTables() {
  Tables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    tables.t[0][i] = c;
  }
  for (int k = 1; k < 8; ++k) {
    for (int i = 0; i < 256; ++i) {
      const uint32_t prev = tables.t[k - 1][i];
      tables.t[k][i] = (prev >> 8) ^ tables.t[0][prev & 0xFF];
    }
  }
  return tables;
}

constexpr Tables kTables = MakeTables();

#define HV_CLMUL __attribute__((target("pclmul,sse4.1")))

// Powers of x modulo P, bit-reflected: the pairs that move a 128-bit lane forward by 512 and by
// 128 bits, the one for the 64-to-32-bit step, then P itself and its Barrett constant.
constexpr uint64_t kFold4Lo = 0x154442BD4, kFold4Hi = 0x1C6E41596;
constexpr uint64_t kFold1Lo = 0x1751997D0, kFold1Hi = 0x0CCAA009E;
constexpr uint64_t kFold64 = 0x163CD6124;
constexpr uint64_t kPoly = 0x1DB710641, kBarrett = 0x1F7011641;

HV_CLMUL inline __m128i Load(const std::byte* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x * x^k folded onto the next 16 bytes: low half times k.lo, high half times k.hi.
HV_CLMUL inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00),
                                     _mm_clmulepi64_si128(x, k, 0x11)),
                       next);
}

// Folds the remaining 16-byte blocks into x0, then reduces it to the 32-bit state.
HV_CLMUL uint32_t Finish(__m128i x0, const std::byte* p, size_t blocks) {
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1Hi), static_cast<long long>(kFold1Lo));
  for (; blocks > 0; --blocks, p += 16) x0 = Fold(x0, k1, Load(p));
  // 128 bits to 64, then to 32.
  x0 = _mm_xor_si128(_mm_clmulepi64_si128(x0, k1, 0x10), _mm_srli_si128(x0, 8));
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 4), _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), k64, 0x00));
  // Barrett reduction to the 32-bit remainder.
  const __m128i poly = _mm_set_epi64x(static_cast<long long>(kBarrett), static_cast<long long>(kPoly));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x0, t), 1));
}

// Folds whole 16-byte blocks (at least four of them); returns the state after them.
HV_CLMUL uint32_t FoldBlocks(uint32_t state, const std::byte* p, size_t blocks) {
  const __m128i k4 = _mm_set_epi64x(static_cast<long long>(kFold4Hi), static_cast<long long>(kFold4Lo));
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1Hi), static_cast<long long>(kFold1Lo));
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x1 = Load(p + 16), x2 = Load(p + 32), x3 = Load(p + 48);
  p += 64;
  blocks -= 4;
  for (; blocks >= 4; blocks -= 4, p += 64) {
    x0 = Fold(x0, k4, Load(p));
    x1 = Fold(x1, k4, Load(p + 16));
    x2 = Fold(x2, k4, Load(p + 32));
    x3 = Fold(x3, k4, Load(p + 48));
  }
  x0 = Fold(x0, k1, x1);
  x0 = Fold(x0, k1, x2);
  x0 = Fold(x0, k1, x3);
  return Finish(x0, p, blocks);
}

// ---- Four 64-byte lanes with the wide carry-less multiplication --------------------------------

#define HV_CLMUL_WIDE __attribute__((target("pclmul,sse4.1,avx2,avx512f,vpclmulqdq")))

// The pair that moves a 128-bit lane forward by 256 bytes.
constexpr uint64_t kFold16Lo = 0x11542778A, kFold16Hi = 0x1322D1430;

HV_CLMUL_WIDE inline __m512i Broadcast(uint64_t lo, uint64_t hi) {
  const auto l = static_cast<long long>(lo), h = static_cast<long long>(hi);
  return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

HV_CLMUL_WIDE inline __m512i Load512(const std::byte* p) { return _mm512_loadu_si512(p); }

HV_CLMUL_WIDE inline __m512i Fold512(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11),
                                   next, 0x96);
}

// As FoldBlocks, 256 bytes a step (at least sixteen blocks).
HV_CLMUL_WIDE uint32_t FoldBlocksWide(uint32_t state, const std::byte* p, size_t blocks) {
  const __m512i k16 = Broadcast(kFold16Lo, kFold16Hi);
  const __m512i k4 = Broadcast(kFold4Lo, kFold4Hi);
  __m512i x0 = _mm512_xor_si512(Load512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(state))));
  __m512i x1 = Load512(p + 64), x2 = Load512(p + 128), x3 = Load512(p + 192);
  p += 256;
  blocks -= 16;
  for (; blocks >= 16; blocks -= 16, p += 256) {
    x0 = Fold512(x0, k16, Load512(p));
    x1 = Fold512(x1, k16, Load512(p + 64));
    x2 = Fold512(x2, k16, Load512(p + 128));
    x3 = Fold512(x3, k16, Load512(p + 192));
  }
  x1 = Fold512(x0, k4, x1);
  x2 = Fold512(x1, k4, x2);
  x3 = Fold512(x2, k4, x3);
  // The four 16-byte lanes of the last 64 bytes, oldest first.
  alignas(64) std::byte lanes[64];
  _mm512_store_si512(lanes, x3);
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1Hi), static_cast<long long>(kFold1Lo));
  __m128i x = Load(lanes);
  x = Fold(x, k1, Load(lanes + 16));
  x = Fold(x, k1, Load(lanes + 32));
  x = Fold(x, k1, Load(lanes + 48));
  return Finish(x, p, blocks);
}

bool HasWideClmul() {
  return HasClmul() && Cpu().avx512f && Cpu().vpclmulqdq;
}

}  // namespace

bool HasClmul() {
  return Cpu().pclmul && Cpu().sse41;
}

uint32_t UpdateSliced(uint32_t state, std::span<const std::byte> data) {
  const std::byte* p = data.data();
  size_t n = data.size();
  const auto& t = kTables.t;
  for (; n >= 8; n -= 8, p += 8) {
    const uint32_t lo = LoadU32(p) ^ state;
    const uint32_t hi = LoadU32(p + 4);
    state = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; n > 0; --n, ++p) state = (state >> 8) ^ t[0][(state ^ std::to_integer<uint32_t>(*p)) & 0xFF];
  return state;
}

uint32_t UpdateClmul(uint32_t state, std::span<const std::byte> data) {
  const size_t blocks = data.size() / 16;
  if (blocks < 4) return UpdateSliced(state, data);
  state = blocks >= 16 && HasWideClmul() ? FoldBlocksWide(state, data.data(), blocks)
                                         : FoldBlocks(state, data.data(), blocks);
  return UpdateSliced(state, data.subspan(blocks * 16));
}

}  // namespace hv::crc
