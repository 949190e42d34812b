// On-disk layouts of a MiniTable table: the definition file's blocks, the table state record, the
// index pages and page lists of both variants, the BLOB file's blocks and the free record. Every
// value is little-endian; each type decodes from and encodes to a byte span of its exact size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hv::minitable {

using Bytes = std::vector<std::byte>;
inline constexpr size_t kPrefixSize = 12;
using KeyPrefix = std::array<std::byte, kPrefixSize>;

// ---- 6-byte real and date-time values ----

// The 48-bit real: byte 0 exponent (0 means zero), bytes 1..5 a 40-bit field whose top bit is the
// sign and whose lower 39 bits are the fraction, least significant byte first.
using Real48 = std::array<uint8_t, 6>;
double DecodeReal48(std::span<const std::byte, 6> in);
double DecodeReal48(const Real48& in);
// Rounds to the nearest 6-byte real; values too small for it become 0, values beyond its range
// saturate at the largest magnitude.
Real48 EncodeReal48(double value);
void EncodeReal48(double value, std::span<std::byte, 6> out);
// Largest and smallest positive magnitudes of a 6-byte real.
double MaxReal48();
double MinReal48();

// Date-time values are days since 30 December 1899, the fraction being the time of day.
struct CivilDateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};
double EncodeDateTime(const CivilDateTime& t);
// False for values outside the years 1 to 9999.
bool DecodeDateTime(double days, CivilDateTime* t);
// The data-access layer's native form: milliseconds since 1 January of the year 1 (day 1).
double DateTimeToMSecs(double days);
double MSecsToDateTime(double msecs);

// ---- Short strings: one length byte, then the characters, in a slot of fixed size ----
std::string DecodeShortString(std::span<const std::byte> slot);
void EncodeShortString(const std::string& text, std::span<std::byte> slot);

// ---- Definition file ----

inline constexpr size_t kDefBlockSize = 520;
inline constexpr int kMaxFields = 76;
inline constexpr int kMaxIndexes = 26;
inline constexpr int kMaxKeyFields = 10;

struct DefHeader {
  static constexpr size_t kSize = kDefBlockSize;
  static constexpr size_t kFieldCount = 320;   // i32
  static constexpr size_t kIndexCount = 324;   // i32
  static constexpr size_t kRecordSize = 328;   // i32
  static constexpr size_t kBlobFlag = 332;     // i32, non-zero: the table has a BLOB file
  static constexpr size_t kVersion = 418;      // 6-byte real
  int32_t field_count = 0;
  int32_t index_count = 0;
  int32_t record_size = 0;
  int32_t blob_flag = 0;
  double version = 0;
  static DefHeader DecodeFrom(std::span<const std::byte, kSize> in);
  void EncodeTo(std::span<std::byte, kSize> out) const;
};

struct FieldBlock {
  static constexpr size_t kSize = kDefBlockSize;
  static constexpr size_t kName = 0;           // short string, 65 bytes
  static constexpr size_t kNameSlot = 65;
  static constexpr size_t kType = 65;          // one character
  static constexpr size_t kDefault = 128;      // short string, 64 bytes (2.0 on)
  static constexpr size_t kMinimum = 192;
  static constexpr size_t kMaximum = 256;
  static constexpr size_t kTextSlot = 64;
  static constexpr size_t kFieldSize = 320;    // i32, low 16 bits used
  static constexpr size_t kOffset = 324;       // i32, low 16 bits used
  static constexpr size_t kNoted = 328;        // i32 (2.0 on)
  static constexpr size_t kRequired = 332;     // i32 flags from here on (2.0 on)
  static constexpr size_t kHasDefault = 336;
  static constexpr size_t kHasMinimum = 340;
  static constexpr size_t kHasMaximum = 344;
  std::string name;
  char type = 'X';
  std::string default_text, minimum_text, maximum_text;
  int32_t size = 0;
  int32_t offset = 0;
  int32_t noted = 0;
  int32_t required = 0, has_default = 0, has_minimum = 0, has_maximum = 0;
  // Extras exist in files of version 2.0 and later; older blocks leave them zero.
  static FieldBlock DecodeFrom(std::span<const std::byte, kSize> in, bool with_extras);
  void EncodeTo(std::span<std::byte, kSize> out, bool with_extras) const;
};

struct IndexBlock {
  static constexpr size_t kSize = kDefBlockSize;
  static constexpr size_t kName = 0;           // short string ending before kKeyCount
  static constexpr size_t kNameSlot = 320;
  static constexpr size_t kKeyCount = 320;     // i32, at most 10
  static constexpr size_t kKeyFields = 324;    // i32 each
  static constexpr size_t kOptions = 400;      // 6-byte real, truncated (4.0 on)
  std::string name;
  std::vector<int> key_fields;
  int32_t options = 0;
  // Returns false when the key count is outside 0..10.
  static bool DecodeFrom(std::span<const std::byte, kSize> in, bool with_options, IndexBlock* out);
  void EncodeTo(std::span<std::byte, kSize> out, bool with_options) const;
};

// Index option bits.
inline constexpr int kIndexPrimary = 1;
inline constexpr int kIndexDescending = 2;
inline constexpr int kIndexCaseInsensitive = 4;

