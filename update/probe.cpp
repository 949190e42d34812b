#include "update/probe.h"

#include <iostream>
#include <mutex>
#include <set>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/settings.h"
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

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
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
  RegistryFile registry = RegistryFile::Load(path);
  if (!registry.ok()) WarnOnce(registry.error());

  const std::string key = std::string(kVersionKeyPrefix) + std::string(version_key);
  std::string error;
  // A key that can be neither opened nor created reads like a key without values.
  if (registry.ok() && !registry.is_wine()) registry.CreateKey(key, error);

  const auto tabelle = ReadRegistryString(registry, key, "Tabelle");
  const auto pfad = ReadRegistryString(registry, key, "Pfad");
  const auto cheat = ReadRegistryString(registry, key, "Cheat");
  const auto zahl = ReadRegistryInteger(registry, key, "Zahl");
  if (!tabelle || !pfad || !cheat || !zahl) return std::nullopt;
  if (registry.is_wine()) return MapWinePath(*cheat, registry.WinePrefix());
  return *cheat;
}

bool TerminateByExeName(std::string_view exe_name) {
  const std::string wanted = Upper(exe_name);
  bool last_success = false;
  for (const ProcessEntry& process : ProcessSnapshot()) {
    if (Upper(FileNamePart(process.exe_path)) == wanted || Upper(process.exe_path) == wanted) {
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
