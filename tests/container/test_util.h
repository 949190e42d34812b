// Helpers shared by the container tests: containers built by the container's own writers on an
// in-memory Env.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <system_error>
#include <string>
#include <vector>

#include "container/vsingle_file_system.h"
#include "platform/mem_env.h"

namespace hv::test {

// An in-memory Env whose files refuse to be written beyond write_limit bytes or sized beyond
// size_limit bytes, as a full disk would.
class LimitedEnv final : public Env {
 public:
  MemEnv mem;
  uint64_t write_limit = UINT64_MAX;
  uint64_t size_limit = UINT64_MAX;

  std::unique_ptr<File> Open(const std::string& path, FileAccess access, FileShare share, FileCreation creation,
                             std::error_code& ec) override {
    std::unique_ptr<File> f = mem.Open(path, access, share, creation, ec);
    return f ? std::make_unique<LimitedFile>(std::move(f), *this) : nullptr;
  }
  FileAttributes Attributes(const std::string& path) override { return mem.Attributes(path); }
  bool Delete(const std::string& path, std::error_code& ec) override { return mem.Delete(path, ec); }
  bool Rename(const std::string& from, const std::string& to, std::error_code& ec) override {
    return mem.Rename(from, to, ec);
  }
  bool CreateDirectory(const std::string& path, std::error_code& ec) override { return mem.CreateDirectory(path, ec); }
  std::vector<std::string> ListDirectory(const std::string& path, std::error_code& ec) override {
    return mem.ListDirectory(path, ec);
  }
  VolumeInfo Volume(const std::string& path) override { return mem.Volume(path); }
  int64_t NowLocalMs() override { return mem.NowLocalMs(); }
  uint64_t TickMs() override { return mem.TickMs(); }
  void SleepMs(int ms) override { mem.SleepMs(ms); }
  uint64_t AvailablePhysicalMemory() override { return mem.AvailablePhysicalMemory(); }

 private:
  class LimitedFile final : public File {
   public:
    LimitedFile(std::unique_ptr<File> inner, LimitedEnv& env) : inner_(std::move(inner)), env_(env) {}
    size_t ReadAt(uint64_t offset, std::span<std::byte> out, std::error_code& ec) override {
      return inner_->ReadAt(offset, out, ec);
    }
    bool WriteAt(uint64_t offset, std::span<const std::byte> data, std::error_code& ec) override {
      if (offset + data.size() > env_.write_limit) return Full(ec);
      return inner_->WriteAt(offset, data, ec);
    }
    uint64_t Size(std::error_code& ec) override { return inner_->Size(ec); }
    bool Truncate(uint64_t size, std::error_code& ec) override {
      if (size > env_.size_limit) return Full(ec);
      return inner_->Truncate(size, ec);
    }
    bool Flush(std::error_code& ec) override { return inner_->Flush(ec); }
    const std::string& Path() const override { return inner_->Path(); }

   private:
    static bool Full(std::error_code& ec) {
      ec = std::make_error_code(std::errc::no_space_on_device);
      return false;
    }
    std::unique_ptr<File> inner_;
    LimitedEnv& env_;
  };
};

inline constexpr char kPath[] = "/box/test.edb";

inline std::unique_ptr<TVSingleFileSystem> CreateFs(Env& env, int32_t page_size = 4096, int32_t extent = 8,
                                                    const std::string& password = "", int64_t part_size = -1,
                                                    const std::string& path = kPath) {
  return std::make_unique<TVSingleFileSystem>(env, path, part_size, extent, page_size, password, false, 0xFFFF);
}

inline std::unique_ptr<TVSingleFileSystem> OpenFs(Env& env, const std::string& password = "",
                                                  uint16_t mode = 0x0022, const std::string& path = kPath) {
  return std::make_unique<TVSingleFileSystem>(env, path, -1, 8, 4096, password, false, mode);
}

inline std::vector<std::byte> Bytes(const std::string& s) {
  return std::vector<std::byte>(reinterpret_cast<const std::byte*>(s.data()),
                                reinterpret_cast<const std::byte*>(s.data()) + s.size());
}

inline std::vector<std::byte> Pattern(size_t n, uint32_t seed = 1) {
  std::vector<std::byte> out(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<std::byte>(seed >> 16);
  }
  return out;
}

// Writes data as file name (created fresh) and closes it.
inline void PutFile(TVSingleFileSystem& fs, const std::string& name, const std::vector<std::byte>& data) {
  const int32_t h = fs.FileOpen(name, 0xFFFF);
  if (h < 0) throw std::runtime_error("cannot create " + name);
  if (!data.empty() && fs.FileWrite(h, data.data(), static_cast<int64_t>(data.size())) != static_cast<int64_t>(data.size())) {
    throw std::runtime_error("short write to " + name);
  }
  fs.FileClose(h);
}

inline std::vector<std::byte> GetFile(TVSingleFileSystem& fs, const std::string& name) {
  const int32_t h = fs.FileOpen(name, 0x0040);
  if (h < 0) throw std::runtime_error("cannot open " + name);
  std::vector<std::byte> data(static_cast<size_t>(fs.FileSize(h)));
  const int64_t got = fs.FileRead(h, data.data(), static_cast<int64_t>(data.size()));
  fs.FileClose(h);
  data.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  return data;
}

}  // namespace hv::test
