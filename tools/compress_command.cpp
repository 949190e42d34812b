// hvtool compress / decompress: the whole-buffer compression of BLOB values, on files.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "container/compress/vault_compress.h"
#include "tools/command.h"

namespace hv::tool {
namespace {

// A level of -1 means --level was not given; ParseNumber never returns a negative value.
struct Options {
  int level = -1;
  std::optional<unsigned long long> size;
  std::vector<std::string> paths;
};

// stoull skips leading spaces and accepts a minus sign, which wraps the value, so "-1" would parse
// as the largest value. The leading '-' test rejects that, and used != size rejects trailing text
// such as "3x". Because used == 0 is tested first, text[0] is never read on an empty string.
unsigned long long ParseNumber(const std::string& flag, const std::string& text) {
  size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || text[0] == '-') {
    throw std::invalid_argument(flag + " needs a non-negative number, not '" + text + "'");
  }
  return value;
}

Options ParseOptions(const std::vector<std::string>& args, bool with_size) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option with no value after it falls through to the "--" branch as incomplete. --size is
    // known only to decompress; compress rejects it as unknown.
    if ((a == "--level" || (with_size && a == "--size")) && i + 1 < args.size()) {
      const unsigned long long v = ParseNumber(a, args[++i]);
      if (a == "--level") {
        // Large values are clamped, so 5000000000 becomes INT_MAX. Whether a level is valid is
        // left to the compression calls.
        options.level = static_cast<int>(std::min<unsigned long long>(v, INT_MAX));
      } else {
        options.size = v;
      }
    } else if (a.starts_with("--")) {
      throw std::invalid_argument("unknown or incomplete option '" + a + "'");
    } else {
      options.paths.push_back(a);
    }
  }
  if (options.level < 0) throw std::invalid_argument("--level N is required");
  if (with_size && !options.size) throw std::invalid_argument("--size S is required");
  if (options.paths.size() != 2) throw std::invalid_argument("expected IN and OUT");
  return options;
}

// Reads the whole file as chars and copies it into bytes; an empty file gives an empty vector.
std::vector<std::byte> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open '" + path + "'");
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read '" + path + "'");
  const auto* p = reinterpret_cast<const std::byte*>(bytes.data());
  return std::vector<std::byte>(p, p + bytes.size());
}

void WriteFile(const std::string& path, const std::vector<std::byte>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Closing first makes a failed final flush show in the stream state before the check.
  out.close();
  if (!out) throw std::runtime_error("cannot write '" + path + "'");
}

int Usage(const char* usage, FILE* out, int code) {
  std::fprintf(out, "usage: %s\n", usage);
  return code;
}

constexpr const char* kCompressUsage = "hvtool compress --level N IN OUT   (N: 1 zlib, 2/3 PPMd)";
constexpr const char* kDecompressUsage =
    "hvtool decompress --level N --size S IN OUT   (S: the uncompressed size)";

int RunCompress(const std::vector<std::string>& args) {
  if (WantsHelp(args)) return Usage(kCompressUsage, stdout, 0);
  Options options;
  try {
    options = ParseOptions(args, false);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "hvtool compress: %s\n", e.what());
    return Usage(kCompressUsage, stderr, 2);
  }
  // A read failure throws runtime_error, which this function does not catch.
  const std::vector<std::byte> input = ReadFile(options.paths[0]);
  // An empty vector's data() may be null, so empty input passes the address of a static byte
  // together with size 0.
  static constexpr std::byte kNothing{};
  std::vector<std::byte> output;
  if (!vtCompressBuffer(input.empty() ? &kNothing : input.data(), input.size(), output,
                        options.level)) {
    std::fprintf(stderr, "hvtool compress: compression at level %d failed\n", options.level);
    return 1;
  }
  WriteFile(options.paths[1], output);
  return 0;
}

int RunDecompress(const std::vector<std::string>& args) {
  if (WantsHelp(args)) return Usage(kDecompressUsage, stdout, 0);
  Options options;
  try {
    options = ParseOptions(args, true);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "hvtool decompress: %s\n", e.what());
    return Usage(kDecompressUsage, stderr, 2);
  }
  const std::vector<std::byte> input = ReadFile(options.paths[0]);
  // A size beyond what the level can decode from the input is a mistake: refused before anything
  // is allocated.
  const unsigned long long limit = MaxDecompressedSize(options.level, input.size());
  // For example, if the input can hold at most 4096 bytes and --size is 5000, the command returns
  // 1 without allocating.
  if (*options.size > limit) {
    std::fprintf(stderr,
                 "hvtool decompress: --size %llu is more than %zu compressed bytes can hold "
                 "(at most %llu)\n",
                 *options.size, input.size(), limit);
    return 1;
  }
  std::vector<std::byte> output;
  if (!vtDecompressBuffer(input.data(), input.size(), output, options.level, *options.size)) {
    std::fprintf(stderr, "hvtool decompress: decompression at level %d failed\n", options.level);
    return 1;
  }
  // Even a decompression that reports success is rejected if it does not produce exactly --size
  // bytes, so OUT is never written short.
  if (output.size() != *options.size) {
    std::fprintf(stderr, "hvtool decompress: %zu bytes produced, %llu expected\n", output.size(),
                 *options.size);
    return 1;
  }
  WriteFile(options.paths[1], output);
  return 0;
}

const CommandRegistration kCompress("compress", "compress a file as a BLOB value (levels 1-3)",
                                    RunCompress);
const CommandRegistration kDecompress("decompress", "decompress a BLOB value to a file",
                                      RunDecompress);

}  // namespace
}  // namespace hv::tool
