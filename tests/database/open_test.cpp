/*
 * Checks how databases and tables open: the exact error texts for a missing table, a wrong
 * password, an unknown or duplicate session and damaged files, and how connections are kept or
 * dropped. Damage rewrites one user file in a container through TPFSManager, and the tests call it
 * only after closing what holds that file. Other tests check that two table components on one
 * table share a data manager, and that directory and in-memory databases keep tables across
 * components.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "container/file/vault_file_manage.h"
#include "database/vault_exception.h"
#include "platform/byte_order.h"
#include "tests/database/vault_fixture.h"

namespace hv::vault {
namespace {

using test::VaultFixture;

using test::OpenError;

// Rewrites one user file inside a closed container.
void Damage(const std::string& container, const std::string& password, const std::string& name,
            const std::vector<std::byte>& bytes) {
  // Gets a file-system handle for the container, writes the bytes from the file's start, then
  // closes the file and the container.
  TPFSManager& pfs = TPFSManager::Instance();
  bool read_only = false;
  TAbstractPlainFileSystem* fs = pfs.GetPFSHandle(container, password, TDatabaseFileMode::dfmNormal,
                                                  false, read_only, TFileStoreMode::fsmVSFS);
  // ASSERT_NE returns from this void function on failure, so a null handle is never used.
  ASSERT_NE(fs, nullptr);
  TAbstractFile* f = fs->OpenFile(name, true, false, false);
  f->WriteBuffer(bytes.data(), int32_t(bytes.size()));
  fs->CloseFile(f);
  pfs.ClosePFS(container, false);
}

// Opening a table creates the missing container file but still fails, and the table stays
// inactive.
TEST(DatabaseOpen, MissingFileIsCreatedEmptyThenTheTableDoesNotExist) {
  VaultFixture fx;
  ASSERT_FALSE(std::filesystem::exists(fx.File()));
  auto t = fx.Table("cheat");
  EXPECT_EQ(OpenError(*t), "TVaultDataset.OpenTable - table \"cheat\" does not exist.");
  EXPECT_TRUE(std::filesystem::exists(fx.File()));
  EXPECT_FALSE(t->Active());
}

// A failed open must leave Connected false, and the same object must then open once the right
// password is set.
TEST(DatabaseOpen, WrongPasswordLeavesTheDatabaseDisconnected) {
  VaultFixture fx("right");
  fx.Database().Open();
  fx.Database().Close();
  fx.Database().SetPassword("wrong");
  try {
    fx.Database().Open();
    FAIL();
  } catch (const EVaultError& e) {
    EXPECT_STREQ(e.what(), "TVaultDatabase.Open - Invalid password or corrupted database file.");
  }
  EXPECT_FALSE(fx.Database().Connected());
  fx.Database().SetPassword("right");
  fx.Database().Open();
  EXPECT_TRUE(fx.Database().Connected());
  EXPECT_TRUE(fx.Database().Encrypted());
}

// An unencrypted container ignores the password it is given and reports Password() as empty
// afterwards.
TEST(DatabaseOpen, UnencryptedContainerOpensWithAnyPassword) {
  VaultFixture fx("");
  fx.Database().Open();
  fx.Database().Close();
  fx.Database().SetPassword("whatever");
  fx.Database().Open();
  EXPECT_TRUE(fx.Database().Connected());
  EXPECT_EQ(fx.Database().Password(), "");
}

// Setting the current file name again keeps the connection; a different name drops it.
TEST(DatabaseOpen, SameFileNameDoesNotDisconnect) {
  VaultFixture fx;
  fx.Database().Open();
  fx.Database().SetDatabaseFileName(fx.File());
  EXPECT_TRUE(fx.Database().Connected());
  fx.Database().SetDatabaseFileName(fx.File() + "x");
  EXPECT_FALSE(fx.Database().Connected());
}

// The error carries kErrOpenDatabase and a message that begins with the database's name.
TEST(DatabaseOpen, ChangingNamesOfAnOpenDatabaseIsRefused) {
  VaultFixture fx;
  fx.Database().SetName("Database1");
  fx.Database().Open();
  try {
    fx.Database().SetDatabaseName("other");
    FAIL();
  } catch (const EVaultException& e) {
    EXPECT_EQ(e.Code(), kErrOpenDatabase);
    EXPECT_STREQ(e.what(),
                 "Database1: Cannot perform this operation on an open database - Native error: 01080");
  }
}

TEST(DatabaseOpen, UnknownSessionAndDuplicateSession) {
  VaultFixture fx;
  fx.Database().SetSessionName("nosuch");
  EXPECT_THROW(fx.Database().Open(), EVaultException);
  TVaultSession s("Second");
  // Session names match regardless of case, so "second" clashes with "Second".
  EXPECT_THROW(TVaultSession("second"), EVaultException);
}

// Table names match regardless of case: both components get the same data manager, which stays
// open while either table is open.
TEST(TableOpen, TwoComponentsShareOneDataManager) {
  VaultFixture fx;
  fx.CreateCheat("cheat");
  auto a = fx.Table("cheat");
  auto b = fx.Table("CHEAT");
  a->Open();
  b->Open();
  EXPECT_EQ(a->DataManager(), b->DataManager());
  VaultFixture::Add(*a, "Doom", "PC", 1);
  EXPECT_EQ(b->RecordCount(), 1);
  a->Close();
  EXPECT_TRUE(b->DataManager()->IsOpen());
  b->Close();
}

// Without a kept connection, the database disconnects only when its last open table closes.
TEST(TableOpen, ADatabaseWithoutKeptConnectionClosesWithItsLastTable) {
  VaultFixture fx;
  fx.CreateCheat("cheat");
  fx.Database().SetKeepConnection(false);
  auto a = fx.Table("cheat");
  auto b = fx.Table("cheat");
  a->Open();
  b->Open();
  a->Close();
  EXPECT_TRUE(fx.Database().Connected());
  b->Close();
  EXPECT_FALSE(fx.Database().Connected());
}

TEST(TableOpen, EncryptedTableNeedsItsPassword) {
  VaultFixture fx;
  {
    auto t = fx.CreateCheat("secret", 0, true);
    t->Open();
    VaultFixture::Add(*t, "Doom", "PC", 1, "memo text");
    t->Close();
  }
  auto wrong = fx.Table("secret");
  wrong->SetPassword("nope");
  EXPECT_EQ(OpenError(*wrong), "TVaultDataset.OpenTable - invalid password.");
  auto none = fx.Table("secret");
  // A table opened with no password gets the same error as one with the wrong password.
  EXPECT_EQ(OpenError(*none), "TVaultDataset.OpenTable - invalid password.");
  auto right = fx.Table("secret");
  right->SetPassword("tablepw");
  right->Open();
  EXPECT_TRUE(right->Encrypted());
  EXPECT_EQ(right->FieldByName("titel").AsString(), "Doom");
  EXPECT_EQ(right->FieldByName("text").AsString(), "memo text");
}

// The table is created with BLOB compression, then its blob-header file is overwritten before
// reopening.
TEST(TableOpen, DamagedBlobHeadersGiveResultFive) {
  VaultFixture fx;
  {
    auto t = fx.CreateCheat("cheat", 1);
    t->Open();
    VaultFixture::Add(*t, "Doom", "PC", 1, "memo");
    t->Close();
  }
  fx.Database().Close();
  Damage(fx.File(), "pa55word", "cheat.bif",
         {std::byte{40}, std::byte{0}, std::byte{0}, std::byte{0}, std::byte{0x78}, std::byte{1}});
  auto t = fx.Table("cheat");
  EXPECT_EQ(OpenError(*t), "TVaultDataset.OpenTable - table \"cheat\" has a corrupted blob headers.");
}

TEST(TableOpen, DamagedDataFileIsReportedNotCrashed) {
  VaultFixture fx;
  {
    auto t = fx.CreateCheat("cheat");
    t->Open();
    VaultFixture::Add(*t, "Doom", "PC", 1);
    t->Close();
  }
  fx.Database().Close();
  // Replaces the data file with 300 bytes of 0x7F; the open reports a missing or locked table
  // instead of failing some other way.
  Damage(fx.File(), "pa55word", "cheat.dat", std::vector<std::byte>(300, std::byte{0x7F}));
  auto t = fx.Table("cheat");
  EXPECT_EQ(OpenError(*t), "TVaultDataset.OpenTable - table \"cheat\" does not exist or some "
                           "files of table are missed or locked.");
}

// The first table closes at the end of its scope, before the data file is read back.
TEST(TableOpen, ADataFileLongerThanItsRecordsIsCutAndAnEmptyRowIdNameIsId) {
  VaultFixture fx;
  {
    auto t = fx.CreateCheat("cheat");
    t->Open();
    VaultFixture::Add(*t, "a", "PC", 1);
  }
  std::vector<std::byte> dat = fx.ReadUserFile("cheat.dat");
  const size_t size = dat.size();
  dat[4] = std::byte{0};  // the row-id name's length
  // Appends 100 bytes past the records; on open the data file is cut back to its original size.
  dat.resize(size + 100, std::byte{0x55});
  Damage(fx.File(), "pa55word", "cheat.dat", dat);
  {
    auto t = fx.Table("cheat");
    t->Open();
    EXPECT_EQ(t->DataManager()->Schema().RowIdName(), "id");
    EXPECT_EQ(t->DataManager()->DataFileSize(), int64_t(size));
    EXPECT_EQ(t->FieldByName("titel").AsString(), "a");
  }
}

// The same tables as plain files in a directory, and held in memory.
TEST(DatabaseModes, DirectoryAndMemoryDatabasesHoldTables) {
  // Runs once with a temporary directory and once with the name "memory"; each inner table closes
  // at the end of its scope before the second component opens it.
  hv::test::TempFolder dir;
  for (const std::string& name : {dir.path(), std::string("memory")}) {
    SCOPED_TRACE(name);
    {
      TVaultTable t;
      t.SetDatabaseName(name);
      t.SetTableName("walk");
      t.SetBLOBCompression(1);
      t.CreateTable({{"titel", kFtString, 30, false}, {"text", kFtMemo, 0, false}}, {});
      t.Open();
      t.Append();
      t.FieldByName("titel").SetAsString("Doom");
      t.FieldByName("text").SetAsString("walkthrough");
      t.Post();
    }
    TVaultTable t;
    t.SetDatabaseName(name);
    t.SetTableName("walk");
    t.Open();
    EXPECT_EQ(t.RecordCount(), 1);
    EXPECT_EQ(t.FieldByName("text").AsString(), "walkthrough");
  }
  // Only the directory database leaves files, one data file and one blob file named after the
  // table.
  EXPECT_TRUE(std::filesystem::exists(dir / "walk.dat"));
  EXPECT_TRUE(std::filesystem::exists(dir / "walk.bdf"));
}

// Found by the fuzzer: an empty table whose header claims a field of half a gigabyte made every
// record buffer that large.
TEST(TableOpen, AnAbsurdFieldSizeIsDamage) {
  VaultFixture fx;
  fx.CreateCheat("cheat");
  std::vector<std::byte> dat = fx.ReadUserFile("cheat.dat");
  // Makes sure the file is long enough for the four-byte store below.
  ASSERT_GE(dat.size(), 284u + 267u);
  StoreI32(&dat[284 + 256 + 3], 500000000);  // the first field's stored size
  Damage(fx.File(), "pa55word", "cheat.dat", dat);
  auto t = fx.Table("cheat");
  // An oversized field is reported with the same message as any other damaged data file.
  EXPECT_EQ(OpenError(*t), "TVaultDataset.OpenTable - table \"cheat\" does not exist or some "
                           "files of table are missed or locked.");
}

}  // namespace
}  // namespace hv::vault
