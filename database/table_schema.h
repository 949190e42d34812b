// The values a table's headers determine: field offsets, null bitmap, trailer and record size,
// and access to the parts of a record buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "database/format.h"

namespace hv::vault {

struct FieldInfo {
  std::string name;
  int type = 0;
  int size = 0;  // stored size
  bool required = false;
  int offset = 0;       // within the record; BLOB fields take no room
  int blob_index = -1;  // position among the BLOB fields, -1 for other types
};

// Answers of FieldNo for names that are not stored fields.
inline constexpr int kFieldRowId = -1;
inline constexpr int kFieldUnknown = -2;

class TableSchema {
 public:
  TableSchema() = default;
  // field_headers in stored order; version decides the null bitmap size.
  TableSchema(const std::vector<FieldHeader>& field_headers, const std::string& row_id_name,
              double version);

  const std::vector<FieldInfo>& Fields() const { return fields_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  const std::string& RowIdName() const { return row_id_name_; }
  int DataSize() const { return data_size_; }
  int NullBitmapSize() const { return null_bitmap_size_; }
  int TrailerSize() const { return trailer_size_; }
  int RecordSize() const { return record_size_; }
  int BlobFieldCount() const { return blob_field_count_; }
  bool HasBlobs() const { return blob_field_count_ > 0; }

  // kFieldRowId for the row-id name, the 0-based field number of a stored field, else
  // kFieldUnknown.
  int FieldNo(const std::string& name) const;

  // Record buffer access; rec points at RecordSize() bytes.
  int32_t RowId(const std::byte* rec) const;
  void SetRowId(std::byte* rec, int32_t row_id) const;
  bool IsNull(const std::byte* rec, int field) const;
  void SetNull(std::byte* rec, int field, bool null) const;
  std::byte* Tag(std::byte* rec) const { return rec + data_size_ + 4 + null_bitmap_size_; }
  const std::byte* Tag(const std::byte* rec) const {
    return rec + data_size_ + 4 + null_bitmap_size_;
  }
  // A new record: all zero, every field NULL, the given row id.
  std::vector<std::byte> NewRecord(int32_t row_id) const;

 private:
  std::vector<FieldInfo> fields_;
  std::string row_id_name_;
  int data_size_ = 0;
  int null_bitmap_size_ = 1;
  int trailer_size_ = 32;
  int record_size_ = 32;
  int blob_field_count_ = 0;
};

}  // namespace hv::vault
