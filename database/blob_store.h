// The in-memory BLOB structures of a table with BLOB fields: the ".bif" file header, one BLOB
// header per BLOB field per record (TvtBLOBHeadersArray), the BLOB map (TvtIntArray: the first
// header of each record) and the free parts of ".bdf" (TvtBLOBPartsArray).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "database/format.h"

namespace hv::vault {

class BlobStore {
 public:
  // An empty store: no BLOB records, no blocks.
  void Reset(int32_t block_size, int32_t blob_field_count);

  // Reads the uncompressed ".bif" content. Raises EVaultError when a part is missing or the
  // content does not describe blob_field_count fields.
  void LoadContent(std::span<const std::byte> content, int32_t blob_field_count);
  // The uncompressed ".bif" content. Headers are written in record order and each gets the offset
  // of its part list; a header with no stored bytes is cleared first.
  std::vector<std::byte> SaveContent();

  const BlobFileHeader& FileHeader() const { return file_header_; }
  int32_t RecordCount() const { return file_header_.record_count; }
  int32_t BlockSize() const { return file_header_.block_size; }
  int32_t TotalBlocks() const { return total_blocks_; }
  void SetTotalBlocks(int32_t blocks) { total_blocks_ = blocks; }
  const std::vector<BlobPart>& FreeParts() const { return free_parts_; }

  BlobHeader& Header(int32_t record, int32_t blob_index);
  const BlobHeader& Header(int32_t record, int32_t blob_index) const {
    return const_cast<BlobStore*>(this)->Header(record, blob_index);
  }

  // Blocks for a new value: from the end of the free list backwards, then at the end of ".bdf".
  std::vector<BlobPart> Allocate(int32_t blocks);
  // Releases a value's parts into the free list and clears its header.
  void Release(BlobHeader& header);

  // Appends an empty BLOB record; the map must cover every BLOB record.
  void AddRecord();
  // Releases the values of record n and moves the last BLOB record into its place.
  void DeleteRecord(int32_t n);
  // Replaces the free list (a repair that found blocks no value holds).
  void SetFreeParts(std::vector<BlobPart> parts);
  // After a save with no BLOB records the data file is empty: no blocks, nothing free.
  void ForgetBlocks();

 private:
  BlobFileHeader file_header_;
  std::vector<BlobHeader> headers_;
  std::vector<int32_t> map_;
  std::vector<BlobPart> free_parts_;
  int32_t total_blocks_ = 0;
};

}  // namespace hv::vault
