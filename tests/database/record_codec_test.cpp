/*
 * Tests for the record codec. It computes an integrity tag over bytes and compares tags as text.
 * It encrypts a record's data part with a password while the row id and the tag stay readable.
 * Decoding refuses a wrong password or a damaged tag.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "database/field_codec.h"
#include "database/record_codec.h"
#include "database/vault_exception.h"

namespace hv::vault {
namespace {

TEST(RecordCodec, TagIsCrcDigestText) {
  const char abc[] = "abc";
  // Both inputs have fixed expected texts, so any change to the digest or to its text form breaks
  // both checks.
  EXPECT_EQ(IntegrityTag(std::span(reinterpret_cast<const std::byte*>(abc), 3)), "wkEkNQ==");
  EXPECT_EQ(IntegrityTag({}), "AAAAAA==");
}

TEST(RecordCodec, EncryptsOnlyTheDataPartAndDecodesBack) {
  const TableSchema s({{"s", kFtString, 33, false}}, "id", 4.5);
  std::vector<std::byte> rec = s.NewRecord(7);
  WriteFieldValue(s, rec.data(), 0, Variant("a secret cheat"));
  std::vector<std::byte> stored = rec;
  EncodeRecord(s, "pw", stored.data());
  // Only the first DataSize bytes are compared: those are encrypted, while the row id and the tag
  // outside them stay readable.
  EXPECT_NE(std::memcmp(stored.data(), rec.data(), size_t(s.DataSize())), 0);
  EXPECT_EQ(s.RowId(stored.data()), 7);
  // The tag slot holds a short string, and the encoded tag in it is eight characters long.
  EXPECT_EQ(LoadShortString(s.Tag(stored.data()), kTagSlotSize).size(), 8u);
  std::vector<std::byte> back = stored;
  DecodeRecord(s, "pw", back.data());
  EXPECT_EQ(ReadFieldValue(s, back.data(), 0).AsString(), "a secret cheat");
  // The first decode changed its buffer in place, so a fresh copy of the stored bytes is taken
  // before the wrong-password attempt.
  back = stored;
  EXPECT_THROW(DecodeRecord(s, "wrong", back.data()), EVaultError);
}

TEST(RecordCodec, ATagShortenedByDamageDoesNotMatch) {
  EXPECT_TRUE(TagMatches("wkEkNQ==", "wkEkNQ=="));
  // A prefix of the right tag, even a single character, must not pass as a match.
  EXPECT_FALSE(TagMatches("w", "wkEkNQ=="));
  EXPECT_FALSE(TagMatches("", "wkEkNQ=="));
  const TableSchema s({{"s", kFtString, 9, false}}, "id", 4.5);
  std::vector<std::byte> rec = s.NewRecord(1);
  EncodeRecord(s, "pw", rec.data());
  s.Tag(rec.data())[0] = std::byte{1};  // the length byte
  try {
    DecodeRecord(s, "pw", rec.data());
    FAIL();
  } catch (const EVaultError& e) {
    // The whole message is compared, so changing its wording breaks this test.
    EXPECT_STREQ(e.what(),
                 "Error in TVaultDataManager.ChangeBufferEncryption - crc calc error, decoding 2");
  }
}

}  // namespace
}  // namespace hv::vault
