// What the MiniTable check reports for each kind of damage: a small table written by the engine,
// one fault planted at a named place of one of its files, then the check.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "minitable/table_check.h"
#include "minitable/table_repair.h"
#include "mt_test_util.h"
#include "platform/byte_order.h"

namespace hv::minitable {
namespace {

using testing::TempDir;
using Chars = std::vector<char>;

// Both the created table and the index geometry in Files use this version, so the offsets computed
// from g match the written page file.
constexpr double kVersion = 4.0;
// Positions in Files::fields, which holds the engine's first five field descriptors in engine
// order.
constexpr int kTitel = 1, kText = 3, kDatum = 4;

// The table's files as the test patches them, and where things lie in them.
struct Files {
  // Raw bytes of the record file, the BLOB file, index page file 0 and index page file 1. The
  // damages edit these in place or resize them, and Fixture::Check writes each one back.
  Chars records, blob, state_page, index_page;
  // Byte length of one record, copied from the engine. Record multiplies the slot number by it.
  int record_size = 0;
  std::vector<FieldDesc> fields;
  IndexGeometry g = IndexGeometry::ForVersion(kVersion);
  size_t index_entries = 0;  // offset of the first page's entries in the ByTitel page file

  // The returned span is a view into records, not a copy, so writes through it show up when Check
  // writes the file back. There is no bounds check: n must stay below records.size() /
  // record_size.
  std::span<std::byte> Record(int32_t n) {
    return std::span(reinterpret_cast<std::byte*>(records.data()) + size_t(n) * record_size, size_t(record_size));
  }
  // The integer stored in record n's Text field. The damages use it as a byte offset into blob,
  // through BlobAt.
  int32_t MemoBlock(int32_t n) { return GetInt(Record(n), fields[kText]); }
  std::byte* BlobAt(size_t offset) { return reinterpret_cast<std::byte*>(blob.data()) + offset; }
  // The table state lies one page into state_page, so the first g.page_size bytes are skipped. The
  // TableState offsets are added to this pointer.
  std::byte* State() { return reinterpret_cast<std::byte*>(state_page.data()) + g.page_size; }
  // Entry(i) lies 4 * i bytes past index_entries; for example, Entry(1) is 4 bytes after Entry(0).
  std::byte* Entry(int i) { return reinterpret_cast<std::byte*>(index_page.data()) + index_entries + 4 * i; }
};

// 16 records with titles and memos (every third without one); slots 0, 5 and 10 deleted.
class Fixture {
 public:
  // Builds one table in a fresh temporary directory and leaves its four files as bytes in files_.
  // It appends ids 0 to 15, deletes three slots and closes the engine. The record size and the
  // first five field descriptors are taken before Close, while the engine still has them.
  Fixture() : t_(dir_.File("t.mti")) {
    CreateTable(t_, testing::TitleSchema(), kVersion);
    TmtbDBEng eng;
    EXPECT_EQ(eng.Open(t_, kOpenReadWriteDenyWrite, 0), 0);
    for (int32_t id = 0; id < 16; ++id) {
      // Titles run opposite to ids: id 0 gets "title 15" and id 15 gets "title 0". A memo is empty
      // when id % 3 is 0, otherwise it is 150 + 40 * id copies of one letter; for example, id 2
      // gets 230 'c'. The damages below rely on records 2 and 4 having memos and record 3 having
      // none.
      testing::AppendTitle(eng, id, "title " + std::to_string(15 - id), "PC", id % 3 ? std::string(150 + 40 * id, 'a' + id) : "");
    }
    for (int32_t slot : {0, 5, 10}) {
      EXPECT_TRUE(eng.GoToRecord(slot));
      eng.Delete();
    }
    files_.record_size = eng.RecordSize();
    for (int i = 0; i < 5; ++i) files_.fields.push_back(eng.Field(i));
    eng.Close();
    // The unharmed table must check clean first. That way the line a damage looks for can only
    // come from the planted fault.
    EXPECT_EQ(CheckTable(t_), std::vector<std::string>{});
    files_.records = testing::ReadFileBytes(RecordFileName(t_));
    files_.blob = testing::ReadFileBytes(BlobFileName(t_));
    files_.state_page = testing::ReadFileBytes(IndexPageFileName(t_, 0));
    files_.index_page = testing::ReadFileBytes(IndexPageFileName(t_, 1));
    const auto layout = testing::ReadIndexLayout(t_, 1, files_.g);
    // The first page named by the ByTitel layout starts at its page number times the page size.
    // Its four-byte entries begin 4 bytes into that page.
    files_.index_entries = size_t(layout.list[0].page) * files_.g.page_size + 4;
  }

