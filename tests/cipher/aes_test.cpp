/*
 * Tests AES key expansion and the block and chaining functions against known vectors and against
 * OpenSSL's one-block ECB. Every check runs on each engine Engines returns. Random keys, blocks
 * and IVs come from fixed seeds, so failures repeat. The chaining reference works one block at a
 * time and keeps the feedback block f, which the code under test must leave in the same state.
 */
#include "container/crypto/aes.h"

#include <openssl/evp.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cipher/hex.h"

namespace hv::aes {
namespace {

using test::FromHex;
using test::ToHex;

// The table engine is always tested. The kAesNi engine is added only when HasAesNi reports it, so
// without it those checks do not run.
std::vector<Engine> Engines() {
  std::vector<Engine> engines = {Engine::kTable};
  if (HasAesNi()) engines.push_back(Engine::kAesNi);
  return engines;
}

const char* Name(Engine e) { return e == Engine::kAesNi ? "aes-ni" : "table"; }

// OpenSSL's AES in ECB mode, one block: the reference both engines must equal.
std::vector<std::byte> OpenSslBlock(std::span<const std::byte> key, std::span<const std::byte> in,
                                    bool encrypt) {
  // The key size picks the cipher: 16 gives 128 bits, 24 gives 192, and any other size 256.
  // Callers therefore pass keys already padded to one of these sizes.
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                             : key.size() == 24 ? EVP_aes_192_ecb()
                                                : EVP_aes_256_ecb();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                    nullptr, encrypt ? 1 : 0);
  // With padding off, one 16-byte input gives exactly 16 output bytes from the update call, with
  // no final call needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<std::byte> out(kBlockSize);
  int len = 0;
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                   reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

std::vector<std::byte> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<std::byte> out(n);
  // The cast to std::byte keeps the low 8 bits of each 32-bit draw.
  for (auto& b : out) b = static_cast<std::byte>(rng());
  return out;
}

// One plaintext under keys of 16, 24 and 32 bytes must give the listed ciphertexts after 10, 12
// and 14 rounds, and decrypting must give the plaintext back.
TEST(Aes, MatchesTheStandardsExampleVectors) {
  struct Case {
    const char* key;
    const char* cipher;
    int rounds;
  };
  const char* plain = "00112233445566778899aabbccddeeff";
  const Case cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089", 14},
  };
  for (Engine engine : Engines()) {
    for (const Case& c : cases) {
      Key key;
      key.Expand(FromHex(c.key));
      EXPECT_EQ(key.rounds(), c.rounds);
      const auto in = FromHex(plain);
      std::vector<std::byte> out(kBlockSize), back(kBlockSize);
      EncryptBlock(engine, key, in.data(), out.data());
      EXPECT_EQ(ToHex(out), c.cipher) << Name(engine) << " key " << c.key;
      DecryptBlock(engine, key, out.data(), back.data());
      EXPECT_EQ(ToHex(back), plain) << Name(engine) << " key " << c.key;
    }
  }
}

// Expand zero-pads a key to the next of 16, 24 or 32 bytes and cuts longer keys to 32. For
// example, 5 given bytes become those 5 plus 11 zeros, with 10 rounds, and 40 bytes become the
// first 32, with 14 rounds. The reference key is built the same way, from min(given, padded) bytes
// of material.
TEST(Aes, ShortKeysAreZeroPaddedToTheNextSizeAndLongOnesCut) {
  struct Case {
    size_t given;
    size_t padded;
    int rounds;
  };
  std::mt19937 rng(7);
  const auto material = RandomBytes(rng, 40);
  for (const Case& c : {Case{0, 16, 10}, Case{5, 16, 10}, Case{17, 24, 12}, Case{25, 32, 14},
                        Case{40, 32, 14}}) {
    std::vector<std::byte> padded(material.begin(), material.begin() + std::min(c.given, c.padded));
    padded.resize(c.padded);
    Key key;
    key.Expand(std::span(material).first(c.given));
    EXPECT_EQ(key.rounds(), c.rounds) << c.given;
    const auto block = RandomBytes(rng, kBlockSize);
    std::vector<std::byte> out(kBlockSize);
    EncryptBlock(DefaultEngine(), key, block.data(), out.data());
    EXPECT_EQ(out, OpenSslBlock(padded, block, true)) << c.given;
  }
}

