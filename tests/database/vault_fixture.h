// A container database in a temporary folder and tables on it, built with the engine's own
// writers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "container/file/vault_file_manage.h"
#include "database/format.h"
#include "database/vault_engine.h"
#include "database/vault_table.h"
#include "tests/platform/temp_folder.h"

namespace hv::vault::test {

// Each fixture owns a fresh temporary folder and a database registered under its own name. Tables
// made through Table() bind to that database by the name. The destructor resets the database
// before the folder member is destroyed.
class VaultFixture {
 public:
  explicit VaultFixture(const std::string& password = "pa55word") {
    // A static counter gives each fixture in the process its own database name, so fixtures never
    // share a registration.
    static int counter = 0;
    name_ = "testdb" + std::to_string(++counter);
    db_ = std::make_unique<TVaultDatabase>();
    db_->SetDatabaseName(name_);
    db_->SetDatabaseFileName(File());
    db_->SetPassword(password);
  }
  ~VaultFixture() { db_.reset(); }

  // Every fixture's container is hintvault.edb inside its own folder.
  std::string File() const { return dir_ / "hintvault.edb"; }
  const std::string& Name() const { return name_; }
  TVaultDatabase& Database() { return *db_; }
  hv::test::TempFolder& Dir() { return dir_; }

  // The table is only named and bound to this database by name; the caller still has to create or
  // open it.
  std::unique_ptr<TVaultTable> Table(const std::string& table_name) {
    auto t = std::make_unique<TVaultTable>();
    t->SetDatabaseName(name_);
    t->SetTableName(table_name);
    return t;
  }

  // The bytes of a user file of the closed container.
  std::vector<std::byte> ReadUserFile(const std::string& name, const std::string& password = "pa55word") {
    // The database is closed first, then the container is opened here by file name, read-only,
    // with the given password.
    db_->Close();
    TPFSManager& pfs = TPFSManager::Instance();
    bool read_only = true;
    TAbstractPlainFileSystem* fs = pfs.GetPFSHandle(File(), password, TDatabaseFileMode::dfmNormal,
                                                    false, read_only, TFileStoreMode::fsmVSFS);
    // If the container cannot be opened, the result is an empty byte vector.
    if (fs == nullptr) return {};
    TAbstractFile* f = fs->OpenFile(name, false, true, false);
    std::vector<std::byte> bytes(size_t(f->Size()));
    // For an empty file ReadBuffer is skipped, so the data pointer of an empty vector is never
    // passed.
    if (!bytes.empty()) f->ReadBuffer(bytes.data(), int32_t(bytes.size()));
    fs->CloseFile(f);
    pfs.ClosePFS(File(), false);
    return bytes;
  }

  // A table like the bases' "cheat" table: titel, system, datum, zahl, flag and a memo.
  std::unique_ptr<TVaultTable> CreateCheat(const std::string& table_name, int compression = 0,
                                           bool encrypted = false,
                                           std::vector<VaultIndexDef> indexes = {},
                                           int blob_block_size = 512) {
    // The BLOB compression, block size and encryption are set before CreateTable, so the new table
    // is made with them.
    auto t = Table(table_name);
    t->SetBLOBCompression(compression);
    t->SetBLOBBlockSize(blob_block_size);
    t->SetEncrypted(encrypted);
    // An encrypted table also gets its own password, apart from the database password.
    if (encrypted) t->SetPassword("tablepw");
    t->CreateTable({{"titel", kFtString, 40, false},
                    {"system", kFtString, 20, false},
                    {"datum", kFtDateTime, 0, false},
                    {"zahl", kFtInteger, 0, false},
                    {"flag", kFtBoolean, 0, false},
                    {"text", kFtMemo, 0, false}},
                   indexes);
    return t;
  }

  // Appends one record through the dataset.
  static void Add(TVaultTable& t, const std::string& titel, const std::string& system,
                  int zahl, const std::string& text = "") {
    t.Append();
    t.FieldByName("titel").SetAsString(titel);
    t.FieldByName("system").SetAsString(system);
    t.FieldByName("zahl").SetAsInteger(zahl);
    // An empty text leaves the memo field unset instead of writing an empty value.
    if (!text.empty()) t.FieldByName("text").SetAsString(text);
    t.Post();
  }

 private:
  hv::test::TempFolder dir_;
  std::string name_;
  std::unique_ptr<TVaultDatabase> db_;
};

// The message an open fails with, empty when it succeeds.
inline std::string OpenError(TVaultTable& t) {
  try {
    t.Open();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace hv::vault::test
