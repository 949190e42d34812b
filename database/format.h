// On-disk structures of a single-file database table: the ".dat" table and field headers, the
// ".idx" index file, the ".bif" BLOB file and the record trailer. All integers are little-endian;
// names are length-prefixed (one length byte, then Windows-1252 characters) in fixed slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hv::vault {

// The format version this engine writes.
inline constexpr double kFormatVersion = 4.5;

// Versions at which the format changed. Versions are stored as doubles, so each threshold lies
// just below the version it names and the comparison beside its use says which side is which.
inline constexpr double kOldestVersion = 1.0;  // below: not a table
// Below: the null bitmap of a record is always 8 bytes, not one bit per field.
inline constexpr double kVersionBitPerNull = 1.24;
// From here ".bif" holds its content compressed behind its length; below, the content as it is.
inline constexpr double kVersionPackedBlobHeaders = 1.249;
// Below: conversion adds the "@@" case-insensitive index of every string field and sorts date,
// time and date-time keys again.
inline constexpr double kVersionNameIndexes = 2.099;
// Below: converted to the current version on open; index headers have no options byte; BLOB
// files from kVersionPackedBlobHeaders up to here are in a form this engine does not read, and
// values of compression level 1 are in an older compressed form.
inline constexpr double kVersionCurrentLayout = 2.199;
// Below: the 24-byte row-id name slot and 4 unused bytes after RecordCount.
inline constexpr double kVersionWideHeader = 4.49;
// Up to here: field and index names in 21-byte slots.
inline constexpr double kVersionNarrowNames = 4.499;
// A plausible version read while detecting the layout lies strictly between these two; a file
// that holds none is read as kVersionAssumed.
inline constexpr double kVersionDetectFloor = 1.11;
inline constexpr double kVersionDetectCeiling = 4.501;  // just above kFormatVersion
inline constexpr double kVersionAssumed = 2.1;

// The file store mode of an open table: the database's own kind of file system, or files held
// in memory or in temporary disk files (the numbers of TFileStoreMode).
inline constexpr int kTableStoreNormal = 0;
inline constexpr int kTableStoreMemory = 3;
inline constexpr int kTableStoreTemporary = 4;

// Field type codes as stored in a field header.
enum FieldTypeCode : uint8_t {
  kFtString = 1,
  kFtSmallint = 2,
  kFtInteger = 3,
  kFtWord = 4,
  kFtBoolean = 5,
  kFtFloat = 6,
  kFtCurrency = 7,
  kFtBCD = 8,
  kFtDate = 9,
  kFtTime = 10,
  kFtDateTime = 11,
  kFtBytes = 12,
  kFtVarBytes = 13,  // a code of the toolkit that no table stores
  kFtAutoInc = 14,
  kFtBlob = 15,
  kFtMemo = 16,
  kFtGraphic = 17,
  kFtFmtMemo = 18,
  kFtWideString = 24,
  kFtLargeint = 25,
};

bool IsBlobType(int type);
bool IsStringType(int type);  // single-byte or wide string
// Whether a stored field of this type can be an index key field.
bool IsKeyType(int type);
// Stored size of a field of the given type and declared size; -1 for a type that cannot be stored.
int StoredSizeFor(int type, int declared_size);

// A length-prefixed name in a slot of slot_size bytes (at most slot_size - 1 characters).
std::string LoadShortString(const std::byte* slot, size_t slot_size);
void StoreShortString(std::byte* slot, size_t slot_size, const std::string& value);

// The slot sizes that a table's Version selects. Versions from 4.49 up to 4.499 use the wide
// table-header name slot with narrow field and index name slots, for reading and writing alike.
// Index headers of tables up to version 2.199 have no options byte.
struct TableLayout {
  static constexpr size_t kWideNameSlot = 256;
  static constexpr size_t kOldAutoIncNameSlot = 24;  // tables below kVersionWideHeader
  static constexpr size_t kNarrowNameSlot = 21;      // tables up to kVersionNarrowNames

  size_t autoinc_name_slot = kWideNameSlot;
  bool unused_after_record_count = false;  // 4 bytes, tables below kVersionWideHeader
  size_t field_name_slot = kWideNameSlot;
  size_t index_name_slot = kWideNameSlot;
  // Index headers end with the options byte (above kVersionCurrentLayout).
  bool index_options = true;

