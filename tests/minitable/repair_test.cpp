// One small fixture per kind of damage, made by damaging a table our writer made: `CheckTable`
// names the fault, `RepairTable` mends it and keeps every record it can.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "minitable/table_check.h"
#include "minitable/table_repair.h"
#include "mt_test_util.h"
#include "platform/byte_order.h"

namespace hv::minitable {
namespace {

using testing::TempDir;

// Number of records the fixture appends: ids 0 to 59 in slots 0 to 59.
constexpr int kCount = 60;

// Titles 0 to 59 with memos (every third empty), then ids 0, 5, 10, ... deleted.
void MakeTable(const std::string& t, double version) {
  CreateTable(t, testing::TitleSchema(), version);
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0);
  for (int32_t id = 0; id < kCount; ++id) {
    // Titles repeat every 17 ids. Ids divisible by 3 get no memo, and the others get 300 + 5 × id
    // bytes, so id 1 gets 305.
    testing::AppendTitle(eng, id, "title " + std::to_string(id % 17), "PC", id % 3 ? std::string(300 + id * 5, 'm') : "");
  }
  // Deletes 12 slots, 0 to 55 in steps of 5, leaving 48 live records.
  for (int32_t slot = 0; slot < kCount; slot += 5) {
    ASSERT_TRUE(eng.GoToRecord(slot));
    eng.Delete();
  }
}

// Matches a substring, so an expected finding may be just the start of a longer report line.
bool Mentions(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Positions read once from the sound table, so each damage can find its bytes without opening the
// damaged table.
struct Layout {
  int record_size;
  FieldDesc memo, date;
  IndexGeometry g;
};

Layout LayoutOf(const std::string& t) {
  TmtbDBEng eng;
  EXPECT_EQ(eng.Open(t, kOpenReadDenyWrite, 0), 0);
  return {eng.RecordSize(), eng.Field(3), eng.Field(4), eng.Def().geometry};
}

void Patch(const std::string& path, size_t offset, int32_t value) {
  auto bytes = testing::ReadFileBytes(path);
  StoreI32(AsBytes(bytes.data() + offset), value);
  testing::WriteFileBytes(path, bytes);
}

int32_t Peek(const std::string& path, size_t offset) {
  const auto bytes = testing::ReadFileBytes(path);
  return LoadI32(AsBytes(bytes.data() + offset));
}

struct Damage {
  const char* name;
  std::function<void(const std::string& t, const Layout& l)> apply;
  const char* found;          // what the check reports
  size_t records_gained = 0;  // slots the damage made live
};

std::vector<Damage> Damages() {
  return {
      {"index entry names a free slot",
       [](const std::string& t, const Layout& l) {
         const auto layout = testing::ReadIndexLayout(t, 1, l.g);
         // The second entry of the first page becomes slot 5, which was deleted.
         Patch(IndexPageFileName(t, 1), layout.list[0].page * l.g.page_size + 8, 5);
       },
       "record 5 is not a live record"},
      {"live record missing from an index",
       [](const std::string& t, const Layout& l) {
         auto records = testing::ReadFileBytes(RecordFileName(t));
         records[size_t(10) * l.record_size] = '\0';  // deleted slot 10 looks live
         testing::WriteFileBytes(RecordFileName(t), records);
       },
       "live record 10 is missing", 1},
      {"free record chain links a live record",
       [](const std::string& t, const Layout& l) {
         // The table state sits in the second page of index 0's page file; its first-free value is
         // the head of the free record chain, which is then linked to live record 1.
         const int32_t first = Peek(IndexPageFileName(t, 0), l.g.page_size + TableState::kFirstFree);
         Patch(RecordFileName(t), size_t(first) * l.record_size + FreeRecord::kNext, 1);
       },
       "free record chain: record 1 is not free"},
      {"free page chain count",
       [](const std::string& t, const Layout&) { Patch(IndexPageFileName(t, 1), 0, 3); },
       "free page chain is shorter than its count"},
      {"BLOB chain length",
       [](const std::string& t, const Layout& l) {
         const int32_t first = Peek(RecordFileName(t), size_t(1) * l.record_size + l.memo.offset);
         // The chain's total becomes 99999 while record 1's memo holds 305 bytes.
         Patch(BlobFileName(t), first + BlobBlockHeader::kTotal, 99999);
       },
       "record 1 field Text: BLOB holds"},
      {"BLOB block owner",
       [](const std::string& t, const Layout& l) {
         const int32_t first = Peek(RecordFileName(t), size_t(2) * l.record_size + l.memo.offset);
         // Record 2's first BLOB block now names record 7 as its owner.
         Patch(BlobFileName(t), first + BlobBlockHeader::kOwner, 7);
       },
       "record 2 field Text: block"},
      {"BLOB free chain names a used block",
       [](const std::string& t, const Layout& l) {
         // The BLOB free chain now starts at record 4's first memo block, which is in use.
         Patch(BlobFileName(t), BlobFileHeader::kFirstFree,
               Peek(RecordFileName(t), size_t(4) * l.record_size + l.memo.offset));
       },
       "on the free chain is in use"},
      {"date-time out of range",
       [](const std::string& t, const Layout& l) {
         auto records = testing::ReadFileBytes(RecordFileName(t));
         std::byte* rec = AsBytes(records.data() + size_t(7) * l.record_size);
         rec[l.date.number] = std::byte{1};
         StoreF64(rec + l.date.offset, std::nan(""));
         testing::WriteFileBytes(RecordFileName(t), records);
       },
       "record 7: field Datum holds a date-time outside the years 1 to 9999"},
      {"record file cut inside a record",
       [](const std::string& t, const Layout&) {
         // Three extra bytes leave the size off a whole number of records.
         std::filesystem::resize_file(RecordFileName(t), testing::FileSize(RecordFileName(t)) + 3);
       },
       "record file: size is not a multiple of the record size"},
      {"BLOB file cut inside a block",
       [](const std::string& t, const Layout&) {
         // 100 extra bytes leave the BLOB file off a whole number of blocks.
         std::filesystem::resize_file(BlobFileName(t), testing::FileSize(BlobFileName(t)) + 100);
       },
       "BLOB file: size is not a multiple of the block size"},
      {"page file cut inside a page",
       [](const std::string& t, const Layout&) {
         // Five extra bytes do the same to index 1's page file.
         std::filesystem::resize_file(IndexPageFileName(t, 1), testing::FileSize(IndexPageFileName(t, 1)) + 5);
       },
       "page file size is not a multiple of the page size"},
      {"a change was interrupted",
       [](const std::string& t, const Layout& l) {
         // Putting kChangeUnderwayFreeCount into the state's free count is what the check reports
         // as an interrupted change.
         Patch(IndexPageFileName(t, 0), l.g.page_size + TableState::kFreeCount, kChangeUnderwayFreeCount);
       },
       "table state: a change was interrupted"},
      {"two records with one key",
       [](const std::string& t, const Layout& l) {
         auto records = testing::ReadFileBytes(RecordFileName(t));
         // Deleted slot 15 becomes a copy of record 16 without its memo.
         std::copy_n(records.begin() + 16 * l.record_size, l.record_size, records.begin() + 15 * l.record_size);
         records[size_t(15) * l.record_size + l.memo.number] = '\0';
         testing::WriteFileBytes(RecordFileName(t), records);
       },
       "live record 15 is missing"},
  };
}

TEST(Repair, CheckFindsEachDamageAndRepairMendsIt) {
  // Each damage runs on both the 2.9 and the 4.0 index geometry, each time on a new table.
  for (double version : {2.9, 4.0}) {
    for (const Damage& d : Damages()) {
      TempDir dir;
      const std::string t = dir.File("t.mti");
      MakeTable(t, version);
      // The fixture must check clean before the damage, so each later report comes from the damage
      // alone.
      ASSERT_EQ(CheckTable(t), std::vector<std::string>{});
      const Layout l = LayoutOf(t);
      std::vector<int32_t> ids;
      {
        TmtbDBEng eng;
        ASSERT_EQ(eng.Open(t, kOpenReadDenyWrite, 0), 0);
        // Ids read along the active index before the damage; each one must survive repair.
        ids = testing::IdsInOrder(eng);
      }
      d.apply(t, l);
      const auto faults = CheckTable(t);
      EXPECT_TRUE(Mentions(faults, d.found)) << d.name << " (" << version << "):\n" << Join(faults);
      const auto mended = RepairTable(t);
      EXPECT_EQ(Join(CheckTable(t)), "") << d.name << " (" << version << ")";
      TmtbDBEng eng;
      ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0) << d.name;
      // After repair, the open itself has nothing left to mend.
      EXPECT_EQ(eng.OpenRepairs(), std::vector<std::string>{}) << d.name;
      const auto after = testing::IdsInOrder(eng);
      for (int32_t id : ids) {
        EXPECT_NE(std::find(after.begin(), after.end(), id), after.end()) << d.name << ": id " << id << " lost";
      }
      // A revived slot adds its record, so slot 10 gives 48 + 1 = 49 ids. The duplicated key in
      // slot 15 has records_gained 0, so exactly one of the two copies of id 16 remains.
      EXPECT_EQ(after.size(), ids.size() + d.records_gained) << d.name;
      // Every kept memo reads back whole.
      for (int32_t id : d.records_gained ? std::vector<int32_t>{} : after) {
        // Memos are checked only when the damage revived no record; each lookup locates on field 0
        // with a key holding only the id, built by a lambda called in place.
        eng.Locate(std::vector<int>{0}, [&] {
          Bytes key = eng.NewRecord();
          SetInt(key, eng.Field(0), id);
          return key;
        }(), {});
        const std::string memo = testing::Memo(eng);
        // A memo may come back empty, as for ids divisible by 3 or one that repair had to drop;
        // any other memo must have its full 300 + 5 × id bytes.
        EXPECT_TRUE(memo.empty() || memo == std::string(300 + id * 5, 'm')) << d.name << " id " << id;
      }
      eng.Close();
      // The table must still check clean after a writable open and close.
      EXPECT_EQ(Join(CheckTable(t)), "") << d.name;
    }
  }
}

TEST(Repair, NamesTheValuesItHadToDrop) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  MakeTable(t, 4.0);
  const Layout l = LayoutOf(t);
  // Record 7's date becomes not a number; record 1's memo chain loses its second block.
  auto records = testing::ReadFileBytes(RecordFileName(t));
  std::byte* rec = AsBytes(records.data() + size_t(7) * l.record_size);
  rec[l.date.number] = std::byte{1};
  StoreF64(rec + l.date.offset, std::nan(""));
  testing::WriteFileBytes(RecordFileName(t), records);
  const int32_t first = Peek(RecordFileName(t), size_t(1) * l.record_size + l.memo.offset);
  Patch(BlobFileName(t), first + BlobBlockHeader::kNext, 3);
  const auto mended = RepairTable(t);
  // Repair reports each value it empties, naming the record number and the field.
  EXPECT_TRUE(Mentions(mended, "record 7: the date-time of field Datum was out of range and is now empty")) << Join(mended);
  EXPECT_TRUE(Mentions(mended, "record 1: the BLOB value of field Text was unreadable and is now empty")) << Join(mended);
  EXPECT_EQ(Join(CheckTable(t)), "");
}

}  // namespace
}  // namespace hv::minitable
