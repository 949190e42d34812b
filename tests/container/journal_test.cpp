// The container's rollback journal: a change rolled back in the process, or left unfinished by a
// killed one, leaves the container file exactly as the last committed change left it.
#include <gtest/gtest.h>

#include "container/sfs/vsingle_file_system.h"
#include "platform/mem_env.h"
#include "tests/platform/faulty_env.h"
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

// As SQLite does: the journal's bytes and its folder entry are on the disk before the first byte
// they protect is overwritten, and the container's bytes are on the disk before the journal goes.
TEST(Journal, ReachesTheDiskBeforeTheBytesItProtects) {
  FaultyEnv env;
  CreateFs(env).reset();
  {
    auto fs = OpenFs(env);
    PutFile(*fs, "a", Pattern(20000, 1));
  }
  env.RecordEvents();
  {
    auto fs = OpenFs(env);
    fs->BeginUpdate();
    Change(*fs);
    fs->EndUpdate(true);
  }
  const std::string container = kPath;
  bool journal_started = false, journal_unflushed = false, folder_synced = false, container_unflushed = false;
  int container_writes = 0;
  for (const std::string& e : env.Events()) {
    if (e == "write " + kJournal) journal_started = journal_unflushed = true;
    if (e == "flush " + kJournal) journal_unflushed = false;
    if (e == "sync /box/") folder_synced = true;
    if (e == "flush " + container) container_unflushed = false;
    if (e == "write " + container || e == "truncate " + container) {
      ++container_writes;
      container_unflushed = true;
      ASSERT_TRUE(journal_started) << "container written before its journal began";
      ASSERT_FALSE(journal_unflushed) << "container written after a journal write that was not flushed";
      ASSERT_TRUE(folder_synced) << "container written before the journal's folder entry was synced";
    }
    if (e == "delete " + kJournal) EXPECT_FALSE(container_unflushed) << "journal gone before the change was flushed";
  }
  EXPECT_GT(container_writes, 0);
  EXPECT_FALSE(env.mem().Attributes(kJournal).exists);
}

// A file that grew beside another lies on pages spread over the container. Writing it over in one
// call keeps all its old pages in the journal before the first is touched, and waits for the disk
// once for them, not once per run of pages; a kill at any later moment still puts it all back.
TEST(Journal, AWriteOverScatteredPagesWaitsForTheDiskOnce) {
  FaultyEnv env;
  CreateFs(env).reset();
  constexpr int kRuns = 12;
  constexpr size_t kPiece = 4000;  // under one page each
  {
    auto fs = OpenFs(env);
    const int32_t a = fs->FileOpen("a", 0xFFFF);
    const int32_t b = fs->FileOpen("b", 0xFFFF);
    for (int i = 0; i < kRuns; ++i) {
      ASSERT_EQ(fs->FileWrite(a, Pattern(kPiece, uint32_t(i)).data(), kPiece), int64_t(kPiece));
      ASSERT_EQ(fs->FileWrite(b, Pattern(kPiece, uint32_t(100 + i)).data(), kPiece), int64_t(kPiece));
    }
    fs->FileClose(a);
    fs->FileClose(b);
  }
  const std::vector<std::byte> before = env.mem().Contents(kPath);
  auto fs = OpenFs(env);
  const std::vector<std::byte> old_a = GetFile(*fs, "a");
  env.RecordEvents();
  fs->BeginUpdate();
  const int32_t h = fs->FileOpen("a", 0x0022);
  const std::vector<std::byte> fresh = Pattern(old_a.size(), 7);
  ASSERT_EQ(fs->FileWrite(h, fresh.data(), int64_t(fresh.size())), int64_t(fresh.size()));
  int journal_flushes = 0;
  for (const std::string& e : env.Events()) journal_flushes += e == "flush " + kJournal;
  EXPECT_LE(journal_flushes, 2);  // the data pages, then the file's directory entry

  MemEnv after_kill;
  after_kill.SetContents(kPath, env.mem().Contents(kPath));
  after_kill.SetContents(kJournal, env.mem().Contents(kJournal));
  auto reopened = OpenFs(after_kill);
  EXPECT_EQ(GetFile(*reopened, "a"), old_a);
  reopened.reset();
  EXPECT_EQ(after_kill.Contents(kPath), before);
  fs->FileClose(h);
  fs->EndUpdate(true);
  EXPECT_EQ(GetFile(*fs, "a"), fresh);
}

}  // namespace
}  // namespace hv::test