  static TableLayout ForVersion(double version);
  size_t TableHeaderSize() const;
  size_t FieldHeaderSize() const;
};

// The table header at offset 0 of ".dat": 284 bytes in the current layout, 56 below 4.49.
struct TableHeader {
  static constexpr size_t kCurrentSize = 284;
  static constexpr size_t kLastAutoIncValue = 0;  // i32
  static constexpr size_t kAutoIncFieldName = 4;  // name slot
  // Offsets after the name slot, relative to its end.
  static constexpr size_t kRelFieldCount = 0;   // i32
  static constexpr size_t kRelRecordCount = 4;  // i32, then 4 unused bytes in the old layout
  static constexpr size_t kCountsSize = 8;
  static constexpr size_t kUnusedSize = 4;
  // Offsets after RecordCount (and the unused bytes), relative to the Version field.
  static constexpr size_t kRelVersion = 0;               // f64
  static constexpr size_t kRelAutoIncMode = 8;           // u8
  static constexpr size_t kRelBlobCompressionLevel = 9;  // u8
  static constexpr size_t kRelEncrypted = 10;            // u8
  static constexpr size_t kRelFiller = 11;  // u8, a copy of ChangeCounter's low byte
  static constexpr size_t kRelChangeCounter = 12;  // i32
  static constexpr size_t kTailSize = 16;  // from the Version field to the end

  // Where a reader looks for the version before knowing the layout.
  static constexpr size_t kOldVersionOffset = 40;
  static constexpr size_t kCurrentVersionOffset = 268;
  // Only a longer file can be in the current layout.
  static constexpr int64_t kOldLayoutMaxFileSize = 272;

  static constexpr uint8_t kVisibleAutoInc = 0xF0;
  static constexpr uint8_t kHiddenRowId = 0xFC;

  int32_t last_autoinc_value = 0;
  std::string autoinc_field_name;
  int32_t field_count = 0;
  int32_t record_count = 0;
  double version = kFormatVersion;
  uint8_t autoinc_mode = kHiddenRowId;
  uint8_t blob_compression_level = 0;
  uint8_t encrypted = 0;
  int32_t change_counter = 0;

  // in.size() must be at least layout.TableHeaderSize().
  static TableHeader DecodeFrom(std::span<const std::byte> in, const TableLayout& layout);
  void EncodeTo(std::span<std::byte> out, const TableLayout& layout) const;
};

// Picks the format version of a ".dat" file from its first bytes (at most 276 are looked at) and
// its size. A current table whose row-id name is long can hold a plausible double at offset 40, so
// a version at offset 268 decides first.
double DetectTableVersion(std::span<const std::byte> head, int64_t file_size);

// One field header: 267 bytes in the current layout, 32 with the 21-byte name slot.
struct FieldHeader {
  // Offsets relative to the end of the name slot.
  static constexpr size_t kRelType = 0;      // u8
  static constexpr size_t kRelSize = 3;      // i32, after 2 filler bytes
  static constexpr size_t kRelRequired = 7;  // u8, then 3 filler bytes
  static constexpr size_t kAfterNameSize = 11;

  std::string name;
  uint8_t type = 0;
  int32_t size = 0;  // stored size
  bool required = false;

  static FieldHeader DecodeFrom(std::span<const std::byte> in, const TableLayout& layout);
  void EncodeTo(std::span<std::byte> out, const TableLayout& layout) const;
};

// The 16-byte header of ".idx".
struct IndexFileHeader {
  static constexpr size_t kSize = 16;
  static constexpr size_t kChangeCounter = 0;  // i32
  static constexpr size_t kIndexCount = 4;     // i32
  static constexpr size_t kVersion = 8;        // f64
  int32_t change_counter = 0;
  int32_t index_count = 0;
  double version = kFormatVersion;
  static IndexFileHeader DecodeFrom(std::span<const std::byte, kSize> in);
  void EncodeTo(std::span<std::byte, kSize> out) const;
};

// Index option bits.
enum IndexOption : uint8_t {
  kIxPrimary = 1,
  kIxUnique = 2,
  kIxDescending = 4,
  kIxCaseInsensitive = 8,
};

inline constexpr int32_t kRowIdField = -1;

