/*
 * Tests the helpers for handling secrets: turning off core dumps, wiping the whole buffer of a
 * string, warning about password files that others may read, and reading a password file up to a
 * size limit.
 */
#include "platform/secret.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/platform/temp_folder.h"

namespace hv {
namespace {

TEST(Secret, CoreDumpsOffReadsBackInTheProcess) {
  // In a child, so the test runner itself stays dumpable.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports by exit code: 3 if DisableCoreDumps fails, 4 unless both the soft and the
    // hard core limit are 0, 5 if the process is still dumpable, otherwise 0.
    if (!DisableCoreDumps()) _exit(3);
    rlimit core{};
    if (getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) _exit(4);
    _exit(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Secret, WipeStringClearsTheWholeBuffer) {
  std::string secret(100, 'x');
  secret.resize(9);  // the bytes past the size still hold the old text
  const size_t capacity = secret.capacity();
  const char* buffer = secret.data();
  WipeString(secret);
  EXPECT_TRUE(secret.empty());
  ASSERT_EQ(secret.data(), buffer);  // still the string's own buffer, so still readable
  // Every byte up to the capacity must be zero, including those past the old size of 9.
  EXPECT_EQ(std::string(buffer, capacity), std::string(capacity, '\0'));
}

TEST(Secret, FilesReadableByOthersAreWarnedAbout) {
  struct Case {
    mode_t mode;
    const char* warning;
  };
  // Any read or write bit for group or others brings the warning, which shows the mode in octal;
  // 0600 and 0400 pass with none.
  for (const Case& c : {Case{S_IFREG | 0600, ""}, Case{S_IFREG | 0400, ""},
                        Case{S_IFREG | 0644,
                             "warning: permissions 0644 for 'pw' are too open: the password file "
                             "should be readable by its owner only (chmod 600)"},
                        Case{S_IFREG | 0640,
                             "warning: permissions 0640 for 'pw' are too open: the password file "
                             "should be readable by its owner only (chmod 600)"},
                        Case{S_IFREG | 0602,
                             "warning: permissions 0602 for 'pw' are too open: the password file "
                             "should be readable by its owner only (chmod 600)"}}) {
    EXPECT_EQ(LooseSecretFileWarning("pw", c.mode), c.warning) << std::oct << c.mode;
  }
}

TEST(Secret, ReadSecretFileTakesRegularFilesUpToTheLimit) {
  test::TempFolder dir;
  const std::string pw = dir.Write("pw", "123456789\r\nrest");
  ASSERT_EQ(chmod(pw.c_str(), 0640), 0);
  std::string text = "old";
  mode_t mode = 0;
  // text is replaced as a whole, CR LF included, and mode receives the file's mode bits.
  ASSERT_TRUE(ReadSecretFile(pw, 64, text, mode));
  EXPECT_EQ(text, "123456789\r\nrest");
  EXPECT_EQ(mode & 07777, 0640u);
  // The file holds 9 + 2 + 4 = 15 bytes, so a limit of 10 fails with errno EFBIG.
  EXPECT_FALSE(ReadSecretFile(pw, 10, text, mode));
  EXPECT_EQ(errno, EFBIG);
  // A folder is refused since it is not a regular file.
  EXPECT_FALSE(ReadSecretFile(dir.path(), 64, text, mode));
  EXPECT_FALSE(ReadSecretFile(dir / "missing", 64, text, mode));
  EXPECT_EQ(errno, ENOENT);
  // A failed read leaves text empty rather than holding its earlier content.
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace hv
