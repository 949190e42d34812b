// Old table versions brought to the current format on open, temporary indexes, and the error
// code table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "database/format.h"
#include "database/record_codec.h"
#include "database/vault_exception.h"
#include "database/vault_table.h"
#include "platform/byte_order.h"
#include "tests/database/vault_fixture.h"
#include "tests/platform/temp_folder.h"

namespace hv::vault {
namespace {

using Bytes = std::vector<std::byte>;

// --- Writers of the layouts below version 4.49: a 56-byte table header with a 24-byte row-id
// name slot and the version at offset 40, 32-byte field headers with a 21-byte name slot, index
// headers with a 21-byte name slot and, up to version 2.199, no options byte.

void PutName(std::byte* slot, size_t slot_size, const std::string& name) {
  // Writes a length-prefixed name: the first byte holds the name's length and the characters
  // follow, cut to the slot size less that byte, so a 21-byte slot copies at most 20 characters.
  slot[0] = std::byte(name.size());
  std::memcpy(slot + 1, name.data(), std::min(name.size(), slot_size - 1));
}

// A field of an old-layout table; type is one of the kFt codes, and size counts the bytes the
// field takes in each record, with BLOB types taking none there.
struct OldField {
  std::string name;
  uint8_t type;
  int32_t size;  // stored size
};

// One record: the row id and each field's stored bytes, nullopt for NULL.
struct OldRecord {
  int32_t row_id;
  // One entry per field, in the order of OldTable::fields, because Dat indexes values[i] by field
  // number.
  std::vector<std::optional<Bytes>> values;
};

// An old-layout table held in memory; Dat turns it into the bytes of a ".dat" file of the given
// version.
struct OldTable {
  // The version selects the null-bitmap size in BitmapSize and is written into the header at
  // offset 40.
  double version = 2.05;
  std::vector<OldField> fields;
  std::vector<OldRecord> records;
  std::string row_id_name = "id";
  int32_t last_autoinc = 0;
  int32_t change_counter = 0;
  uint8_t blob_level = 0;
  std::string password;  // encrypted when not empty

  // Sums the stored sizes of the non-BLOB fields; for CheatTable that is 31 + 8 + 4 + 2 = 45.
  int DataSize() const {
    int size = 0;
    for (const OldField& f : fields) size += IsBlobType(f.type) ? 0 : f.size;
    return size;
  }
  // Below 1.24 the bitmap is a fixed 8 bytes; from 1.24 on it has one bit per field rounded up to
  // whole bytes, so four fields take 1 byte and nine take 2.
  int BitmapSize() const { return version < 1.24 ? 8 : (int(fields.size()) + 7) / 8; }
  // After the data comes a trailer of the 4-byte row id, the bitmap and a 13-byte tag slot, padded
  // to at least 32 bytes; CheatTable gives 45 + max(1 + 17, 32) = 77 at 2.05 and 45 + max(8 + 17,
  // 32) = 77 at 1.20.
  int RecordSize() const { return DataSize() + std::max(BitmapSize() + 17, 32); }

