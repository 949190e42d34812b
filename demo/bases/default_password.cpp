// Writes the default database password of the viewer's settings to FILE, readable by its owner only,
// so that the build creates the sample bases with the password a viewer with default settings uses:
//   default_password FILE
#include <cstdio>
#include <string>

#include "platform/atomic_write.h"
#include "platform/settings.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: default_password FILE\n");
    return 2;
  }
  std::string error;
  if (!hv::WriteFileAtomically(argv[1], hv::Settings::Defaults().database_password + "\n", 0600, false,
                               error)) {
    std::fprintf(stderr, "default_password: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
