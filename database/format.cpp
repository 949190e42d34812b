/*
 * Converts the on-disk headers of a table's data, index and BLOB files between byte spans and
 * in-memory structures. TableLayout::ForVersion turns a stored version into slot sizes, and the
 * table, field and index header codecs place their fields from those sizes, so a reader first
 * detects the version, builds the layout, then decodes. The index and BLOB file headers sit at
 * fixed offsets. Index headers vary in length and are decoded at a moving position with bounds
 * checks.
 */
#include "database/format.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace hv::vault {

// This relies on the BLOB codes being the contiguous range 15 to 18 (Blob, Memo, Graphic,
// FmtMemo).
bool IsBlobType(int type) { return type >= kFtBlob && type <= kFtFmtMemo; }

bool IsStringType(int type) { return type == kFtString || type == kFtWideString; }

// Codes 1 to 11 run from String to DateTime, so Bytes (12), AutoInc (14) and the BLOB types are
// not key types.
bool IsKeyType(int type) {
  return (type >= kFtString && type <= kFtDateTime) || type == kFtWideString ||
         type == kFtLargeint;
}

// For example, a String declared as 20 stores 21 bytes and a WideString declared as 20 stores 22.
// VarBytes and unknown codes give -1.
int StoredSizeFor(int type, int declared_size) {
  switch (type) {
    // The sizes wrap as 32-bit numbers do, so a declared size at the top of the range comes out
    // negative and is refused as illegal.
    case kFtString: return static_cast<int>(static_cast<uint32_t>(declared_size) + 1u);
    case kFtSmallint: case kFtWord: case kFtBoolean: return 2;
    case kFtInteger: case kFtAutoInc: return 4;
    case kFtFloat: case kFtCurrency: case kFtBCD: case kFtDate: case kFtTime: case kFtDateTime:
    case kFtLargeint:
      return 8;
    // Bytes are stored at exactly their declared size. BLOB types take no bytes in the record
    // itself.
    case kFtBytes: return declared_size;
    case kFtBlob: case kFtMemo: case kFtGraphic: case kFtFmtMemo: return 0;
    case kFtWideString: return static_cast<int>(static_cast<uint32_t>(declared_size) + 2u);
    default: return -1;
  }
}

std::string LoadShortString(const std::byte* slot, size_t slot_size) {
  // The length byte is clipped to slot_size - 1 so it never reads past the slot. For example, a
  // length byte of 200 in a 21-byte slot yields 20 characters. slot_size must be at least 1.
  const size_t length = std::min<size_t>(std::to_integer<uint8_t>(slot[0]), slot_size - 1);
  return std::string(reinterpret_cast<const char*>(slot + 1), length);
}

void StoreShortString(std::byte* slot, size_t slot_size, const std::string& value) {
  // The value is cut to what the slot holds and to 255, because the length is one byte. For
  // example, 300 characters in a 256-byte slot store 255.
  const size_t length = std::min(value.size(), std::min<size_t>(slot_size - 1, 255));
  // The whole slot is zeroed first, so bytes after the name are always zero rather than left over.
  std::memset(slot, 0, slot_size);
  slot[0] = static_cast<std::byte>(length);
  std::memcpy(slot + 1, value.data(), length);
}

// Starts from the current wide layout and narrows it. Version 2.1 gets the 24-byte row-id slot
// with the unused bytes, 21-byte name slots and no options byte. Version 4.495 keeps the wide
// row-id slot but uses narrow names.
TableLayout TableLayout::ForVersion(double version) {
  TableLayout layout;
  if (version < kVersionWideHeader) {
    layout.autoinc_name_slot = kOldAutoIncNameSlot;
    layout.unused_after_record_count = true;
  }
  if (version <= kVersionNarrowNames) {
    layout.field_name_slot = kNarrowNameSlot;
    layout.index_name_slot = kNarrowNameSlot;
  }
  layout.index_options = version > kVersionCurrentLayout;
  return layout;
}

namespace {

size_t VersionOffset(const TableLayout& layout) {
  // This is the offset of the Version field. The current layout gives 4 + 256 + 8 = 268 and the
  // old one 4 + 24 + 8 + 4 = 40, matching kCurrentVersionOffset and kOldVersionOffset.
  return TableHeader::kAutoIncFieldName + layout.autoinc_name_slot + TableHeader::kCountsSize +
         (layout.unused_after_record_count ? TableHeader::kUnusedSize : 0);
}

}  // namespace

