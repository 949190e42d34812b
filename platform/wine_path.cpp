#include "platform/wine_path.h"

#include <cctype>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <vector>

namespace hv {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The entry of `folder` named `name` in any letter case, or `name` when there is none.
std::string MatchCase(const std::string& folder, const std::string& name) {
  if (Exists(folder + "/" + name)) return name;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return name;
  std::string found = name;
  while (const dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

bool IsWindowsDrivePath(const std::string& path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

std::string MapWinePath(const std::string& windows_path, const std::string& wine_prefix) {
  if (!IsWindowsDrivePath(windows_path)) return windows_path;
  const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windows_path[0])));
  const std::string root = wine_prefix + "/dosdevices/" + drive + ":";
  // Windows resolves "." and ".." by name before a path reaches the drive, and ".." at the
  // drive's root stays there: the mapped path never leaves the drive.
  std::vector<std::string> folders;  // the mapped path of each level below the root
  size_t start = 2;
  while (start < windows_path.size()) {
    size_t end = windows_path.find_first_of("\\/", start);
    if (end == std::string::npos) end = windows_path.size();
    const std::string name = windows_path.substr(start, end - start);
    if (name == "..") {
      if (!folders.empty()) folders.pop_back();
    } else if (!name.empty() && name != ".") {
      const std::string parent = folders.empty() ? root : folders.back();
      folders.push_back(parent + "/" + MatchCase(parent, name));
    }
    start = end + 1;
  }
  std::string result = folders.empty() ? root : folders.back();
  const char last = windows_path.back();
  if (last == '\\' || last == '/' || folders.empty()) result += '/';
  return result;
}

}  // namespace hv
