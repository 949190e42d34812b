// Damaged block records fail cleanly: the decoder reads only inside its input, never produces
// more than the expected size, and reports false.
#include <gtest/gtest.h>

#include <random>

#include "container/compress/ppmd_block.h"
#include "platform/byte_order.h"
#include "tests/ppmd/reference_data.h"

namespace hv::ppmd::testing {
namespace {

Bytes Coded(const std::string& name, int level) {
  Bytes coded;
  if (!CompressLevel(ReferenceInput(name), level, coded)) ADD_FAILURE() << name;
  return coded;
}

TEST(PpmdDamagedRecords, BrokenFramingFails) {
  const Bytes good = Coded("abc", 2);
  const size_t size = 3;
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes short_length = good;
  StoreU32(short_length.data(), 3);
  Bytes long_length = good;
  StoreU32(long_length.data(), LoadU32(good.data()) + 1);
  Bytes unread_byte = long_length;
  unread_byte.push_back(std::byte{0});
  Bytes trailing = good;
  trailing.push_back(std::byte{0});
  Bytes header_only = ToBytes({0x04, 0, 0, 0, 0x34, 0x61, 0, 0});
  for (const Case& c :
       {Case{"length below 4", short_length}, Case{"length past the end", long_length},
        Case{"record with an unread byte", unread_byte},
        Case{"a partial record after it", trailing}, Case{"no coded bytes", header_only}}) {
    Bytes decoded;
    EXPECT_FALSE(DecompressLevel(c.bytes, 2, size, decoded)) << c.what;
  }
}

TEST(PpmdDamagedRecords, TruncatedBuffersFail) {
  const Bytes good = Coded("prose", 2);
  std::vector<size_t> cuts;
  for (size_t cut = 0; cut < 16; ++cut) cuts.push_back(cut);
  for (size_t cut = 16; cut < good.size(); cut += 97) cuts.push_back(cut);
  for (size_t cut = good.size() - 4; cut < good.size(); ++cut) cuts.push_back(cut);
  for (size_t cut : cuts) {
    const Bytes part(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
    Bytes decoded;
    EXPECT_FALSE(DecompressLevel(part, 2, 10298, decoded)) << cut;
  }
}

// A record that decodes to more than the caller expects stops at the expected size.
TEST(PpmdDamagedRecords, OutputNeverExceedsTheExpectedSize) {
  const Bytes good = Coded("prose", 2);
  for (size_t expected : {size_t{1}, size_t{100}, size_t{10297}}) {
    Bytes decoded;
    EXPECT_FALSE(DecompressLevel(good, 2, expected, decoded)) << expected;
    EXPECT_LE(decoded.size(), expected);
  }
  Bytes decoded;
  EXPECT_TRUE(DecompressLevel(good, 2, 10298, decoded));
}

// Flipped bits anywhere in the coded bytes: whatever the decoder makes of them, it stays inside
// its buffers and its limit. (A range coder has no check value, so a flip in the last bytes can
// still decode to the right bytes.)
TEST(PpmdDamagedRecords, CorruptedCodedBytesStayInBounds) {
  for (int level : {2, 3}) {
    const Bytes good = Coded("prose", level);
    std::mt19937 random(level);
    for (int round = 0; round < 60; ++round) {
      Bytes bad = good;
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < flips; ++i) {
        const size_t at = 8 + random() % (bad.size() - 8);
        bad[at] ^= static_cast<std::byte>(1u << (random() % 8));
      }
      Bytes decoded;
      DecompressLevel(bad, level, 10298, decoded);
      EXPECT_LE(decoded.size(), 10298u);
    }
  }
}

}  // namespace
}  // namespace hv::ppmd::testing
