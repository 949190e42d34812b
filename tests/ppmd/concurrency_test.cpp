// Each coder keeps its model to itself, so compressions and decompressions may run at once.
#include <gtest/gtest.h>

#include <thread>

#include "container/ppmd_block.h"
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

}  // namespace
}  // namespace hv::ppmd::testing
