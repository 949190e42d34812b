/*
 * Derives a record's layout from the field headers. Data fields are packed in stored order from
 * offset 0, with BLOB fields taking no bytes. A trailer follows, holding a 4-byte row id, the null
 * bitmap and the tag slot. The accessors read and write these trailer parts in a caller's buffer
 * of RecordSize bytes.
 */
#include "database/table_schema.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/text.h"

namespace hv::vault {

TableSchema::TableSchema(const std::vector<FieldHeader>& field_headers,
                         const std::string& row_id_name, double version)
    : row_id_name_(row_id_name) {
  int offset = 0;
  for (const FieldHeader& h : field_headers) {
    FieldInfo f;
    f.name = h.name;
    f.type = h.type;
    f.size = IsBlobType(h.type) ? 0 : h.size;
    f.required = h.required;
    f.offset = offset;
    if (IsBlobType(h.type)) f.blob_index = blob_field_count_++;
    offset += f.size;
    fields_.push_back(f);
  }
  data_size_ = offset;
  // Below 1.24 the bitmap is always 8 bytes; from 1.24 on it is one bit per field rounded up, so
  // 10 fields take 2 bytes.
  null_bitmap_size_ = version < 1.24 ? 8 : (FieldCount() + 7) / 8;
  // For example, a 2-byte bitmap gives max(19, 32) = 32 and a 20-byte bitmap gives 37.
  trailer_size_ = std::max(null_bitmap_size_ + 17, 32);
  record_size_ = data_size_ + trailer_size_;
}

int TableSchema::FieldNo(const std::string& name) const {
  // The row-id name is tested first, so it wins over a stored field whose name matches it
  // case-insensitively.
  if (EqualIgnoringCase1252(name, row_id_name_)) return kFieldRowId;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (EqualIgnoringCase1252(name, fields_[i].name)) return static_cast<int>(i);
  }
  return kFieldUnknown;
}

int32_t TableSchema::RowId(const std::byte* rec) const { return LoadI32(rec + data_size_); }

void TableSchema::SetRowId(std::byte* rec, int32_t row_id) const {
  StoreI32(rec + data_size_, row_id);
}

bool TableSchema::IsNull(const std::byte* rec, int field) const {
  // The bitmap starts after the 4-byte row id: field 10 is bit 2 of byte data_size + 5.
  const std::byte b = rec[data_size_ + 4 + field / 8];
  return (std::to_integer<unsigned>(b) >> (field % 8)) & 1u;
}

void TableSchema::SetNull(std::byte* rec, int field, bool null) const {
  std::byte& b = rec[data_size_ + 4 + field / 8];
  const std::byte bit{static_cast<unsigned char>(1u << (field % 8))};
  b = null ? (b | bit) : (b & ~bit);
}

std::vector<std::byte> TableSchema::NewRecord(int32_t row_id) const {
  // The zero-filled buffer then gets its row id and every null bit set.
  std::vector<std::byte> rec(static_cast<size_t>(record_size_));
  SetRowId(rec.data(), row_id);
  for (int i = 0; i < FieldCount(); ++i) SetNull(rec.data(), i, true);
  return rec;
}

}  // namespace hv::vault
