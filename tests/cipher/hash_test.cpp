/*
 * Checks the RIPEMD-256 hasher and the checksums. RIPEMD-256 is checked against fixed digests and
 * against feeding the same message in pieces of various sizes. CRC32 and CRC16 are checked against
 * their standard check values for "123456789". Every CRC32 engine is compared with zlib over many
 * start offsets and lengths. DigestText is checked to render the CRC32 digest in Base64 and in
 * hex.
 */
#include <zlib.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "container/crypto/crc32.h"
#include "container/crypto/vault_cipher.h"
#include "tests/cipher/hex.h"

namespace hv {
namespace {

using test::Bytes;
using test::ToHex;

// Hashes the text in a single Calc call between Init and Done, and returns the lowercase hex
// digest for comparison.
std::string RipeMD256(std::string_view text) {
  THashRipeMD256 hash;
  hash.Init();
  hash.Calc(Bytes(text));
  hash.Done();
  return ToHex(hash.Digest());
}

TEST(RipeMD256, MatchesThePublishedTestVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
      {"a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
      {"abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
      {"message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
      {"abcdefghijklmnopqrstuvwxyz",
       "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
      {std::string(1000000, 'a'), "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978"},
  };
  for (const Case& c : cases) {
    // Only the length is printed on failure, because the last message is a million bytes long.
    EXPECT_EQ(RipeMD256(c.message), c.digest) << "length " << c.message.size();
  }
}

TEST(RipeMD256, PiecewiseInputGivesTheSameDigest) {
  const std::string message(1000, 'x');
  // The piece sizes sit around the 64-byte block and its 56-byte padding limit; 1 feeds byte by
  // byte and 129 crosses two block edges.
  for (size_t piece : {1u, 55u, 56u, 63u, 64u, 65u, 129u}) {
    THashRipeMD256 hash;
    for (size_t i = 0; i < message.size(); i += piece) {
      // substr clamps at the end, so the last piece can be short. With piece 55, eighteen full
      // pieces cover 990 bytes and the last piece holds 10.
      hash.Calc(Bytes(std::string_view(message).substr(i, piece)));
    }
    hash.Done();
    EXPECT_EQ(ToHex(hash.Digest()), RipeMD256(message)) << piece;
  }
}

TEST(Checksums, CheckValuesOf123456789) {
  const auto data = Bytes("123456789");
  // CRC32 here neither presets nor inverts the value itself. The caller passes 0xFFFFFFFF and
  // inverts the result to get the standard value.
  EXPECT_EQ(CRC32(0xFFFFFFFF, data) ^ 0xFFFFFFFF, 0xCBF43926u);
  EXPECT_EQ(CRC16(0, data), 0xBB3D);

  THashCRC32 hash;
  hash.Calc(data);
  hash.Done();
  // The digest stores the value little-endian: 0xCBF43926 becomes the bytes 26 39 f4 cb.
  EXPECT_EQ(ToHex(hash.Digest()), "2639f4cb");  // little-endian
}

TEST(Checksums, BothCrc32EnginesEqualZlibAtEveryLengthAndAlignment) {
  std::mt19937 rng(3);
  std::vector<std::byte> data(4096);
  for (auto& b : data) b = static_cast<std::byte>(rng());
  // Offsets 0 through 8 move the start across an 8-byte word. The lengths sit around multiples of
  // 8, 16 and 64, so each engine's main loop and its leftover bytes are both exercised.
  for (size_t offset = 0; offset < 9; ++offset) {
    for (size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 79u, 80u, 127u, 128u,
                          129u, 1000u, 4000u}) {
      const auto piece = std::span(data).subspan(offset, length);
      // zlib's crc32 with a start value of 0 applies both inversions itself, which is why the hv
      // results are inverted by hand.
      const uLong expected =
          crc32(0, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(length));
      EXPECT_EQ(CRC32(0xFFFFFFFF, piece) ^ 0xFFFFFFFF, expected) << offset << "+" << length;
      EXPECT_EQ(crc::UpdateSliced(0xFFFFFFFF, piece) ^ 0xFFFFFFFF, expected) << offset << "+" << length;
      // The carry-less multiply engine is checked only on CPUs that report support for it.
      if (crc::HasClmul()) {
        EXPECT_EQ(crc::UpdateClmul(0xFFFFFFFF, piece) ^ 0xFFFFFFFF, expected) << offset << "+" << length;
      }
    }
  }
}

TEST(DigestText, IsTheBase64OfTheLittleEndianCrc32) {
  EXPECT_EQ(DigestText<THashCRC32>(Bytes("abc")), "wkEkNQ==");
  // Empty input gives CRC 0, and its four zero bytes encode as "AAAAAA==".
  EXPECT_EQ(DigestText<THashCRC32>({}), "AAAAAA==");
  EXPECT_EQ(DigestText<THashCRC32>(Bytes("abc"), kTextHex), "C2412435");
}

}  // namespace
}  // namespace hv