size_t TableLayout::TableHeaderSize() const {
  // This gives 268 + 16 = 284 bytes in the current layout and 40 + 16 = 56 in the old one.
  return VersionOffset(*this) + TableHeader::kTailSize;
}

size_t TableLayout::FieldHeaderSize() const {
  // This gives 256 + 11 = 267 bytes, or 21 + 11 = 32 with narrow names.
  return field_name_slot + FieldHeader::kAfterNameSize;
}

// The span's size is not checked here. The caller must supply at least layout.TableHeaderSize()
// bytes.
TableHeader TableHeader::DecodeFrom(std::span<const std::byte> in, const TableLayout& layout) {
  TableHeader h;
  const std::byte* p = in.data();
  const size_t after_name = kAutoIncFieldName + layout.autoinc_name_slot;
  const size_t v = VersionOffset(layout);
  h.last_autoinc_value = LoadI32(p + kLastAutoIncValue);
  h.autoinc_field_name = LoadShortString(p + kAutoIncFieldName, layout.autoinc_name_slot);
  h.field_count = LoadI32(p + after_name + kRelFieldCount);
  h.record_count = LoadI32(p + after_name + kRelRecordCount);
  h.version = LoadF64(p + v + kRelVersion);
  h.autoinc_mode = std::to_integer<uint8_t>(p[v + kRelAutoIncMode]);
  h.blob_compression_level = std::to_integer<uint8_t>(p[v + kRelBlobCompressionLevel]);
  h.encrypted = std::to_integer<uint8_t>(p[v + kRelEncrypted]);
  h.change_counter = LoadI32(p + v + kRelChangeCounter);
  return h;
}

void TableHeader::EncodeTo(std::span<std::byte> out, const TableLayout& layout) const {
  std::byte* p = out.data();
  // Zero-filling first leaves the unused and filler bytes at zero in every layout.
  std::memset(p, 0, layout.TableHeaderSize());
  const size_t after_name = kAutoIncFieldName + layout.autoinc_name_slot;
  const size_t v = VersionOffset(layout);
  StoreI32(p + kLastAutoIncValue, last_autoinc_value);
  StoreShortString(p + kAutoIncFieldName, layout.autoinc_name_slot, autoinc_field_name);
  StoreI32(p + after_name + kRelFieldCount, field_count);
  StoreI32(p + after_name + kRelRecordCount, record_count);
  StoreF64(p + v + kRelVersion, version);
  p[v + kRelAutoIncMode] = static_cast<std::byte>(autoinc_mode);
  p[v + kRelBlobCompressionLevel] = static_cast<std::byte>(blob_compression_level);
  p[v + kRelEncrypted] = static_cast<std::byte>(encrypted);
  // The filler byte gets the counter's low byte, so a counter of 0x1234 writes 0x34 there.
  p[v + kRelFiller] = static_cast<std::byte>(change_counter & 0xFF);
  StoreI32(p + v + kRelChangeCounter, change_counter);
}

double DetectTableVersion(std::span<const std::byte> head, int64_t file_size) {
  // Offset 268 is only tried when the file can hold the current layout and the head covers its 8
  // bytes, that is 276 bytes.
  if (file_size > TableHeader::kOldLayoutMaxFileSize &&
      head.size() >= TableHeader::kCurrentVersionOffset + 8) {
    const double v = LoadF64(head.data() + TableHeader::kCurrentVersionOffset);
    // Only versions above 4.499 and below 4.501 count at 268. Any other double there falls through
    // to the old offset.
    if (v > kVersionNarrowNames && v < kVersionDetectCeiling) return v;
  }
  if (head.size() >= TableHeader::kOldVersionOffset + 8) {
    const double v = LoadF64(head.data() + TableHeader::kOldVersionOffset);
    if (v > kVersionDetectFloor && v < kVersionDetectCeiling) return v;
  }
  // Reached when neither offset holds a plausible version.
  return kVersionAssumed;
}

FieldHeader FieldHeader::DecodeFrom(std::span<const std::byte> in, const TableLayout& layout) {
  FieldHeader f;
  const std::byte* p = in.data();
  const size_t r = layout.field_name_slot;
  // The name slot starts the field header, and the other fields follow at offsets relative to its
  // end.
  f.name = LoadShortString(p, layout.field_name_slot);
  f.type = std::to_integer<uint8_t>(p[r + kRelType]);
  f.size = LoadI32(p + r + kRelSize);
  f.required = std::to_integer<uint8_t>(p[r + kRelRequired]) != 0;
  return f;
}

