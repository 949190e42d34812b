// Registry and settings text from outside: any bytes must parse to a result or a clear error,
// never a crash, and a parsed registry must answer every read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"
#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const char* path : {"/prefix/system.reg", "registry.reg"}) {
    const hv::RegistryFile reg = hv::RegistryFile::Parse(bytes, path);
    if (!reg.ok() && reg.error().empty()) __builtin_trap();
    for (const char* key : {"SOFTWARE\\hintvault\\Base2001", "Software\\hintvault\\Base2003", "A", ""}) {
      hv::ReadRegistryString(reg, key, "Cheat");
      hv::ReadRegistryInteger(reg, key, "Zahl");
    }
  }
  std::vector<std::string> warnings;
  hv::IniFile::Parse(bytes, warnings).Get("Web", "HomePage");
  return 0;
}
