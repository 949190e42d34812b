/*
 * Implements the container's checksums (a CRC-32 dispatcher and a table CRC-16), a RIPEMD-256
 * hash, byte-to-text codings (raw copy, hex in either case, Base64), and the TCipher feedback
 * cipher with its AES subclass. InitKey hashes the key text with RIPEMD-256, and Init expands a
 * prefix of that digest into the block key. Init then sets the start value v_ and the feedback
 * register f_. EncodeBuffer and DecodeBuffer pass whole blocks to the subclass's
 * EncodeBlocks/DecodeBlocks and finish any partial block with CodeTail, all carrying f_ forward.
 * Done saves f_ into b_ and restarts the chain from v_.
 */
#include "container/crypto/vault_cipher.h"

#include <algorithm>
#include <cstring>

#include "container/crypto/crc32.h"
#include "platform/byte_order.h"

namespace hv {
namespace {

// ---- CRC tables ---------------------------------------------------------------------------------

struct Crc16Table {
  // t[i] is the remainder of byte i under the reflected polynomial 0xA001; CRC16 consumes one byte
  // per lookup.
  uint16_t t[256];
};

// Built at compile time: each entry shifts its byte right eight times, xoring in 0xA001 whenever
// the bit shifted out is set.
constexpr Crc16Table MakeCrc16Table() {
  Crc16Table table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
    table.t[i] = static_cast<uint16_t>(c);
  }
  return table;
}

constexpr Crc16Table kCrc16 = MakeCrc16Table();

// ---- RIPEMD-256 ---------------------------------------------------------------------------------

constexpr uint8_t kLeftWord[64] = {
    0, 1, 2,  3,  4,  5,  6,  7,  8, 9, 10, 11, 12, 13, 14, 15,  //
    7, 4, 13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,  //
    3, 10, 14, 4, 9,  15, 8,  1,  2, 7, 0,  6,  13, 11, 5,  12,  //
    1, 9, 11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2};
// These four tables have one entry per step i (0..63, sixteen per round): the message word each
// line adds and the left rotation it applies.
constexpr uint8_t kRightWord[64] = {
    5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,  //
    6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,   //
    15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,  //
    8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr uint8_t kLeftShift[64] = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,   //
    7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,  //
    11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,   //
    11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr uint8_t kRightShift[64] = {
    8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,   //
    9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,  //
    9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,   //
    15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
// Indexed by round; the right line takes its constants in the reverse order of the left line.
constexpr uint32_t kLeftConst[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr uint32_t kRightConst[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};
// The first four words seed the left line, the last four the right line.
constexpr std::array<uint32_t, 8> kRipeMD256Init = {0x67452301, 0xEFCDAB89, 0x98BADCFE,
                                                    0x10325476, 0x76543210, 0xFEDCBA98,
                                                    0x89ABCDEF, 0x01234567};

// Every shift count in the tables lies in 5..15, so n is never 0 or 32, where x >> (32 - n) would
// be undefined.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The four boolean functions; round k of the left line uses F(k), of the right line F(3 - k).
inline uint32_t F(int k, uint32_t x, uint32_t y, uint32_t z) {
  // Any k above 3 takes the default branch.
  switch (k) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    default: return (x & z) | (y & ~z);
  }
}

// ---- Text codings -------------------------------------------------------------------------------

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Emits four characters per three-byte group, most significant six bits first. A tail of one or
// two bytes is padded with "==" or "=". Example: the single byte 0x4D gives group 0x4D0000,
// indices 19 and 16, so "TQ==".
std::string FormatBase64(std::span<const std::byte> data) {
  std::string text;
  text.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t group = (std::to_integer<uint32_t>(data[i]) << 16) |
                           (std::to_integer<uint32_t>(data[i + 1]) << 8) |
                           std::to_integer<uint32_t>(data[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text += kBase64Alphabet[(group >> shift) & 63];
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t group = std::to_integer<uint32_t>(data[i]) << 16;
    if (rest == 2) group |= std::to_integer<uint32_t>(data[i + 1]) << 8;
    text += kBase64Alphabet[(group >> 18) & 63];
    text += kBase64Alphabet[(group >> 12) & 63];
    text += rest == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

// Returns -1 for anything outside the alphabet, including '=', so padding is accepted only where
// ParseBase64 skips the lookup.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

[[noreturn]] void ThrowInvalidInput(const char* display_name) {
  throw ETextCodingError(std::string("Input is not valid ") + display_name + ".");
}

// The length must be a multiple of four, and only the final quartet may carry padding. Empty text
// yields an empty vector. Example: "TQ==" has padding 2, so group = 19<<18 | 16<<12 = 0x4D0000,
// giving the single byte 0x4D.
std::vector<std::byte> ParseBase64(std::string_view text) {
  constexpr const char* kName = "MIME Base 64";
  if (text.size() % 4 != 0) ThrowInvalidInput(kName);
  std::vector<std::byte> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=')
                                : 0;
    uint32_t group = 0;
    for (size_t j = 0; j < 4; ++j) {
      // Padded slots shift in zeros so the group keeps its 24-bit alignment.
      const int v = j < 4 - padding ? Base64Value(text[i + j]) : 0;
      if (v < 0) ThrowInvalidInput(kName);
      group = (group << 6) | static_cast<uint32_t>(v);
    }
    for (size_t j = 0; j < 3 - padding; ++j) {
      // Byte j comes from bits 23..16, 15..8 and 7..0 in turn; the cast to std::byte keeps the low
      // eight bits.
      out.push_back(static_cast<std::byte>(group >> (16 - 8 * j)));
    }
  }
  return out;
}

// digits is a 16-character table that chooses the letter case; the high nibble is written first.
std::string FormatHex(std::span<const std::byte> data, const char* digits) {
  std::string text;
  text.reserve(2 * data.size());
  for (std::byte b : data) {
    const unsigned v = std::to_integer<unsigned>(b);
    text += digits[v >> 4];
    text += digits[v & 15];
  }
  return text;
}

// Accepts digits of either case. display_name appears only in the error text. Odd lengths and any
// non-hex character throw ETextCodingError.
std::vector<std::byte> ParseHex(std::string_view text, const char* display_name) {
  auto digit = [&](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    ThrowInvalidInput(display_name);
  };
  if (text.size() % 2 != 0) ThrowInvalidInput(display_name);
  std::vector<std::byte> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::byte>((digit(text[2 * i]) << 4) | digit(text[2 * i + 1]));
  }
  return out;
}

// kDefaultTextFormat maps to Base64, and any other value outside the four known codings throws.
// The switches below therefore reach default only for Base64.
int ResolveFormat(int format) {
  if (format == kDefaultTextFormat) return kTextBase64;
  if (format == kTextCopy || format == kTextHex || format == kTextHexLower ||
      format == kTextBase64) {
    return format;
  }
  throw ETextCodingError("Text coding \"" + std::to_string(format) + "\" does not exist.");
}

}  // namespace

// Writes through a volatile pointer so each store must be performed even when the buffer is never
// read again, as just before destruction.
void SecureFill(std::span<std::byte> data, std::byte fill) {
  volatile std::byte* p = data.data();
  for (size_t i = 0; i < data.size(); ++i) p[i] = fill;
}

// ---- Checksums ----------------------------------------------------------------------------------

uint32_t CRC32(uint32_t state, std::span<const std::byte> data) {
  // The processor is probed once, on the first call. Both engines return the same raw update, with
  // no complement.
  static const bool clmul = crc::HasClmul();
  return clmul ? crc::UpdateClmul(state, data) : crc::UpdateSliced(state, data);
}

// Reflected CRC-16, one table lookup per byte; no initial or final complement is applied here.
uint16_t CRC16(uint16_t state, std::span<const std::byte> data) {
  for (std::byte b : data) {
    state = static_cast<uint16_t>((state >> 8) ^ kCrc16.t[(state ^ std::to_integer<uint16_t>(b)) & 0xFF]);
  }
  return state;
}

// ---- THashRipeMD256 -----------------------------------------------------------------------------

THashRipeMD256::~THashRipeMD256() {
  SecureFill(digest_, std::byte{0});
  SecureFill(buffer_, std::byte{0});
  SecureFill(std::as_writable_bytes(std::span(state_)), std::byte{0});
}

// Must run before Calc; it resets the byte count and the chaining words.
void THashRipeMD256::Init() {
  state_ = kRipeMD256Init;
  buffer_.fill(std::byte{0});
  count_ = 0;
  digest_.fill(std::byte{0});
}

// Runs two independent lines of four rounds with sixteen steps each over the block's sixteen
// words. Each step rotates a sum into B, and the other words move down one place. At the end each
// line is added into its own half of state_.
void THashRipeMD256::Transform(const std::byte* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadU32(block + 4 * i);
  uint32_t left[4] = {state_[0], state_[1], state_[2], state_[3]};
  uint32_t right[4] = {state_[4], state_[5], state_[6], state_[7]};
  for (int round = 0; round < 4; ++round) {
    for (int i = 16 * round; i < 16 * round + 16; ++i) {
      uint32_t t = Rol(left[0] + F(round, left[1], left[2], left[3]) + x[kLeftWord[i]] +
                           kLeftConst[round],
                       kLeftShift[i]);
      // The order matters: left[0] takes the old left[3] before left[3] is overwritten, and so on
      // down the chain.
      left[0] = left[3], left[3] = left[2], left[2] = left[1], left[1] = t;
      t = Rol(right[0] + F(3 - round, right[1], right[2], right[3]) + x[kRightWord[i]] +
                  kRightConst[round],
              kRightShift[i]);
      right[0] = right[3], right[3] = right[2], right[2] = right[1], right[1] = t;
    }
    // The two lines exchange one chaining word after each round: A, then B, C and D.
    std::swap(left[round], right[round]);
  }
  for (int i = 0; i < 4; ++i) {
    state_[i] += left[i];
    state_[4 + i] += right[i];
  }
}

// used is the number of bytes already waiting in buffer_. A partial buffer is topped up first and
// the method returns if it is still short; whole blocks are then hashed straight from the input,
// and the remainder goes to the start of buffer_. Example: used=60 with 10 new bytes hashes the
// filled buffer, then stores 6 bytes.
void THashRipeMD256::Calc(std::span<const std::byte> data) {
  size_t used = count_ % 64;
  // count_ is 32 bits, so the length is kept only modulo 2^32 bytes.
  count_ += static_cast<uint32_t>(data.size());
  const std::byte* p = data.data();
  size_t n = data.size();
  if (used > 0) {
    const size_t take = std::min(n, 64 - used);
    std::memcpy(buffer_.data() + used, p, take);
    used += take, p += take, n -= take;
    if (used < 64) return;
    Transform(buffer_.data());
  }
  for (; n >= 64; n -= 64, p += 64) Transform(p);
  if (n > 0) std::memcpy(buffer_.data(), p, n);
}

// Appends the 0x80 marker, then zeros, then the bit length in bytes 56..63. If the marker leaves
// more than 56 bytes used, an extra block is hashed first. Example: count_=60 makes used 61, so
// two blocks are hashed; count_=55 makes used 56, which still fits in one.
void THashRipeMD256::Done() {
  // count_ << 3 keeps only the low 32 bits of the bit length; the upper length word is written as
  // zero.
  const uint32_t bit_count = count_ << 3;
  size_t used = count_ % 64;
  buffer_[used++] = std::byte{0x80};
  if (used > 56) {
    std::fill(buffer_.begin() + used, buffer_.end(), std::byte{0});
    Transform(buffer_.data());
    used = 0;
  }
  std::fill(buffer_.begin() + used, buffer_.end(), std::byte{0});
  StoreU32(buffer_.data() + 56, bit_count);
  StoreU32(buffer_.data() + 60, 0);
  Transform(buffer_.data());
  for (int i = 0; i < 8; ++i) StoreU32(digest_.data() + 4 * i, state_[i]);
}

// ---- THashCRC32 ---------------------------------------------------------------------------------

void THashCRC32::Init() {
  // Starting at all ones and complementing in Done gives the usual CRC-32 value from the raw
  // update.
  state_ = 0xFFFFFFFF;
  digest_.fill(std::byte{0});
}

void THashCRC32::Calc(std::span<const std::byte> data) { state_ = CRC32(state_, data); }

void THashCRC32::Done() { StoreU32(digest_.data(), ~state_); }

// ---- Text codings -------------------------------------------------------------------------------

std::string FormatBytes(std::span<const std::byte> data, int format) {
  switch (ResolveFormat(format)) {
    // Copies the bytes unchanged into the string's characters.
    case kTextCopy: return std::string(reinterpret_cast<const char*>(data.data()), data.size());
    case kTextHex: return FormatHex(data, "0123456789ABCDEF");
    case kTextHexLower: return FormatHex(data, "0123456789abcdef");
    default: return FormatBase64(data);
  }
}

std::vector<std::byte> ParseFormatted(std::string_view text, int format) {
  switch (ResolveFormat(format)) {
    case kTextCopy: {
      const auto* p = reinterpret_cast<const std::byte*>(text.data());
      return std::vector<std::byte>(p, p + text.size());
    }
    case kTextHex: return ParseHex(text, "Hexadecimal");
    case kTextHexLower: return ParseHex(text, "Hexadecimal lowercase");
    default: return ParseBase64(text);
  }
}

// ---- TCipher ------------------------------------------------------------------------------------

TCipher::~TCipher() {
  // Overwrites the three feedback blocks with alternating patterns, ending on the same values Init
  // starts from.
  for (std::byte fill : {std::byte{0xAA}, std::byte{0x55}}) {
    SecureFill(v_, fill);
    SecureFill(f_, fill);
    SecureFill(b_, fill);
  }
  SecureFill(v_, std::byte{0xFF});
  SecureFill(f_, std::byte{0xFF});
  SecureFill(b_, std::byte{0x00});
}

// At most MaxKeySize bytes of the 32-byte RIPEMD-256 digest become the block key. Right after
// Init, f_ equals v_, so Done leaves the state as it is.
void TCipher::InitKey(std::span<const std::byte> key_text, const Block* initial_value) {
  THashRipeMD256 hash;  // its destructor wipes the digest once the key is expanded
  hash.Calc(key_text);
  hash.Done();
  const std::span<const std::byte> digest = hash.Digest();
  Init(digest.first(std::min(digest.size(), MaxKeySize())), initial_value);
  Done();
  key_set_ = true;
}

void TCipher::InitKey(std::string_view key_text, const Block* initial_value) {
  InitKey(std::as_bytes(std::span(key_text.data(), key_text.size())), initial_value);
}

// ready_ is cleared first, so an exception from key expansion leaves the cipher unusable. Without
// initial_value, v_ is the encryption of an all-0xFF block under the new key, so equal keys give
// equal start values.
void TCipher::Init(std::span<const std::byte> key, const Block* initial_value) {
  ready_ = false;
  v_.fill(std::byte{0xFF});
  f_.fill(std::byte{0xFF});
  b_.fill(std::byte{0x00});
  ExpandKey(key.first(std::min(key.size(), MaxKeySize())));
  if (initial_value != nullptr) {
    v_ = *initial_value;
  } else {
    EncryptBlock(v_.data(), v_.data());
  }
  f_ = v_;
  ready_ = true;
}

// Encode and decode call this first, so coding before Init throws kNotInitialized.
void TCipher::CheckReady() const {
  if (!ready_) {
    throw ECipherError(ECipherError::kNotInitialized,
                       std::string(ClassName()) +
                           " is not initialized: call Init() or InitKey() first.");
  }
}

// Codes a partial final block: the input is xored with E(f_), then f_ is xored with that whole
// keystream block rather than with the output. Encoding and decoding therefore update f_
// identically.
void TCipher::CodeTail(const std::byte* in, std::byte* out, size_t size) {
  Block w;
  EncryptBlock(f_.data(), w.data());
  for (size_t i = 0; i < size; ++i) out[i] = in[i] ^ w[i];
  for (size_t i = 0; i < kBlockSize; ++i) f_[i] ^= w[i];
  SecureFill(w, std::byte{0});
}

// f_ carries over between calls, so a message split at 16-byte boundaries codes the same as in one
// call. A split elsewhere differs, because the tail updates f_ by a different rule than whole
// blocks do.
void TCipher::EncodeBuffer(std::span<const std::byte> source, std::span<std::byte> dest) {
  CheckReady();
  if (dest.size() < source.size()) throw std::invalid_argument("TCipher.EncodeBuffer - destination too small");
  // Example: 37 bytes give two whole blocks, with the last 5 bytes coded by CodeTail.
  const size_t blocks = source.size() / kBlockSize;
  EncodeBlocks(source.data(), dest.data(), blocks, f_.data());
  const size_t done = blocks * kBlockSize;
  if (done < source.size()) CodeTail(source.data() + done, dest.data() + done, source.size() - done);
}

void TCipher::DecodeBuffer(std::span<const std::byte> source, std::span<std::byte> dest) {
  CheckReady();
  if (dest.size() < source.size()) throw std::invalid_argument("TCipher.DecodeBuffer - destination too small");
  const size_t blocks = source.size() / kBlockSize;
  DecodeBlocks(source.data(), dest.data(), blocks, f_.data());
  const size_t done = blocks * kBlockSize;
  if (done < source.size()) CodeTail(source.data() + done, dest.data() + done, source.size() - done);
}

// Keeps the last feedback value in b_ and restarts the chain from v_. If nothing was coded since
// the last restart, b_ keeps its old value.
void TCipher::Done() {
  if (f_ != v_) {
    b_ = f_;
    f_ = v_;
  }
}

// ---- TCipherAES ---------------------------------------------------------------------------------

namespace {
// Falls back to the table engine when AES-NI is requested but the processor lacks it; the results
// are identical.
aes::Engine Available(aes::Engine engine) {
  return engine == aes::Engine::kAesNi && !aes::HasAesNi() ? aes::Engine::kTable : engine;
}
}  // namespace

TCipherAES::TCipherAES(aes::Engine engine) : engine_(Available(engine)) {}

TCipherAES::TCipherAES(std::string_view key_text, aes::Engine engine) : engine_(Available(engine)) {
  InitKey(key_text);
}

TCipherAES::TCipherAES(std::span<const std::byte> key_text, aes::Engine engine)
    : engine_(Available(engine)) {
  InitKey(key_text);
}

// Three passes over the round keys and round count, ending on zeros.
TCipherAES::~TCipherAES() {
  key_.Wipe(std::byte{0xAA});
  key_.Wipe(std::byte{0x55});
  key_.Wipe(std::byte{0x00});
}

void TCipherAES::ExpandKey(std::span<const std::byte> key) { key_.Expand(key); }

// A single block, used by Init to derive the start value and by CodeTail for its keystream.
void TCipherAES::EncryptBlock(const std::byte* in, std::byte* out) const {
  aes::EncryptBlock(engine_, key_, in, out);
}

void TCipherAES::EncodeBlocks(const std::byte* in, std::byte* out, size_t blocks,
                              std::byte* feedback) const {
  aes::EncodeFeedback(engine_, key_, in, out, blocks, feedback);
}

void TCipherAES::DecodeBlocks(const std::byte* in, std::byte* out, size_t blocks,
                              std::byte* feedback) const {
  aes::DecodeFeedback(engine_, key_, in, out, blocks, feedback);
}

}  // namespace hv
