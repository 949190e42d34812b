// An Env whose files live in memory: for tests and fuzz targets that want to hand an engine
// damaged or prepared files without touching the disk. Sharing modes behave as on the real
// system; directories exist implicitly (any path prefix of a file is a directory). Its files
// cannot be mapped (File::Map fails), so readers use their ReadAt path.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file.h"

namespace hv {

class MemEnv final : public Env {
 public:
  MemEnv();
  ~MemEnv() override;

  // Test access to whole file contents.
  void SetContents(const std::string& path, std::vector<std::byte> data);
  std::vector<std::byte> Contents(const std::string& path) const;
  void SetReadOnly(const std::string& path, bool read_only);
  // As a full disk: writes that reach past write_limit bytes and sizes past size_limit bytes fail
  // with "no space on device".
  void SetLimits(uint64_t write_limit, uint64_t size_limit);
  // Pretend the volume holding every file has this file system type and free space.
  void SetVolume(VolumeInfo volume) { volume_ = std::move(volume); }

  std::unique_ptr<File> Open(const std::string& path, FileAccess access, FileShare share,
                             FileCreation creation, std::error_code& ec) override;
  FileAttributes Attributes(const std::string& path) override;
  bool Delete(const std::string& path, std::error_code& ec) override;
  bool Rename(const std::string& from, const std::string& to, std::error_code& ec) override;
  bool CreateDirectory(const std::string& path, std::error_code& ec) override;
  std::vector<std::string> ListDirectory(const std::string& path, std::error_code& ec) override;
  // Nothing to make durable in memory; counted, so tests can see when it happens.
  bool SyncDirectory(const std::string&, std::error_code& ec) override {
    ec.clear();
    ++directory_syncs_;
    return true;
  }
  uint64_t DirectorySyncs() const { return directory_syncs_; }
  VolumeInfo Volume(const std::string&) override { return volume_; }

  int64_t NowLocalMs() override { return now_ms_; }
  uint64_t TickMs() override { return tick_ms_; }
  void SleepMs(int ms) override;
  uint64_t AvailablePhysicalMemory() override { return uint64_t{1} << 30; }
  void SetNowLocalMs(int64_t ms) { now_ms_ = ms; }

  struct Node;  // shared between the env and its open files

 private:
  class MemFile;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Node>> files_;
  std::map<std::string, bool> directories_;
  VolumeInfo volume_{"ext4", uint64_t{1} << 40};
  int64_t now_ms_ = 0;
  uint64_t tick_ms_ = 0;
  uint64_t write_limit_ = UINT64_MAX;
  uint64_t size_limit_ = UINT64_MAX;
  uint64_t directory_syncs_ = 0;
};

}  // namespace hv
