#include "update/probe.h"

#include <iostream>
#include <mutex>
#include <set>
#include <sys/stat.h>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/top_level_window.h"
#include "platform/wine_path.h"
#include "update/versions.h"

namespace hv {
namespace {

constexpr std::string_view kVersionKeyPrefix = "SOFTWARE\\hintvault\\";

std::mutex registry_path_mutex;
std::string registry_path;  // guarded by registry_path_mutex; "" until chosen

// A damaged registry file is worth one line on standard error, not one per probe.
void WarnOnce(const std::string& message) {
  static std::mutex mutex;
  static std::set<std::string> shown;
  std::lock_guard<std::mutex> lock(mutex);
  if (shown.insert(message).second) {
    std::cerr << "hintvault: warning: " << message << "; no installed base is used\n";
  }
}

// A Wine prefix's system.reg runs to megabytes, and a start probes every version twice: the
// parsed file is kept until the file on disk changes.
class RegistryCache {
 public:
  // The registry of `path`, read again when the file was replaced or changed since the last call.
  // The reference stays valid until the next call; callers hold the lock.
  RegistryFile& Get(const std::string& path) {
    const std::optional<Identity> now = Identify(path);
    if (!loaded_ || path != path_ || now != identity_) {
      file_ = RegistryFile::Load(path);
      path_ = path;
      identity_ = now;
      loaded_ = true;
    }
    return file_;
  }
  // After we wrote the file ourselves: what is in memory is what is on disk.
  void Wrote() { identity_ = Identify(path_); }
  std::mutex& mutex() { return mutex_; }

 private:
  struct Identity {
    dev_t device;
    ino_t inode;
    off_t size;
    int64_t modified_ns;
    int64_t changed_ns;
    bool operator==(const Identity&) const = default;
  };
  static std::optional<Identity> Identify(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino, st.st_size,
                    int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
                    int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec};
  }

  std::mutex mutex_;
  bool loaded_ = false;
  std::string path_;
  std::optional<Identity> identity_;
  RegistryFile file_;
};

RegistryCache& Cache() {
  static RegistryCache cache;
  return cache;
}

}  // namespace

void SetRegistryFilePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(registry_path_mutex);
  registry_path = path;
}

std::string RegistryFilePath() {
  std::lock_guard<std::mutex> lock(registry_path_mutex);
  if (registry_path.empty()) registry_path = Settings::Load().EffectiveRegistryFile();
  return registry_path;
}

std::optional<std::string> ProbeBase(std::string_view version_key) {
  return ProbeBase(version_key, RegistryFilePath());
}

std::optional<std::string> ProbeBase(std::string_view version_key, const std::string& path) {
  std::lock_guard<std::mutex> lock(Cache().mutex());
  RegistryFile& registry = Cache().Get(path);
  if (!registry.ok()) WarnOnce(registry.error());

  const std::string key = std::string(kVersionKeyPrefix) + std::string(version_key);
  // A key that can be neither opened nor created reads like a key without values.
  if (registry.ok() && !registry.is_wine() && !registry.HasKey(key)) {
    std::string error;
    if (registry.CreateKey(key, error)) Cache().Wrote();
  }

  const auto tabelle = ReadRegistryString(registry, key, "Tabelle");
  const auto pfad = ReadRegistryString(registry, key, "Pfad");
  const auto cheat = ReadRegistryString(registry, key, "Cheat");
  const auto zahl = ReadRegistryInteger(registry, key, "Zahl");
  if (!tabelle || !pfad || !cheat || !zahl) return std::nullopt;
  if (registry.is_wine()) return MapWinePath(*cheat, registry.WinePrefix());
  return *cheat;
}

bool TerminateByExeName(std::string_view exe_name) {
  const std::string wanted = AsciiUpper(exe_name);
  bool last_success = false;
  for (const ProcessEntry& process : ProcessSnapshot()) {
    if (AsciiUpper(FileNamePart(process.exe_path)) == wanted || AsciiUpper(process.exe_path) == wanted) {
      last_success = TerminateProcess(process);
    }
  }
  return last_success;
}

bool IsRunningCopyOpen(std::string_view version_key) {
  const BaseVersion* version = FindBaseVersion(version_key);
  if (version == nullptr || version->window_title.empty()) return false;
  return FindTopLevelWindow(version->window_title).has_value();
}

std::string RunningCopyMessage(std::string_view version_key) {
  const BaseVersion* version = FindBaseVersion(version_key);
  const std::string year = version != nullptr ? std::string(version->year) : std::string();
  return "Please CLOSE your Copy of Hintvault-DataBase " + year +
         "\r\nthen come back and try again Update your Hintbase!";
}

}  // namespace hv
