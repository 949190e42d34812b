#include <gtest/gtest.h>

#include "container/file/vault_file_manage.h"
#include "database/table_check.h"
#include "platform/byte_order.h"
#include "tests/database/vault_fixture.h"

namespace hv::vault {
namespace {

using test::VaultFixture;

void Rewrite(VaultFixture& fx, const std::string& name, const std::vector<std::byte>& bytes) {
  fx.Database().Close();
  TPFSManager& pfs = TPFSManager::Instance();
  bool read_only = false;
  TAbstractPlainFileSystem* fs = pfs.GetPFSHandle(fx.File(), "pa55word", TDatabaseFileMode::dfmNormal,
                                                  false, read_only, TFileStoreMode::fsmVSFS);
  ASSERT_NE(fs, nullptr);
  TAbstractFile* f = fs->OpenFile(name, true, false, false);
  f->WriteBuffer(bytes.data(), int32_t(bytes.size()));
  fs->CloseFile(f);
  pfs.ClosePFS(fx.File(), false);
}

TEST(Check, ASoundTableHasNoFaults) {
  VaultFixture fx;
  auto t = fx.CreateCheat("cheat", 1, true, {{"bytitel", "titel", 0, "", ""}});
  t->Open();
  for (int i = 0; i < 12; ++i) VaultFixture::Add(*t, "t" + std::to_string(i % 5), "PC", i, std::string(700, 'a' + char(i)));
  t->First();
  t->Delete();
  t->Close();
  t->SetReadOnly(true);
  t->Open();
  EXPECT_EQ(CheckTable(*t->DataManager()), std::vector<std::string>{});
}

// An index list saved in another order (another collation, or damage) beside the counter of its
// records is taken as it is by an open, which reads no records for it; the check names the list,
// and an open that repairs rebuilds it.
TEST(Check, OutOfOrderIndexListIsReportedAndRebuiltByARepairingOpen) {
  VaultFixture fx;
  {
    auto t = fx.CreateCheat("cheat", 0, false, {{"bytitel", "titel", 0, "", ""}});
    t->Open();
    for (const char* s : {"c", "a", "b"}) VaultFixture::Add(*t, s, "PC", 0);
  }
  std::vector<std::byte> idx = fx.ReadUserFile("cheat.idx");
  ASSERT_FALSE(idx.empty());
  // The last list is bytitel's: 1 2 0 becomes 2 1 0.
  const size_t list = idx.size() - 12;
  ASSERT_EQ(LoadI32(&idx[list]), 1);
  StoreI32(&idx[list], 2);
  StoreI32(&idx[list + 4], 1);
  Rewrite(fx, "cheat.idx", idx);
  const auto order_of = [](TVaultTable& t) {
    std::string order;
    for (t.First(); !t.Eof(); t.Next()) order += t.FieldByName("titel").AsString();
    return order;
  };
  for (const bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "repairing open" : "open");
    auto t = fx.Table("cheat");
    t->SetIndexName("bytitel");
    t->SetRepair(repair);
    t->Open();
    const std::vector<std::string> faults = CheckTable(*t->DataManager());
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("out of order"), std::string::npos);
    EXPECT_EQ(order_of(*t), repair ? "abc" : "bac");
  }
  // The repairing open saved the rebuilt list.
  auto t = fx.Table("cheat");
  t->SetIndexName("bytitel");
  t->SetReadOnly(true);
  t->Open();
  EXPECT_EQ(CheckTable(*t->DataManager()), std::vector<std::string>{});
  EXPECT_EQ(order_of(*t), "abc");
}

// The damaged list is found whether or not its index is needed while the table is open: the list
// is rebuilt, and a writable open saves it at the close.
TEST(Check, DamagedIndexFileIsRebuiltNotTrusted) {
  for (const char* active : {"bytitel", ""}) {
    SCOPED_TRACE(std::string("active index: ") + active);
    VaultFixture fx;
    {
      auto t = fx.CreateCheat("cheat", 0, false, {{"bytitel", "titel", 0, "", ""}});
      t->Open();
      for (const char* s : {"c", "a", "b"}) VaultFixture::Add(*t, s, "PC", 0);
    }
    std::vector<std::byte> idx = fx.ReadUserFile("cheat.idx");
    StoreI32(&idx[idx.size() - 8], 77);  // a record number that does not exist
    Rewrite(fx, "cheat.idx", idx);
    {
      auto t = fx.Table("cheat");
      t->SetIndexName(active);
      t->Open();
      std::string order;
      for (t->First(); !t->Eof(); t->Next()) order += t->FieldByName("titel").AsString();
      EXPECT_EQ(order, *active ? "abc" : "cab");
    }
    auto t = fx.Table("cheat");
    t->SetReadOnly(true);
    t->Open();
    EXPECT_EQ(CheckTable(*t->DataManager()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace hv::vault
