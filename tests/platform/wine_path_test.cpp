/*
 * Tests MapWinePath, which maps a Windows drive path to a path through the prefix's dosdevices
 * links. Folder names are matched to existing entries regardless of case, "." and ".." are
 * resolved by name, and input without a drive letter is returned unchanged.
 */
#include "platform/wine_path.h"

#include <gtest/gtest.h>
#include <filesystem>

#include "tests/platform/temp_folder.h"

namespace hv {
namespace {

TEST(WinePath, DrivePathsGoThroughTheDosDevices) {
  test::TempFolder prefix;
  std::filesystem::create_directories(prefix / "drive_c/Program Files/HintVault 2004");
  std::filesystem::create_directories(prefix / "dosdevices");
  // c: is a relative link to drive_c, as in a Wine prefix; the expected results keep the
  // dosdevices/c: form rather than following the link.
  std::filesystem::create_symlink("../drive_c", prefix / "dosdevices/c:");
  const std::string c = prefix / "dosdevices/c:";
  struct Case {
    const char* windows;
    std::string linux_path;
  };
  for (const Case& k : {
           Case{"C:\\Program Files\\HintVault 2004\\", c + "/Program Files/HintVault 2004/"},
           // Letter case follows what is on disk, as Wine resolves it.
           Case{"c:\\PROGRAM FILES\\hintvault 2004\\", c + "/Program Files/HintVault 2004/"},
           Case{"C:\\Program Files\\Missing\\", c + "/Program Files/Missing/"},
           Case{"C:/Program Files/HintVault 2004", c + "/Program Files/HintVault 2004"},
           Case{"D:\\", prefix / "dosdevices/d:/"},
           Case{"C:", c + "/"},
           // "." and ".." are resolved by name as Windows does; ".." never climbs out of the drive.
           Case{"C:\\..\\..\\etc\\", c + "/etc/"},
           Case{"C:\\Program Files\\.\\Missing\\..\\hintvault 2004", c + "/Program Files/HintVault 2004"},
           Case{"c:/program files/..", c + "/"},
           Case{"C:..\\x", c + "/x"},
       }) {
    EXPECT_EQ(MapWinePath(k.windows, prefix.path()), k.linux_path) << k.windows;
  }
  // Absolute Linux paths, the empty string, relative backslash paths and UNC paths all come back
  // as given.
  for (const char* unchanged : {"/home/user/bases/2004/", "", "relative\\folder\\", "\\\\server\\share\\"}) {
    EXPECT_EQ(MapWinePath(unchanged, prefix.path()), unchanged);
  }
}

}  // namespace
}  // namespace hv
