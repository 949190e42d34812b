/*
 * Encrypts and decrypts 16-byte AES blocks and runs a feedback mode over runs of blocks, with a
 * table engine and an AES-instruction engine that both read the round keys Key::Expand lays out.
 * The S-boxes and the four-way round tables are built at compile time from GF(2^8) arithmetic.
 * Key::Expand stores the encryption keys and, separately, the decryption keys in reverse order
 * with InvMixColumns already applied to the inner rounds, which both decryption engines need. In
 * the feedback mode each cipher block is E(plain ^ f), then f ^= cipher; decoding is D(cipher) ^
 * f. The caller's f buffer is updated in place, so consecutive calls continue one stream.
 */
#include "container/crypto/aes.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/cpu_features.h"

namespace hv::aes {
namespace {

// ---- Tables, derived at compile time from the field arithmetic of GF(2^8) -----------------------

constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  // Shift-and-add multiplication: for each set bit of b the current multiple of a is added, and a
  // is doubled modulo the field polynomial. Example: Mul(0x80, 2) doubles 0x80, the bit shifted
  // out is folded back by XOR with 0x1B, and the result is 0x1B.
  uint8_t product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    b >>= 1;
  }
  return product;
}

constexpr uint8_t Inverse(uint8_t a) {
  // Zero has no inverse; mapping it to 0 gives the S-box its value at 0. The search tries all 255
  // candidates, which costs nothing at run time because the tables are built at compile time.
  if (a == 0) return 0;
  for (int b = 1; b < 256; ++b) {
    if (Mul(a, static_cast<uint8_t>(b)) == 1) return static_cast<uint8_t>(b);
  }
  return 0;
}

constexpr uint8_t Rotl8(uint8_t x, int n) {
  return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

struct SBoxes {
  uint8_t forward[256];
  uint8_t inverse[256];
};

constexpr SBoxes MakeSBoxes() {
  SBoxes s{};
  for (int i = 0; i < 256; ++i) {
    const uint8_t b = Inverse(static_cast<uint8_t>(i));
    // The affine step of the S-box. Since forward is a permutation of 0..255, writing inverse[v] =
    // i fills every entry of the inverse box exactly once.
    const uint8_t v = b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63;
    s.forward[i] = v;
    s.inverse[v] = static_cast<uint8_t>(i);
  }
  return s;
}

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  // b0 becomes the high byte, the same order that B(w, 0) reads back and that LoadBE gives from
  // memory.
  return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | b3;
}

constexpr uint32_t Ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Te[k][x]: the MixColumns contribution of S(x) in row k; Td likewise for the inverse cipher.
struct RoundTables {
  uint32_t te[4][256];
  uint32_t td[4][256];
};

constexpr SBoxes kSBoxes = MakeSBoxes();

constexpr RoundTables MakeRoundTables() {
  RoundTables t{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = kSBoxes.forward[x];
    const uint8_t si = kSBoxes.inverse[x];
    // One column of MixColumns applied to S(x) sitting in row 0: coefficients 2, 1, 1, 3 from top
    // to bottom. The inverse table does the same for InvS(x) with 14, 9, 13, 11.
    const uint32_t e = Word(Mul(s, 2), s, s, Mul(s, 3));
    const uint32_t d = Word(Mul(si, 14), Mul(si, 9), Mul(si, 13), Mul(si, 11));
    for (int k = 0; k < 4; ++k) {
      // Rotating right by 8k moves the column down k rows, so te[k][x] is the contribution of S(x)
      // when it sits in row k, and a round is four lookups XORed together.
      t.te[k][x] = k == 0 ? e : Ror(e, 8 * k);
      t.td[k][x] = k == 0 ? d : Ror(d, 8 * k);
    }
  }
  return t;
}

constexpr RoundTables kTables = MakeRoundTables();
constexpr const uint8_t* kSBox = kSBoxes.forward;
constexpr const uint8_t* kInvSBox = kSBoxes.inverse;

inline uint32_t LoadBE(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  // Byte-swaps a native load so p[0] becomes the high byte, matching Word and B on the
  // little-endian hosts this file builds for.
  return __builtin_bswap32(v);
}

