// Each coder keeps its model to itself, so compressions and decompressions may run at once.
#include <gtest/gtest.h>

#include <thread>

#include "container/compress/ppmd_block.h"
#include "tests/ppmd/reference_data.h"

namespace hv::ppmd::testing {
namespace {

TEST(PpmdConcurrency, SimultaneousCodersMatchSequentialResults) {
  struct Job {
    const char* name;
    int level;
    Bytes alone;
    Bytes together;
    Bytes decoded;
  };
  std::vector<Job> jobs = {{"prose", 2, {}, {}, {}}, {"mixed", 2, {}, {}, {}},
                           {"prose", 3, {}, {}, {}}, {"mixed", 3, {}, {}, {}}};
  for (Job& job : jobs) ASSERT_TRUE(CompressLevel(ReferenceInput(job.name), job.level, job.alone));

  std::vector<std::thread> threads;
  for (Job& job : jobs) {
    threads.emplace_back([&job] {
      const Bytes& input = ReferenceInput(job.name);
      CompressLevel(input, job.level, job.together);
      DecompressLevel(job.together, job.level, input.size(), job.decoded);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Job& job : jobs) {
    EXPECT_TRUE(job.together == job.alone) << job.name << job.level;
    EXPECT_TRUE(job.decoded == ReferenceInput(job.name)) << job.name << job.level;
  }
}

// Model memory stays with a thread from one call to the next; what an earlier call left in it
// must not change what a later one codes.
TEST(PpmdConcurrency, ReusedModelMemoryCodesLikeFreshMemory) {
  for (int level : {2, 3}) {
    const Bytes& prose = ReferenceInput("prose");
    const Bytes expected = ReadDataFile("prose.l" + std::to_string(level));
    Bytes fresh;
    std::thread([&] { CompressLevel(prose, level, fresh); }).join();
    EXPECT_TRUE(fresh == expected) << level;

    Bytes used;
    ASSERT_TRUE(CompressLevel(ReferenceInput("mixed"), level, used));
    ASSERT_TRUE(CompressLevel(prose, level, used));
    EXPECT_TRUE(used == expected) << level;
    Bytes decoded;
    ASSERT_TRUE(DecompressLevel(used, level, prose.size(), decoded));
    EXPECT_TRUE(decoded == prose) << level;
  }
}

// A decoder held by a static or thread_local object made before its thread's first model ends
// after the thread's pool of model memory (at thread or program exit), holding the model of its
// last call while the pool holds that of an earlier one. Its memory must not go back to the pool.
TEST(PpmdConcurrency, DecoderOutlivingItsThreadsModelMemory) {
  const Bytes& prose = ReferenceInput("prose");
  Bytes level2, level3;
  ASSERT_TRUE(CompressLevel(prose, 2, level2));
  ASSERT_TRUE(CompressLevel(prose, 3, level3));
  bool decoded = false;
  std::thread([&] {
    thread_local BlockDecoder decoder;
    Bytes out2, out3;
    decoded = decoder.Decode(level2, prose.size(), out2) && decoder.Decode(level3, prose.size(), out3) &&
              out2 == prose && out3 == prose;
  }).join();
  EXPECT_TRUE(decoded);
}

}  // namespace
}  // namespace hv::ppmd::testing
