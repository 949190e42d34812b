// The coder must reproduce the published variant G coder's output bit for bit: tables written by
// either are read by the other.
#include <gtest/gtest.h>

#include "container/compress/ppmd_block.h"
#include "tests/ppmd/reference_data.h"

namespace hv::ppmd::testing {
namespace {

// One reference case: the input's name, the coder level, and the SHA-256 in hex of the input and
// of its expected coded output.
struct Vector {
  const char* name;
  int level;
  const char* input_sha256;
  const char* coded_sha256;
};

// googletest calls this to print a parameter in failure messages, so a failing case reads as e.g.
// "abc.l2" rather than a raw byte dump.
void PrintTo(const Vector& v, std::ostream* os) { *os << v.name << ".l" << v.level; }

// Input hashes, each shared by the level-2 and level-3 rows of the same input, so a changed input
// shows up at both levels.
constexpr const char* kOne = "559aead08264d5795d3909718cdd05abd49572e84fe55590eef31a88a08fdffd";
constexpr const char* kZero1 = "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kProse = "fee3f3b9691ecf3c4c45bb3f77674c6b00b79fffa81f246d4ae0aa107efc6094";
constexpr const char* kMixed = "34db02227b6ebd14cbc8cdd8b7ef86a3f84ed556adfe3dee673ba020fb5d9c76";
constexpr const char* kB819200 = "9176c81666a712281bfe0d8f448ce9edb63f039db2ff7d43577b5a26a327f849";
constexpr const char* kB819201 = "a86ebbd286b44ad0eb124ab2e1ada4e888c619a9295fb4e50c2a80134d0fb0fa";
constexpr const char* kRand7 = "8e7f128bbac316050358e9253bdbad809467da443737aae63ae5c0f5741d8bef";

// Each input appears once at level 2 and once at level 3, so every (name, level) pair is unique.
const Vector kVectors[] = {
    {"one", 2, kOne, "78bb3a5c45fac7cc6fb1c339cad55449d24c2576cefa5e1dc7f2f555f01ec946"},
    {"one", 3, kOne, "26b29030916898fae9e641dc9345643eac4606d0c99301689e8a95ae06116787"},
    {"zero1", 2, kZero1, "cf478e0a46174a3e6e01e16980543fdbb62eeb1e13a9cddf27ed6e5118708a05"},
    {"zero1", 3, kZero1, "24e6c07156b85793048c6f927ff9a7de1e50534c2bf8f57a1fa01e72cc1e155f"},
    {"abc", 2, kAbc, "69cdb3acf189898f2029b92ee2563c1af1e78dcc390b1af64e17958e7abc9c12"},
    {"abc", 3, kAbc, "709a468fbb37f00033fd64f782ab62d406de61723b2596114eea6b46fad8ac25"},
    {"prose", 2, kProse, "f7816b4040c7dde479399529df87f9a153ff373c5021c428c36be29d8708f134"},
    {"prose", 3, kProse, "0cff40e30c4c8034994e50a76dbef02f159c309c55aa2fbeb24d8bef0a9bfe19"},
    {"mixed", 2, kMixed, "55a41053f98c7ad76729dad4584592e1630233bee7551c01503d235476aa7d7b"},
    {"mixed", 3, kMixed, "d15d5a91d6740112b8465208ec3955cdc1ce4540a95a17176cbf70c346aded78"},
    {"b819200", 2, kB819200, "1a6f19089ac00dfc589bd39373dbeef825e24891ce73c3d9b191e6bb95b28522"},
    {"b819200", 3, kB819200, "6b8ec55a775fe6d0229d998866fd6339e50462bba87034b16afd8673e2a14045"},
    {"b819201", 2, kB819201, "9278083008fd485a406bbd862a75ec6b72f4ec7c56c8df23353e73dc3ff25657"},
    {"b819201", 3, kB819201, "ce590dd0be3def8a90291ce9266290fb906d09a340d65f1ac80b8cb957c8e8d7"},
    // Each of the first three level-2 blocks restarts its model once memory runs out.
    {"rand7", 2, kRand7, "84538e4c17632743fa61e91deafe1dd13c36655fde053c09ac1a9db33d07abde"},
    {"rand7", 3, kRand7, "f1a4aecb75c4537952ec1e397790d1b9405b8bdc02042305e6f472d009d55cc6"},
};

class PpmdReferenceVector : public ::testing::TestWithParam<Vector> {};

// The input hash is checked first, so a damaged or differently generated input fails here and is
// not reported as a coder mismatch.
TEST_P(PpmdReferenceVector, EncodesBitForBitAndDecodesBack) {
  const Vector& v = GetParam();
  const Bytes& input = ReferenceInput(v.name);
  ASSERT_EQ(Sha256Hex(input), v.input_sha256);

  Bytes coded;
  ASSERT_TRUE(CompressLevel(input, v.level, coded));
  EXPECT_EQ(Sha256Hex(coded), v.coded_sha256);

  Bytes decoded;
  // The expected output length is passed in, so the round trip also checks that the coded data
  // yields exactly input.size() bytes.
  ASSERT_TRUE(DecompressLevel(coded, v.level, input.size(), decoded));
  EXPECT_TRUE(decoded == input);
}

// Test names come out as e.g. "rand7_l2", which are unique because each (name, level) pair is.
INSTANTIATE_TEST_SUITE_P(PublishedCoder, PpmdReferenceVector, ::testing::ValuesIn(kVectors),
                         [](const auto& info) {
                           return std::string(info.param.name) + "_l" +
                                  std::to_string(info.param.level);
                         });

// Only the four small inputs have kept coded files, named "<name>.l<level>", and each must be
// reproduced byte for byte.
TEST(PpmdReferenceFiles, KeptFilesMatchByteForByte) {
  for (const char* name : {"one", "zero1", "abc", "prose"}) {
    for (int level : {2, 3}) {
      const std::string file = std::string(name) + ".l" + std::to_string(level);
      Bytes coded;
      ASSERT_TRUE(CompressLevel(ReferenceInput(name), level, coded)) << file;
      EXPECT_TRUE(coded == ReadDataFile(file)) << file;
    }
  }
}

// The exact 16-byte output of coding three bytes at level 2, small enough to follow by hand.
TEST(PpmdReferenceFiles, WorkedTraceOfAbc) {
  Bytes coded;
  ASSERT_TRUE(CompressLevel(ToBytes({'a', 'b', 'c'}), 2, coded));
  EXPECT_TRUE(coded == ToBytes({0x0C, 0x00, 0x00, 0x00, 0x34, 0x61, 0x00, 0x00, 0xb4, 0x1c, 0x94,
                                0x81, 0x06, 0xe2, 0xc4, 0x00}));
}

// Blocks are 819200 bytes at level 2 and 1638400 at level 3; each is coded by a fresh model.
TEST(PpmdBlockSplit, AtTheBlockSizeBoundary) {
  // 819200 bytes fill exactly one level-2 block, so there is exactly one record.
  Bytes one_block;
  ASSERT_TRUE(CompressLevel(ReferenceInput("b819200"), 2, one_block));
  EXPECT_EQ(SplitRecords(one_block).size(), 1u);

  // One byte more makes a second block, and the first record must equal the whole one-block output
  // above: the first block's coding does not depend on what follows.
  Bytes two_blocks;
  ASSERT_TRUE(CompressLevel(ReferenceInput("b819201"), 2, two_blocks));
  const std::vector<Bytes> records = SplitRecords(two_blocks);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0] == one_block);
  Bytes last_byte_alone;
  // The second record must match coding that last byte on its own, which holds only if the second
  // block starts from a fresh model.
  ASSERT_TRUE(CompressLevel(ToBytes({0x6E}), 2, last_byte_alone));
  EXPECT_TRUE(records[1] == last_byte_alone);

  Bytes level3;
  // Level 3 blocks hold 1638400 bytes, so 819201 bytes still fit in one.
  ASSERT_TRUE(CompressLevel(ReferenceInput("b819201"), 3, level3));
  EXPECT_EQ(SplitRecords(level3).size(), 1u);
}

}  // namespace
}  // namespace hv::ppmd::testing
