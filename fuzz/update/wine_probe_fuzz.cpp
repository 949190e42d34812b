// Installed-base detection from a Wine prefix: the input is the prefix's system.reg. Every version
// is probed; a base folder found must lie under the prefix's drive mapping (dosdevices), however
// the registry spells it. Never a crash, a hang or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "update/probe.h"
#include "update/versions.h"

namespace {

namespace fs = std::filesystem;

// Two prefixes of the same shape, used in turn, so that no probe answers from the previous file.
struct Prefixes {
  std::string root;
  std::string prefix[2];
};

const Prefixes& Folders() {
  static const Prefixes folders = [] {
    Prefixes p;
    p.root = (fs::temp_directory_path() / "hv-fuzz-wine-XXXXXX").string();
    if (mkdtemp(p.root.data()) == nullptr) std::abort();
    for (int i = 0; i < 2; ++i) {
      p.prefix[i] = p.root + "/prefix" + std::to_string(i);
      fs::create_directories(p.prefix[i] + "/drive_c/Program Files/Hintvault/Base 2003");
      fs::create_directories(p.prefix[i] + "/drive_c/GAMES/hv");
      fs::create_directories(p.prefix[i] + "/dosdevices");
      fs::create_symlink("../drive_c", p.prefix[i] + "/dosdevices/c:");
      fs::create_symlink("/nonexistent-hv-drive", p.prefix[i] + "/dosdevices/d:");
      fs::create_symlink(p.root, p.prefix[i] + "/dosdevices/z:");
    }
    return p;
  }();
  return folders;
}

bool IsDrivePath(const std::string& s) {
  return s.size() >= 2 && ((s[0] | 0x20) >= 'a' && (s[0] | 0x20) <= 'z') && s[1] == ':';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  static int turn = 0;
  const std::string& prefix = Folders().prefix[turn++ & 1];
  const std::string path = prefix + "/system.reg";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const hv::BaseVersion& version : hv::kBaseVersions) {
    const std::optional<std::string> base = hv::ProbeBase(version.key, path);
    if (!base || !base->starts_with(prefix + "/")) continue;
    // A mapped drive path: inside dosdevices, no step out of the drive.
    const std::string rest = base->substr(prefix.size() + 1);
    if (!rest.starts_with("dosdevices/") || !IsDrivePath(rest.substr(11))) std::abort();
    if (rest.find("/../") != std::string::npos || rest.ends_with("/..") ||
        rest.find('\0') != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