// ---- Table state record: the first 20 bytes of page 1 of index 0's page file ----
struct TableState {
  static constexpr size_t kSize = 20;
  static constexpr size_t kFreeCount = 0;
  static constexpr size_t kFirstFree = 4;
  static constexpr size_t kNextAutoInc = 8;
  static constexpr size_t kChangeCounter = 12;
  static constexpr size_t kReserved = 16;
  int32_t free_count = 0;
  int32_t first_free = -1;
  int32_t next_autoinc = 0;
  int32_t change_counter = 0;
  int32_t reserved = 0;
  static TableState DecodeFrom(std::span<const std::byte, kSize> in);
  void EncodeTo(std::span<std::byte, kSize> out) const;
};

// ---- Index page file ----

// The two index variants. The definition file's version decides: version x 10 >= 30 is large.
struct IndexGeometry {
  bool large = false;
  size_t page_size = 32;       // bytes per page
  int capacity = 7;            // entries per data page
  static IndexGeometry ForVersion(double version);
  static IndexGeometry Small() { return {false, 32, 7}; }
  static IndexGeometry Large() { return {true, 4096, 250}; }
};

// Page 0 of a page file: the head of the free page chain.
struct FreePageHeader {
  static constexpr size_t kCount = 0;      // i32
  static constexpr size_t kFirstFree = 4;  // i32, -1 when none
  int32_t count = 0;
  int32_t first_free = -1;
};

// A data page (count, record numbers, and in the large variant one 12-byte key prefix per entry)
// or a free page (count 0 and the next free page at offset 4).
struct IndexPage {
  static constexpr size_t kCount = 0;
  static constexpr size_t kRecords = 4;          // i32 each
  static constexpr size_t kNextFree = 4;         // i32, free pages only
  static constexpr size_t kPrefixes = 1024;      // large variant: 12 bytes per entry
  static constexpr size_t kPrefixSize = 12;
  int32_t count = 0;
  std::vector<int32_t> records;                  // the first `count` entries
  std::vector<KeyPrefix> prefixes;               // large variant only, parallel to records
  // Returns false when the count is outside 0..capacity.
  static bool DecodeFrom(std::span<const std::byte> in, const IndexGeometry& g, IndexPage* out);
  void EncodeTo(std::span<std::byte> out, const IndexGeometry& g) const;
  static void EncodeFree(std::span<std::byte> out, const IndexGeometry& g, int32_t next_free);
};

// One entry of a page list: a page and the first entry of that page.
struct PageListEntry {
  static constexpr size_t kSmallSize = 8;        // page, first record
  static constexpr size_t kLargeSize = 20;       // page, first record, 12-byte prefix
  static constexpr size_t kPage = 0;
  static constexpr size_t kFirstRecord = 4;
  static constexpr size_t kPrefix = 8;
  int32_t page = 0;
  int32_t first_record = -1;                     // -1 for an empty page
  KeyPrefix prefix{};
  static PageListEntry DecodeFrom(std::span<const std::byte> in, bool large);
  void EncodeTo(std::span<std::byte> out, bool large) const;
  bool operator==(const PageListEntry&) const = default;
};

// Large page list files: 4096-byte blocks; block 0 holds the entry count, block k >= 1 holds
// entries 200 x (k - 1) onward.
inline constexpr size_t kListBlockSize = 4096;
inline constexpr int kListEntriesPerBlock = 200;

// ---- Record file ----
// A free record: byte 0 is 0xFF, bytes 4..7 the next free record or -1, all else zero.
struct FreeRecord {
  static constexpr size_t kMinSize = 8;
  static constexpr std::byte kMark{0xFF};
  static constexpr size_t kNext = 4;
  static bool IsFree(std::span<const std::byte> record) { return record[0] == kMark; }
  static void EncodeTo(std::span<std::byte> record, int32_t next);
  static int32_t NextOf(std::span<const std::byte> record);
};

// ---- BLOB file ----
struct BlobFileHeader {
  static constexpr size_t kBlockSize = 0;  // i32
  static constexpr size_t kFirstFree = 4;  // i32, -1 when none
  int32_t block_size = 0;
  int32_t first_free = -1;
};

// The 24-byte header of every BLOB block after the file header. A free block has -1 everywhere
// except `total`, which links the free chain.
struct BlobBlockHeader {
  static constexpr size_t kSize = 24;
  static constexpr size_t kNext = 0;
  static constexpr size_t kPrev = 4;
  static constexpr size_t kUsed = 8;
  static constexpr size_t kOwner = 12;
  static constexpr size_t kTotal = 16;     // also the next free block in a free block
  static constexpr size_t kField = 20;
  int32_t next = -1, prev = -1, used = -1, owner = -1, total = -1, field = -1;
  static BlobBlockHeader DecodeFrom(std::span<const std::byte, kSize> in);
  void EncodeTo(std::span<std::byte, kSize> out) const;
  static BlobBlockHeader Free(int32_t next_free) {
    BlobBlockHeader h;
    h.total = next_free;
    return h;
  }
  bool IsFree() const { return used < 0; }
};

}  // namespace hv::minitable