  // Lays out a 56-byte table header, a 32-byte header for each field, then the records one after
  // another with no gap.
  Bytes Dat() const {
    Bytes out(56 + 32 * fields.size());
    // Header offsets: last autoinc at 0, row-id name slot at 4, field count at 28, record count at
    // 32, version at 40, the BLOB level at 49, the encrypted flag at 50 and the change counter at
    // 52.
    StoreI32(&out[0], last_autoinc);
    PutName(&out[4], 24, row_id_name);
    StoreI32(&out[28], int32_t(fields.size()));
    StoreI32(&out[32], int32_t(records.size()));
    StoreF64(&out[40], version);
    out[48] = std::byte{0xFC};
    out[49] = std::byte(blob_level);
    out[50] = std::byte(password.empty() ? 0 : 1);
    StoreI32(&out[52], change_counter);
    // Field header: 21-byte name slot, the type byte at 21, the stored size at 24.
    for (size_t i = 0; i < fields.size(); ++i) {
      std::byte* h = &out[56 + 32 * i];
      PutName(h, 21, fields[i].name);
      h[21] = std::byte(fields[i].type);
      StoreI32(h + 24, fields[i].size);
    }
    for (const OldRecord& r : records) {
      // Each record starts zeroed, so a NULL field keeps all-zero data bytes and only its bitmap
      // bit is set.
      Bytes rec(static_cast<size_t>(RecordSize()));
      int offset = 0;
      for (size_t i = 0; i < fields.size(); ++i) {
        // Non-NULL values are copied at the running offset; a NULL sets bit i of the bitmap behind
        // the row id, so record 2 of CheatTable (datum and zahl NULL) gets 0x06 at offset 49.
        if (r.values[i]) std::memcpy(&rec[size_t(offset)], r.values[i]->data(), r.values[i]->size());
        else rec[size_t(DataSize() + 4) + i / 8] |= std::byte(1u << (i % 8));
        // BLOB fields take no bytes in the record, so the offset does not move past them.
        offset += IsBlobType(fields[i].type) ? 0 : fields[i].size;
      }
      StoreI32(&rec[size_t(DataSize())], r.row_id);
      // The tag is taken over the plain data bytes before they are encrypted in place; the row id
      // and bitmap stay unencrypted, and the tag's place shifts with the bitmap size.
      if (!password.empty()) {
        const std::span<std::byte> data(rec.data(), size_t(DataSize()));
        const std::string tag = IntegrityTag(data);
        PutName(&rec[size_t(DataSize() + 4 + BitmapSize())], 13, tag);
        EncryptBytes(password, data);
      }
      out.insert(out.end(), rec.begin(), rec.end());
    }
    return out;
  }
};

// fields holds field numbers, kRowIdField meaning the row id; list holds record numbers in the
// order saved in the file.
struct OldIndex {
  std::string name;
  std::vector<int32_t> fields;
  uint8_t case_insensitive_all;
  std::vector<int32_t> list;
};

// A 16-byte header (change counter, index count, version 2.0), then every index header, then the
// record lists of all indexes back to back in the same order, with no length before each list.
Bytes OldIdx(int32_t change_counter, const std::vector<OldIndex>& indexes, bool options_byte) {
  Bytes out(16);
  StoreI32(&out[0], change_counter);
  StoreI32(&out[4], int32_t(indexes.size()));
  StoreF64(&out[8], 2.0);
  for (const OldIndex& ix : indexes) {
    // Name slot, field count and one 4-byte field number per field: "@id" with one field takes 21
    // + 4 + 4 = 29 bytes, plus the four flag bytes below.
    Bytes h(21 + 4 + 4 * ix.fields.size());
    PutName(h.data(), 21, ix.name);
    StoreI32(&h[21], int32_t(ix.fields.size()));
    for (size_t i = 0; i < ix.fields.size(); ++i) StoreI32(&h[25 + 4 * i], ix.fields[i]);
    h.push_back(std::byte{0xFF});  // ascending
    h.push_back(std::byte(ix.case_insensitive_all));
    h.push_back(std::byte(ix.case_insensitive_all));
    h.push_back(std::byte{0});  // descending-all
    // The extra options byte belongs to the layouts from 2.199 on; every caller here writes the
    // older form without it.
    if (options_byte) h.push_back(std::byte{0});
    out.insert(out.end(), h.begin(), h.end());
  }
  for (const OldIndex& ix : indexes) {
    for (int32_t n : ix.list) {
      std::byte b[4];
      StoreI32(b, n);
      out.insert(out.end(), b, b + 4);
    }
  }
  return out;
}

// Replaces the whole file with the bytes; an empty vector leaves an empty file, as the ".bdf" of
// the refusal cases needs.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads the whole file so tests can compare it byte for byte with what was written.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Bytes out(s.size());
  std::memcpy(out.data(), s.data(), s.size());
  return out;
}

// The text is zero-padded to the field's stored size; it must not be longer than that size.
Bytes Text(const std::string& s, int32_t stored) {
  Bytes b(static_cast<size_t>(stored));
  std::memcpy(b.data(), s.data(), s.size());
  return b;
}
Bytes I32(int32_t v) {
  Bytes b(4);
  StoreI32(b.data(), v);
  return b;
}
// Two bytes, matching the stored size 2 of the flag field, with the value in the first.
Bytes Bool(bool v) { return Bytes{std::byte(v ? 1 : 0), std::byte{0}}; }
// A date-time value (days since 30 December 1899) in its stored form.
Bytes Stamp(double days) {
  Bytes b(8);
  // Whole days are shifted by a fixed day count and scaled to milliseconds; the fraction is
  // rounded to whole milliseconds, so 100.5 adds 43,200,000 and 50.25 adds 21,600,000.
  const double whole = std::floor(days);
  StoreF64(b.data(), (whole + 693594) * 86400000.0 + std::round((days - whole) * 86400000.0));
  return b;
}

// titel, datum, zahl, flag; three records, one index on the row id and one on datum whose saved
// list is not in datum order.
OldTable CheatTable(double version, const std::string& password) {
  OldTable t;
  t.version = version;
  t.password = password;
  // These values are checked after conversion: the converted header must keep last autoinc 5, and
  // the row ids 1, 2 and 5 leave a gap.
  t.last_autoinc = 5;
  t.change_counter = 9;
  t.fields = {{"titel", kFtString, 31}, {"datum", kFtDateTime, 8}, {"zahl", kFtInteger, 4},
              {"flag", kFtBoolean, 2}};
  // Record 1 is fully set, record 2 has datum and zahl NULL, record 5 has titel and flag NULL, so
  // every field is NULL in some record.
  t.records = {{1, {Text("Doom", 31), Stamp(100.5), I32(7), Bool(true)}},
               {2, {Text("abe", 31), std::nullopt, std::nullopt, Bool(false)}},
               {5, {std::nullopt, Stamp(50.25), I32(-3), std::nullopt}}};
  return t;
}

// The saved byDatum list is physical order; datum order is record 1 (NULL), record 2 (50.25),
// record 0 (100.5), so a converted index must hold {1, 2, 0} rather than the list saved here.
const std::vector<OldIndex> kCheatIndexes = {{"@id", {kRowIdField}, 0, {0, 1, 2}},
                                             {"byDatum", {1}, 0, {0, 1, 2}}};

std::unique_ptr<TVaultTable> DirTable(const hv::test::TempFolder& dir, const std::string& name,
                                      const std::string& password = "") {
  auto t = std::make_unique<TVaultTable>();
  t->SetDatabaseName(dir.path());
  t->SetTableName(name);
  t->SetPassword(password);
  return t;
}

using test::OpenError;

// The values of CheatTable in row-id order.
void ExpectCheatRecords(TVaultTable& t) {
  // The first record read must be the one with row id 1, so this helper expects the table's
  // default order to be row-id order.
  ASSERT_EQ(t.RecordCount(), 3);
  t.First();
  EXPECT_EQ(t.FieldByName("titel").AsString(), "Doom");
  EXPECT_DOUBLE_EQ(t.FieldByName("datum").AsDateTime().days, 100.5);
  EXPECT_EQ(t.FieldByName("zahl").AsInteger(), 7);
  EXPECT_TRUE(t.FieldByName("flag").AsBoolean());
  t.Next();
  EXPECT_EQ(t.FieldByName("titel").AsString(), "abe");
  EXPECT_TRUE(t.FieldByName("datum").IsNull());
  EXPECT_TRUE(t.FieldByName("zahl").IsNull());
  EXPECT_FALSE(t.FieldByName("flag").IsNull());
  EXPECT_FALSE(t.FieldByName("flag").AsBoolean());
  t.Next();
  EXPECT_TRUE(t.FieldByName("titel").IsNull());
  EXPECT_DOUBLE_EQ(t.FieldByName("datum").AsDateTime().days, 50.25);
  EXPECT_EQ(t.FieldByName("zahl").AsInteger(), -3);
  EXPECT_TRUE(t.FieldByName("flag").IsNull());
  t.Next();
  EXPECT_TRUE(t.Eof());
}

TEST(ConvertTable, OldVersionsOpenInTheCurrentFormatWithEveryValueAndIndex) {
  struct Case {
    double version;
    std::string password;
    bool with_records;
  };
  const Case cases[] = {
      {1.10, "", true},      // below the range the version probe at offset 40 trusts
      {1.20, "", true},      // 8-byte null bitmap
      {1.20, "tablepw", true},  // 8-byte null bitmap, tag moves with it
      {1.50, "", true},  {2.05, "", false}, {2.05, "tablepw", true},
      {2.15, "", true},  // from 2.099 on no "@@" indexes are added
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " " << c.password << " " << c.with_records);
    hv::test::TempFolder dir;
    OldTable old = CheatTable(c.version, c.password);
    std::vector<OldIndex> indexes = kCheatIndexes;
    // The empty case clears the saved lists too, so the index file agrees with a zero record
    // count.
    if (!c.with_records) {
      old.records.clear();
      for (OldIndex& ix : indexes) ix.list.clear();
    }
    WriteFile(dir / "cheat.dat", old.Dat());
    WriteFile(dir / "cheat.idx", OldIdx(old.change_counter, indexes, false));
    const size_t count = old.records.size();
    {
      auto t = DirTable(dir, "cheat", c.password);
      t->Open();
      const TVaultDataManager& dm = *t->DataManager();
      EXPECT_EQ(dm.Header().version, 4.5);
      EXPECT_EQ(dm.Header().last_autoinc_value, 5);
      // Whatever the old bitmap size (8 bytes below 1.24), the converted schema uses one bit per
      // field: 1 byte for four fields.
      EXPECT_EQ(dm.Schema().NullBitmapSize(), 1);
      // Only tables below 2.099 get an "@@titel" index added on conversion.
      EXPECT_EQ(dm.FindIndex("@@titel") >= 0, c.version < 2.099);
      EXPECT_GE(dm.FindIndex("byDatum"), 0);
      if (count > 0) {
        ExpectCheatRecords(*t);
        // byDatum is rebuilt from the data, not taken from the saved list {0, 1, 2}.
        EXPECT_EQ(t->DataManager()->Index(dm.FindIndex("byDatum")).list.ToVector(),
                  (std::vector<int32_t>{1, 2, 0}));
        if (c.version < 2.099) {
          EXPECT_EQ(t->DataManager()->Index(dm.FindIndex("@@titel")).list.ToVector(),
                    (std::vector<int32_t>{2, 1, 0}));  // NULL, "abe", "Doom"
        }
      } else {
        EXPECT_EQ(t->RecordCount(), 0);
      }
    }
    // The files are now of the current format: headers at 4.5, records behind 284 + 267 bytes
    // per field, an index file of version 4.5 with 256-byte name slots.
    const Bytes dat = ReadBytes(dir / "cheat.dat");
    // In the current layout the version sits at offset 268 and the change counter at 280.
    ASSERT_GE(dat.size(), 284u);
    EXPECT_EQ(LoadF64(&dat[268]), 4.5);
    // Three records give 284 + 1068 + 231 = 1583 bytes; records keep 77 bytes each in the new
    // format.
    EXPECT_EQ(dat.size(), 284 + 4 * 267 + count * 77);  // 45 data bytes, 32-byte trailer
    const Bytes idx = ReadBytes(dir / "cheat.idx");
    ASSERT_GE(idx.size(), 16u);
    const IndexFileHeader fh = IndexFileHeader::DecodeFrom(std::span(idx).first<16>());
    EXPECT_EQ(fh.version, 4.5);
    // The index file must carry the same change counter as the table header it belongs to.
    EXPECT_EQ(fh.change_counter, LoadI32(&dat[280]));
    EXPECT_EQ(fh.index_count, c.version < 2.099 ? 3 : 2);
    size_t pos = 16;
    IndexHeader first;
    // The first header after the 16-byte file header must be the row-id index.
    ASSERT_TRUE(IndexHeader::DecodeFrom(idx, &pos, TableLayout::ForVersion(4.5), true, 100, &first));
    EXPECT_EQ(first.name, "@id");
    // Reopened, the converted table reads as a current one.
    auto t = DirTable(dir, "cheat", c.password);
    t->Open();
    EXPECT_EQ(t->DataManager()->Header().change_counter, fh.change_counter);
    if (count > 0) ExpectCheatRecords(*t);
  }
}

