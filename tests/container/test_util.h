// Helpers shared by the container tests: containers built by the container's own writers on an
// in-memory Env.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/sfs/vsingle_file_system.h"
#include "platform/mem_env.h"

namespace hv::test {

// Default container path used by CreateFs and OpenFs, so a test that creates a container and later
// reopens it needs to pass no path.
inline constexpr char kPath[] = "/box/test.edb";

inline std::unique_ptr<TVSingleFileSystem> CreateFs(Env& env, int32_t page_size = 4096, int32_t extent = 8,
                                                    const std::string& password = "", int64_t part_size = -1,
                                                    const std::string& path = kPath) {
  // The constructor takes part size, extent and page size in a different order from CreateFs's own
  // parameters, and CreateFs always passes mode 0xFFFF.
  return std::make_unique<TVSingleFileSystem>(env, path, part_size, extent, page_size, password, false, 0xFFFF);
}

inline std::unique_ptr<TVSingleFileSystem> OpenFs(Env& env, const std::string& password = "",
                                                  uint16_t mode = 0x0022, const std::string& path = kPath) {
  // Only password, mode and path vary here; part size -1, extent 8 and page size 4096 are fixed.
  return std::make_unique<TVSingleFileSystem>(env, path, -1, 8, 4096, password, false, mode);
}

inline std::vector<std::byte> Bytes(const std::string& s) {
  // Copies the characters byte for byte with no terminator, so an empty string gives an empty
  // vector.
  return std::vector<std::byte>(reinterpret_cast<const std::byte*>(s.data()),
                                reinterpret_cast<const std::byte*>(s.data()) + s.size());
}

inline std::vector<std::byte> Pattern(size_t n, uint32_t seed = 1) {
  std::vector<std::byte> out(n);
  for (size_t i = 0; i < n; ++i) {
    // A linear congruential step; the same seed always gives the same bytes, so a test can rebuild
    // expected data. For seed 1 the state becomes 1103527590, and shifting by 16 gives 16838.
    seed = seed * 1103515245u + 12345u;
    // The cast keeps only the low 8 bits of the shifted state, so 16838 becomes 198 for the first
    // byte.
    out[i] = static_cast<std::byte>(seed >> 16);
  }
  return out;
}

// Writes data as file name (created fresh) and closes it.
inline void PutFile(TVSingleFileSystem& fs, const std::string& name, const std::vector<std::byte>& data) {
  // PutFile opens with mode 0xFFFF, and a negative handle counts as failure.
  const int32_t h = fs.FileOpen(name, 0xFFFF);
  if (h < 0) throw std::runtime_error("cannot create " + name);
  // Empty data skips the write, so an empty file is still created; a write that reports fewer
  // bytes than requested throws.
  if (!data.empty() && fs.FileWrite(h, data.data(), static_cast<int64_t>(data.size())) != static_cast<int64_t>(data.size())) {
    throw std::runtime_error("short write to " + name);
  }
  fs.FileClose(h);
}

inline std::vector<std::byte> GetFile(TVSingleFileSystem& fs, const std::string& name) {
  const int32_t h = fs.FileOpen(name, 0x0040);
  if (h < 0) throw std::runtime_error("cannot open " + name);
  // The buffer is sized from FileSize before reading, so one read can take the whole file.
  std::vector<std::byte> data(static_cast<size_t>(fs.FileSize(h)));
  const int64_t got = fs.FileRead(h, data.data(), static_cast<int64_t>(data.size()));
  fs.FileClose(h);
  // Shrinks the buffer to what FileRead returned, and a negative result is clamped to 0, giving an
  // empty vector.
  data.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  return data;
}

}  // namespace hv::test
