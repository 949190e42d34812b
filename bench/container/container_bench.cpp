// Writing and reading a 64 MB file through a container (plain and encrypted) beside plain
// pwrite/pread of the same bytes to an ordinary file in the same folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "container/sfs/vsingle_file_system.h"

namespace hv {
namespace {

// 64 << 20 is 67,108,864 bytes, written or read in 1,024 calls of kChunk (65,536 bytes); both are
// int64_t, so iterations times kFileSize stays out of int range limits.
constexpr int64_t kFileSize = 64 << 20;
constexpr int64_t kChunk = 64 << 10;  // the size of one write or read call

// One folder per process, named with the pid so concurrent runs don't share files; it is created
// on the first call and removed at the end of main.
std::string Folder() {
  static const std::string dir = [] {
    const auto d = std::filesystem::temp_directory_path() / ("hv_bench_container_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

// One 64 KiB chunk is written again at every offset, so each file is 1,024 copies of it; each char
// takes eight bits of the generator's state shifted right by 16.
const std::vector<char>& Data() {
  static const std::vector<char> data = [] {
    std::vector<char> d(static_cast<size_t>(kChunk));
    uint32_t x = 12345;
    for (char& c : d) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
    return d;
  }();
  return data;
}

// mode: 0 write, 1 read. The read case writes its file once, outside the timing.
void Container(benchmark::State& state, bool encrypted, int mode) {
  // Separate files keep the plain and encrypted containers apart; the plain variant passes an
  // empty password.
  const std::string path = Folder() + (encrypted ? "/enc.edb" : "/plain.edb");
  const std::string password = encrypted ? "bench password" : "";
  const auto fill = [&] {
    // In write mode fill runs timed, so the container's destruction after Flush, at the end of the
    // lambda, is part of each pass.
    TVSingleFileSystem fs(Env::Default(), path, -1, 8, 4096, password, false, 0xFFFF);
    const int32_t h = fs.FileOpen("big.dat", 0xFFFF);
    for (int64_t done = 0; done < kFileSize; done += kChunk) fs.FileWrite(h, Data().data(), kChunk);
    fs.FileClose(h);
    fs.Flush();
  };
  if (mode == 1) fill();
  std::vector<char> buf(static_cast<size_t>(kChunk));
  for (auto _ : state) {
    if (mode == 0) {
      fill();
    } else {
      // Each read pass constructs and opens the container afresh, so open time is included, and it
      // passes a different flag value from the write side.
      TVSingleFileSystem fs(Env::Default(), path, -1, 8, 4096, password, false, 0x0040);
      const int32_t h = fs.FileOpen("big.dat", 0x0040);
      for (int64_t done = 0; done < kFileSize; done += kChunk) fs.FileRead(h, buf.data(), kChunk);
      fs.FileClose(h);
      benchmark::DoNotOptimize(buf.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void PlainFile(benchmark::State& state, int mode) {
  const std::string path = Folder() + "/plain.bin";
  const auto fill = [&] {
    // O_TRUNC makes every write pass start from an empty file, and fsync puts the time of reaching
    // the disk into the pass, as the ratio labels' pwrite + fsync say.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    for (int64_t done = 0; done < kFileSize; done += kChunk) {
      // A short write marks the run as errored rather than timing a partial file.
      if (::pwrite(fd, Data().data(), kChunk, done) != kChunk) state.SkipWithError("pwrite failed");
    }
    ::fsync(fd);
    ::close(fd);
  };
  if (mode == 1) fill();
  std::vector<char> buf(static_cast<size_t>(kChunk));
  for (auto _ : state) {
    if (mode == 0) {
      fill();
    } else {
      const int fd = ::open(path.c_str(), O_RDONLY);
      for (int64_t done = 0; done < kFileSize; done += kChunk) {
        if (::pread(fd, buf.data(), kChunk, done) != kChunk) state.SkipWithError("pread failed");
      }
      ::close(fd);
      benchmark::DoNotOptimize(buf.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

}  // namespace
}  // namespace hv

int main(int argc, char** argv) {
  using namespace hv;
  const auto ms = benchmark::kMillisecond;
  // Wall-clock time, because time blocked in kernel I/O and fsync would not show as the thread's
  // CPU time.
  benchmark::RegisterBenchmark("pwrite_64mb", PlainFile, 0)->Unit(ms)->UseRealTime();
  benchmark::RegisterBenchmark("container_write_64mb", Container, false, 0)->Unit(ms)->UseRealTime();
  benchmark::RegisterBenchmark("encrypted_write_64mb", Container, true, 0)->Unit(ms)->UseRealTime();
  benchmark::RegisterBenchmark("pread_64mb", PlainFile, 1)->Unit(ms)->UseRealTime();
  benchmark::RegisterBenchmark("container_read_64mb", Container, false, 1)->Unit(ms)->UseRealTime();
  benchmark::RegisterBenchmark("encrypted_read_64mb", Container, true, 1)->Unit(ms)->UseRealTime();
  bench::InitializeInterleaved(argc, argv, 3);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios("Container / plain file",
                       {{"write, no password / pwrite + fsync", "container_write_64mb", "pwrite_64mb"},
                        {"write, encrypted / pwrite + fsync", "encrypted_write_64mb", "pwrite_64mb"},
                        {"read, no password / pread", "container_read_64mb", "pread_64mb"},
                        {"read, encrypted / pread", "encrypted_read_64mb", "pread_64mb"}});
  // Removes the per-process folder and every file in it once all benchmarks have run.
  std::filesystem::remove_all(Folder());
  benchmark::Shutdown();
  return 0;
}
