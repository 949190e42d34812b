// What `edb check` reports for each kind of damage: a small table written by the engine, one fault
// planted at a named place of one of its files, then the check as the command runs it (the
// container, the table's open, the table).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tests/database/damaged_table.h"

namespace hv::vault {
namespace {

using test::Bytes;
using test::DamagedTable;
using test::Places;
using test::TableFiles;
using test::kBlock;
using test::kDatumField;
using test::kFieldCountAt;
using test::kMemoField;
using test::kRecordCountAt;
using test::SetNullBit;

// One planted fault: plant edits the in-memory images of the table's files before they are
// written, and reported is looked for as a substring of any check line.
struct Damage {
  const char* kind;
  std::function<void(TableFiles&, const Places&)> plant;
  const char* reported;  // part of the line that names the fault
};

// Writes a 32-bit integer at a byte offset of a file image through the byte_order helpers.
void PutI32(Bytes& b, size_t at, int32_t v) { StoreI32(&b[at], v); }
void PutF64(Bytes& b, size_t at, double v) { StoreF64(&b[at], v); }

// Built once, on first call, as a function-local static.
const std::vector<Damage>& Damages() {
  using F = TableFiles;
  using P = Places;
  // Cases in four groups. Index cases rewrite entries of the last index list with a record number
  // past the end, a duplicate, or a descending pair. Chain cases move free or value parts outside
  // the file or onto each other. Bookkeeping cases set counts or null bits against the records.
  // Value cases write dates the format cannot hold. The expected texts imply a base table of 6
  // records, and a free list whose first part is 4 blocks long ("100+4").
  static const std::vector<Damage> kDamages = {
      // Index lists against the records.
      {"index entry names a record that is not there",
       [](F& f, const P& p) { PutI32(f.idx, p.LastList(f.idx) + 8, p.records); }, "not a permutation"},
      {"index entry names a record deleted from the end",
       [](F& f, const P& p) { PutI32(f.idx, p.LastList(f.idx) + 8, p.records + 7); }, "not a permutation"},
      {"index names one record twice",
       [](F& f, const P& p) { PutI32(f.idx, p.LastList(f.idx) + 8, 0); }, "not a permutation"},
      {"index out of key order",
       [](F& f, const P& p) {
         // Sets the second and third entries of the last list to 2 and then 1, a pair out of key
         // order.
         PutI32(f.idx, p.LastList(f.idx) + 4, 2);
         PutI32(f.idx, p.LastList(f.idx) + 8, 1);
       },
       "out of order"},
      {"index file saved for another change",
       [](F& f, const P&) { PutI32(f.idx, IndexFileHeader::kChangeCounter, LoadI32(f.idx.data()) - 1); },
       "saved for change"},
      {"index list cut short", [](F& f, const P&) { f.idx.resize(f.idx.size() - 6); }, "index"},
      // Free list and BLOB part lists (the chains of blocks) against the data file and each other.
      {"free part outside the data file",
       [](F& f, const P&) { PutI32(f.bif, P::FreeList(f.bif), 100); }, "free list: part 100+4 lies outside"},
      {"free part over a value's blocks",
       [](F& f, const P&) { PutI32(f.bif, P::FreeList(f.bif), 0); }, "also belongs to"},
      {"value part outside the data file",
       [](F& f, const P&) { PutI32(f.bif, P::FirstPartOf(f.bif, 0), 100); }, "record 0 field text: part 100+3 lies outside"},
      {"two values share blocks",
       [](F& f, const P&) { PutI32(f.bif, P::FirstPartOf(f.bif, 3), 1); }, "also belongs to"},
      {"value part longer than its value",
       [](F& f, const P&) { PutI32(f.bif, P::FirstPartOf(f.bif, 5) + 4, 2); }, "record 5 field text"},
      {"stored size beyond the value's blocks",
       [](F& f, const P&) { PutI32(f.bif, P::BlobHeaderAt(0) + BlobHeader::kStoredSize, 10000); }, "record 0 field text"},
      {"value bytes damaged", [](F& f, const P&) { f.bdf[5] ^= std::byte{0xFF}; }, "crc error"},
      {"orphan blocks at the end of the data file",
       [](F& f, const P&) { f.bdf.resize(f.bdf.size() + 3 * kBlock, std::byte{0}); },
       "3 blocks of the BLOB data file belong to no value"},
      {"orphan blocks left off the free list",
       [](F& f, const P&) {
         // With the free-part count zeroed and the file cut at the start of the list, the 4 free
         // blocks that "100+4" shows belong to nobody, hence "4 blocks" in the report.
         PutI32(f.bif, BlobFileHeader::kFreePartCount, 0);
         f.bif.resize(P::FreeList(f.bif));
       },
       "4 blocks of the BLOB data file belong to no value"},
      // BLOB bookkeeping against the records.
      {"BLOB record count below RecordCount",
       [](F& f, const P&) { PutI32(f.bif, BlobFileHeader::kRecordCount, 4); }, "BLOB file header counts 4"},
      {"BLOB record count above RecordCount",
       [](F& f, const P&) { PutI32(f.bif, BlobFileHeader::kRecordCount, 38); }, "has a corrupted blob headers"},
      {"null bit set, BLOB header holds a value",
       [](F& f, const P& p) { SetNullBit(f.dat, p, 0, kMemoField, true); }, "marked empty, but its BLOB header holds a value"},
      {"null bit clear, BLOB header empty",
       [](F& f, const P& p) { SetNullBit(f.dat, p, 2, kMemoField, false); }, "marked as holding a value, but its BLOB header is empty"},
      // Values the format cannot hold.
      {"date-time beyond the year 9999",
       [](F& f, const P& p) { PutF64(f.dat, p.Field(1, kDatumField), 1e300); }, "a date outside the days the format can hold"},
      {"date-time before the year 1",
       [](F& f, const P& p) { PutF64(f.dat, p.Field(1, kDatumField), -5e10); }, "a date outside the days the format can hold"},
      {"date-time not a number",
       [](F& f, const P& p) { PutF64(f.dat, p.Field(1, kDatumField), std::nan("")); }, "a date outside the days the format can hold"},
      // Headers against the records and the file sizes.
      {"RecordCount beyond the file",
       [](F& f, const P&) { PutI32(f.dat, kRecordCountAt, 7); }, "the file holds fewer records than its header"},
      {"records file cut inside a record", [](F& f, const P&) { f.dat.resize(f.dat.size() - 10); },
       "the file holds fewer records than its header"},
      {"RecordCount short of the file",
       [](F& f, const P&) { PutI32(f.dat, kRecordCountAt, 5); }, "BLOB file header counts 6 BLOB records, the table has 5"},
      {"field headers beyond the file",
       [](F& f, const P&) { PutI32(f.dat, kFieldCountAt, 5000); }, "invalid table header"},
      {"row id used twice",
       [](F& f, const P& p) { PutI32(f.dat, p.RowId(1), LoadI32(&f.dat[p.RowId(0)])); }, "is used twice"},
      {"row id beyond the last one handed out",
       [](F& f, const P&) { PutI32(f.dat, TableHeader::kLastAutoIncValue, 3); }, "beyond the last row id"},
  };
  return kDamages;
}

TEST(CheckFaults, EveryPlantedFaultIsReported) {
  // A fresh table for each damage, so that faults never add up across cases.
  for (const Damage& d : Damages()) {
    DamagedTable table;
    d.plant(table.files(), table.places());
    // Planting happens before Write, so the damaged bytes are what the check reads.
    table.Write();
    const std::vector<std::string> lines = table.Check();
    bool named = false;
    // A match in any one line is enough; the order of the lines is not checked.
    for (const std::string& line : lines) named |= line.find(d.reported) != std::string::npos;
    std::string all;
    // Every line is joined into the failure message, so a miss shows what the check reported
    // instead.
    for (const std::string& line : lines) all += "\n  " + line;
    EXPECT_TRUE(named) << d.kind << ": \"" << d.reported << "\" not among" << all;
  }
}

}  // namespace
}  // namespace hv::vault