inline void StoreBE(uint8_t* p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

inline uint8_t B(uint32_t w, int byte) { return static_cast<uint8_t>(w >> (24 - 8 * byte)); }

// ---- Table engine -------------------------------------------------------------------------------

void EncryptTable(const Key& key, const uint8_t* in, uint8_t* out) {
  const auto& te = kTables.te;
  const uint8_t* rk = key.EncryptRoundKey(0);
  uint32_t s0 = LoadBE(in) ^ LoadBE(rk), s1 = LoadBE(in + 4) ^ LoadBE(rk + 4);
  uint32_t s2 = LoadBE(in + 8) ^ LoadBE(rk + 8), s3 = LoadBE(in + 12) ^ LoadBE(rk + 12);
  // Each output column c takes row k from column c + k. That index pattern is ShiftRows, folded
  // into the table lookups together with SubBytes and MixColumns. Rounds 1 to rounds-1 run here;
  // the last round has no MixColumns.
  for (int r = 1; r < key.rounds(); ++r) {
    rk = key.EncryptRoundKey(r);
    const uint32_t t0 = te[0][B(s0, 0)] ^ te[1][B(s1, 1)] ^ te[2][B(s2, 2)] ^ te[3][B(s3, 3)] ^ LoadBE(rk);
    const uint32_t t1 = te[0][B(s1, 0)] ^ te[1][B(s2, 1)] ^ te[2][B(s3, 2)] ^ te[3][B(s0, 3)] ^ LoadBE(rk + 4);
    const uint32_t t2 = te[0][B(s2, 0)] ^ te[1][B(s3, 1)] ^ te[2][B(s0, 2)] ^ te[3][B(s1, 3)] ^ LoadBE(rk + 8);
    const uint32_t t3 = te[0][B(s3, 0)] ^ te[1][B(s0, 1)] ^ te[2][B(s1, 2)] ^ te[3][B(s2, 3)] ^ LoadBE(rk + 12);
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk = key.EncryptRoundKey(key.rounds());
  // The final round uses the plain S-box, because no MixColumns follows it.
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return Word(kSBox[B(a, 0)], kSBox[B(b, 1)], kSBox[B(c, 2)], kSBox[B(d, 3)]);
  };
  StoreBE(out, last(s0, s1, s2, s3) ^ LoadBE(rk));
  StoreBE(out + 4, last(s1, s2, s3, s0) ^ LoadBE(rk + 4));
  StoreBE(out + 8, last(s2, s3, s0, s1) ^ LoadBE(rk + 8));
  StoreBE(out + 12, last(s3, s0, s1, s2) ^ LoadBE(rk + 12));
}

void DecryptTable(const Key& key, const uint8_t* in, uint8_t* out) {
  const auto& td = kTables.td;
  const uint8_t* rk = key.DecryptRoundKey(0);
  uint32_t s0 = LoadBE(in) ^ LoadBE(rk), s1 = LoadBE(in + 4) ^ LoadBE(rk + 4);
  uint32_t s2 = LoadBE(in + 8) ^ LoadBE(rk + 8), s3 = LoadBE(in + 12) ^ LoadBE(rk + 12);
  for (int r = 1; r < key.rounds(); ++r) {
    rk = key.DecryptRoundKey(r);
    // Column c takes row k from column c - k, which is InvShiftRows. td already holds
    // InvMixColumns, so this form needs the decryption round keys with InvMixColumns applied, as
    // Key::Expand stores them.
    const uint32_t t0 = td[0][B(s0, 0)] ^ td[1][B(s3, 1)] ^ td[2][B(s2, 2)] ^ td[3][B(s1, 3)] ^ LoadBE(rk);
    const uint32_t t1 = td[0][B(s1, 0)] ^ td[1][B(s0, 1)] ^ td[2][B(s3, 2)] ^ td[3][B(s2, 3)] ^ LoadBE(rk + 4);
    const uint32_t t2 = td[0][B(s2, 0)] ^ td[1][B(s1, 1)] ^ td[2][B(s0, 2)] ^ td[3][B(s3, 3)] ^ LoadBE(rk + 8);
    const uint32_t t3 = td[0][B(s3, 0)] ^ td[1][B(s2, 1)] ^ td[2][B(s1, 2)] ^ td[3][B(s0, 3)] ^ LoadBE(rk + 12);
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk = key.DecryptRoundKey(key.rounds());
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return Word(kInvSBox[B(a, 0)], kInvSBox[B(b, 1)], kInvSBox[B(c, 2)], kInvSBox[B(d, 3)]);
  };
  StoreBE(out, last(s0, s3, s2, s1) ^ LoadBE(rk));
  StoreBE(out + 4, last(s1, s0, s3, s2) ^ LoadBE(rk + 4));
  StoreBE(out + 8, last(s2, s1, s0, s3) ^ LoadBE(rk + 8));
  StoreBE(out + 12, last(s3, s2, s1, s0) ^ LoadBE(rk + 12));
}

inline void Xor16(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  // dst may be the same buffer as a or b, since each byte is read before it is written.
  for (size_t i = 0; i < kBlockSize; ++i) dst[i] = a[i] ^ b[i];
}

void EncodeFeedbackTable(const Key& key, const uint8_t* in, uint8_t* out, size_t blocks,
                         uint8_t* f) {
  uint8_t t[kBlockSize];
  for (size_t i = 0; i < blocks; ++i, in += kBlockSize, out += kBlockSize) {
    // t is filled from in before out is written, so in and out may be the same buffer.
    Xor16(t, in, f);
    EncryptTable(key, t, out);
    // f becomes the XOR of the starting feedback and every cipher block produced so far.
    Xor16(f, f, out);
  }
}

void DecodeFeedbackTable(const Key& key, const uint8_t* in, uint8_t* out, size_t blocks,
                         uint8_t* f) {
  uint8_t c[kBlockSize];
  for (size_t i = 0; i < blocks; ++i, in += kBlockSize, out += kBlockSize) {
    // The cipher block is copied first because decrypting in place overwrites it, and the feedback
    // still needs it after the block is decoded.
    std::memcpy(c, in, kBlockSize);  // in may be out
    DecryptTable(key, c, out);
    Xor16(out, out, f);
    Xor16(f, f, c);
  }
}

// ---- AES instruction engine ---------------------------------------------------------------------

#define HV_AESNI __attribute__((target("aes,sse4.1")))

struct NiKeys {
  // Holds round keys 0 to rounds; only the first rounds + 1 entries are loaded.
  __m128i k[kMaxRounds + 1];
  int rounds;
};

HV_AESNI inline void LoadKeys(NiKeys& keys, const Key& key, bool decrypt) {
  keys.rounds = key.rounds();
  for (int r = 0; r <= keys.rounds; ++r) {
    const uint8_t* p = decrypt ? key.DecryptRoundKey(r) : key.EncryptRoundKey(r);
    keys.k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
}

// Rounds 1..Nr of encryption; the caller has already added round key 0.
HV_AESNI inline __m128i EncryptRounds(const NiKeys& keys, __m128i s) {
  for (int r = 1; r < keys.rounds; ++r) s = _mm_aesenc_si128(s, keys.k[r]);
  return _mm_aesenclast_si128(s, keys.k[keys.rounds]);
}

HV_AESNI inline __m128i DecryptRounds(const NiKeys& keys, __m128i s) {
  // AESDEC applies InvMixColumns after adding the round key, so these keys must be the transformed
  // decryption keys from the second half of the schedule.
  for (int r = 1; r < keys.rounds; ++r) s = _mm_aesdec_si128(s, keys.k[r]);
  return _mm_aesdeclast_si128(s, keys.k[keys.rounds]);
}

HV_AESNI inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
HV_AESNI inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

HV_AESNI void EncryptNi(const Key& key, const uint8_t* in, uint8_t* out) {
  // The round keys are reloaded on every call, so single-block calls pay that cost each time.
  NiKeys keys{};
  LoadKeys(keys, key, false);
  Store(out, EncryptRounds(keys, _mm_xor_si128(Load(in), keys.k[0])));
}

HV_AESNI void DecryptNi(const Key& key, const uint8_t* in, uint8_t* out) {
  NiKeys keys{};
  LoadKeys(keys, key, true);
  Store(out, DecryptRounds(keys, _mm_xor_si128(Load(in), keys.k[0])));
}

// Each block depends on the previous cipher block, so encoding is serial; the XOR of the next
// plain block with round key 0 and the old feedback is taken off that dependency chain.
HV_AESNI void EncodeFeedbackNi(const Key& key, const uint8_t* in, uint8_t* out, size_t blocks,
                               uint8_t* feedback) {
  // With no blocks the stored feedback is left as it was.
  if (blocks == 0) return;
  NiKeys keys{};
  LoadKeys(keys, key, false);
  __m128i f = Load(feedback);
  __m128i u = _mm_xor_si128(_mm_xor_si128(Load(in), keys.k[0]), f);
  for (size_t i = 0;;) {
    const __m128i c = EncryptRounds(keys, u);
    Store(out + i * kBlockSize, c);
    if (++i == blocks) {
      f = _mm_xor_si128(f, c);
      break;
    }
    // next = plain ^ k0 ^ f_old is computed while the block is still encrypting. XORing it with c
    // then gives plain ^ k0 ^ (f_old ^ c), which is the new feedback, without waiting on f.
    const __m128i next = _mm_xor_si128(_mm_xor_si128(Load(in + i * kBlockSize), keys.k[0]), f);
    f = _mm_xor_si128(f, c);
    u = _mm_xor_si128(next, c);
  }
  Store(feedback, f);
}

// The feedback sequence depends only on the cipher blocks, so eight blocks decrypt side by side.
HV_AESNI void DecodeFeedbackNi(const Key& key, const uint8_t* in, uint8_t* out, size_t blocks,
                               uint8_t* feedback) {
  constexpr size_t kLanes = 8;
  NiKeys keys{};
  LoadKeys(keys, key, true);
  __m128i f = Load(feedback);
  size_t i = 0;
  // Eight cipher blocks are loaded and the feedback for each is taken before any output is stored,
  // so in and out may be the same buffer.
  for (; i + kLanes <= blocks; i += kLanes) {
    __m128i c[kLanes], s[kLanes], fs[kLanes];
#pragma GCC unroll 8
    for (size_t j = 0; j < kLanes; ++j) {
      c[j] = Load(in + (i + j) * kBlockSize);
      s[j] = _mm_xor_si128(c[j], keys.k[0]);
      fs[j] = f;
      f = _mm_xor_si128(f, c[j]);
    }
    for (int r = 1; r < keys.rounds; ++r) {
#pragma GCC unroll 8
      for (size_t j = 0; j < kLanes; ++j) s[j] = _mm_aesdec_si128(s[j], keys.k[r]);
    }
#pragma GCC unroll 8
    for (size_t j = 0; j < kLanes; ++j) {
      s[j] = _mm_aesdeclast_si128(s[j], keys.k[keys.rounds]);
      Store(out + (i + j) * kBlockSize, _mm_xor_si128(s[j], fs[j]));
    }
  }
  // The remaining 0 to 7 blocks decode one at a time.
  for (; i < blocks; ++i) {
    const __m128i c = Load(in + i * kBlockSize);
    const __m128i p = DecryptRounds(keys, _mm_xor_si128(c, keys.k[0]));
    Store(out + i * kBlockSize, _mm_xor_si128(p, f));
    f = _mm_xor_si128(f, c);
  }
  Store(feedback, f);
}

// ---- Wide AES instruction engine (two blocks per instruction) -----------------------------------

#define HV_VAES __attribute__((target("aes,sse4.1,avx2,vaes")))

bool HasVaes() {
  // The VAES functions are also compiled for AVX2, but only these two CPU bits are checked here.
  return HasAesNi() && Cpu().vaes;
}

// Decodes 2 x kLanes blocks side by side, two to a register, continuing the feedback f.
template <size_t kLanes>
HV_VAES inline void DecodeStepVaes(const __m256i* k, int rounds, const uint8_t* in, uint8_t* out, __m128i& f) {
  __m256i s[kLanes], fs[kLanes];
#pragma GCC unroll 8
  for (size_t j = 0; j < kLanes; ++j) {
    // Each 256-bit register holds two consecutive blocks. The low lane gets f0, the feedback
    // before the first block, and the high lane gets f1, the feedback after it, because
    // _mm256_set_m128i takes the high half first.
    const uint8_t* p = in + 2 * j * kBlockSize;
    const __m128i f0 = f;
    f = _mm_xor_si128(f, Load(p));
    const __m128i f1 = f;
    f = _mm_xor_si128(f, Load(p + kBlockSize));
    fs[j] = _mm256_set_m128i(f1, f0);
    s[j] = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), k[0]);
  }
  for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
    for (size_t j = 0; j < kLanes; ++j) s[j] = _mm256_aesdec_epi128(s[j], k[r]);
  }
