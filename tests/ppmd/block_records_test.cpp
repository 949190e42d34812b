#include <gtest/gtest.h>

#include "container/compress/ppmd_block.h"
#include "platform/byte_order.h"
#include "tests/ppmd/reference_data.h"

namespace hv::ppmd::testing {
namespace {

TEST(PpmdBlockHeader, ParameterWordsOfBothLevels) {
  EXPECT_EQ(BlockHeader::MakeParameterWord(kLevel2Params), 0x6134u);
  EXPECT_EQ(BlockHeader::MakeParameterWord(kLevel3Params), 0x631Fu);
  for (const Params& p : {kLevel2Params, kLevel3Params}) {
    BlockHeader h;
    h.parameter_word = BlockHeader::MakeParameterWord(p);
    EXPECT_TRUE(h.NamesVariantG());
    EXPECT_EQ(h.max_order(), p.max_order);
    EXPECT_EQ(h.memory_mib(), p.memory_mib);
  }
}

// An empty input is one block that codes only the end marker. Nothing decodes from it, so like
// any buffer that decodes to nothing it does not decompress.
TEST(PpmdBlockRecords, EmptyInputIsOneEmptyBlock) {
  const Bytes empty;
  Bytes coded;
  ASSERT_TRUE(CompressLevel(empty, 2, coded));
  EXPECT_TRUE(coded == ToBytes({0x09, 0, 0, 0, 0x34, 0x61, 0, 0, 0xFF, 0x86, 0x07, 0x8D, 0x00}));
  ASSERT_TRUE(CompressLevel(empty, 3, coded));
  EXPECT_TRUE(coded == ToBytes({0x09, 0, 0, 0, 0x1F, 0x63, 0, 0, 0xFF, 0x86, 0x07, 0x8D, 0x00}));

  Bytes decoded;
  EXPECT_TRUE(DecompressBlocks(coded, 100, decoded));
  EXPECT_TRUE(decoded.empty());
  EXPECT_FALSE(DecompressLevel(coded, 3, 100, decoded));
}

TEST(PpmdBlockRecords, UnknownLevelsAreRefused) {
  Bytes coded;
  for (int level : {0, 1, 4, -1}) EXPECT_FALSE(CompressLevel(ToBytes({1, 2, 3}), level, coded));
}

// The decoder takes order and memory from each record, whatever level the caller names.
TEST(PpmdBlockRecords, ParametersComeFromTheRecord) {
  const Bytes& input = ReferenceInput("prose");
  Bytes coded;
  ASSERT_TRUE(CompressLevel(input, 3, coded));
  Bytes decoded;
  ASSERT_TRUE(DecompressLevel(coded, 2, input.size(), decoded));
  EXPECT_TRUE(decoded == input);

  // Other orders and memory sizes of variant G decode too.
  for (const Params& p : {Params{2, 1, 4096}, Params{8, 7, 4096}, Params{16, 3, 4096}}) {
    coded.clear();
    ASSERT_TRUE(CompressBlocks(input, p, coded));
    EXPECT_EQ(SplitRecords(coded).size(), 3u);
    ASSERT_TRUE(DecompressLevel(coded, 2, input.size(), decoded));
    EXPECT_TRUE(decoded == input) << p.max_order << " " << p.memory_mib;
  }
}

TEST(PpmdBlockRecords, RecordsOfAnotherVariantDecodeToNothing) {
  Bytes other;
  ASSERT_TRUE(CompressLevel(ToBytes({'x', 'y'}), 2, other));
  StoreU32(other.data() + 4, 0x7134);  // variant H
  Bytes decoded;
  EXPECT_TRUE(DecompressBlocks(other, 10, decoded));
  EXPECT_TRUE(decoded.empty());
  EXPECT_FALSE(DecompressLevel(other, 2, 10, decoded));

  // Followed by a variant G record, only that record's bytes come out.
  Bytes g;
  ASSERT_TRUE(CompressLevel(ToBytes({'a', 'b', 'c'}), 2, g));
  Bytes both = other;
  both.insert(both.end(), g.begin(), g.end());
  ASSERT_TRUE(DecompressLevel(both, 2, 10, decoded));
  EXPECT_TRUE(decoded == ToBytes({'a', 'b', 'c'}));
}

}  // namespace
}  // namespace hv::ppmd::testing
