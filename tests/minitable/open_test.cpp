/*
 * Tests opening a table: the limits on fields and indexes, the result code for each missing or
 * damaged file, how the format version picks index geometry and options, the field descriptors and
 * extras an open exposes, and the schemas CreateTable refuses. Most tests create a table, then
 * change a definition header value with PatchHeader or delete or resize one file. They then
 * compare the open's result code and LastOpenError.
 */
#include <gtest/gtest.h>

#include "minitable/format.h"
#include "minitable/table_def.h"
#include "mt_test_util.h"
#include "platform/byte_order.h"

namespace hv::minitable {
namespace {

using testing::TempDir;

TableSchema Fields(int nfields, int nindexes) {
  TableSchema s;
  for (int i = 0; i < nfields; ++i) s.fields.push_back({"F" + std::to_string(i), 'I'});
  // Index j is keyed on field j modulo nfields, so Fields(76, 26) keys index X25 on F25.
  for (int j = 0; j < nindexes; ++j) s.indexes.push_back({"X" + std::to_string(j), {"F" + std::to_string(j % nfields)}});
  return s;
}

// Rewrites one int32 of the definition file's header.
void PatchHeader(const std::string& path, size_t offset, int32_t value) {
  auto bytes = testing::ReadFileBytes(path);
  // Reads the whole file, changes four bytes at offset and writes all of it back.
  StoreI32(AsBytes(bytes.data() + offset), value);
  testing::WriteFileBytes(path, bytes);
}

TEST(Open, LimitsOnFieldsAndIndexes) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  // 76 fields and 26 indexes open; one more of either is refused below.
  CreateTable(t, Fields(76, 26));
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0) << eng.LastOpenError();
  EXPECT_EQ(eng.FieldCount(), 76);
  EXPECT_EQ(eng.IndexCount(), 26);
  eng.Close();

  PatchHeader(t, DefHeader::kFieldCount, 77);
  EXPECT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), kOpenBadDefinition);
  EXPECT_EQ(eng.LastOpenError(), "Number of fields in table exceeds maximum");
  EXPECT_FALSE(eng.IsOpen());
  // Restores the field count so the next open fails only on the index count.
  PatchHeader(t, DefHeader::kFieldCount, 76);
  PatchHeader(t, DefHeader::kIndexCount, 27);
  EXPECT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), kOpenBadDefinition);
  EXPECT_EQ(eng.LastOpenError(), "Number of indexes in table exceeds maximum");
}

TEST(Open, ResultCodesForMissingOrDamagedFiles) {
  TempDir dir;
  const std::string t = dir.File("News.mti");
  TmtbDBEng eng;
  // With no definition file at all, the open reports kOpenLocked rather than a missing-file code.
  EXPECT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), kOpenLocked);  // no definition file at all

  // CreateTable runs again before each damage, so each step damages one file of a newly created
  // table.
  CreateTable(t, testing::TitleSchema());
  std::filesystem::remove(dir.File("News.MTD"));
  EXPECT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), kOpenNoRecordFile);

  CreateTable(t, testing::TitleSchema());
  std::filesystem::remove(dir.File("News.mb2"));
  EXPECT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), kOpenBadIndex);

  CreateTable(t, testing::TitleSchema());
  std::filesystem::resize_file(dir.File("News.blb"), 4);
  EXPECT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), kOpenBadData);

  CreateTable(t, testing::TitleSchema());
  std::filesystem::resize_file(t, 520 * 3);  // cut inside the field blocks
  EXPECT_EQ(eng.Open(t, kOpenReadDenyWrite, 0), kOpenBadDefinition);
  EXPECT_FALSE(eng.IsOpen());
}

TEST(Open, RelativeNamesUseTheCurrentFolder) {
  TempDir dir;
  CreateTable(dir.File("News.mti"), testing::TitleSchema());
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  TmtbDBEng eng;
  const int result = eng.Open("News.mti", kOpenReadDenyWrite, 0);
  // The old folder is restored before the check, so a failing check cannot leave the process in
  // the temporary folder.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(result, 0) << eng.LastOpenError();
}

TEST(Open, OpeningTwiceChangesNothing) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  CreateTable(t, testing::TitleSchema());
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadDenyWrite, 0), 0);
  // A second Open on an engine that is already open returns 0 but keeps the first table and its
  // read-only mode.
  EXPECT_EQ(eng.Open(dir.File("other.mti"), kOpenReadWriteDenyWrite, 0), 0);
  EXPECT_FALSE(eng.IsWritable());
  EXPECT_EQ(eng.TableName(), t);
}

TEST(Open, CloseCountsAChangeOnlyWhenWritable) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  CreateTable(t, testing::TitleSchema());
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0);
  EXPECT_EQ(eng.State().change_counter, 0);
  eng.Close();
  ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0);
  // The first writable open and close raised the counter from 0 to 1, as State shows after the
  // next open.
  EXPECT_EQ(eng.State().change_counter, 1);
  eng.Close();

  const auto before = testing::SnapshotDir(dir);
  ASSERT_EQ(eng.Open(t, kOpenReadDenyWrite, 0), 0);
  // A read-only open shows 2, left by the two earlier writable closes; the snapshot comparison
  // shows its own close writes no byte.
  EXPECT_EQ(eng.State().change_counter, 2);
  eng.Close();
  EXPECT_EQ(testing::SnapshotDir(dir), before);
}

