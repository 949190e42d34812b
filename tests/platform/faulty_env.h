// A file layer over MemEnv whose writes can go wrong on purpose: the n-th write (or truncation)
// from now on fails as on a full disk, or every write from the n-th on is silently lost, as when
// the process is killed at that moment. Used by the failing-write tests of both engines. It can
// also record what reaches the files, in order, for tests of what must be durable when.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mem_env.h"

namespace hv::test {

class FaultyEnv final : public Env {
 public:
  enum class Mode { kNone, kFail, kLose };

  MemEnv& mem() { return mem_; }
  // Every file of a folder by name, with its bytes: what a failed change must leave as it was.
  std::map<std::string, std::vector<std::byte>> Files(const std::string& dir) {
    std::map<std::string, std::vector<std::byte>> files;
    std::error_code ec;
    for (const std::string& name : mem_.ListDirectory(dir, ec)) files[name] = mem_.Contents(dir + "/" + name);
    return files;
  }
  // Writes and truncations of any file so far.
  uint64_t writes() const { return writes_; }
  // The n-th write from now (1-based) fails, or is lost with every one after it.
  void FailWrite(uint64_t n) { Arm(Mode::kFail, n); }
  void LoseWritesFrom(uint64_t n) { Arm(Mode::kLose, n); }
  void Heal() { mode_ = Mode::kNone; }
  bool Triggered() const { return mode_ != Mode::kNone && writes_ >= at_; }
  // From now on every write, truncation, flush, folder sync and delete is kept as "write <path>",
  // "truncate <path>", "flush <path>", "sync <folder>" or "delete <path>".
  void RecordEvents() { recording_ = true; }
  const std::vector<std::string>& Events() const { return events_; }

  std::unique_ptr<File> Open(const std::string& path, FileAccess access, FileShare share,
                             FileCreation creation, std::error_code& ec) override {
    auto f = mem_.Open(path, access, share, creation, ec);
    return f ? std::make_unique<FaultyFile>(std::move(f), *this) : nullptr;
  }
  FileAttributes Attributes(const std::string& path) override { return mem_.Attributes(path); }
  bool Delete(const std::string& path, std::error_code& ec) override {
    Note("delete", path);
    return mem_.Delete(path, ec);
  }
  bool Rename(const std::string& from, const std::string& to, std::error_code& ec) override {
    return mem_.Rename(from, to, ec);
  }
  bool CreateDirectory(const std::string& path, std::error_code& ec) override {
    return mem_.CreateDirectory(path, ec);
  }
  std::vector<std::string> ListDirectory(const std::string& path, std::error_code& ec) override {
    return mem_.ListDirectory(path, ec);
  }
  bool SyncDirectory(const std::string& path, std::error_code& ec) override {
    Note("sync", path);
    return mem_.SyncDirectory(path, ec);
  }
  VolumeInfo Volume(const std::string& path) override { return mem_.Volume(path); }
  int64_t NowLocalMs() override { return mem_.NowLocalMs(); }
  uint64_t TickMs() override { return mem_.TickMs(); }
  void SleepMs(int ms) override { mem_.SleepMs(ms); }
  uint64_t AvailablePhysicalMemory() override { return mem_.AvailablePhysicalMemory(); }

 private:
  class FaultyFile final : public File {
   public:
    FaultyFile(std::unique_ptr<File> file, FaultyEnv& env) : file_(std::move(file)), env_(env) {}
    size_t ReadAt(uint64_t offset, std::span<std::byte> out, std::error_code& ec) override {
      return file_->ReadAt(offset, out, ec);
    }
    bool WriteAt(uint64_t offset, std::span<const std::byte> data, std::error_code& ec) override {
      env_.Note("write", Path());
      switch (env_.Next()) {
        case Mode::kFail: ec = std::make_error_code(std::errc::no_space_on_device); return false;
        case Mode::kLose: ec.clear(); return true;
        case Mode::kNone: return file_->WriteAt(offset, data, ec);
      }
      return false;
    }
    uint64_t Size(std::error_code& ec) override { return file_->Size(ec); }
    bool Truncate(uint64_t size, std::error_code& ec) override {
      env_.Note("truncate", Path());
      switch (env_.Next()) {
        case Mode::kFail: ec = std::make_error_code(std::errc::no_space_on_device); return false;
        case Mode::kLose: ec.clear(); return true;
        case Mode::kNone: return file_->Truncate(size, ec);
      }
      return false;
    }
    bool Flush(std::error_code& ec) override {
      env_.Note("flush", Path());
      return file_->Flush(ec);
    }
    const std::string& Path() const override { return file_->Path(); }

   private:
    std::unique_ptr<File> file_;
    FaultyEnv& env_;
  };

  void Arm(Mode mode, uint64_t n) {
    mode_ = mode;
    at_ = writes_ + n;
  }
  void Note(const char* what, const std::string& path) {
    if (recording_) events_.push_back(std::string(what) + " " + path);
  }
  // What happens to the next write.
  Mode Next() {
    ++writes_;
    if (mode_ == Mode::kFail && writes_ == at_) return Mode::kFail;
    if (mode_ == Mode::kLose && writes_ >= at_) return Mode::kLose;
    return Mode::kNone;
  }

  MemEnv mem_;
  Mode mode_ = Mode::kNone;
  uint64_t writes_ = 0;
  uint64_t at_ = 0;
  bool recording_ = false;
  std::vector<std::string> events_;
};

}  // namespace hv::test