  Files& files() { return files_; }
  // Writes all four byte vectors back, including any that a damage resized, and then checks. A
  // damage can only reach what these four files hold.
  std::vector<std::string> Check() {
    testing::WriteFileBytes(RecordFileName(t_), files_.records);
    testing::WriteFileBytes(BlobFileName(t_), files_.blob);
    testing::WriteFileBytes(IndexPageFileName(t_, 0), files_.state_page);
    testing::WriteFileBytes(IndexPageFileName(t_, 1), files_.index_page);
    return CheckTable(t_);
  }

 private:
  TempDir dir_;
  std::string t_;
  Files files_;
};

// One fault to plant. kind labels the failure message, plant edits the Files bytes, and reported
// is a substring that some line of the check must contain.
struct Damage {
  const char* kind;
  std::function<void(Files&)> plant;
  const char* reported;  // part of a line that names the fault
};

// The static vector is built once on the first call and shared by every pass of the test loop.
const std::vector<Damage>& Damages() {
  static const std::vector<Damage> kDamages = {
      // Index entries against the records and free slots.
      {"index entry names a free slot", [](Files& f) { StoreI32(f.Entry(0), 5); }, "record 5 is not a live record"},
      {"index entry names a slot beyond the file", [](Files& f) { StoreI32(f.Entry(0), 400); }, "record 400 is not a live record"},
      {"index names a record twice", [](Files& f) { StoreI32(f.Entry(1), LoadI32(f.Entry(0))); }, "is listed twice"},
      {"index out of key order",
       [](Files& f) {
         // Swaps the first two entries of the first ByTitel page. The index still names the same
         // records, but two of them now stand in the wrong key order.
         const int32_t a = LoadI32(f.Entry(0));
         StoreI32(f.Entry(0), LoadI32(f.Entry(1)));
         StoreI32(f.Entry(1), a);
       },
       "out of key order"},
      {"index misses a live record", [](Files& f) { f.Record(5)[0] = std::byte{0}; }, "live record 5 is missing"},
      // The free record chain.
      {"free chain link out of range", [](Files& f) { StoreI32(f.State() + TableState::kFirstFree, 9999); },
       "free record chain: link 9999 is out of range"},
      {"free chain reaches a live record", [](Files& f) { StoreI32(f.State() + TableState::kFirstFree, 3); },
       "free record chain: record 3 is not free"},
      {"free count short of the free slots",
       [](Files& f) { StoreI32(f.State() + TableState::kFreeCount, LoadI32(f.State() + TableState::kFreeCount) - 1); },
       "free slots"},
      {"change left unfinished", [](Files& f) { StoreI32(f.State() + TableState::kFreeCount, kChangeUnderwayFreeCount); },
       "a change was interrupted"},
      // Values and their status bytes.
      {"status byte out of range", [](Files& f) { SetFieldStatus(f.Record(2), f.fields[kTitel], 7); }, "has an invalid status byte"},
      {"date-time beyond the year 9999",
       [](Files& f) {
         // The value status byte is set too, so the checker reads 1e12 as a stored date-time
         // rather than an empty field.
         SetDouble(f.Record(2), f.fields[kDatum], 1e12);
         SetFieldStatus(f.Record(2), f.fields[kDatum], kStatusValue);
       },
       "record 2: field Datum holds a date-time outside the years 1 to 9999"},
      {"date-time not a number",
       [](Files& f) {
         // NaN is expected to produce the same line as 1e12: a non-number counts as outside the
         // years 1 to 9999.
         SetDouble(f.Record(2), f.fields[kDatum], std::nan(""));
         SetFieldStatus(f.Record(2), f.fields[kDatum], kStatusValue);
       },
       "record 2: field Datum holds a date-time outside the years 1 to 9999"},
      {"record file cut inside a record", [](Files& f) { f.records.resize(f.records.size() - 3); },
       "record file: size is not a multiple of the record size"},
      // BLOB chains, owners, the free block chain and blocks without an owner.
      {"memo marked empty while its chain stays", [](Files& f) { SetFieldStatus(f.Record(2), f.fields[kText], kStatusNull); },
       "is neither free nor part of a value"},
      {"memo marked as a value without a chain",
       [](Files& f) {
         // Record 3 has no memo. Giving it -1 as a chain start with value status should make the
         // check report a BLOB of 0 bytes.
         SetInt(f.Record(3), f.fields[kText], -1);
         SetFieldStatus(f.Record(3), f.fields[kText], kStatusValue);
       },
       "record 3 field Text: BLOB holds 0 bytes"},
      {"BLOB chain out of range", [](Files& f) { SetInt(f.Record(2), f.fields[kText], 999999); },
       "record 2 field Text: BLOB chain reaches 999999"},
      {"two values share blocks", [](Files& f) { SetInt(f.Record(4), f.fields[kText], f.MemoBlock(2)); }, "field Text: "},
      {"BLOB block names another owner",
       [](Files& f) { StoreI32(f.BlobAt(size_t(f.MemoBlock(2)) + BlobBlockHeader::kOwner), 7); },
       "record 2 field Text: block"},
      {"BLOB length against its blocks",
       [](Files& f) {
         // Lowers the total length held in the header of record 2's first memo block by one, so it
         // no longer matches the blocks in its chain.
         std::byte* h = f.BlobAt(size_t(f.MemoBlock(2)) + BlobBlockHeader::kTotal);
         StoreI32(h, LoadI32(h) - 1);
       },
       "record 2 field Text: "},
      {"free block chain reaches a used block",
       [](Files& f) { StoreI32(f.BlobAt(BlobFileHeader::kFirstFree), f.MemoBlock(2)); }, "BLOB file: "},
      {"orphan blocks at the end of the BLOB file",
       [](Files& f) {
         // Reads the block size from the BLOB file header and appends one zero-filled block of
         // that size, which no chain and no free list reaches.
         const int32_t b = LoadI32(f.BlobAt(BlobFileHeader::kBlockSize));
         f.blob.resize(f.blob.size() + size_t(b), 0);
       },
       "is neither free nor part of a value"},
      {"BLOB file cut inside a block", [](Files& f) { f.blob.resize(f.blob.size() - 7); },
       "BLOB file: size is not a multiple of the block size"},
  };
  // The same vector is returned on every call.
  return kDamages;
}

// Each damage gets its own freshly built Fixture, so faults never add up across iterations. The
// test passes for a damage when any reported line contains its substring.
TEST(CheckFaults, EveryPlantedFaultIsReported) {
  for (const Damage& d : Damages()) {
    Fixture table;
    d.plant(table.files());
    const std::vector<std::string> lines = table.Check();
    bool named = false;
    std::string all;
    for (const std::string& line : lines) {
      // This is a substring match, so reported may be just part of a line, such as "field Text: ".
      named |= line.find(d.reported) != std::string::npos;
      all += "\n  " + line;
    }
    EXPECT_TRUE(named) << d.kind << ": \"" << d.reported << "\" not among" << all;
  }
}

}  // namespace
}  // namespace hv::minitable
