/*
 * Exercises the file layer over the single-file container: a manager that creates containers and
 * hands out plain-file-system handles looked up by path, and the container, memory, disk and
 * temporary plain file systems whose OpenFile, CloseFile, RenameFile, DeleteFile and GetFileNames
 * the tests drive. Each test builds its objects over an in-memory MemEnv, creates and reopens
 * files, and checks sizes, contents and the exact error texts thrown. Handles from GetPFSHandle
 * are never freed by the tests; containers are released through ClosePFS. Files must be closed
 * before they can be deleted, renamed or opened again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "container/file/vault_file_manage.h"
#include "container/sfs/vsingle_file_system.h"
#include "test_util.h"

namespace hv {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Runs f and returns the message of any std::exception it throws, or an empty string when it
// returns normally, so tests can compare exact error texts.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(PFSManager, ContainersAreSharedByNameAndGuardedByPassword) {
  MemEnv env;
  TPFSManager manager(env);
  ASSERT_TRUE(manager.CreateContainer("/db/Base.edb", "pw", TDatabaseFileMode::dfmNormal, false));
  EXPECT_EQ(env.Contents("/db/Base.edb").size(), 536u);
  EXPECT_TRUE(manager.IsContainerEncrypted("/db/Base.edb"));
  bool read_only = false;
  // A wrong password gives nullptr rather than an exception.
  EXPECT_EQ(manager.GetPFSHandle("/db/Base.edb", "bad", TDatabaseFileMode::dfmNormal, false, read_only,
                                 TFileStoreMode::fsmVSFS),
            nullptr);
  EXPECT_EQ(manager.GetPFSHandle("/db/missing.edb", "pw", TDatabaseFileMode::dfmNormal, false, read_only,
                                 TFileStoreMode::fsmVSFS),
            nullptr);
  TAbstractPlainFileSystem* a =
      manager.GetPFSHandle("/db/Base.edb", "pw", TDatabaseFileMode::dfmNormal, false, read_only, TFileStoreMode::fsmVSFS);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(read_only);
  // Path lookup ignores letter case: /DB/base.EDB finds the handle opened as /db/Base.edb, so the
  // same object comes back.
  EXPECT_EQ(manager.GetPFSHandle("/DB/base.EDB", "pw", TDatabaseFileMode::dfmNormal, false, read_only,
                                 TFileStoreMode::fsmVSFS),
            a);
  // Closing matches case-insensitively too; afterwards FindPFS no longer finds the container.
  manager.ClosePFS("/db/base.edb", false);
  EXPECT_EQ(manager.FindPFS("/db/Base.edb", TFileStoreMode::fsmVSFS), nullptr);

  // Four bytes of text are not a container, so opening fails with nullptr and does not throw.
  env.SetContents("/db/junk.edb", test::Bytes("junk"));
  EXPECT_EQ(manager.GetPFSHandle("/db/junk.edb", "", TDatabaseFileMode::dfmNormal, false, read_only,
                                 TFileStoreMode::fsmVSFS),
            nullptr);
  // TFileStoreMode(9) is not a known store mode, so no handle is made.
  EXPECT_EQ(manager.GetPFSHandle("x", "", TDatabaseFileMode::dfmNormal, false, read_only, TFileStoreMode(9)), nullptr);
}

TEST(PFSManager, ReadOnlyFilesOpenReadOnly) {
  MemEnv env;
  TPFSManager manager(env);
  ASSERT_TRUE(manager.CreateContainer("/db/ro.edb", "", TDatabaseFileMode::dfmCompact, false));
  // With the file read-only in the environment, read_only is reported true on the first open and
  // again when the cached handle is returned.
  env.SetReadOnly("/db/ro.edb", true);
  bool read_only = false;
  auto* pfs = manager.GetPFSHandle("/db/ro.edb", "", TDatabaseFileMode::dfmNormal, false, read_only,
                                   TFileStoreMode::fsmVSFS);
  ASSERT_NE(pfs, nullptr);
  EXPECT_TRUE(read_only);
  bool again = false;
  EXPECT_EQ(manager.GetPFSHandle("/db/ro.edb", "", TDatabaseFileMode::dfmNormal, false, again, TFileStoreMode::fsmVSFS),
            pfs);
  EXPECT_TRUE(again);
  // Creating a file inside a read-only container throws the plain create message.
  EXPECT_EQ(ErrorOf([&] { pfs->OpenFile("t.dat", true, false, false); }), "Cannot create file \"t.dat\"");
}

TEST(PFSManager, ContainerFilesThroughTheFileLayer) {
  MemEnv env;
  TPFSManager manager(env);
  ASSERT_TRUE(manager.CreateContainer("/db/t.edb", "pw", TDatabaseFileMode::dfmCompact, false));
  bool read_only = false;
  auto* pfs = manager.GetPFSHandle("/db/t.edb", "pw", TDatabaseFileMode::dfmNormal, false, read_only,
                                   TFileStoreMode::fsmVSFS);
  ASSERT_NE(pfs, nullptr);
  // Each file's content is the first 5 bytes of its own name, so a.dat holds "a.dat".
  for (const char* n : {"a.dat", "b.dat", "b.idx"}) {
    TAbstractFile* f = pfs->OpenFile(n, true, false, false);
    f->WriteBuffer(n, 5);
    pfs->CloseFile(f);
  }
  // The stale entry shows GetFileNames clears the vector first; it matches only the .dat
  // extension, so b.idx is left out, and returns names without that extension.
  std::vector<std::string> names{"stale"};
  pfs->GetFileNames(".dat", names);
  EXPECT_THAT(names, UnorderedElementsAre("a", "b"));

  // A.DAT finds a.dat; a second open of the same file while the first is open throws.
  TAbstractFile* f = pfs->OpenFile("A.DAT", false, false, false);
  EXPECT_EQ(ErrorOf([&] { pfs->OpenFile("a.dat", false, false, false); }),
            "TVSFSPlainFileSystem.OpenFile - File \"a.dat\" is already open.");
  EXPECT_EQ(f->Size(), 5);
  // Writing 3 bytes at position 3 of the 5-byte file replaces "at" and adds one byte: "a.d" plus
  // "xyz" gives size 6.
  f->SetPosition(3);
  f->WriteBuffer("xyz", 3);
  EXPECT_EQ(f->Size(), 6);
  char buf[6];
  f->SetPosition(0);
  f->ReadBuffer(buf, 6);
  EXPECT_EQ(std::string(buf, 6), "a.dxyz");
  // At end of file ReadBuffer throws instead of returning a short count.
  EXPECT_EQ(ErrorOf([&] { f->ReadBuffer(buf, 1); }), "TAbstractFile.ReadBuffer - Stream read error");
  f->SetSize(2);
  EXPECT_EQ(f->Size(), 2);
  // The refusal comes back as false, not as an exception.
  EXPECT_FALSE(pfs->DeleteFile("a.dat"));  // open
  pfs->CloseFile(f);
  EXPECT_TRUE(pfs->RenameFile("a.dat", "c.dat"));
  EXPECT_TRUE(pfs->FileExists("c.dat"));
  EXPECT_TRUE(pfs->DeleteFile("c.dat"));
  // After deletion, opening for read throws the plain open message.
  EXPECT_EQ(ErrorOf([&] { pfs->OpenFile("c.dat", false, false, false); }), "Cannot open file \"c.dat\"");
}

// The last argument true keeps the container in memory: a new one never creates its disk file, and
// a disk container loaded this way keeps its file bytes after writes and close.
TEST(PFSManager, InMemoryContainersStayHeldAndNeverReachTheDisk) {
  MemEnv env;
  TPFSManager manager(env);
  ASSERT_TRUE(manager.CreateContainer("/db/mem.edb", "pw", TDatabaseFileMode::dfmNormal, true));
  EXPECT_FALSE(env.Attributes("/db/mem.edb").exists);
  bool read_only = false;
  auto* pfs = manager.GetPFSHandle("/db/mem.edb", "pw", TDatabaseFileMode::dfmNormal, true, read_only,
                                   TFileStoreMode::fsmVSFS);
  ASSERT_NE(pfs, nullptr);
  TAbstractFile* f = pfs->OpenFile("t.dat", true, false, false);
  f->WriteBuffer("in memory", 9);
  pfs->CloseFile(f);
  EXPECT_TRUE(pfs->FileExists("t.dat"));
  EXPECT_FALSE(env.Attributes("/db/mem.edb").exists);

  // An existing disk container is loaded, and changes stay in memory.
  ASSERT_TRUE(manager.CreateContainer("/db/disk.edb", "", TDatabaseFileMode::dfmCompact, false));
  const auto on_disk = env.Contents("/db/disk.edb");
  auto* loaded = manager.GetPFSHandle("/db/disk.edb", "", TDatabaseFileMode::dfmNormal, true, read_only,
                                      TFileStoreMode::fsmVSFS);
  ASSERT_NE(loaded, nullptr);
  TAbstractFile* g = loaded->OpenFile("u.dat", true, false, false);
  g->WriteBuffer("x", 1);
  loaded->CloseFile(g);
  manager.ClosePFS("/db/disk.edb", true);
  // The file equals the copy taken before loading, so the written u.dat never reached the disk.
  EXPECT_EQ(env.Contents("/db/disk.edb"), on_disk);
}

// TMemoryPlainFileSystem keeps a closed file's object: reopening returns the same one, rewound,
// with its content.
TEST(PFSManager, MemoryFilesAreReusedAndNeverOpened) {
  TMemoryPlainFileSystem pfs("mem");
  TAbstractFile* f = pfs.OpenFile("x.dat", true, false, false);
  f->WriteBuffer("hello", 5);
  pfs.CloseFile(f);
  // Third argument true opens read-only; name matching ignores case.
  EXPECT_EQ(pfs.OpenFile("X.DAT", false, true, false), f);
  EXPECT_EQ(f->Position(), 0);
  EXPECT_TRUE(f->ReadOnly());
  EXPECT_EQ(f->Size(), 5);
  // Creating again (second argument true) returns the file emptied to size 0.
  EXPECT_EQ(pfs.OpenFile("x.dat", true, false, false)->Size(), 0);
  std::vector<std::string> names;
  // The extension filter ignores case, and unlike the container layer this one returns full names
  // with the extension.
  pfs.GetFileNames(".DAT", names);
  EXPECT_THAT(names, ElementsAre("x.dat"));
  EXPECT_TRUE(pfs.RenameFile("x.dat", "y.dat"));
  EXPECT_TRUE(pfs.FileExists("y.dat"));
  EXPECT_TRUE(pfs.DeleteFile("y.dat"));
  EXPECT_FALSE(pfs.DeleteFile("y.dat"));
  // Opening an existing memory file, as opposed to creating it, throws.
  TMemoryFile lone(nullptr, "lone");
  EXPECT_EQ(ErrorOf([&] { lone.Open(false); }), "TMemoryFile.Open - File cannot be open, only creation is available.");
}

TEST(PFSManager, DiskFilesOpenOnceAndFallBackToReadOnly) {
  MemEnv env;
  TDiskPlainFileSystem pfs("/disk", env);
  // The directory gets a trailing slash and is prefixed to file names in error texts.
  EXPECT_EQ(pfs.Name(), "/disk/");
  EXPECT_EQ(ErrorOf([&] { pfs.OpenFile("none.dat", false, false, false); }), "Cannot open file \"/disk/none.dat\"");
  TAbstractFile* f = pfs.OpenFile("a.dat", true, false, false);
  f->WriteBuffer("abcdef", 6);
  f->SetPosition(4);
  f->Write(nullptr, 0);  // truncates at the position
  // Size drops from 6 to 4.
  EXPECT_EQ(f->Size(), 4);
  EXPECT_EQ(ErrorOf([&] { pfs.OpenFile("a.dat", false, false, false); }),
            "TDiskPlainFileSystem.OpenFile - File \"/disk/a.dat\" is already open.");
  pfs.CloseFile(f);
  // With the file read-only in the environment, a non-read-only open still succeeds but the file
  // reports ReadOnly.
  env.SetReadOnly("/disk/a.dat", true);
  f = pfs.OpenFile("a.dat", false, false, false);
  EXPECT_TRUE(f->ReadOnly());
  pfs.CloseFile(f);
  std::vector<std::string> names;
  pfs.GetFileNames(".dat", names);
  EXPECT_THAT(names, ElementsAre("a"));

  // TTemporaryPlainFileSystem returns the same object on reopen, as the memory one does, and
  // DeleteFile also removes it from the environment.
  TTemporaryPlainFileSystem tmp("/tmpdir", env);
  TAbstractFile* t = tmp.OpenFile("t.dat", true, false, false);
  t->WriteBuffer("12", 2);
  tmp.CloseFile(t);
  EXPECT_EQ(tmp.OpenFile("t.dat", false, false, false), t);
  EXPECT_TRUE(tmp.DeleteFile("t.dat"));
  EXPECT_FALSE(env.Attributes("/tmpdir/t.dat").exists);
}

TEST(PFSManager, DiskFilesAreFoundInAnyLetterCase) {
  MemEnv env;
  TDiskPlainFileSystem pfs("/disk", env);
  TAbstractFile* f = pfs.OpenFile("Cheat.DAT", true, false, false);
  f->WriteBuffer("abc", 3);
  pfs.CloseFile(f);
  EXPECT_TRUE(pfs.FileExists("cheat.dat"));
  // Creating under another spelling opens the existing file and empties it rather than adding a
  // second file.
  f = pfs.OpenFile("CHEAT.dat", true, false, false);  // created again: the same file, emptied
  EXPECT_EQ(f->Size(), 0);
  f->WriteBuffer("xy", 2);
  pfs.CloseFile(f);
  std::error_code ec;
  // The directory still holds only the first spelling, Cheat.DAT.
  EXPECT_EQ(env.ListDirectory("/disk", ec), std::vector<std::string>{"Cheat.DAT"});
  EXPECT_TRUE(pfs.RenameFile("cheat.dat", "walk.dat"));
  EXPECT_TRUE(pfs.FileExists("WALK.DAT"));
  EXPECT_TRUE(pfs.DeleteFile("Walk.Dat"));
  EXPECT_FALSE(pfs.FileExists("walk.dat"));
}

TEST(PFSManager, CopyFromMovesWholeFiles) {
  TMemoryPlainFileSystem pfs("mem");
  TAbstractFile* src = pfs.OpenFile("s", true, false, false);
  const auto data = test::Pattern(150000);
  src->WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  TAbstractFile* dst = pfs.OpenFile("d", true, false, false);
  // The source's position is at its end after the write, yet CopyFrom with 0 copies all 150000
  // bytes and returns that count.
  EXPECT_EQ(dst->CopyFrom(*src, 0), 150000);
  std::vector<std::byte> back(150000);
  dst->SetPosition(0);
  dst->ReadBuffer(back.data(), 150000);
  EXPECT_EQ(back, data);
}

}  // namespace
}  // namespace hv
