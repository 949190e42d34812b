/*
 * Tests PrivateFolder, which returns a folder ending in a slash that only the user may enter:
 * hintvault under XDG_RUNTIME_DIR when that can be used, otherwise a folder whose name contains
 * "hintvault-". It sets the folder's mode to 0700 even when it already existed.
 */
#include "platform/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/platform/scoped_environment.h"
#include "tests/platform/temp_folder.h"

namespace hv {
namespace {

using test::ScopedEnvironment;

// Permission bits including setuid, setgid and sticky, read with lstat so a link is not followed;
// 0 when the path cannot be read.
mode_t Mode(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(PrivateFolder, LiesInTheRuntimeFolderReadableByTheUserOnly) {
  test::TempFolder runtime;
  const ScopedEnvironment xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
  std::string error;
  EXPECT_EQ(PrivateFolder(error), runtime / "hintvault/");
  EXPECT_EQ(Mode(runtime / "hintvault"), 0700u);

  // A folder that others were allowed into is made private again.
  chmod((runtime / "hintvault").c_str(), 0755);
  // Calling again tightens the folder from 0755 back to 0700.
  EXPECT_EQ(PrivateFolder(error), runtime / "hintvault/");
  EXPECT_EQ(Mode(runtime / "hintvault"), 0700u);
}

TEST(PrivateFolder, FallsBackToAFolderOfItsOwn) {
  test::TempFolder tmp;
  const ScopedEnvironment tmpdir("TMPDIR", tmp.path().c_str());
  test::TempFolder runtime;
  // A plain file named hintvault makes the runtime folder unusable for the third case below.
  runtime.Write("hintvault", "not a folder");
  // No runtime folder, a relative one, and one whose hintvault entry is no folder of ours.
  for (const char* value : {static_cast<const char*>(nullptr), "relative/run", runtime.path().c_str()}) {
    const ScopedEnvironment xdg("XDG_RUNTIME_DIR", value);
    std::string error;
    const std::string folder = PrivateFolder(error);
    ASSERT_FALSE(folder.empty()) << error;
    EXPECT_EQ(folder.back(), '/');
    EXPECT_NE(folder.find("/hintvault-"), std::string::npos) << folder;
    // The trailing slash is cut so lstat looks at the folder itself.
    EXPECT_EQ(Mode(folder.substr(0, folder.size() - 1)), 0700u) << folder;
    // The fallback is made once; a second call in the same process returns the same folder.
    EXPECT_EQ(PrivateFolder(error), folder) << "one folder per process";
  }
}

}  // namespace
}  // namespace hv
