// What the run, backup and hvtool tests share: a registry file naming installed bases, a picture
// of a folder's files to compare byte for byte, and an observer that writes down what it is told.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/platform/temp_folder.h"
#include "update/merge.h"
#include "update/update_observer.h"

namespace hv::update_test {

// A .reg file with one key per installed version: "Cheat" its folder, "Zahl" 1.
inline std::string RegistryText(const std::map<std::string, std::string>& folders) {
  std::string text = "Windows Registry Editor Version 5.00\n";
  for (const auto& [key, folder] : folders) {
    text += "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\hintvault\\" + key + "]\n\"Tabelle\"=\"cheat\"\n\"Pfad\"=\"" +
            folder + "\"\n\"Cheat\"=\"" + folder + "\"\n\"Zahl\"=dword:00000001\n";
  }
  return text;
}

// Every file of a folder and below it, by relative path, with its bytes.
using FolderPicture = std::map<std::string, std::string>;
inline FolderPicture Picture(const std::string& folder) {
  FolderPicture picture;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    picture[std::filesystem::relative(entry.path(), folder).string()] = test::ReadFile(entry.path().string());
  }
  return picture;
}

// The names of the files that differ between two pictures (added, removed or changed).
inline std::vector<std::string> Differences(const FolderPicture& a, const FolderPicture& b) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : a) {
    const auto it = b.find(name);
    if (it == b.end() || it->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : b) {
    if (!a.count(name)) names.push_back(name);
  }
  return names;
}

class Recorder : public UpdateObserver {
 public:
  void Folder(std::string_view folder) override { events.push_back("folder " + std::string(folder)); }
  void CloseIssueTables(std::string_view key) override { events.push_back("close " + std::string(key)); }
  void ReopenIssueTables(std::string_view key) override { events.push_back("reopen " + std::string(key)); }
  void Merged(std::string_view key, const MergeCounts&) override { events.push_back("merged " + std::string(key)); }
  void Message(std::string_view text) override { messages.emplace_back(text); }
  void ProgressRange(int, int) override { ++progress_ranges; }

  std::vector<std::string> events;
  std::vector<std::string> messages;
  int progress_ranges = 0;
};

}  // namespace hv::update_test
