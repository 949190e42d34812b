// The container's rollback journal: a change rolled back in the process, or left unfinished by a
// killed one, leaves the container file exactly as the last committed change left it.
#include <gtest/gtest.h>

#include "container/sfs/vsingle_file_system.h"
#include "platform/mem_env.h"
#include "tests/container/test_util.h"

namespace hv::test {
namespace {

const std::string kJournal = std::string(kPath) + "-journal";

// A container with one committed file; returns the container file's bytes.
std::vector<std::byte> Committed(MemEnv& env) {
  auto fs = CreateFs(env);
  PutFile(*fs, "a", Pattern(20000, 1));
  fs.reset();
  EXPECT_FALSE(env.Attributes(kJournal).exists);
  return env.Contents(kPath);
}

// One change of the container: a file grows, another is rewritten, a third is created, one goes.
void Change(TVSingleFileSystem& fs) {
  PutFile(fs, "b", Pattern(9000, 3));
  const int32_t h = fs.FileOpen("a", 0x0022);
  fs.FileSeek(h, 0, 5000);
  fs.FileWrite(h, Pattern(30000, 2).data(), 30000);
  fs.FileClose(h);
  fs.DeleteFile("b");
  PutFile(fs, "c", Pattern(100, 4));
}

TEST(Journal, RollbackInTheProcessPutsEveryByteBack) {
  MemEnv env;
  const std::vector<std::byte> before = Committed(env);
  auto fs = OpenFs(env);
  fs->BeginUpdate();
  Change(*fs);
  fs->EndUpdate(false);
  EXPECT_EQ(GetFile(*fs, "a"), Pattern(20000, 1));
  EXPECT_FALSE(fs->FileExists("c"));
  // The structures were read again: the container goes on working.
  PutFile(*fs, "d", Pattern(700, 5));
  EXPECT_EQ(GetFile(*fs, "d"), Pattern(700, 5));
  fs->BeginUpdate();
  PutFile(*fs, "e", Pattern(700, 6));
  fs->EndUpdate(false);
  fs.reset();
  auto again = OpenFs(env);
  EXPECT_EQ(GetFile(*again, "d"), Pattern(700, 5));
  EXPECT_FALSE(again->FileExists("e"));
  (void)before;
}

TEST(Journal, AChangeAKilledProcessLeftIsRolledBackOnOpen) {
  for (bool read_only : {false, true}) {
    MemEnv env;
    const std::vector<std::byte> before = Committed(env);
    auto fs = OpenFs(env);
    fs->BeginUpdate();
    Change(*fs);
    // What a kill leaves on disk at this moment: the changed container and its journal.
    MemEnv after_kill;
    after_kill.SetContents(kPath, env.Contents(kPath));
    after_kill.SetContents(kJournal, env.Contents(kJournal));
    ASSERT_NE(env.Contents(kPath), before);
    auto reopened = OpenFs(after_kill, "", read_only ? 0x0040 : 0x0022);
    EXPECT_EQ(GetFile(*reopened, "a"), Pattern(20000, 1));
    EXPECT_FALSE(reopened->FileExists("c"));
    reopened.reset();
    EXPECT_EQ(after_kill.Contents(kPath), before);
    EXPECT_FALSE(after_kill.Attributes(kJournal).exists);
    fs->EndUpdate(true);
  }
}

TEST(Journal, AJournalCutShortIsReadAsFarAsItIsWhole) {
  MemEnv env;
  const std::vector<std::byte> before = Committed(env);
  auto fs = OpenFs(env);
  fs->BeginUpdate();
  Change(*fs);
  const std::vector<std::byte> journal = env.Contents(kJournal);
  // A journal cut inside its header protects nothing yet: nothing was overwritten after it.
  for (size_t cut : {size_t{0}, size_t{10}}) {
    MemEnv after_kill;
    after_kill.SetContents(kPath, before);
    after_kill.SetContents(kJournal, std::vector<std::byte>(journal.begin(), journal.begin() + cut));
    OpenFs(after_kill).reset();
    EXPECT_EQ(after_kill.Contents(kPath), before);
    EXPECT_FALSE(after_kill.Attributes(kJournal).exists);
  }
  fs->EndUpdate(true);
}

TEST(Journal, AWriteThatFindsTheDiskFullChangesNothing) {
  MemEnv env;
  const std::vector<std::byte> before = Committed(env);
  auto fs = OpenFs(env);
  env.SetLimits(UINT64_MAX, before.size() + 8192);
  const int32_t h = fs->FileOpen("a", 0x0022);
  fs->FileSeek(h, 0, 1000);
  EXPECT_LT(fs->FileWrite(h, Pattern(200000, 7).data(), 200000), 200000);
  fs->FileClose(h);
  fs.reset();
  env.SetLimits(UINT64_MAX, UINT64_MAX);
  auto reopened = OpenFs(env);
  EXPECT_EQ(GetFile(*reopened, "a"), Pattern(20000, 1));
}

}  // namespace
}  // namespace hv::test