#pragma GCC unroll 8
  for (size_t j = 0; j < kLanes; ++j) {
    s[j] = _mm256_aesdeclast_epi128(s[j], k[rounds]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * j * kBlockSize), _mm256_xor_si256(s[j], fs[j]));
  }
}

// Decoding as DecodeFeedbackNi does, sixteen blocks at a time in eight registers of two, then
// the rest in fewer registers; a last odd block goes to the narrow decoder.
HV_VAES void DecodeFeedbackVaes(const Key& key, const uint8_t* in, uint8_t* out, size_t blocks,
                                uint8_t* feedback) {
  NiKeys keys{};
  LoadKeys(keys, key, true);
  __m256i k[kMaxRounds + 1];
  // Each round key is copied into both 128-bit lanes, so one instruction runs the same round on
  // two blocks.
  for (int r = 0; r <= keys.rounds; ++r) k[r] = _mm256_broadcastsi128_si256(keys.k[r]);
  __m128i f = Load(feedback);
  size_t i = 0;
  // Example with blocks = 31: the 16-step runs once (i = 16), then 8 (i = 24), 4 (i = 28) and 2 (i
  // = 30), and the last block goes to DecodeFeedbackNi.
  for (; i + 16 <= blocks; i += 16) DecodeStepVaes<8>(k, keys.rounds, in + i * kBlockSize, out + i * kBlockSize, f);
  if (i + 8 <= blocks) {
    DecodeStepVaes<4>(k, keys.rounds, in + i * kBlockSize, out + i * kBlockSize, f);
    i += 8;
  }
  if (i + 4 <= blocks) {
    DecodeStepVaes<2>(k, keys.rounds, in + i * kBlockSize, out + i * kBlockSize, f);
    i += 4;
  }
  if (i + 2 <= blocks) {
    DecodeStepVaes<1>(k, keys.rounds, in + i * kBlockSize, out + i * kBlockSize, f);
    i += 2;
  }
  // The feedback must be stored before the narrow call, because that function reads f from memory.
  Store(feedback, f);
  if (i < blocks) DecodeFeedbackNi(key, in + i * kBlockSize, out + i * kBlockSize, blocks - i, feedback);
}

