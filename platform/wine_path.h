// Windows paths of programs that run under Wine, seen from Linux.
#pragma once

#include <string>

namespace hv {

// True for "C:\..." and "c:/..." style paths (a drive letter and a colon).
bool IsWindowsDrivePath(const std::string& path);

// Maps a drive path to the Linux path Wine uses for it: "<prefix>/dosdevices/c:" followed by the
// rest with backslashes turned into slashes. Each component that does not exist with its exact
// letter case takes the case of an existing entry that matches without regard to case, as Wine
// does. "." and ".." components are resolved by name, never above the drive's root, as Windows
// resolves them. A trailing separator is kept. Other paths are returned unchanged.
std::string MapWinePath(const std::string& windows_path, const std::string& wine_prefix);

}  // namespace hv
