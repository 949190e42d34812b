/*
 * Runs the built hvtool binary through the shell to test its compress and decompress subcommands
 * end to end. The HV_BUILD_DIR environment variable locates the binary. Each test gets a fresh
 * temporary directory for input, output and the captured stderr. The tests expect exit code 0 on
 * success, 1 when an operation fails and 2 for bad or missing options. They also check that a
 * refused decompress leaves no output file and that the size-bound message has its exact wording.
 */
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace hv {
namespace {

namespace fs = std::filesystem;

class CompressCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent test processes from sharing a directory;
    // TearDown removes it.
    dir_ = fs::temp_directory_path() / ("hv_compress_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // stderr is redirected into the test directory so its text can be read back. A run killed by a
  // signal reports -1.
  int Run(const std::string& args) {
    const std::string command = std::string(std::getenv("HV_BUILD_DIR")) + "/tools/hvtool " + args +
                                " 2>" + (dir_ / "stderr").string();
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Path(const char* name) const { return (dir_ / name).string(); }

  static void Write(const std::string& path, const std::string& data) {
    // The temporary stream is flushed and closed at the end of the statement, before the file is
    // read or passed to hvtool.
    std::ofstream(path, std::ios::binary) << data;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

TEST_F(CompressCommand, Level1FilesRoundTripAndAreZlibStreams) {
  std::string text;
  // The repeated lines give level 1 something to compress.
  for (int i = 0; i < 1000; ++i) text += "cheat " + std::to_string(i) + "\n";
  Write(Path("in"), text);
  ASSERT_EQ(Run("compress --level 1 " + Path("in") + " " + Path("packed")), 0);

  const std::string packed = Read(Path("packed"));
  // The buffer is exactly the original size, so uncompress only returns Z_OK if the packed file is
  // a complete zlib stream of that length.
  std::string inflated(text.size(), '\0');
  uLongf size = inflated.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size,
                       reinterpret_cast<const Bytef*>(packed.data()), packed.size()),
            Z_OK);
  EXPECT_EQ(inflated, text);

  // Decompression needs --size, the expected output length.
  ASSERT_EQ(Run("decompress --level 1 --size " + std::to_string(text.size()) + " " +
                Path("packed") + " " + Path("out")),
            0);
  EXPECT_EQ(Read(Path("out")), text);
}

TEST_F(CompressCommand, FailuresAndMisuseExitNonZero) {
  Write(Path("in"), "some bytes");
  ASSERT_EQ(Run("compress --level 1 " + Path("in") + " " + Path("packed")), 0);
  // A wrong size is reported, not written.
  EXPECT_EQ(Run("decompress --level 1 --size 3 " + Path("packed") + " " + Path("out")), 1);
  EXPECT_FALSE(fs::exists(Path("out")));
  // The raw input is not a valid packed stream, so decoding fails.
  EXPECT_EQ(Run("decompress --level 1 --size 10 " + Path("in") + " " + Path("out")), 1);
  // Level 9 is accepted as an option but fails as an operation (exit 1). The following lines show
  // that a missing --level, a missing --size or a non-numeric level are misuse (exit 2).
  EXPECT_EQ(Run("compress --level 9 " + Path("in") + " " + Path("out")), 1);
  EXPECT_EQ(Run("compress " + Path("in") + " " + Path("out")), 2);
  EXPECT_EQ(Run("decompress --level 1 " + Path("in") + " " + Path("out")), 2);
  EXPECT_EQ(Run("compress --level x " + Path("in") + " " + Path("out")), 2);
  EXPECT_EQ(Run("compress --level 1 " + Path("missing") + " " + Path("out")), 1);
}

TEST_F(CompressCommand, AbsurdSizesAreRefusedBeforeDecoding) {
  Write(Path("in"), "some bytes");
  for (const char* level : {"1", "2", "3"}) {
    SCOPED_TRACE(level);
    ASSERT_EQ(Run(std::string("compress --level ") + level + " " + Path("in") + " " + Path("packed")), 0);
    const size_t packed = Read(Path("packed")).size();
    // zlib expands by at most 1032 times, PPMd by less than 4096 times.
    const size_t most = packed * (level == std::string("1") ? 1032 : 4096) + 1024;
    // 99999999999 exceeds any bound a file this small can reach, so it must be refused with the
    // message below and no output file.
    EXPECT_EQ(Run(std::string("decompress --level ") + level + " --size 99999999999 " + Path("packed") +
                  " " + Path("out")),
              1);
    EXPECT_EQ(Read(Path("stderr")),
              "hvtool decompress: --size 99999999999 is more than " + std::to_string(packed) +
                  " compressed bytes can hold (at most " + std::to_string(most) + ")\n");
    EXPECT_FALSE(fs::exists(Path("out")));
    // The largest size the stored bytes can hold is decoded (and then found wrong).
    EXPECT_EQ(Run(std::string("decompress --level ") + level + " --size " + std::to_string(most) +
                  " " + Path("packed") + " " + Path("out")),
              1);
    EXPECT_EQ(Read(Path("stderr")).find("is more than"), std::string::npos);
  }
}

}  // namespace
}  // namespace hv
