// The in-memory BLOB structures of a table with BLOB fields: the ".bif" file header, one BLOB
// header per BLOB field per record (TvtBLOBHeadersArray), the BLOB map (TvtIntArray: the first
// header of each record) and the free parts of ".bdf" (TvtBLOBPartsArray).
//
// The ".bif" content as loaded is kept as it stands and a header is decoded from it when asked
// for, so an open costs no more than the content itself; headers that are changed or added live
// beside it. A header slot is the place of a header: record r's headers are the slots from
// SlotOf(r) on, which is r * blob fields until a record other than the last is deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "database/format.h"
#include "platform/large_buffer.h"

namespace hv::vault {

class BlobStore {
 public:
  // An empty store: no BLOB records, no blocks.
  void Reset(int32_t block_size, int32_t blob_field_count);

  // Takes the uncompressed ".bif" content. Raises EVaultError when a part is missing or the
  // content does not describe blob_field_count fields. as_saved tells that the file holds the
  // content exactly as SaveContent would write it, compressed the same way.
  void LoadContent(LargeBuffer content, int32_t blob_field_count, bool as_saved);
  // The same for a copy of content.
  void LoadContent(std::span<const std::byte> content, int32_t blob_field_count);
  // The uncompressed ".bif" content. Headers are written in record order and each gets the offset
  // of its part list; a header with no stored bytes is cleared first.
  std::vector<std::byte> SaveContent();
  // False while the ".bif" file holds what SaveContent would write: nothing changed since a load
  // of content as it is saved, or since the last save.
  bool ChangedSinceSave() const { return changed_; }
  // The content SaveContent returned is now in the file.
  void MarkSaved() { changed_ = false; }

  const BlobFileHeader& FileHeader() const { return file_header_; }
  int32_t RecordCount() const { return file_header_.record_count; }
  int32_t BlockSize() const { return file_header_.block_size; }
  int32_t TotalBlocks() const { return total_blocks_; }
  void SetTotalBlocks(int32_t blocks) { total_blocks_ = blocks; }
  const std::vector<BlobPart>& FreeParts() const { return free_parts_; }

  // A header to change; it counts as changed.
  BlobHeader& Header(int32_t record, int32_t blob_index);
  // A copy of a header, to read.
  BlobHeader Header(int32_t record, int32_t blob_index) const;
  // Whether a header has parts, without decoding it.
  bool HasParts(int32_t record, int32_t blob_index) const;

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
  // Checks the headers of content_ and whether they are in the form a save writes them (part
  // lists back to back in header order, cleared headers cleared, tags without trailing bytes);
  // true when they are. Raises EVaultError for a missing part list or a negative part.
  bool CheckSavedForm(uint64_t free_bytes) const;
  // Decodes every header of content_ into edited_, as a save normalises them.
  void DecodeAll();
  size_t SlotOf(int32_t record) const;
  void CheckRecord(int32_t record, int32_t blob_index) const;
  const std::byte* HeaderBytes(size_t slot) const;
  BlobHeader Decode(size_t slot) const;
  // A header slot's entry among the changed headers, made from content_ on first use.
  BlobHeader& Edit(size_t slot);

  BlobFileHeader file_header_;
  LargeBuffer content_;
  size_t content_size_ = 0;
  size_t loaded_slots_ = 0;  // headers in content_
  // Headers changed or added since the load, by slot; edited_slot_ marks their slots. Entries are
  // never removed while the content stays, so references to them stay valid.
  std::unordered_map<size_t, BlobHeader> edited_;
  std::vector<bool> edited_slot_;
  // The explicit BLOB map, once a record other than the last was deleted.
  std::vector<size_t> map_;
  bool mapped_ = false;
  size_t next_slot_ = 0;  // with map_: the next free slot
  std::vector<BlobPart> free_parts_;
  int32_t total_blocks_ = 0;
  bool changed_ = true;
};

}  // namespace hv::vault