void FieldHeader::EncodeTo(std::span<std::byte> out, const TableLayout& layout) const {
  std::byte* p = out.data();
  // Zeroing covers the filler bytes between type, size and required.
  std::memset(p, 0, layout.FieldHeaderSize());
  const size_t r = layout.field_name_slot;
  StoreShortString(p, layout.field_name_slot, name);
  p[r + kRelType] = static_cast<std::byte>(type);
  StoreI32(p + r + kRelSize, size);
  p[r + kRelRequired] = static_cast<std::byte>(required ? 1 : 0);
}

IndexFileHeader IndexFileHeader::DecodeFrom(std::span<const std::byte, kSize> in) {
  IndexFileHeader h;
  h.change_counter = LoadI32(in.data() + kChangeCounter);
  h.index_count = LoadI32(in.data() + kIndexCount);
  h.version = LoadF64(in.data() + kVersion);
  return h;
}

void IndexFileHeader::EncodeTo(std::span<std::byte, kSize> out) const {
  StoreI32(out.data() + kChangeCounter, change_counter);
  StoreI32(out.data() + kIndexCount, index_count);
  StoreF64(out.data() + kVersion, version);
}

void IndexHeader::SetAscending(size_t i, bool on) {
  // Bit i % 8 of byte i / 8 is used, so key field 10 is bit 2 of byte 1. The bitmap must already
  // span that byte.
  const uint8_t bit = static_cast<uint8_t>(1u << (i % 8));
  ascending[i / 8] = on ? (ascending[i / 8] | bit) : (ascending[i / 8] & ~bit);
}

void IndexHeader::SetCaseInsensitive(size_t i, bool on) {
  const uint8_t bit = static_cast<uint8_t>(1u << (i % 8));
  case_insensitive[i / 8] =
      on ? (case_insensitive[i / 8] | bit) : (case_insensitive[i / 8] & ~bit);
}

IndexHeader IndexHeader::WithFields(std::string name, std::vector<int32_t> fields,
                                    uint8_t options) {
  IndexHeader h;
  h.name = std::move(name);
  // The bitmap length is taken before fields is moved from. Setting 0xFF also sets the padding
  // bits past the last field.
  const size_t bytes = (fields.size() + 7) / 8;
  h.fields = std::move(fields);
  h.ascending.assign(bytes, 0xFF);
  h.case_insensitive.assign(bytes, 0);
  h.options = options;
  return h;
}

size_t IndexHeader::EncodedSize(const TableLayout& layout) const {
  // The parts are: name slot, count, 4 bytes per field, two bitmaps, the two all-fields bytes, and
  // the optional options byte. For example, 3 fields in the current layout give 256 + 4 + 12 + 1 +
  // 1 + 2 + 1 = 277.
  return layout.index_name_slot + 4 + 4 * fields.size() + 2 * ((fields.size() + 7) / 8) + 2 +
         (layout.index_options ? 1 : 0);
}

bool IndexHeader::DecodeFrom(std::span<const std::byte> in, size_t* pos,
                             const TableLayout& layout, bool has_options,
                             int64_t max_key_fields, IndexHeader* out) {
  size_t p = *pos;
  // Testing p <= size before subtracting keeps the unsigned difference from wrapping.
  auto have = [&](size_t n) { return p <= in.size() && in.size() - p >= n; };
  if (!have(layout.index_name_slot + 4)) return false;
  out->name = LoadShortString(in.data() + p, layout.index_name_slot);
  p += layout.index_name_slot;
  const int32_t n = LoadI32(in.data() + p);
  p += 4;
  // The count is validated before anything is sized from it, so a corrupt count never drives an
  // allocation or read.
  if (n < 1 || n > max_key_fields) return false;
  const size_t bitmap = (static_cast<size_t>(n) + 7) / 8;
  // One check covers every remaining part, so the reads below need no further bounds tests.
  // Whether an options byte follows comes from has_options, not from the layout.
  if (!have(4 * static_cast<size_t>(n) + 2 * bitmap + 2 + (has_options ? 1 : 0))) return false;
  out->fields.resize(static_cast<size_t>(n));
  for (auto& f : out->fields) {
    f = LoadI32(in.data() + p);
    p += 4;
  }
  const auto* u = reinterpret_cast<const uint8_t*>(in.data());
  out->ascending.assign(u + p, u + p + bitmap);
  p += bitmap;
  out->case_insensitive.assign(u + p, u + p + bitmap);
  p += bitmap;
  out->case_insensitive_all = u[p++];
  out->descending_all = u[p++];
  out->options = has_options ? u[p++] : 0;
  *pos = p;
  return true;
}