TEST(Aes, BothEnginesEqualOpenSslOnRandomKeysAndBlocks) {
  std::mt19937 rng(20081101);
  for (Engine engine : Engines()) {
    for (int i = 0; i < 300; ++i) {
      // Key sizes cycle 16, 24, 32 with i % 3.
      const auto key_bytes = RandomBytes(rng, i % 3 == 0 ? 16 : i % 3 == 1 ? 24 : 32);
      const auto block = RandomBytes(rng, kBlockSize);
      Key key;
      key.Expand(key_bytes);
      std::vector<std::byte> out(kBlockSize);
      EncryptBlock(engine, key, block.data(), out.data());
      ASSERT_EQ(out, OpenSslBlock(key_bytes, block, true)) << Name(engine) << " #" << i;
      // The same random block serves as ciphertext for the decryption check. ASSERT stops the test
      // at the first mismatch.
      DecryptBlock(engine, key, block.data(), out.data());
      ASSERT_EQ(out, OpenSslBlock(key_bytes, block, false)) << Name(engine) << " #" << i;
    }
  }
}

// The feedback chaining written out block by block over OpenSSL's AES.
void ReferenceFeedback(std::span<const std::byte> key, std::span<const std::byte> in,
                       std::vector<std::byte>& out, std::vector<std::byte>& f, bool encode) {
  // Assumes in holds whole blocks.
  out.resize(in.size());
  for (size_t i = 0; i < in.size(); i += kBlockSize) {
    const auto block = in.subspan(i, kBlockSize);
    std::vector<std::byte> t(kBlockSize);
    // Encoding XORs the block with f, encrypts it, and XORs the ciphertext into f. Decoding
    // decrypts, XORs with f, and XORs the ciphertext into f. Both directions therefore update f
    // the same way: after ciphertexts c1 and c2, f = iv ^ c1 ^ c2.
    if (encode) {
      for (size_t j = 0; j < kBlockSize; ++j) t[j] = block[j] ^ f[j];
      const auto c = OpenSslBlock(key, t, true);
      for (size_t j = 0; j < kBlockSize; ++j) out[i + j] = c[j], f[j] ^= c[j];
    } else {
      const auto p = OpenSslBlock(key, block, false);
      for (size_t j = 0; j < kBlockSize; ++j) out[i + j] = p[j] ^ f[j], f[j] ^= block[j];
    }
  }
}

TEST(Aes, FeedbackChainingEqualsTheBlockwiseDefinitionInPlaceOrNot) {
  std::mt19937 rng(11);
  for (Engine engine : Engines()) {
    // Block counts around the eight-block groups of the parallel decoder.
    for (size_t blocks : {0u, 1u, 7u, 8u, 9u, 16u, 17u, 100u}) {
      const auto key_bytes = RandomBytes(rng, 32);
      const auto data = RandomBytes(rng, blocks * kBlockSize);
      const auto iv = RandomBytes(rng, kBlockSize);
      Key key;
      key.Expand(key_bytes);
      for (bool encode : {true, false}) {
        std::vector<std::byte> expected, expected_f = iv;
        ReferenceFeedback(key_bytes, data, expected, expected_f, encode);

        // The returned f is compared too, since callers can continue the chain from it.
        std::vector<std::byte> out(data.size()), f = iv;
        (encode ? EncodeFeedback : DecodeFeedback)(engine, key, data.data(), out.data(), blocks,
                                                   f.data());
        EXPECT_EQ(out, expected) << Name(engine) << " " << blocks << " encode " << encode;
        EXPECT_EQ(f, expected_f) << Name(engine) << " " << blocks << " encode " << encode;

        // In place, in and out are the same buffer, so decoding must read each ciphertext block
        // before it is overwritten. Only the output is compared, not f2.
        std::vector<std::byte> in_place = data, f2 = iv;
        (encode ? EncodeFeedback : DecodeFeedback)(engine, key, in_place.data(), in_place.data(),
                                                   blocks, f2.data());
        EXPECT_EQ(in_place, expected) << Name(engine) << " in place " << blocks;
      }
    }
  }
}

}  // namespace
}  // namespace hv::aes
