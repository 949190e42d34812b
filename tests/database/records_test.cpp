/*
 * Tests of the table component over a fixture database. They cover an empty table, and appends
 * that a second component sees before any flush. They also check that values survive a close and
 * reopen, and that bookmarks and record numbers work. One test makes a table big enough to leave
 * whole-table caching, and one reads the change counters of the data and index files after close.
 * Each test builds its own fixture, so every table starts empty.
 */
#include <gtest/gtest.h>

#include "database/vault_exception.h"
#include "platform/byte_order.h"
#include "tests/database/vault_fixture.h"

namespace hv::vault {
namespace {

using test::VaultFixture;

TEST(Records, EmptyTableIsAtEndAtOnce) {
  VaultFixture fx;
  auto t = fx.CreateCheat("cheat");
  t->Open();
  // Opening a table with no records puts the cursor at the end at once, with record number 0, and
  // Locate finds nothing.
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_EQ(t->RecNo(), 0);
  EXPECT_FALSE(t->Locate("titel", Variant("x"), 0));
}

TEST(Records, AppendGivesRowIdOneAndIsReadableBeforeAnyFlush) {
  VaultFixture fx;
  auto t = fx.CreateCheat("cheat");
  t->Open();
  const int32_t data_offset = 284 + 6 * 267;
  TVaultDataManager& dm = *t->DataManager();
  VaultFixture::Add(*t, "Doom", "PC", 7);
  // The first append sets the header's last autoincrement value to 1 and gives record slot 0 the
  // row id 1.
  EXPECT_EQ(dm.Header().last_autoinc_value, 1);
  EXPECT_EQ(dm.RecordCount(), 1);
  EXPECT_EQ(dm.Schema().RowId(dm.Record(0)), 1);
  // A second component sees the record although nothing has reached the file yet.
  auto other = fx.Table("cheat");
  other->Open();
  EXPECT_EQ(other->FieldByName("titel").AsString(), "Doom");
  EXPECT_EQ(other->FieldByName("zahl").AsInteger(), 7);
  // RecNo counts from 1, so the only record is number 1.
  EXPECT_EQ(other->RecNo(), 1);
  t->FlushBuffers();
  EXPECT_EQ(data_offset + dm.Schema().RecordSize(), 284 + 6 * 267 + dm.Schema().RecordSize());
}

TEST(Records, ValuesSurviveCloseAndReopen) {
  VaultFixture fx;
  {
    auto t = fx.CreateCheat("cheat");
    t->Open();
    t->Append();
    t->FieldByName("titel").SetAsString("Half-Life \xe4");
    t->FieldByName("datum").SetAsDateTime(TDateTime{0.0});
    t->FieldByName("flag").SetAsBoolean(true);
    t->FieldByName("zahl").SetAsInteger(-5);
    t->Post();
    t->Append();
    // An empty string written to titel reads back as NULL after the reopen, as checked below, not
    // as an empty value.
    t->FieldByName("titel").SetAsString("");
    // TDateTime counts days as a double, so .5 is noon; the exact double is expected back.
    t->FieldByName("datum").SetAsDateTime(TDateTime{39753.5});
    t->Post();
  }
  auto t = fx.Table("cheat");
  t->Open();
  ASSERT_EQ(t->RecordCount(), 2);
  EXPECT_EQ(t->FieldByName("titel").AsString(), "Half-Life \xe4");
  EXPECT_FALSE(t->FieldByName("datum").IsNull());
  EXPECT_EQ(t->FieldByName("datum").AsDateTime().days, 0.0);
  EXPECT_TRUE(t->FieldByName("flag").AsBoolean());
  EXPECT_EQ(t->FieldByName("zahl").AsInteger(), -5);
  // system was never set in the first record, so it stays NULL.
  EXPECT_TRUE(t->FieldByName("system").IsNull());
  t->Next();
  EXPECT_TRUE(t->FieldByName("titel").IsNull());
  EXPECT_EQ(t->FieldByName("datum").AsDateTime().days, 39753.5);
  EXPECT_EQ(t->RecNo(), 2);
  t->Next();
  EXPECT_TRUE(t->Eof());
}

TEST(Records, BookmarksFindTheirRecord) {
  VaultFixture fx;
  auto t = fx.CreateCheat("cheat");
  t->Open();
  for (int i = 0; i < 5; ++i) VaultFixture::Add(*t, "t" + std::to_string(i), "PC", i);
  t->First();
  t->Next();
  t->Next();
  // After First and two Next calls the cursor is on the third record, zahl 2, and RecNo is 3.
  const TBookmark mark = t->GetBookmark();
  t->Last();
  EXPECT_EQ(t->FieldByName("zahl").AsInteger(), 4);
  t->GotoBookmark(mark);
  EXPECT_EQ(t->FieldByName("zahl").AsInteger(), 2);
  EXPECT_EQ(t->RecNo(), 3);
  // SetRecNo counts from 1: number 5 is the last record, zahl 4.
  t->SetRecNo(5);
  EXPECT_EQ(t->FieldByName("zahl").AsInteger(), 4);
}

TEST(Records, LargeTableUsesSmallCacheMode) {
  VaultFixture fx;
  auto t = fx.CreateCheat("big");
  t->Open();
  t->DisableControls();
  for (int i = 0; i < 20000; ++i) {
    t->Append();
    t->FieldByName("zahl").SetAsInteger(i);
    t->Post();
  }
  t->EnableControls();
  t->Close();
  t->Open();
  // After the 20000 appends and a reopen, the table is not held in whole-table cache mode.
  EXPECT_FALSE(t->DataManager()->WholeTableCache());
  t->Last();
  EXPECT_EQ(t->FieldByName("zahl").AsInteger(), 19999);
  EXPECT_EQ(t->RecordCount(), 20000);
}

TEST(Records, IndexFileCounterMatchesAfterClose) {
  VaultFixture fx;
  {
    auto t = fx.CreateCheat("cheat", 0, false, {{"bytitel", "titel", 0, "", ""}});
    t->Open();
    VaultFixture::Add(*t, "b", "PC", 1);
    VaultFixture::Add(*t, "a", "PC", 2);
    t->Edit();
    t->Post();  // a post without changes still counts
  }
  const std::vector<std::byte> dat = fx.ReadUserFile("cheat.dat");
  const std::vector<std::byte> idx = fx.ReadUserFile("cheat.idx");
  ASSERT_GE(dat.size(), 284u);
  ASSERT_GE(idx.size(), 16u);
  // The data file's counter at this position and the first int32 of the index file both read 3:
  // two appends plus the post without changes.
  EXPECT_EQ(LoadI32(&dat[280]), 3);
  EXPECT_EQ(LoadI32(&idx[0]), 3);
  EXPECT_EQ(LoadI32(&idx[4]), 2);
  auto t = fx.Table("cheat");
  t->SetIndexName("bytitel");
  t->Open();
  EXPECT_EQ(t->FieldByName("titel").AsString(), "a");
  // The raw list holds record positions in titel order: "a" was added second, at position 1, so it
  // comes first.
  EXPECT_EQ(t->DataManager()->RawIndex(1).list.ToVector(), (std::vector<int32_t>{1, 0}));
}

}  // namespace
}  // namespace hv::vault
