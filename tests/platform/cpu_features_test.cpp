/*
 * Compares the processor features that Cpu() reports with the flags line the kernel lists in
 * /proc/cpuinfo, and skips when no such line can be read.
 */
#include "platform/cpu_features.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace hv {
namespace {

// The kernel's view of the processor, which also leaves out what it does not save on a switch.
std::set<std::string> KernelFlags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // rfind at position 0 matches only lines starting with "flags"; the first such line is split
    // after its colon into words, and later processors' lines are ignored.
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string w; words >> w;) flags.insert(w);
    return flags;
  }
  return {};
}

TEST(CpuFeatures, AgreeWithTheKernel) {
  const std::set<std::string> flags = KernelFlags();
  if (flags.empty()) GTEST_SKIP() << "no processor flags to compare with";
  struct Case { const char* flag; bool ours; };
  const CpuFeatures& cpu = Cpu();
  for (const Case& c : {Case{"ssse3", cpu.ssse3}, Case{"sse4_1", cpu.sse41}, Case{"aes", cpu.aes},
                        Case{"pclmulqdq", cpu.pclmul}, Case{"avx2", cpu.avx2},
                        Case{"avx512f", cpu.avx512f}, Case{"vaes", cpu.vaes},
                        Case{"vpclmulqdq", cpu.vpclmulqdq}}) {
    // Each field must be set exactly when the kernel lists the matching name, so a feature we see
    // and the kernel does not fails as well.
    EXPECT_EQ(flags.count(c.flag) == 1, c.ours) << c.flag;
  }
}

}  // namespace
}  // namespace hv
