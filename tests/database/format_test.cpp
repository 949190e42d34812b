/*
 * Checks the binary layout of vault tables and their parts. These are the table header in the
 * current and old layouts and the guess of a file's version from its first bytes. Field headers,
 * null-bitmap and trailer sizes, and field offsets with memo fields kept out of the record are
 * checked too. So are the byte encodings of field values with their NULL rules, the error text of
 * vault exceptions, and the index header's round trip with its refusal of short or over-limit
 * input. Each test encodes through the library, checks bytes at fixed offsets, and decodes back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "database/field_codec.h"
#include "database/format.h"
#include "database/table_schema.h"
#include "database/vault_exception.h"
#include "platform/byte_order.h"

namespace hv::vault {
namespace {

// Makes `count` fields named f0, f1, … that share one type and size; the default gives 4-byte
// integers.
std::vector<FieldHeader> Fields(int count, int type = kFtInteger, int size = 4) {
  std::vector<FieldHeader> out;
  for (int i = 0; i < count; ++i) out.push_back(FieldHeader{"f" + std::to_string(i), uint8_t(type), size, false});
  return out;
}

TEST(TableFormat, CurrentHeaderRoundTripsAtItsOffsets) {
  TableHeader h;
  h.last_autoinc_value = 77;
  h.autoinc_field_name = "ID";
  h.field_count = 3;
  h.record_count = 12;
  h.autoinc_mode = TableHeader::kVisibleAutoInc;
  h.blob_compression_level = 1;
  h.encrypted = 1;
  h.change_counter = 0x1234;
  // The layout picked by version sets every offset below; for 4.5 the header is kCurrentSize long,
  // and the last field ends at 284.
  const TableLayout layout = TableLayout::ForVersion(4.5);
  ASSERT_EQ(layout.TableHeaderSize(), TableHeader::kCurrentSize);
  std::vector<std::byte> bytes(layout.TableHeaderSize());
  h.EncodeTo(bytes, layout);
  EXPECT_EQ(LoadI32(&bytes[0]), 77);
  EXPECT_EQ(std::to_integer<int>(bytes[4]), 2);
  EXPECT_EQ(LoadI32(&bytes[260]), 3);
  EXPECT_EQ(LoadI32(&bytes[264]), 12);
  EXPECT_EQ(LoadF64(&bytes[268]), 4.5);
  EXPECT_EQ(std::to_integer<int>(bytes[276]), 0xF0);
  EXPECT_EQ(std::to_integer<int>(bytes[277]), 1);
  EXPECT_EQ(std::to_integer<int>(bytes[278]), 1);
  EXPECT_EQ(std::to_integer<int>(bytes[279]), 0x34);  // copy of the counter's low byte
  EXPECT_EQ(LoadI32(&bytes[280]), 0x1234);
  const TableHeader back = TableHeader::DecodeFrom(bytes, layout);
  EXPECT_EQ(back.autoinc_field_name, "ID");
  EXPECT_EQ(back.change_counter, 0x1234);
  EXPECT_EQ(back.record_count, 12);
}

TEST(TableFormat, OldHeaderLayoutPutsVersionAtForty) {
  // The old layout is far smaller: a 56-byte table header and 32-byte field headers.
  const TableLayout layout = TableLayout::ForVersion(2.5);
  EXPECT_EQ(layout.TableHeaderSize(), 56u);
  EXPECT_EQ(layout.FieldHeaderSize(), 32u);
  TableHeader h;
  h.version = 2.5;
  h.field_count = 2;
  h.record_count = 5;
  std::vector<std::byte> bytes(layout.TableHeaderSize());
  h.EncodeTo(bytes, layout);
  EXPECT_EQ(LoadI32(&bytes[28]), 2);
  EXPECT_EQ(LoadI32(&bytes[32]), 5);
  EXPECT_EQ(LoadF64(&bytes[40]), 2.5);
  // Version detection recognises 2.5 from offset 40 alone when the header is this short.
  EXPECT_DOUBLE_EQ(DetectTableVersion(bytes, int64_t(bytes.size())), 2.5);
}

TEST(TableFormat, VersionDetection) {
  struct Case {
    double at40;
    double at268;
    int64_t size;
    double expected;
  };
  const Case cases[] = {
      {4.5, 0.0, 300, 4.5},    // offset 40 decides when 268 holds nothing
      {0.0, 4.5, 300, 4.5},    // a current table: its offset 40 lies in the name slot
      {0.0, 4.5, 272, 2.1},    // too short to look at 268
      {9.0, 0.0, 200, 2.1},    // nothing plausible anywhere
      {3.0, 4.5, 400, 4.5},    // a long row-id name puts 3.0 at 40; 268 decides first
      {3.0, 0.0, 400, 3.0},
  };
  for (const Case& c : cases) {
    // A zeroed head with doubles placed at 40 and 268. Offset 268 is used only when the stated
    // file size reaches past it, and 272 does not. A value at 40 that is not a known version, such
    // as 9.0, gives the fallback 2.1.
    std::vector<std::byte> head(284);
    StoreF64(&head[40], c.at40);
    StoreF64(&head[268], c.at268);
    EXPECT_DOUBLE_EQ(DetectTableVersion(head, c.size), c.expected) << c.at40 << " " << c.at268;
  }
}

TEST(TableFormat, FieldHeaderRoundTripsInBothLayouts) {
  for (double version : {4.5, 2.5}) {
    const TableLayout layout = TableLayout::ForVersion(version);
    const FieldHeader f{"titel", kFtString, 41, true};
    std::vector<std::byte> bytes(layout.FieldHeaderSize());
    f.EncodeTo(bytes, layout);
    // In both layouts the type byte sits at field_name_slot, the size at +3 and the required flag
    // at +7, which shows the name comes before that slot.
    EXPECT_EQ(std::to_integer<int>(bytes[layout.field_name_slot]), kFtString);
    EXPECT_EQ(LoadI32(&bytes[layout.field_name_slot + 3]), 41);
    EXPECT_EQ(std::to_integer<int>(bytes[layout.field_name_slot + 7]), 1);
    const FieldHeader back = FieldHeader::DecodeFrom(bytes, layout);
    EXPECT_EQ(back.name, "titel");
    EXPECT_EQ(back.size, 41);
    EXPECT_TRUE(back.required);
  }
}

TEST(TableFormat, NullBitmapAndTrailerSizes) {
  struct Case {
    int fields;
    double version;
    int bitmap;
    int trailer;
  };
  // Nine fields need 2 bitmap bytes and 150 need 19 (one bit per field, rounded up). The trailer
  // grows from 32 to 36 for the larger bitmap. The 1.2 table uses 8 bitmap bytes even for three
  // fields.
  for (const Case& c : {Case{9, 4.5, 2, 32}, Case{150, 4.5, 19, 36}, Case{3, 1.2, 8, 32}}) {
    const TableSchema s(Fields(c.fields), "id", c.version);
    EXPECT_EQ(s.NullBitmapSize(), c.bitmap) << c.fields;
    EXPECT_EQ(s.TrailerSize(), c.trailer) << c.fields;
    // Each field is a 4-byte integer, so the record size is all the data plus the trailer.
    EXPECT_EQ(s.RecordSize(), 4 * c.fields + c.trailer);
  }
}

TEST(TableFormat, FieldOffsetsSkipBlobFields) {
  const std::vector<FieldHeader> fields = {
      {"a", kFtString, 11, false}, {"m", kFtMemo, 0, false}, {"b", kFtInteger, 4, false}};
  const TableSchema s(fields, "id", 4.5);
  // The memo takes no bytes in the record, so b follows the 11-byte string at offset 11 and the
  // data size is 11 + 4 = 15. The memo gets BLOB slot 0 instead.
  EXPECT_EQ(s.Fields()[2].offset, 11);
  EXPECT_EQ(s.Fields()[1].blob_index, 0);
  EXPECT_EQ(s.DataSize(), 15);
  // Name lookup ignores case, and the row-id name passed to the schema maps to kFieldRowId, not to
  // a field index.
  EXPECT_EQ(s.FieldNo("B"), 2);
  EXPECT_EQ(s.FieldNo("ID"), kFieldRowId);
  EXPECT_EQ(s.FieldNo("zz"), kFieldUnknown);
}

TEST(FieldValues, DateTimeZeroIsStoredAsItsDayNumberAndIsNotNull) {
  const std::vector<FieldHeader> fields = {{"d", kFtDateTime, 8, false}};
  const TableSchema s(fields, "id", 4.5);
  std::vector<std::byte> rec = s.NewRecord(1);
  WriteFieldValue(s, rec.data(), 0, Variant(TDateTime{0.0}));
  // Day 0 is stored as a non-zero number, so it is not taken for NULL and reads back as 0.
  EXPECT_EQ(LoadF64(rec.data()), 59926521600000.0);
  EXPECT_FALSE(s.IsNull(rec.data(), 0));
  EXPECT_EQ(ReadFieldValue(s, rec.data(), 0).AsDateTime().days, 0.0);
}

TEST(FieldValues, EncodingsAndNullRules) {
  const std::vector<FieldHeader> fields = {{"s", kFtString, 5, false},   {"d", kFtDate, 8, false},
                                           {"t", kFtTime, 8, false},     {"b", kFtBoolean, 2, false},
                                           {"w", kFtWideString, 10, false}, {"l", kFtLargeint, 8, false}};
  const TableSchema s(fields, "id", 4.5);
  std::vector<std::byte> rec = s.NewRecord(1);
  WriteFieldValue(s, rec.data(), 0, Variant("abcdefg"));
  // A 5-byte string slot keeps only 4 characters.
  EXPECT_EQ(ReadFieldValue(s, rec.data(), 0).AsString(), "abcd");  // cut to the slot
  WriteFieldValue(s, rec.data(), 0, Variant(""));
  EXPECT_TRUE(s.IsNull(rec.data(), 0));  // an empty string is NULL
  WriteFieldValue(s, rec.data(), 1, Variant(TDateTime{1.75}));
  // Dates are stored as whole days offset by 693594: 1.75 becomes 1 + 693594 = 693595, and the
  // 0.75 time part is lost on reading back. So -693594 stores 0, which counts as NULL.
  EXPECT_EQ(LoadI32(rec.data() + s.Fields()[1].offset), 693595);
  EXPECT_EQ(ReadFieldValue(s, rec.data(), 1).AsDateTime().days, 1.0);
  WriteFieldValue(s, rec.data(), 1, Variant(TDateTime{-693594.0}));
  EXPECT_TRUE(s.IsNull(rec.data(), 1));  // day number 0
  WriteFieldValue(s, rec.data(), 2, Variant(TDateTime{0.5}));
  // Times are stored as milliseconds of the day: 0.5 × 86 400 000 = 43 200 000.
  EXPECT_EQ(LoadI32(rec.data() + s.Fields()[2].offset), 43200000);
  WriteFieldValue(s, rec.data(), 3, Variant(true));
  EXPECT_EQ(LoadU16(rec.data() + s.Fields()[3].offset), 1);
  WriteFieldValue(s, rec.data(), 4, Variant("\xc3\xa4x"));  // a-umlaut: wide values are UTF-8
  // The wide field stores UTF-16 units, so the two UTF-8 bytes of ä become the single unit 0xE4.
  EXPECT_EQ(LoadU16(rec.data() + s.Fields()[4].offset), 0xE4);
  EXPECT_EQ(ReadFieldValue(s, rec.data(), 4).AsString(), "\xc3\xa4x");
  WriteFieldValue(s, rec.data(), 5, Variant(int64_t{1} << 40));
  EXPECT_EQ(ReadFieldValue(s, rec.data(), 5).AsInt(), int64_t{1} << 40);
}

TEST(VaultException, FormatsCodeComponentAndNativeSuffix) {
  // Messages end in " - Native error: " and the code as five digits. A component name comes first
  // with a colon, and arguments fill the message. A code with no text gives "Unknown error".
  EXPECT_STREQ(EVaultException(kErrDatabaseNameMissing).what(),
               "Database name missing - Native error: 01081");
  EXPECT_STREQ(EVaultException(kErrInvalidSessionName, {"X"}, "Database1").what(),
               "Database1: Invalid session name 'X' - Native error: 01072");
  EXPECT_STREQ(EVaultException(4242).what(), "Unknown error - Native error: 04242");
}

TEST(IndexFormat, HeaderRoundTripsAndRejectsShortInput) {
  IndexHeader h = IndexHeader::WithFields("@@titel", {0, kRowIdField}, kIxCaseInsensitive);
  h.SetCaseInsensitive(0, true);
  h.case_insensitive_all = 1;
  const TableLayout layout = TableLayout::ForVersion(4.5);
  std::vector<std::byte> bytes;
  h.EncodeTo(bytes, layout);
  // The encoded size for a two-key header, checked so that the decode below is seen to use every
  // byte.
  ASSERT_EQ(bytes.size(), 256u + 4 + 8 + 1 + 1 + 3);
  size_t pos = 0;
  IndexHeader back;
  ASSERT_TRUE(IndexHeader::DecodeFrom(bytes, &pos, layout, true, 100, &back));
  EXPECT_EQ(pos, bytes.size());
  EXPECT_EQ(back.name, "@@titel");
  EXPECT_EQ(back.fields, (std::vector<int32_t>{0, kRowIdField}));
  EXPECT_TRUE(back.CaseInsensitive(0));
  EXPECT_FALSE(back.CaseInsensitive(1));
  EXPECT_EQ(back.options, kIxCaseInsensitive);
  // With the last byte gone the header is short, and decoding must fail, not read past the end.
  bytes.pop_back();
  pos = 0;
  EXPECT_FALSE(IndexHeader::DecodeFrom(bytes, &pos, layout, true, 100, &back));
  pos = 0;
  // The full bytes decode, but two key fields exceed the limit of 1 passed here.
  EXPECT_FALSE(IndexHeader::DecodeFrom(bytes, &pos, layout, true, 1, &back));  // too many keys
}

}  // namespace
}  // namespace hv::vault
