/*
 * Tests TCipherAES against a reference built step by step from OpenSSL AES-256-ECB and a
 * RIPEMD-256 hash of the key text. Each main check runs on the table engine and, when the CPU has
 * it, on the AES-NI engine. The tests cover buffer sizes around the 16-byte block edge and
 * decoding back. They also cover how a fresh cipher or Done() restarts the feedback chain, the
 * default and supplied initial value, key bytes past 32 being cut, and the error raised before a
 * key is set. A last test checks that RandomBytes gives differing, non-zero fills.
 */
#include <openssl/evp.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "container/crypto/vault_cipher.h"
#include "platform/random.h"
#include "tests/cipher/hex.h"

namespace hv {
namespace {

using test::Bytes;

// The table engine is always tested; AES-NI is added only when HasAesNi() reports it, so the suite
// also runs on CPUs without it.
std::vector<aes::Engine> Engines() {
  std::vector<aes::Engine> engines = {aes::Engine::kTable};
  if (aes::HasAesNi()) engines.push_back(aes::Engine::kAesNi);
  return engines;
}

std::vector<std::byte> RandomData(std::mt19937& rng, size_t n) {
  std::vector<std::byte> out(n);
  for (auto& b : out) b = static_cast<std::byte>(rng());
  return out;
}

// Encrypts exactly one 16-byte block with a 32-byte key. Padding is off, so EncryptUpdate writes
// the whole block at once and no Final call is needed.
std::vector<std::byte> Aes256Ecb(std::span<const std::byte> key, std::span<const std::byte> block) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<std::byte> out(16);
  int len = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(block.data()), 16);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// A buffer encrypted the way the container and the table engine do it, written out step by
// step over OpenSSL: key = RIPEMD-256(key text), F = E(FF..FF), whole blocks C = E(P ^ F) and
// F ^= C, a final partial block XORed with E(F).
std::vector<std::byte> ReferenceEncode(std::string_view key_text, std::span<const std::byte> data) {
  THashRipeMD256 hash;
  hash.Calc(Bytes(key_text));
  hash.Done();
  const std::vector<std::byte> key(hash.Digest().begin(), hash.Digest().end());
  // f is the feedback register; ReferenceEncode updates it in place as it goes.
  std::vector<std::byte> f = Aes256Ecb(key, std::vector<std::byte>(16, std::byte{0xFF}));
  std::vector<std::byte> out(data.size());
  size_t i = 0;
  // The loop takes whole blocks only. With 33 bytes it runs at i = 0 and i = 16 and stops at i =
  // 32, leaving one byte for the tail step.
  for (; i + 16 <= data.size(); i += 16) {
    std::vector<std::byte> t(16);
    for (size_t j = 0; j < 16; ++j) t[j] = data[i + j] ^ f[j];
    const auto c = Aes256Ecb(key, t);
    // The comma lets one statement both store the ciphertext byte and fold it into f for the next
    // block.
    for (size_t j = 0; j < 16; ++j) out[i + j] = c[j], f[j] ^= c[j];
  }
  if (i < data.size()) {
    // The tail is XORed with E(F) used as a keystream, and f is not updated because nothing
    // follows. With 33 bytes only w[0] is used.
    const auto w = Aes256Ecb(key, f);
    for (size_t j = 0; i + j < data.size(); ++j) out[i + j] = data[i + j] ^ w[j];
  }
  return out;
}

TEST(CipherAES, EncodesLikeTheStepwiseDefinitionAndDecodesBack) {
  std::mt19937 rng(5);
  for (aes::Engine engine : Engines()) {
    // The sizes straddle block edges: 0 is empty, 15/16/17 sit around one block, and 4101 is 256
    // whole blocks plus a 5-byte tail.
    for (size_t size : {0u, 1u, 15u, 16u, 17u, 32u, 33u, 200u, 4096u, 4101u}) {
      const auto plain = RandomData(rng, size);
      // The key text depends on the size, so each case uses a different key.
      const std::string key_text = "pass" + std::to_string(size);
      std::vector<std::byte> coded(size);
      TCipherAES(key_text, engine).EncodeBuffer(plain, coded);
      EXPECT_EQ(coded, ReferenceEncode(key_text, plain)) << size;

      // Decoding works in place, on a fresh cipher so its chain starts from the initial value
      // again.
      std::vector<std::byte> decoded = coded;
      TCipherAES(key_text, engine).DecodeBuffer(decoded);
      EXPECT_EQ(decoded, plain) << size;
    }
  }
}

TEST(CipherAES, KeyTextsDifferingOnlyByATrailingZeroByteGiveDifferentCiphers) {
  const std::byte zeros[32] = {};
  std::vector<std::byte> a(32), b(32);
  TCipherAES(std::string_view("k")).EncodeBuffer(zeros, a);
  // The explicit length keeps the zero byte in the key text, so the key is hashed over its full
  // length rather than up to the first NUL.
  TCipherAES(std::string_view("k\0", 2)).EncodeBuffer(zeros, b);
  EXPECT_NE(a, b);
}

TEST(CipherAES, EveryFreshCipherOrDoneRestartsTheChain) {
  std::mt19937 rng(9);
  const auto page = RandomData(rng, 4096);
  std::vector<std::byte> first(page.size()), second(page.size()), again(page.size());
  TCipherAES("page key").EncodeBuffer(page, first);
  TCipherAES("page key").EncodeBuffer(page, second);
  EXPECT_EQ(first, second);

  TCipherAES cipher("page key");
  cipher.EncodeBuffer(page, again);
  // The second call continues from the feedback register the first call left, so it must not
  // repeat the fresh-cipher output.
  cipher.EncodeBuffer(page, again);  // continues from the feedback register
  EXPECT_NE(again, first);
  // Done() puts the chain back at the initial value, so the next encode matches a fresh cipher's
  // output.
  cipher.Done();
  cipher.EncodeBuffer(page, again);
  EXPECT_EQ(again, first);
}

TEST(CipherAES, InitialValueIsTheEncryptionOfTheAllOnesBlockUnlessGiven) {
  THashRipeMD256 hash;
  hash.Calc(Bytes("secret"));
  hash.Done();
  const std::vector<std::byte> key(hash.Digest().begin(), hash.Digest().end());
  TCipherAES cipher("secret");
  const auto& v = cipher.InitialValue();
  EXPECT_EQ(std::vector<std::byte>(v.begin(), v.end()),
            Aes256Ecb(key, std::vector<std::byte>(16, std::byte{0xFF})));
  // Building a cipher from key text counts as keyed.
  EXPECT_TRUE(cipher.KeySet());

  // The IV is zeroed with only its first byte set to 1, so it cannot be mistaken for the default
  // E(FF..FF).
  TCipher::Block iv{};
  iv[0] = std::byte{1};
  TCipherAES with_iv;
  with_iv.InitKey("secret", &iv);
  EXPECT_EQ(with_iv.InitialValue(), iv);
}

TEST(CipherAES, KeysLongerThan32BytesAreCut) {
  std::mt19937 rng(1);
  const auto long_key = RandomData(rng, 40);
  const auto data = RandomData(rng, 48);
  TCipherAES a, b;
  // Init takes raw key bytes with no hashing. A 40-byte key must act exactly like its first 32
  // bytes, and 14 rounds is the AES-256 count.
  a.Init(long_key);
  b.Init(std::span(long_key).first(32));
  EXPECT_EQ(a.Rounds(), 14);
  std::vector<std::byte> out_a(48), out_b(48);
  a.EncodeBuffer(data, out_a);
  b.EncodeBuffer(data, out_b);
  EXPECT_EQ(out_a, out_b);
}

TEST(CipherAES, RefusesToCodeBeforeItIsKeyed) {
  TCipherAES cipher;
  std::vector<std::byte> data(16);
  try {
    cipher.EncodeBuffer(data);
    FAIL() << "no error";
  } catch (const ECipherError& e) {
    // Both the error code and the full message text are checked.
    EXPECT_EQ(e.code(), ECipherError::kNotInitialized);
    EXPECT_STREQ(e.what(), "TCipherAES is not initialized: call Init() or InitKey() first.");
  }
  EXPECT_THROW(cipher.DecodeBuffer(data), ECipherError);
}

TEST(RandomBytes, FillsBuffersWithFreshBytes) {
  std::vector<std::byte> a(32), b(32);
  RandomBytes(a);
  RandomBytes(b);
  EXPECT_NE(a, b);
  // A false failure would need two equal 32-byte draws or an all-zero draw, which is vanishingly
  // unlikely.
  EXPECT_NE(a, std::vector<std::byte>(32));
  RandomBytes({});
}

}  // namespace
}  // namespace hv
