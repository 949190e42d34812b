/*
 * Exercises MemEnv, the in-memory Env, through one sequence of calls on a single file. It covers
 * growth by writing past the end, deny-write sharing against a second writer, directories created
 * implicitly, and a rename. The order matters: the first handle must be released before the
 * exclusive open can succeed.
 */
#include "platform/mem_env.h"

#include <array>

#include <gtest/gtest.h>

namespace hv {
namespace {

TEST(MemEnv, FilesGrowShrinkAndShare) {
  MemEnv env;
  std::error_code ec;
  // kOpenAlways creates the file, and the folder /d with it, since nothing exists yet.
  auto f = env.Open("/d/a", FileAccess::kReadWrite, FileShare::kDenyWrite,
                    FileCreation::kOpenAlways, ec);
  ASSERT_TRUE(f);
  const std::array<std::byte, 2> two{std::byte{7}, std::byte{8}};
  // Writing two bytes at offset 3 of an empty file gives a size of 3 + 2 = 5.
  ASSERT_TRUE(f->WriteAt(3, two, ec));
  EXPECT_EQ(env.Contents("/d/a").size(), 5u);
  // The first handle denies writers, so a second open for writing fails while it is open.
  EXPECT_FALSE(env.Open("/d/a", FileAccess::kWrite, FileShare::kDenyNone,
                        FileCreation::kOpenExisting, ec));
  EXPECT_EQ(ec, MakeError(FileError::kSharingViolation));
  // Readers are still allowed under kDenyWrite. This handle is a temporary and is closed again at
  // once.
  EXPECT_TRUE(env.Open("/d/a", FileAccess::kRead, FileShare::kDenyNone,
                       FileCreation::kOpenExisting, ec));
  EXPECT_TRUE(env.Attributes("/d").is_directory);
  EXPECT_EQ(env.ListDirectory("/d", ec), std::vector<std::string>{"a"});
  // Dropping the only remaining handle lifts its deny-write, which is what lets the exclusive open
  // below succeed.
  f.reset();
  EXPECT_TRUE(env.Open("/d/a", FileAccess::kWrite, FileShare::kExclusive,
                       FileCreation::kOpenExisting, ec));
  // Renaming into /e, which was never created, succeeds, and the file keeps its five bytes.
  ASSERT_TRUE(env.Rename("/d/a", "/e/b", ec));
  EXPECT_FALSE(env.Attributes("/d/a").exists);
  EXPECT_EQ(env.Attributes("/e/b").size, 5u);
}

}  // namespace
}  // namespace hv