void IndexHeader::EncodeTo(std::vector<std::byte>& out, const TableLayout& layout) const {
  const size_t start = out.size();
  // The encoding is appended after existing bytes, so several headers can be written into one
  // buffer in order.
  out.resize(start + EncodedSize(layout));
  std::byte* p = out.data() + start;
  StoreShortString(p, layout.index_name_slot, name);
  p += layout.index_name_slot;
  StoreI32(p, static_cast<int32_t>(fields.size()));
  p += 4;
  for (int32_t f : fields) {
    StoreI32(p, f);
    p += 4;
  }
  // Each bitmap is expected to hold (n + 7) / 8 bytes so the writes fill exactly what EncodedSize
  // reserved.
  for (uint8_t b : ascending) *p++ = static_cast<std::byte>(b);
  for (uint8_t b : case_insensitive) *p++ = static_cast<std::byte>(b);
  *p++ = static_cast<std::byte>(case_insensitive_all);
  *p++ = static_cast<std::byte>(descending_all);
  // The options byte is written only where the layout has room for it, matching EncodedSize.
  if (layout.index_options) *p = static_cast<std::byte>(options);
}

bool HasGraphicHeader(std::span<const std::byte> value) {
  const auto at = [&](size_t i) { return std::to_integer<uint8_t>(value[i]); };
  // The size test comes first, so the byte reads after it stay within the value. At least 10 bytes
  // are needed.
  return value.size() >= kGraphicHeaderSize + 2 && at(0) == 1 && at(1) == 0 && at(2) == 0 &&
         at(3) == 1 && at(kGraphicHeaderSize) == 'B' && at(kGraphicHeaderSize + 1) == 'M';
}

BlobFileHeader BlobFileHeader::DecodeFrom(std::span<const std::byte, kSize> in) {
  BlobFileHeader h;
  h.block_size = LoadI32(in.data() + kBlockSize);
  h.free_part_count = LoadI32(in.data() + kFreePartCount);
  h.blob_field_count = LoadI32(in.data() + kBlobFieldCount);
  h.record_count = LoadI32(in.data() + kRecordCount);
  h.version = LoadF64(in.data() + kVersion);
  return h;
}

void BlobFileHeader::EncodeTo(std::span<std::byte, kSize> out) const {
  StoreI32(out.data() + kBlockSize, block_size);
  StoreI32(out.data() + kFreePartCount, free_part_count);
  StoreI32(out.data() + kBlobFieldCount, blob_field_count);
  StoreI32(out.data() + kRecordCount, record_count);
  StoreF64(out.data() + kVersion, version);
}

BlobPart BlobPart::DecodeFrom(std::span<const std::byte, kSize> in) {
  // The first four bytes hold the first block and the next four the block count.
  return BlobPart{LoadI32(in.data()), LoadI32(in.data() + 4)};
}

void BlobPart::EncodeTo(std::span<std::byte, kSize> out) const {
  StoreI32(out.data(), first_block);
  StoreI32(out.data() + 4, block_count);
}

BlobHeader BlobHeader::DecodeFrom(std::span<const std::byte, kSize> in) {
  BlobHeader h;
  h.part_count = LoadI32(in.data() + kPartCount);
  h.parts_offset = LoadI32(in.data() + kPartsOffset);
  h.stored_size = LoadI32(in.data() + kStoredSize);
  h.value_size = LoadI32(in.data() + kValueSize);
  h.tag = LoadShortString(in.data() + kTag, kTagSlot);
  return h;
}

void BlobHeader::EncodeTo(std::span<std::byte, kSize> out) const {
  // Zeroing keeps the tag slot's tail at zero. The part list is not part of these 32 bytes.
  std::memset(out.data(), 0, kSize);
  StoreI32(out.data() + kPartCount, part_count);
  StoreI32(out.data() + kPartsOffset, parts_offset);
  StoreI32(out.data() + kStoredSize, stored_size);
  StoreI32(out.data() + kValueSize, value_size);
  StoreShortString(out.data() + kTag, kTagSlot, tag);
}

}  // namespace hv::vault