TEST(Open, VersionDecidesIndexVariantAndOptions) {
  TempDir dir;
  TableSchema s = testing::TitleSchema();
  s.indexes[1].descending = true;
  struct Case {
    double version;
    uint64_t page_file_size;
    bool options_read;
  };
  // Index 1's page file is 96 bytes before version 3.0 and 12288 bytes from 3.0 on; only 4.0 reads
  // the descending flag.
  for (const Case& c : {Case{2.9, 3 * 32, false}, Case{3.0, 3 * 4096, false},
                        Case{3.99, 3 * 4096, false}, Case{4.0, 3 * 4096, true}}) {
    const std::string t = dir.File("v" + std::to_string(c.version) + ".mti");
    CreateTable(t, s, c.version >= 4.0 ? 4.0 : c.version);
    if (c.version == 3.99) {
      // Options are present in the file but a 3.99 table does not read them.
      CreateTable(t, s, 4.0);
      auto bytes = testing::ReadFileBytes(t);
      // The version is a 6-byte Real48 at DefHeader::kVersion, so only that number changes while
      // the options stay in the file.
      EncodeReal48(3.99, std::span<std::byte, 6>(AsBytes(bytes.data() + DefHeader::kVersion), 6));
      testing::WriteFileBytes(t, bytes);
    }
    EXPECT_EQ(testing::FileSize(IndexPageFileName(t, 1)), c.page_file_size) << c.version;
    TmtbDBEng eng;
    ASSERT_EQ(eng.Open(t, kOpenReadDenyWrite, 0), 0) << c.version;
    // The large geometry is expected exactly when the page file has its 12288-byte size.
    EXPECT_EQ(eng.Def().geometry.large, c.page_file_size == 3 * 4096) << c.version;
    EXPECT_EQ(eng.Index(1).descending(), c.options_read) << c.version;
    EXPECT_TRUE(eng.Index(0).primary());
  }
}

TEST(Open, DescriptorsAndExtras) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  TableSchema s;
  // Nr is an auto-increment 'A' field, Name is required with default "abc", and Wert has a maximum
  // of "9" but no default.
  s.fields = {{"Nr", 'A'}, {"Name", 'S', 30, true, std::string("abc")}, {"Wert", 'F', 0, false, {}, std::string("1"), std::string("9")}};
  s.indexes = {{"Primary", {"Nr"}}, {"name", {"NAME", "nr"}}};
  CreateTable(t, s, 4.0);
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadDenyWrite, 0), 0);
  EXPECT_EQ(eng.AutoIncField(), 0);
  EXPECT_EQ(eng.Field(1).name, "Name");
  EXPECT_EQ(eng.Field(1).size, 30);
  // Name starts at 7, which is 3 leading bytes plus the 4 bytes of Nr; the record adds Name's 30
  // and Wert's 8 for 45.
  EXPECT_EQ(eng.Field(1).offset, 3 + 4);
  EXPECT_EQ(eng.RecordSize(), 3 + 4 + 30 + 8);
  std::string text;
  EXPECT_TRUE(eng.FieldExtra(1, FieldExtraKind::kRequired, &text));
  EXPECT_EQ(text, "True");
  EXPECT_TRUE(eng.FieldExtra(1, FieldExtraKind::kDefault, &text));
  EXPECT_EQ(text, "abc");
  EXPECT_FALSE(eng.FieldExtra(2, FieldExtraKind::kDefault, &text));
  EXPECT_TRUE(eng.FieldExtra(2, FieldExtraKind::kMaximum, &text));
  EXPECT_EQ(text, "9");
  // Index names match with case, while the key names "NAME" and "nr" in the schema resolved
  // without case to fields 1 and 0.
  EXPECT_EQ(eng.IndexByName("name"), 1);
  EXPECT_EQ(eng.IndexByName("Name"), -1);
  EXPECT_EQ(eng.Index(1).key_fields, (std::vector<int>{1, 0}));
}

TEST(Open, RecordsBelowEightBytesOpenOnlyReadOnly) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  TableSchema s;
  s.fields = {{"B", 'B'}};
  s.indexes = {{"Primary", {"B"}}};
  CreateTable(t, s);
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadDenyWrite, 0), 0);
  EXPECT_EQ(eng.RecordSize(), 8);  // the creator never writes a smaller record
  eng.Close();
  PatchHeader(t, DefHeader::kRecordSize, 3);
  // A record size of 3 is refused for a writable open, yet the same file still opens read-only.
  EXPECT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), kOpenBadDefinition);
  EXPECT_NE(eng.LastOpenError().find("below 8 bytes"), std::string::npos);
  EXPECT_EQ(eng.Open(t, kOpenReadDenyWrite, 0), 0);
}

TEST(Create, RejectsInvalidSchemas) {
  TempDir dir;
  // Each schema is passed by value and starts again from the valid title schema, so each call
  // carries exactly one fault.
  auto fails = [&](TableSchema s) {
    EXPECT_THROW(CreateTable(dir.File("x.mti"), s), EMTBError);
  };
  TableSchema ok = testing::TitleSchema();
  TableSchema s = ok;
  s.indexes.clear();
  fails(s);
  s = ok;
  s.indexes[0].fields = {"Text"};  // a BLOB cannot be a key
  fails(s);
  s = ok;
  s.indexes[0].fields = {"Nope"};
  fails(s);
  s = ok;
  s.fields[0].type = 'Q';
  fails(s);
  s = ok;
  s.fields[1].name = "id";  // names compare without regard to case
  fails(s);
  s = ok;
  // A size of 3 given to the integer field Id is refused.
  s.fields[0].size = 3;
  fails(s);
}

}  // namespace
}  // namespace hv::minitable
