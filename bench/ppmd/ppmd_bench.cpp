// Compression levels 2 and 3 (PPMd) beside zlib at level 1, on text-like memos and on a buffer
// of mixed text and binary segments. Speeds count uncompressed bytes; "ratio" is compressed size
// over uncompressed size.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "container/compress/ppmd_block.h"

namespace {

using Bytes = std::vector<std::byte>;

// Reads a whole file from the HV_PPMD_DATA folder; a missing or empty file yields no bytes and is
// thrown as an error, so a benchmark never runs on empty input.
Bytes ReadData(const std::string& name) {
  std::ifstream in(std::string(HV_PPMD_DATA) + "/" + name, std::ios::binary);
  const std::vector<char> chars((std::istreambuf_iterator<char>(in)), {});
  if (chars.empty()) throw std::runtime_error("missing " + name);
  Bytes bytes(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) bytes[i] = static_cast<std::byte>(chars[i]);
  return bytes;
}

enum Input { kMemo2k, kMemo10k, kMixed };

// All three inputs are function statics built together on the first call, whatever is asked for,
// so the first request for a memo also reads and decodes mixed.l3; memo2k needs prose.in to hold
// at least 2048 bytes.
const Bytes& InputBytes(int which) {
  static const Bytes prose = ReadData("prose.in");
  static const Bytes memo2k(prose.begin(), prose.begin() + 2048);
  static const Bytes mixed = [] {
    Bytes out;
    // mixed.l3 is stored compressed and is decoded here with the expected size 204800, the buffer
    // that the mixed_200k name refers to.
    if (!hv::ppmd::DecompressBlocks(ReadData("mixed.l3"), 204800, out)) {
      throw std::runtime_error("cannot decode mixed.l3");
    }
    return out;
  }();
  switch (which) {
    case kMemo2k: return memo2k;
    case kMemo10k: return prose;
    default: return mixed;
  }
}

const char* InputName(int which) {
  switch (which) {
    case kMemo2k: return "memo_2k";
    case kMemo10k: return "memo_10k";
    default: return "mixed_200k";
  }
}

// zlib level 1 with the stream parameters of compression level 1.
bool ZlibCompress(const Bytes& in, Bytes& out) {
  z_stream zs{};
  // Window of 15 bits and memory level 8; the output is sized by deflateBound so that one deflate
  // call with Z_FINISH can end the stream, and Z_STREAM_END is the only success.
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&zs, in.size()));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

bool ZlibDecompress(const Bytes& in, size_t size, Bytes& out) {
  out.resize(size);
  // uncompress writes the decoded length back into n, so out is trimmed to what was actually
  // produced.
  uLongf n = size;
  const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                            reinterpret_cast<const Bytef*>(in.data()), in.size());
  out.resize(n);
  return rc == Z_OK;
}

bool Compress(int level, const Bytes& in, Bytes& out) {
  // Level 1 means zlib here; levels 2 and 3 go to PPMd.
  return level == 1 ? ZlibCompress(in, out) : hv::ppmd::CompressLevel(in, level, out);
}

bool Decompress(int level, const Bytes& in, size_t size, Bytes& out) {
  return level == 1 ? ZlibDecompress(in, size, out)
                    : hv::ppmd::DecompressLevel(in, level, size, out);
}

void Label(benchmark::State& state, int level, int which, const Bytes& in, const Bytes& coded) {
  state.SetLabel(std::string(level == 1 ? "zlib1 " : level == 2 ? "ppmd2 " : "ppmd3 ") +
                 InputName(which));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  // Uses the last coded buffer; for example, 2048 bytes coded to 512 gives 0.25.
  state.counters["ratio"] = static_cast<double>(coded.size()) / static_cast<double>(in.size());
}

void BM_Compress(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const int which = static_cast<int>(state.range(1));
  const Bytes& in = InputBytes(which);
  Bytes coded;
  for (auto _ : state) {
    if (!Compress(level, in, coded)) state.SkipWithError("compression failed");
    benchmark::DoNotOptimize(coded.data());
  }
  Label(state, level, which, in, coded);
}

void BM_Decompress(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const int which = static_cast<int>(state.range(1));
  const Bytes& in = InputBytes(which);
  Bytes coded;
  // Coding is done once, outside the timed loop; each timed iteration decodes and also compares
  // the result with the input, so the comparison is part of the time.
  Compress(level, in, coded);
  Bytes out;
  for (auto _ : state) {
    if (!Decompress(level, coded, in.size(), out) || out != in) {
      state.SkipWithError("decompression failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  Label(state, level, which, in, coded);
}

void Levels(benchmark::internal::Benchmark* b) {
  for (int level : {1, 2, 3}) {
    // Three levels times three inputs gives nine argument pairs for each benchmark.
    for (int which : {kMemo2k, kMemo10k, kMixed}) b->Args({level, which});
  }
}

BENCHMARK(BM_Compress)->Apply(Levels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decompress)->Apply(Levels)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
