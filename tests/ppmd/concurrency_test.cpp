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

}  // namespace
}  // namespace hv::ppmd::testing
