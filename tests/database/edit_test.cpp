/*
 * Tests how rows of a data table change, through the table and data-manager calls of the vault
 * fixture. Deleting a row fills its slot with the file's last record while the row-id view keeps
 * its order. Encrypted rows that are read again show every edit, delete and append, with the
 * record cache on or off. A key violation leaves the row in insert state for Cancel. Required
 * fields, read-only tables and index order on edit are covered. A flush that fails at close goes
 * to the error-message handler instead of being thrown.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "dataset/db_error.h"
#include "platform/byte_order.h"
#include "platform/message_box.h"
#include "tests/database/vault_fixture.h"

namespace hv::vault {
namespace {

using test::VaultFixture;

TEST(Edit, DeletingRecordThreeOfTenMovesTheLastIntoItsSlot) {
  VaultFixture fx;
  {
    auto t = fx.CreateCheat("cheat", 0, false, {{"bytitel", "titel", 0, "", ""}});
    t->Open();
    // Titles run t9 down to t0 while zahl and the memo run 0 to 9. Row ids are given in order of
    // adding, so zahl 9 ends up with the highest row id, 10.
    for (int i = 0; i < 10; ++i) VaultFixture::Add(*t, "t" + std::to_string(9 - i), "PC", i, "m" + std::to_string(i));
    t->First();
    t->MoveBy(3);
    ASSERT_EQ(t->FieldByName("zahl").AsInteger(), 3);
    // Without an index the view is in row-id order, so after the delete the cursor stands on the
    // next row in that order, zahl 4.
    t->Delete();
    EXPECT_EQ(t->FieldByName("zahl").AsInteger(), 4);  // the position stays
    EXPECT_EQ(t->RecordCount(), 9);
    TVaultDataManager& dm = *t->DataManager();
    // Physical slot 3 of the data manager now holds row id 10, the last record moved in, even
    // though the view shows zahl 4 at position 3.
    EXPECT_EQ(dm.Schema().RowId(dm.Record(3)), 10);
    auto by_titel = fx.Table("cheat");
    by_titel->SetIndexName("bytitel");
    by_titel->Open();
    std::vector<int> order;
    for (by_titel->First(); !by_titel->Eof(); by_titel->Next()) {
      order.push_back(int(by_titel->FieldByName("zahl").AsInteger()));
      EXPECT_EQ(by_titel->FieldByName("text").AsString(), "m" + by_titel->FieldByName("zahl").AsString());
    }
    // Titles sort as t0 to t9, which is zahl 9 down to 0, with 3 gone. The memo check above shows
    // each memo moved with its record.
    EXPECT_EQ(order, (std::vector<int>{9, 8, 7, 6, 5, 4, 2, 1, 0}));
  }
  const std::vector<std::byte> dat = fx.ReadUserFile("cheat.dat");
  // One record is 41+21+8+4+2 data bytes, 76 in all, plus a 32-byte trailer; the row id is read
  // from the trailer's first four bytes below.
  const int record_size = 41 + 21 + 8 + 4 + 2 + 32;
  // Records start after the 284-byte header and six 267-byte field headers, so slot 3 begins three
  // record sizes later. The size check below shows the file shrank to exactly nine records.
  const size_t slot3 = 284 + 6 * 267 + 3 * size_t(record_size);
  ASSERT_EQ(dat.size(), 284 + 6 * 267 + 9 * size_t(record_size));
  EXPECT_EQ(LoadI32(&dat[slot3 + 41 + 21 + 8 + 4 + 2]), 10);
}

// Encrypted records read once are kept decoded; edits, deletes and flushes must show through
// them, with the record cache in both sizings (more records than the small one holds).
TEST(Edit, EncryptedRecordsShowEveryChangeWhenReadAgain) {
  for (const bool cache : {true, false}) {
    SCOPED_TRACE(cache);
    VaultFixture fx;
    {
      auto t = fx.CreateCheat("enc", 0, true, {{"bytitel", "titel", 0, "", ""}});
      t->Open();
      // Forty rows are more than the small cache holds, so a full scan evicts the edited row
      // before it is read again.
      for (int i = 0; i < 40; ++i) VaultFixture::Add(*t, "t" + std::to_string(i), "PC", i);
    }
    auto t = fx.Table("enc");
    t->SetPassword("tablepw");
    t->SetCacheEnabled(cache);
    t->Open();
    const auto titles = [&] {
      std::vector<std::string> out;
      for (t->First(); !t->Eof(); t->Next()) out.push_back(t->FieldByName("titel").AsString());
      return out;
    };
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) expected.push_back("t" + std::to_string(i));
    ASSERT_EQ(titles(), expected);
    t->First();
    t->Edit();
    t->FieldByName("titel").SetAsString("changed");
    t->Post();
    expected[0] = "changed";
    EXPECT_EQ(titles(), expected);  // pending in the buffer log
    t->FlushBuffers();
    EXPECT_EQ(titles(), expected);  // in the file
    EXPECT_EQ(titles(), expected);  // read again after the scan pushed it out of the small cache
    t->First();
    t->MoveBy(2);
    t->Delete();
    t->FlushBuffers();
    // The last record moves into the freed slot; the view stays in row-id order.
    expected.erase(expected.begin() + 2);
    EXPECT_EQ(titles(), expected);
    // The appended row gets the highest row id, so it shows up last in the row-id view.
    VaultFixture::Add(*t, "added", "PC", 99);
    t->FlushBuffers();
    expected.push_back("added");
    EXPECT_EQ(titles(), expected);
  }
}

TEST(Edit, UniqueKeyViolationNamesTableAndIndex) {
  VaultFixture fx;
  auto t = fx.CreateCheat("cheat", 0, false, {{"uniq", "titel;system", kIxUnique, "", ""}});
  t->Open();
  VaultFixture::Add(*t, "Doom", "PC", 1);
  try {
    VaultFixture::Add(*t, "Doom", "PC", 2);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "TVaultDataSet.InternalPost - key violation.\r\nTable name = \"cheat\"."
                           "\r\nUnique index name = \"uniq\".");
  }
  // The failed Post leaves the row in insert state, and Cancel is needed before the next Append
  // can begin.
  EXPECT_EQ(t->State(), TDataSetState::dsInsert);
  t->Cancel();
  // Same titel but a different system, so the two-field unique key accepts it.
  VaultFixture::Add(*t, "Doom", "PS2", 3);
  t->First();
  t->Edit();
  t->FieldByName("zahl").SetAsInteger(5);
  t->Post();  // the record keeps its own key
  EXPECT_EQ(t->RecordCount(), 2);
}

TEST(Edit, RequiredFieldsAndReadOnlyTables) {
  VaultFixture fx;
  auto t = fx.Table("req");
  t->CreateTable({{"name", kFtString, 10, true}, {"n", kFtInteger, 0, false}}, {});
  t->Open();
  t->Append();
  t->FieldByName("n").SetAsInteger(1);
  // The required field "name" was never set, so Post must throw.
  EXPECT_THROW(t->Post(), std::exception);
  t->Cancel();
  t->Close();
  // Read-only is set while the table is closed, and the next Open picks it up.
  t->SetReadOnly(true);
  t->Open();
  EXPECT_THROW(t->Append(), std::exception);
}

TEST(Edit, EditMovesTheRecordInTheCurrentOrder) {
  VaultFixture fx;
  auto t = fx.CreateCheat("cheat", 0, false, {{"bytitel", "titel", 0, "", ""}});
  t->SetIndexName("bytitel");
  t->Open();
  for (const char* s : {"b", "d", "f", "h"}) VaultFixture::Add(*t, s, "PC", 0);
  t->First();
  t->Edit();
  t->FieldByName("titel").SetAsString("g");
  // Renaming b to g moves the row to its place in the bytitel order, between f and h.
  t->Post();
  // RecNo counts from 1 in index order: d, f, g, so the edited row stays current at 3.
  EXPECT_EQ(t->RecNo(), 3);
  std::string order;
  for (t->First(); !t->Eof(); t->Next()) order += t->FieldByName("titel").AsString();
  EXPECT_EQ(order, "dfgh");
}

}  // namespace
}  // namespace hv::vault

namespace hv::vault {
namespace {

TEST(Edit, AFailedFlushAtCloseIsShownAndTheTableStillCloses) {
  std::vector<std::string> shown;
  const ErrorMessageHandler previous =
      SetErrorMessageHandler([&](const std::string& text) { shown.push_back(text); });
  test::VaultFixture fx;
  {
    auto t = fx.CreateCheat("cheat");
    t->Open();
    test::VaultFixture::Add(*t, "a", "PC", 1, "memo");
    // The BLOB file now holds one record more than the table, which makes the flush at Close fail.
    t->DataManager()->AddBLOBRecord();  // a BLOB record without its record
    t->Close();
    EXPECT_FALSE(t->Active());
  }
  SetErrorMessageHandler(previous);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "TVaultDataManager.CloseTable - Cannot flush changes. Probably the table is "
                      "opened by other application.");
  auto t = fx.Table("cheat");
  t->Open();  // nothing was flushed; the BLOB side is repaired to match the table on open
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_EQ(t->DataManager()->Blobs().RecordCount(), 0);
}

}  // namespace
}  // namespace hv::vault