// An index header as kept in memory and in ".idx" (variable size).
struct IndexHeader {
  std::string name;
  std::vector<int32_t> fields;       // 0-based stored field numbers, kRowIdField for the row id
  std::vector<uint8_t> ascending;    // bitmap, (n + 7) / 8 bytes
  std::vector<uint8_t> case_insensitive;  // bitmap
  uint8_t case_insensitive_all = 0;
  uint8_t descending_all = 0;
  uint8_t options = 0;

  bool Ascending(size_t i) const { return (ascending[i / 8] >> (i % 8)) & 1; }
  bool CaseInsensitive(size_t i) const { return (case_insensitive[i / 8] >> (i % 8)) & 1; }
  void SetAscending(size_t i, bool on);
  void SetCaseInsensitive(size_t i, bool on);
  // A header of n key fields, all ascending, none case-insensitive.
  static IndexHeader WithFields(std::string name, std::vector<int32_t> fields, uint8_t options);

  size_t EncodedSize(const TableLayout& layout) const;
  // Decodes from in at *pos, advancing it; false (and *pos unspecified) when a part is missing or
  // the key field count is not in 1..max_key_fields.
  static bool DecodeFrom(std::span<const std::byte> in, size_t* pos, const TableLayout& layout,
                         bool has_options, int64_t max_key_fields, IndexHeader* out);
  void EncodeTo(std::vector<std::byte>& out, const TableLayout& layout) const;
};

// The ".bif" file: the length of its content (i32), then the content compressed at level 1 from
// kVersionPackedBlobHeaders on. The content is the BLOB file header, every BLOB record's BLOB
// headers in record order, the part lists of those headers in the same order, and the free parts.
inline constexpr size_t kBlobContentLengthSize = 4;

// The 24-byte header at the start of the ".bif" content.
struct BlobFileHeader {
  static constexpr size_t kSize = 24;
  static constexpr int32_t kDefaultBlockSize = 512;
  static constexpr size_t kBlockSize = 0;       // i32
  static constexpr size_t kFreePartCount = 4;   // i32
  static constexpr size_t kBlobFieldCount = 8;  // i32
  static constexpr size_t kRecordCount = 12;    // i32
  static constexpr size_t kVersion = 16;        // f64
  int32_t block_size = kDefaultBlockSize;
  int32_t free_part_count = 0;
  int32_t blob_field_count = 0;
  int32_t record_count = 0;
  double version = kFormatVersion;
  static BlobFileHeader DecodeFrom(std::span<const std::byte, kSize> in);
  void EncodeTo(std::span<std::byte, kSize> out) const;
};

// A run of BLOB data blocks in ".bdf".
struct BlobPart {
  static constexpr size_t kSize = 8;
  int32_t first_block = 0;
  int32_t block_count = 0;
  static BlobPart DecodeFrom(std::span<const std::byte, kSize> in);
  void EncodeTo(std::span<std::byte, kSize> out) const;
  friend bool operator==(const BlobPart&, const BlobPart&) = default;
};

// One BLOB header (32 bytes) per BLOB field per record; its part list lives apart in memory.
struct BlobHeader {
  static constexpr size_t kSize = 32;
  static constexpr size_t kPartCount = 0;    // i32
  static constexpr size_t kPartsOffset = 4;  // i32, within the ".bif" content
  static constexpr size_t kStoredSize = 8;   // i32, after compression and encryption
  static constexpr size_t kValueSize = 12;   // i32
  static constexpr size_t kTag = 16;         // 13-byte length-prefixed tag
  static constexpr size_t kTagSlot = 13;
  int32_t part_count = 0;
  int32_t parts_offset = 0;
  int32_t stored_size = 0;
  int32_t value_size = 0;
  std::string tag;
  std::vector<BlobPart> parts;
  static BlobHeader DecodeFrom(std::span<const std::byte, kSize> in);
  void EncodeTo(std::span<std::byte, kSize> out) const;
};

// A value that begins with the 8-byte header the toolkit puts in front of a bitmap (1, 0, 0, 1,
// four more bytes, then the bitmap's "BM") is stored without that header.
inline constexpr size_t kGraphicHeaderSize = 8;
bool HasGraphicHeader(std::span<const std::byte> value);

// The integrity tag slot behind a record's null bitmap.
inline constexpr size_t kTagSlotSize = 13;
inline constexpr size_t kMaxTagLength = 12;

}  // namespace hv::vault