// The old index name slot holds 20 characters; the added "@@" index of a 20-character field name
// is longer, and is kept in the converted file's wider slot.
TEST(ConvertTable, AnIndexNameLongerThanTheOldSlotIsAdded) {
  hv::test::TempFolder dir;
  OldTable old;
  // Version 1.30 with no ".idx" file at all: the open builds the indexes from the records alone.
  old.version = 1.30;
  old.fields = {{"abcdefghijklmnopqrst", kFtString, 11}};
  old.records = {{1, {Text("b", 11)}}, {2, {Text("A", 11)}}};
  old.last_autoinc = 2;
  WriteFile(dir / "t.dat", old.Dat());
  {
    auto t = DirTable(dir, "t");
    t->Open();
    const int i = t->DataManager()->FindIndex("@@abcdefghijklmnopqrst");
    ASSERT_GE(i, 0);
    // "A" (record 1) sorts ahead of "b" (record 0).
    EXPECT_EQ(t->DataManager()->Index(i).list.ToVector(), (std::vector<int32_t>{1, 0}));
  }
  auto t = DirTable(dir, "t");
  t->Open();
  EXPECT_GE(t->DataManager()->FindIndex("@@abcdefghijklmnopqrst"), 0);
  // After conversion and reopening, the row-id index is the first index in the file.
  EXPECT_EQ(t->DataManager()->FindIndex("@id"), 0);
  EXPECT_EQ(t->RecordCount(), 2);
}

