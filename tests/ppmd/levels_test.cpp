// Levels 2 and 3 through the whole-buffer operations and through hvtool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "container/compress/vault_compress.h"
#include "tests/ppmd/reference_data.h"

namespace hv::ppmd::testing {
namespace {

// The stored file names use the numeric values of clDefault and clMax, so these constants must
// match the stored suffixes 2 and 3.
TEST(PpmdLevels, WholeBufferOperations) {
  const Bytes& input = ReferenceInput("prose");
  for (int level : {int{clDefault}, int{clMax}}) {
    Bytes coded;
    ASSERT_TRUE(vtCompressBuffer(input.data(), input.size(), coded, level));
    EXPECT_TRUE(coded == ReadDataFile("prose.l" + std::to_string(level)));
    Bytes decoded;
    ASSERT_TRUE(vtDecompressBuffer(coded.data(), coded.size(), decoded, level, input.size()));
    EXPECT_TRUE(decoded == input);
    // An expected size of 0 fails even on valid data, and so does a buffer missing its last coded
    // byte.
    EXPECT_FALSE(vtDecompressBuffer(coded.data(), coded.size(), decoded, level, 0));
    EXPECT_FALSE(vtDecompressBuffer(coded.data(), coded.size() - 1, decoded, level, input.size()));
  }
}

TEST(PpmdLevels, HvtoolCompressAndDecompress) {
  // HV_BUILD_DIR must be set by the test runner; hvtool is looked up in its tools folder.
  const char* build = std::getenv("HV_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::filesystem::path tool = std::filesystem::path(build) / "tools" / "hvtool";
  ASSERT_TRUE(std::filesystem::exists(tool));
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ppmd_levels_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path data(HV_PPMD_DATA);
  auto run = [&](const std::string& args) {
    // std::system returns the shell's status, which is 0 on success; stderr is dropped so that the
    // expected failure below stays quiet.
    return std::system((tool.string() + " " + args + " 2>/dev/null").c_str());
  };
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  for (int level : {2, 3}) {
    const std::string l = std::to_string(level);
    const std::filesystem::path coded = dir / ("prose.l" + l);
    const std::filesystem::path decoded = dir / ("prose.out" + l);
    ASSERT_EQ(run("compress --level " + l + " " + (data / "prose.in").string() + " " +
                  coded.string()), 0);
    // The tool's output must equal the stored coded file byte for byte.
    EXPECT_EQ(read(coded), read(data / ("prose.l" + l)));
    // The stored file is decoded rather than the fresh output, so hvtool is checked against the
    // kept data on its own; 10298 is the expected decoded size.
    ASSERT_EQ(run("decompress --level " + l + " --size 10298 " + (data / ("prose.l" + l)).string() +
                  " " + decoded.string()), 0);
    EXPECT_EQ(read(decoded), read(data / "prose.in"));
    // An expected size of 100, smaller than the decoded data, must make hvtool exit non-zero.
    EXPECT_NE(run("decompress --level " + l + " --size 100 " + coded.string() + " " +
                  decoded.string()), 0);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace hv::ppmd::testing
