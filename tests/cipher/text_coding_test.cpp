/*
 * Checks that FormatBytes and ParseFormatted convert bytes to and from text: Base64 by default,
 * uppercase and lowercase hex, and a raw copy. Unknown format numbers and malformed Base64 or hex
 * input must raise ETextCodingError with the messages shown.
 */
#include <gtest/gtest.h>

#include "container/crypto/vault_cipher.h"
#include "tests/cipher/hex.h"

namespace hv {
namespace {

using test::Bytes;

TEST(TextCoding, Base64MatchesTheRfcVectorsBothWays) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    // With no format given, FormatBytes must match kTextBase64 exactly.
    EXPECT_EQ(FormatBytes(Bytes(plain)), encoded);
    EXPECT_EQ(FormatBytes(Bytes(plain), kTextBase64), encoded);
    // ParseFormatted with no format reads Base64.
    const auto parsed = ParseFormatted(encoded);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(parsed.data()), parsed.size()), plain);
  }
  const std::byte high[] = {std::byte{0xFB}, std::byte{0xFF}};
  // The bits 11111011 11111111 split into the groups 62, 63 and 60 (the last zero-padded). These
  // become '+', '/' and '8', plus one pad character, which exercises the top of the alphabet.
  EXPECT_EQ(FormatBytes(high), "+/8=");
}

TEST(TextCoding, HexAndCopyFormats) {
  const std::byte data[] = {std::byte{0x00}, std::byte{0xAB}, std::byte{0x7F}};
  EXPECT_EQ(FormatBytes(data, kTextHex), "00AB7F");
  EXPECT_EQ(FormatBytes(data, kTextHexLower), "00ab7f");
  // The length is given so the leading zero byte stays in the expected string.
  EXPECT_EQ(FormatBytes(data, kTextCopy), std::string("\0\xAB\x7F", 3));
  // Hex parsing accepts mixed case.
  EXPECT_EQ(ParseFormatted("00ab7F", kTextHex), std::vector<std::byte>(std::begin(data), std::end(data)));
}

TEST(TextCoding, RejectsUnknownFormatsAndMalformedInput) {
  try {
    FormatBytes(Bytes("x"), 99);
    FAIL() << "no error";
  } catch (const ETextCodingError& e) {
    EXPECT_STREQ(e.what(), "Text coding \"99\" does not exist.");
  }
  // The bad inputs are: a length that is not a multiple of 4, too much padding, data after
  // padding, a character outside the alphabet, and padding at the start.
  for (const char* bad : {"Zg=", "Z===", "Zg=a", "Zm9v!A==", "=Zm9"}) {
    EXPECT_THROW(ParseFormatted(bad), ETextCodingError) << bad;
  }
  try {
    // An odd count of hex digits is rejected.
    ParseFormatted("ABC", kTextHex);
    FAIL() << "no error";
  } catch (const ETextCodingError& e) {
    EXPECT_STREQ(e.what(), "Input is not valid Hexadecimal.");
  }
  EXPECT_THROW(ParseFormatted("0G", kTextHexLower), ETextCodingError);
}

}  // namespace
}  // namespace hv