TEST(ConvertTable, RefusalsLeaveTheFilesAsTheyWere) {
  struct Case {
    double version;
    bool blob;
    bool read_only;
    std::string message;
  };
  const Case cases[] = {
      {1.50, false, true,
       "Error in TVaultDataManager.ConvertToCurrentTable - table is in ReadOnly mode!"},
      {1.20, true, false,
       "Error in TVaultDataManager.ConvertToCurrentTable - this table format is not supported, "
       "version = 1.20\nPlease contact the maintainers of Hintvault for a conversion."},
      // From 1.249 the BLOB header file is compressed in a form older than the current one.
      {2.00, true, false, "TVaultDataset.OpenTable - table \"walk\" has a corrupted blob headers."},
      // Versions below 1 and above the engine's are refused while the headers are read.
      {0.50, false, false,
       "TVaultDataset.OpenTable - table \"walk\" does not exist or some files of table are "
       "missed or locked."},
      {4.60, false, false,
       "TVaultDataset.OpenTable - table \"walk\" does not exist or some files of table are "
       "missed or locked."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    hv::test::TempFolder dir;
    OldTable old = CheatTable(c.version, "");
    if (c.blob) {
      // A memo field of stored size 0 leaves the record data unchanged and is NULL in every
      // record.
      old.fields.push_back({"text", kFtMemo, 0});
      for (OldRecord& r : old.records) r.values.push_back(std::nullopt);
      // Below 1.249 the BLOB header file is the plain content: the file header and one empty
      // header per record.
      Bytes bif(24);
      // Header fields with the record count at 12 and the version at 16, followed by a zeroed
      // 32-byte header for each record.
      StoreI32(&bif[0], 512);
      StoreI32(&bif[8], 1);
      StoreI32(&bif[12], int32_t(old.records.size()));
      StoreF64(&bif[16], c.version);
      bif.resize(24 + 32 * old.records.size());
      WriteFile(dir / "walk.bif", bif);
      WriteFile(dir / "walk.bdf", {});
    }
    const Bytes dat = old.Dat();
    const Bytes idx = OldIdx(old.change_counter, kCheatIndexes, false);
    WriteFile(dir / "walk.dat", dat);
    WriteFile(dir / "walk.idx", idx);
    auto t = DirTable(dir, "walk");
    // The read-only case must be refused before anything is written, though the version would
    // otherwise be converted.
    t->SetReadOnly(c.read_only);
    EXPECT_EQ(OpenError(*t), c.message);
    EXPECT_FALSE(t->Active());
    // Each refusal, whether raised by the conversion or by the header read, leaves both files byte
    // for byte as written.
    EXPECT_EQ(ReadBytes(dir / "walk.dat"), dat);
    EXPECT_EQ(ReadBytes(dir / "walk.idx"), idx);
  }
}

// --- Temporary indexes

TEST(TemporaryIndex, OrdersRecordsAndNeverReachesTheIndexFile) {
  test::VaultFixture fx;
  {
    auto t = fx.CreateCheat("cheat");
    t->Open();
    // zahl values 30, 10, 20 give the zahl order b, c, a, that is {1, 2, 0}.
    test::VaultFixture::Add(*t, "a", "PC", 30);
    test::VaultFixture::Add(*t, "b", "PC", 10);
    test::VaultFixture::Add(*t, "c", "PS2", 20);
  }
  const Bytes saved = fx.ReadUserFile("cheat.idx");
  std::string name;
  {
    auto t = fx.Table("cheat");
    t->Open();
    TVaultDataManager& dm = *t->DataManager();
    const int before = dm.IndexCount();
    // The name passed in is not used; the index is given a generated name.
    const int first = dm.CreateTemporaryIndex(VaultIndexDef{"ignored", "zahl", 0, "", ""});
    // "PS2" sorts after "PC", so descending puts c first, then a (30) before b (10): {2, 0, 1}.
    const int second = dm.CreateTemporaryIndex(VaultIndexDef{"", "system;zahl", kIxDescending, "", ""});
    EXPECT_EQ(dm.IndexCount(), before + 2);
    name = dm.RawIndex(first).header.name;
    ASSERT_GT(name.size(), 6u);
    EXPECT_EQ(name.substr(0, 6), "$_IDX_");
    EXPECT_EQ(name.find_first_not_of("0123456789", 6), std::string::npos);
    // The numeric suffix stays within 2147483646.
    EXPECT_LE(std::stoll(name.substr(6)), 2147483646);
    EXPECT_NE(dm.RawIndex(second).header.name, name);
    EXPECT_EQ(dm.Index(first).list.ToVector(), (std::vector<int32_t>{1, 2, 0}));
    EXPECT_EQ(dm.Index(second).list.ToVector(), (std::vector<int32_t>{2, 0, 1}));
    t->SetIndexName(name);
    t->First();
    EXPECT_EQ(t->FieldByName("titel").AsString(), "b");
    // Saving writes exactly what was there; a new record keeps the saved index count.
    dm.SaveIndexFile();
    // Saving writes exactly the bytes read before the temporary indexes were made, so temporaries
    // never reach the index file.
    EXPECT_EQ(dm.IndexFileBytes(), saved);
    t->SetIndexName("");
    test::VaultFixture::Add(*t, "d", "PC", 5);
    // The new record d (zahl 5) is sorted into the temporary index too, ahead of the rest.
    EXPECT_EQ(dm.Index(first).list.ToVector(), (std::vector<int32_t>{3, 1, 2, 0}));
  }
  const Bytes after = fx.ReadUserFile("cheat.idx");
  // Offset 4 of the index file holds the index count, which the insert's save must not raise.
  EXPECT_EQ(LoadI32(&after[4]), LoadI32(&saved[4]));
  auto t = fx.Table("cheat");
  t->Open();
  // Once the table is reopened the temporary index is gone, while the record added through it
  // stays.
  EXPECT_EQ(t->DataManager()->FindIndex(name), -1);
  EXPECT_EQ(t->RecordCount(), 4);
}

// --- Error codes

TEST(VaultException, CodesGiveTheirMessagesWithComponentAndNativeError) {
  struct Case {
    int code;
    std::vector<std::string> args;
    std::string component;
    std::string text;
  };
  // Messages take the form "component: text - Native error: " with a five-digit zero-padded code;
  // the component and its colon appear only when given, an unknown code gives "Unknown error", and
  // a missing argument leaves its place empty.
  const Case cases[] = {
      {1067, {"titel"}, "", "Cannot add index. Field 'titel' not found - Native error: 01067"},
      {1072, {"Work"}, "", "Invalid session name 'Work' - Native error: 01072"},
      {1073, {}, "", "Cannot perform this operation on an active session - Native error: 01073"},
      {1074, {}, "", "Cannot modify SessionName while AutoSessionName is enabled - Native error: 01074"},
      {1075, {"Default"}, "", "Duplicate session name 'Default' - Native error: 01075"},
      {1076, {}, "", "Session name missing - Native error: 01076"},
      {1080, {}, "Database1",
       "Database1: Cannot perform this operation on an open database - Native error: 01080"},
      {1081, {}, "Database1", "Database1: Database name missing - Native error: 01081"},
      {1082, {"hintvault"}, "", "Duplicate database name 'hintvault' - Native error: 01082"},
      {1083, {}, "", "Cannot perform this operation on a closed database - Native error: 01083"},
      {1084, {}, "", "Database handle owned by a different session - Native error: 01084"},
      {1085, {}, "Table1", "Table1: Dataset not in edit or insert mode - Native error: 01085"},
      {1086, {"text"}, "",
       "Field 'text' is not indexed and cannot be modified - Native error: 01086"},
      {1087, {}, "", "Database manager handle is nil - Native error: 01087"},
      {1089, {}, "",
       "Internal engine error. Cannot create visible records list - Native error: 01089"},
      {7, {}, "", "Unknown error - Native error: 00007"},
      {1072, {}, "", "Invalid session name '' - Native error: 01072"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const EVaultException e(c.code, c.args, c.component);
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_EQ(std::string(e.what()), c.text);
  }
}

TEST(VaultException, RaisedBySessionsAndDatabases) {
  // The inner catch checks the code and text, then rethrows so that EXPECT_THROW also sees an
  // EVaultException leave the block.
  EXPECT_THROW(
      {
        try {
          TVaultSession::Find("NoSuchSession");
        } catch (const EVaultException& e) {
          EXPECT_EQ(e.Code(), kErrInvalidSessionName);
          EXPECT_STREQ(e.what(), "Invalid session name 'NoSuchSession' - Native error: 01072");
          throw;
        }
      },
      EVaultException);
  // A database component needs its logical name even when it names a file.
  hv::test::TempFolder dir;
  TVaultDatabase db;
  db.SetName("Database1");
  db.SetDatabaseFileName(dir / "x.edb");
  try {
    // Only the component name and a file name are set, with no database name, so Open must throw
    // 1081 without creating the file.
    db.Open();
    ADD_FAILURE() << "opened without a name";
  } catch (const EVaultException& e) {
    EXPECT_STREQ(e.what(), "Database1: Database name missing - Native error: 01081");
  }
  EXPECT_FALSE(db.Connected());
  EXPECT_FALSE(std::filesystem::exists(dir / "x.edb"));
}

TEST(VaultException, SessionNames) {
  // Returns the code of an EVaultException thrown by the action, or 0 if nothing was thrown.
  auto code_of = [](auto&& action) {
    try {
      action();
    } catch (const EVaultException& e) {
      return e.Code();
    }
    return 0;
  };
  TVaultSession work("Work");
  TVaultSession other("Other");
  // Session names are compared without regard to case: "WORK" clashes with "Work" and "other" with
  // "Other".
  EXPECT_EQ(code_of([&] { TVaultSession again("WORK"); }), kErrDuplicateSessionName);
  EXPECT_EQ(code_of([&] { work.SetSessionName("other"); }), kErrDuplicateSessionName);
  EXPECT_EQ(code_of([&] { work.SetSessionName(""); }), kErrSessionNameMissing);
  work.SetSessionName("Work2");
  // Find matches "work2" to the session renamed "Work2".
  EXPECT_EQ(&TVaultSession::Find("work2"), &work);
  work.SetAutoSessionName(true);
  // An automatic name begins with "Session" and can be found by Find; while it is on, setting a
  // name is refused.
  EXPECT_EQ(work.SessionName().rfind("Session", 0), 0u);
  EXPECT_EQ(&TVaultSession::Find(work.SessionName()), &work);
  EXPECT_EQ(code_of([&] { work.SetSessionName("Work3"); }), kErrAutoSessionName);
  work.SetAutoSessionName(false);
  // An active session refuses both a rename and turning on automatic names, and keeps its name.
  other.SetActive(true);
  EXPECT_EQ(code_of([&] { other.SetSessionName("Other2"); }), kErrActiveSession);
  EXPECT_EQ(code_of([&] { other.SetAutoSessionName(true); }), kErrActiveSession);
  EXPECT_EQ(other.SessionName(), "Other");
}

}  // namespace
}  // namespace hv::vault