// ---- Key expansion ------------------------------------------------------------------------------

uint32_t SubWord(uint32_t w) {
  return Word(kSBox[B(w, 0)], kSBox[B(w, 1)], kSBox[B(w, 2)], kSBox[B(w, 3)]);
}

uint32_t InvMixColumn(uint32_t w) {
  const auto& td = kTables.td;
  // The td tables include the inverse S-box, so feeding them S(x) cancels it and leaves pure
  // InvMixColumns of the key word.
  return td[0][kSBox[B(w, 0)]] ^ td[1][kSBox[B(w, 1)]] ^ td[2][kSBox[B(w, 2)]] ^
         td[3][kSBox[B(w, 3)]];
}

const uint8_t* AsU8(const std::byte* p) { return reinterpret_cast<const uint8_t*>(p); }
uint8_t* AsU8(std::byte* p) { return reinterpret_cast<uint8_t*>(p); }

}  // namespace

bool HasAesNi() {
  return Cpu().aes && Cpu().sse41;
}

Engine DefaultEngine() { return HasAesNi() ? Engine::kAesNi : Engine::kTable; }

void Key::Expand(std::span<const std::byte> key) {
  uint8_t padded[kMaxKeySize] = {};
  // Keys longer than kMaxKeySize are cut, shorter ones are zero-padded. The length alone picks the
  // key form: a 20-byte key gets 4 zero bytes and the 24-byte schedule with 12 rounds.
  const size_t size = std::min(key.size(), kMaxKeySize);
  std::memcpy(padded, key.data(), size);
  const int nk = size <= 16 ? 4 : size <= 24 ? 6 : 8;
  rounds_ = nk + 6;
  const int words = 4 * (rounds_ + 1);

  uint32_t w[4 * (kMaxRounds + 1)];
  for (int i = 0; i < nk; ++i) w[i] = LoadBE(padded + 4 * i);
  uint8_t rcon = 1;
  for (int i = nk; i < words; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      // Ror by 24 is RotWord, a left rotation by one byte. rcon doubles in the field, so after
      // 0x80 it becomes 0x1B.
      t = SubWord(Ror(t, 24)) ^ (uint32_t{rcon} << 24);
      rcon = Mul(rcon, 2);
    } else if (nk > 6 && i % nk == 4) {
      t = SubWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  schedule_.fill(0);
  for (int r = 0; r <= rounds_; ++r) {
    uint8_t* enc = &schedule_[r * kBlockSize];
    // Decryption keys are stored from slot kMaxRounds + 1 in reverse round order. Encryption key
    // rounds_ lands at that first slot and key 0 lands last.
    uint8_t* dec = &schedule_[(kMaxRounds + 1 + rounds_ - r) * kBlockSize];
    // Only the inner round keys get InvMixColumns; the first and last key additions of decryption
    // have no MixColumns next to them.
    const bool inner = r != 0 && r != rounds_;
    for (int c = 0; c < 4; ++c) {
      StoreBE(enc + 4 * c, w[4 * r + c]);
      StoreBE(dec + 4 * c, inner ? InvMixColumn(w[4 * r + c]) : w[4 * r + c]);
    }
  }
  // The writes go through volatile pointers so the compiler cannot drop them as dead stores to
  // locals that are about to go out of scope.
  volatile uint8_t* wipe = padded;
  for (size_t i = 0; i < sizeof padded; ++i) wipe[i] = 0;
  volatile uint32_t* wipe_words = w;
  for (int i = 0; i < words; ++i) wipe_words[i] = 0;
}

void Key::Wipe(std::byte fill) {
  volatile uint8_t* p = schedule_.data();
  // The schedule is filled with the given byte and rounds_ is set to 0.
  for (size_t i = 0; i < schedule_.size(); ++i) p[i] = std::to_integer<uint8_t>(fill);
  rounds_ = 0;
}

void EncryptBlock(Engine engine, const Key& key, const std::byte* in, std::byte* out) {
  if (engine == Engine::kAesNi) {
    EncryptNi(key, AsU8(in), AsU8(out));
  } else {
    EncryptTable(key, AsU8(in), AsU8(out));
  }
}

void DecryptBlock(Engine engine, const Key& key, const std::byte* in, std::byte* out) {
  if (engine == Engine::kAesNi) {
    DecryptNi(key, AsU8(in), AsU8(out));
  } else {
    DecryptTable(key, AsU8(in), AsU8(out));
  }
}

void EncodeFeedback(Engine engine, const Key& key, const std::byte* in, std::byte* out,
                    size_t blocks, std::byte* f) {
  if (engine == Engine::kAesNi) {
    EncodeFeedbackNi(key, AsU8(in), AsU8(out), blocks, AsU8(f));
  } else {
    EncodeFeedbackTable(key, AsU8(in), AsU8(out), blocks, AsU8(f));
  }
}

void DecodeFeedback(Engine engine, const Key& key, const std::byte* in, std::byte* out,
                    size_t blocks, std::byte* f) {
  // VAES is used only for two or more blocks, since a single block would go straight on to the
  // narrow decoder.
  if (engine == Engine::kAesNi && blocks >= 2 && HasVaes()) {
    DecodeFeedbackVaes(key, AsU8(in), AsU8(out), blocks, AsU8(f));
  } else if (engine == Engine::kAesNi) {
    DecodeFeedbackNi(key, AsU8(in), AsU8(out), blocks, AsU8(f));
  } else {
    DecodeFeedbackTable(key, AsU8(in), AsU8(out), blocks, AsU8(f));
  }
}

}  // namespace hv::aes
