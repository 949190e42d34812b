/*
 * Keeps a table's BLOB headers, BLOB map and free block list in memory and converts them to and
 * from the uncompressed ".bif" content. LoadContent validates the content and, when it is already
 * in the form SaveContent writes, keeps it as raw bytes that Decode reads a header from on demand;
 * otherwise DecodeAll turns every header into an entry of edited_. Changes go through Edit, which
 * copies a slot into edited_ on first use, so a slot is read from edited_ when edited_slot_ marks
 * it and from content_ otherwise. SaveContent merges both sources into new content in record
 * order, and changed_ tracks whether that content would differ from the file.
 */
#include "database/blob_store.h"

#include <algorithm>
#include <cstring>

#include "database/vault_exception.h"
#include "platform/byte_order.h"

namespace hv::vault {
namespace {

// Every damaged-content check ends here, with the reason after a common prefix.
[[noreturn]] void Corrupt(const char* what) {
  throw EVaultError(std::string("Table is corrupted - blob headers: ") + what);
}

// Whether the tag slot of a header holds its tag as a save writes it: the length byte, the tag,
// and zeros up to the end of the header.
bool TagAsSaved(const std::byte* header) {
  // The byte at kTag is the tag length; the loop starts just past the tag's last byte, so a length
  // of 3 checks bytes kTag + 4 up to kSize.
  const size_t length = std::to_integer<uint8_t>(header[BlobHeader::kTag]);
  if (length > kMaxTagLength) return false;
  for (size_t i = BlobHeader::kTag + 1 + length; i < BlobHeader::kSize; ++i) {
    if (header[i] != std::byte{0}) return false;
  }
  return true;
}

}  // namespace

void BlobStore::Reset(int32_t block_size, int32_t blob_field_count) {
  file_header_ = BlobFileHeader{};
  // A block size of zero or less falls back to the default; changed_ starts true so the first save
  // writes the empty headers.
  file_header_.block_size = block_size > 0 ? block_size : BlobFileHeader::kDefaultBlockSize;
  file_header_.blob_field_count = blob_field_count;
  content_ = LargeBuffer();
  content_size_ = 0;
  loaded_slots_ = 0;
  edited_.clear();
  edited_slot_.clear();
  map_.clear();
  mapped_ = false;
  next_slot_ = 0;
  free_parts_.clear();
  total_blocks_ = 0;
  changed_ = true;
}

void BlobStore::LoadContent(std::span<const std::byte> content, int32_t blob_field_count) {
  LargeBuffer copy(content.size());
  // memcpy is skipped for an empty span; the size check of the other overload then rejects the
  // empty content.
  if (!content.empty()) std::memcpy(copy.data(), content.data(), content.size());
  // A copy is never taken as saved, so changed_ ends true and the next save rewrites the file.
  LoadContent(std::move(copy), blob_field_count, false);
}

void BlobStore::LoadContent(LargeBuffer content, int32_t blob_field_count, bool as_saved) {
  const size_t size = content.size();
  if (size < BlobFileHeader::kSize) Corrupt("file header missing");
  const BlobFileHeader fh =
      BlobFileHeader::DecodeFrom(std::span<const std::byte, BlobFileHeader::kSize>(
          content.data(), BlobFileHeader::kSize));
  if (fh.block_size <= 0) Corrupt("invalid block size");
  if (fh.blob_field_count != blob_field_count) Corrupt("BLOB field count differs from the table");
  if (fh.record_count < 0 || fh.free_part_count < 0) Corrupt("negative count");
  // Counts are multiplied in 64 bits so a damaged record or free count cannot overflow before it
  // is compared with the content size.
  const uint64_t header_count = uint64_t(fh.record_count) * uint64_t(fh.blob_field_count);
  const uint64_t free_bytes = uint64_t(fh.free_part_count) * BlobPart::kSize;
  if (BlobFileHeader::kSize + header_count * BlobHeader::kSize + free_bytes > size) {
    Corrupt("headers missing");
  }
  std::vector<BlobPart> free_parts(size_t(fh.free_part_count));
  // The free list fills the last free_bytes bytes of the content.
  const std::byte* free_at = content.data() + size - free_bytes;
  for (BlobPart& p : free_parts) {
    p = BlobPart::DecodeFrom(std::span<const std::byte, BlobPart::kSize>(free_at, BlobPart::kSize));
    free_at += BlobPart::kSize;
  }
  // The store is replaced only once the content has passed every check.
  BlobStore loaded;
  loaded.file_header_ = fh;
  loaded.content_ = std::move(content);
  loaded.content_size_ = size;
  loaded.loaded_slots_ = size_t(header_count);
  const bool saved_form = loaded.CheckSavedForm(free_bytes);
  // Content not in saved form is normalised: every header moves into edited_, so its raw bytes are
  // never decoded again.
  if (!saved_form) loaded.DecodeAll();
  for (const BlobPart& p : free_parts) {
    if (p.first_block < 0 || p.block_count < 0) Corrupt("bad part");
  }
  loaded.free_parts_ = std::move(free_parts);
  // The block count is not stored in ".bif", so the current store's count carries over.
  loaded.total_blocks_ = total_blocks_;
  // A later save can be skipped only when the content both matches the file and was found in saved
  // form.
  loaded.changed_ = !(as_saved && saved_form);
  *this = std::move(loaded);
}

bool BlobStore::CheckSavedForm(uint64_t free_bytes) const {
  const std::byte* base = content_.data();
  const uint64_t parts_begin = BlobFileHeader::kSize + loaded_slots_ * BlobHeader::kSize;
  const uint64_t parts_end = content_size_ - free_bytes;
  // Example: with two headers of 3 and 0 parts, the first must point at parts_begin and the second
  // at parts_begin + 3 * BlobPart::kSize.
  uint64_t expected_offset = parts_begin;
  for (size_t slot = 0; slot < loaded_slots_; ++slot) {
    const std::byte* h = HeaderBytes(slot);
    const int32_t part_count = LoadI32(h + BlobHeader::kPartCount);
    const int32_t offset = LoadI32(h + BlobHeader::kPartsOffset);
    const bool cleared = LoadI32(h + BlobHeader::kStoredSize) <= 0;
    if (part_count < 0 || uint64_t(uint32_t(offset)) != expected_offset || offset < 0 ||
        (cleared && (part_count != 0 || LoadI32(h + BlobHeader::kValueSize) != 0)) ||
        !TagAsSaved(h)) {
      return false;
    }
    expected_offset += uint64_t(part_count) * BlobPart::kSize;
    // The sum is checked at each step, so a huge part count ends the walk before any of its parts
    // would be read.
    if (expected_offset > parts_end) return false;
  }
  // A gap or leftover bytes before the free list also mean the content is not in saved form.
  if (expected_offset != parts_end) return false;
  // Every part between the headers and the free list belongs to exactly one header.
  int32_t any_negative = 0;
  // ORing every 4-byte word keeps the sign bit of any negative one, so one test covers all part
  // fields in the region.
  for (uint64_t at = parts_begin; at < parts_end; at += 4) any_negative |= LoadI32(base + at);
  if (any_negative < 0) Corrupt("bad part");
  return true;
}

void BlobStore::DecodeAll() {
  edited_.reserve(loaded_slots_);
  for (size_t slot = 0; slot < loaded_slots_; ++slot) {
    BlobHeader h = BlobHeader::DecodeFrom(
        std::span<const std::byte, BlobHeader::kSize>(HeaderBytes(slot), BlobHeader::kSize));
    // A negative part count leaves parts empty, and a save then writes a count of 0.
    if (h.part_count > 0) {
      const uint64_t end =
          uint64_t(uint32_t(h.parts_offset)) + uint64_t(h.part_count) * BlobPart::kSize;
      if (h.parts_offset < 0 || end > content_size_) Corrupt("part list missing");
      h.parts.resize(static_cast<size_t>(h.part_count));
      const std::byte* p = content_.data() + h.parts_offset;
      for (BlobPart& part : h.parts) {
        part = BlobPart::DecodeFrom(std::span<const std::byte, BlobPart::kSize>(p, BlobPart::kSize));
        if (part.first_block < 0 || part.block_count < 0) Corrupt("bad part");
        p += BlobPart::kSize;
      }
    }
    edited_.emplace(slot, std::move(h));
  }
  // Every loaded slot is now marked, so neither SaveContent nor Header reads content_ for them.
  edited_slot_.assign(loaded_slots_, true);
}

void BlobStore::SetFreeParts(std::vector<BlobPart> parts) {
  free_parts_ = std::move(parts);
  file_header_.free_part_count = static_cast<int32_t>(free_parts_.size());
  changed_ = true;
}

std::vector<std::byte> BlobStore::SaveContent() {
  const size_t fields = size_t(file_header_.blob_field_count);
  const size_t records = size_t(file_header_.record_count);
  // First the cleared headers are cleared and the part lists counted, then everything is
  // written in one pass.
  uint64_t part_bytes = 0;
  for (size_t r = 0; r < records; ++r) {
    const size_t first = SlotOf(int32_t(r));
    for (size_t slot = first; slot < first + fields; ++slot) {
      if (slot < edited_slot_.size() && edited_slot_[slot]) {
        BlobHeader& h = edited_.at(slot);
        // A header with no stored bytes loses its parts and value size here, so the size counted
        // matches what the second pass writes.
        if (h.stored_size <= 0) {
          h.parts.clear();
          h.value_size = 0;
        }
        part_bytes += h.parts.size() * BlobPart::kSize;
      } else {
        // An unmarked loaded slot remains only when CheckSavedForm accepted the content, so this
        // count is not negative.
        part_bytes += uint64_t(LoadI32(HeaderBytes(slot) + BlobHeader::kPartCount)) * BlobPart::kSize;
      }
    }
  }
  file_header_.record_count = int32_t(records);
  file_header_.free_part_count = int32_t(free_parts_.size());
  // Headers are laid out contiguously whatever the map: with 2 fields, record r's headers land at
  // output slots 2r and 2r + 1, so a mapped store is compacted by the save.
  const size_t headers_end = BlobFileHeader::kSize + records * fields * BlobHeader::kSize;
  std::vector<std::byte> out(headers_end + size_t(part_bytes) +
                             free_parts_.size() * BlobPart::kSize);
  std::byte* const base = out.data();
  file_header_.EncodeTo(std::span<std::byte, BlobFileHeader::kSize>(base, BlobFileHeader::kSize));
  std::byte* header_at = base + BlobFileHeader::kSize;
  std::byte* part_at = base + headers_end;
  for (size_t r = 0; r < records; ++r) {
    const size_t first = SlotOf(int32_t(r));
    for (size_t slot = first; slot < first + fields; ++slot) {
      // Each header gets the offset where its list starts, even an empty one, so the next header's
      // list begins right after it.
      const int32_t offset = int32_t(part_at - base);
      if (slot < edited_slot_.size() && edited_slot_[slot]) {
        BlobHeader& h = edited_.at(slot);
        h.part_count = int32_t(h.parts.size());
        h.parts_offset = offset;
        h.EncodeTo(std::span<std::byte, BlobHeader::kSize>(header_at, BlobHeader::kSize));
        for (const BlobPart& p : h.parts) {
          p.EncodeTo(std::span<std::byte, BlobPart::kSize>(part_at, BlobPart::kSize));
          part_at += BlobPart::kSize;
        }
      } else {
        // Loaded in the form a save writes: only the offset of the part list moves.
        const std::byte* h = HeaderBytes(slot);
        std::memcpy(header_at, h, BlobHeader::kSize);
        StoreI32(header_at + BlobHeader::kPartsOffset, offset);
        const size_t bytes = size_t(LoadI32(h + BlobHeader::kPartCount)) * BlobPart::kSize;
        if (bytes > 0) {
          // The list is copied from its old place in content_ to its new one.
          std::memcpy(part_at, content_.data() + LoadI32(h + BlobHeader::kPartsOffset), bytes);
        }
        part_at += bytes;
      }
      header_at += BlobHeader::kSize;
    }
  }
  for (const BlobPart& p : free_parts_) {
    p.EncodeTo(std::span<std::byte, BlobPart::kSize>(part_at, BlobPart::kSize));
    part_at += BlobPart::kSize;
  }
  return out;
}

size_t BlobStore::SlotOf(int32_t record) const {
  // Example: with 3 fields and no map, record 4 starts at slot 12; with a map, at whatever slot
  // the map holds for it.
  return mapped_ ? map_[size_t(record)] : size_t(record) * size_t(file_header_.blob_field_count);
}

void BlobStore::CheckRecord(int32_t record, int32_t blob_index) const {
  if (record < 0 || record >= file_header_.record_count || blob_index < 0 ||
      blob_index >= file_header_.blob_field_count) {
    throw EVaultError("Error in TVaultDataManager - BLOB record " + std::to_string(record) +
                      " does not exist.");
  }
}

const std::byte* BlobStore::HeaderBytes(size_t slot) const {
  // Meaningful only for slots below loaded_slots_; later slots lie past content_.
  return content_.data() + BlobFileHeader::kSize + slot * BlobHeader::kSize;
}

BlobHeader BlobStore::Decode(size_t slot) const {
  const std::byte* at = HeaderBytes(slot);
  // Offsets are not checked here; an unmarked loaded slot only exists when CheckSavedForm already
  // validated them.
  BlobHeader h = BlobHeader::DecodeFrom(std::span<const std::byte, BlobHeader::kSize>(at, BlobHeader::kSize));
  h.parts.resize(size_t(std::max(h.part_count, 0)));
  const std::byte* p = content_.data() + h.parts_offset;
  for (BlobPart& part : h.parts) {
    part = BlobPart::DecodeFrom(std::span<const std::byte, BlobPart::kSize>(p, BlobPart::kSize));
    p += BlobPart::kSize;
  }
  return h;
}

BlobHeader& BlobStore::Edit(size_t slot) {
  if (slot >= edited_slot_.size()) edited_slot_.resize(slot + 1, false);
  if (!edited_slot_[slot]) {
    edited_slot_[slot] = true;
    // Slots past the loaded content start empty; unordered_map keeps references valid across
    // rehashing.
    edited_.insert_or_assign(slot, slot < loaded_slots_ ? Decode(slot) : BlobHeader{});
  }
  return edited_.at(slot);
}

BlobHeader& BlobStore::Header(int32_t record, int32_t blob_index) {
  CheckRecord(record, blob_index);
  // Counts as changed even when the caller only reads through the reference.
  changed_ = true;
  return Edit(SlotOf(record) + size_t(blob_index));
}

BlobHeader BlobStore::Header(int32_t record, int32_t blob_index) const {
  CheckRecord(record, blob_index);
  const size_t slot = SlotOf(record) + size_t(blob_index);
  if (slot < edited_slot_.size() && edited_slot_[slot]) return edited_.at(slot);
  return Decode(slot);
}

bool BlobStore::HasParts(int32_t record, int32_t blob_index) const {
  CheckRecord(record, blob_index);
  const size_t slot = SlotOf(record) + size_t(blob_index);
  if (slot < edited_slot_.size() && edited_slot_[slot]) return !edited_.at(slot).parts.empty();
  return LoadI32(HeaderBytes(slot) + BlobHeader::kPartCount) > 0;
}

std::vector<BlobPart> BlobStore::Allocate(int32_t blocks) {
  changed_ = true;
  std::vector<BlobPart> parts;
  int32_t needed = blocks;
  // Example: free list [{10,4},{30,2}] and 5 blocks: {30,2} is taken whole, then {10,3}, leaving
  // {13,1} free.
  while (needed > 0 && !free_parts_.empty()) {
    BlobPart& last = free_parts_.back();
    if (last.block_count > needed) {
      parts.push_back(BlobPart{last.first_block, needed});
      last.first_block += needed;
      last.block_count -= needed;
      needed = 0;
    } else {
      parts.push_back(last);
      needed -= last.block_count;
      free_parts_.pop_back();
    }
  }
  if (needed > 0) {
    // What the free list cannot cover is appended past the last block of ".bdf".
    parts.push_back(BlobPart{total_blocks_, needed});
    total_blocks_ += needed;
  }
  file_header_.free_part_count = int32_t(free_parts_.size());
  return parts;
}

void BlobStore::Release(BlobHeader& header) {
  changed_ = true;
  for (const BlobPart& p : header.parts) {
    // Empty runs are dropped instead of entering the free list.
    if (p.block_count > 0) free_parts_.push_back(p);
  }
  file_header_.free_part_count = int32_t(free_parts_.size());
  header = BlobHeader{};
}

void BlobStore::AddRecord() {
  // A map that does not cover every record would give the new record a wrong index.
  if (mapped_ && int32_t(map_.size()) != file_header_.record_count) {
    throw EVaultError(
        "TVaultDataManager.vtAddBLOBRecord - blobMap.ItemCount <> blobFileHeader.RecordCount");
  }
  const size_t fields = size_t(file_header_.blob_field_count);
  size_t first = SlotOf(file_header_.record_count);
  if (mapped_) {
    first = next_slot_;
    next_slot_ += fields;
    map_.push_back(first);
  }
  // Assigning over Edit's entry replaces any stale header still in that slot, such as a deleted
  // last record's.
  for (size_t slot = first; slot < first + fields; ++slot) Edit(slot) = BlobHeader{};
  ++file_header_.record_count;
  changed_ = true;
}

void BlobStore::DeleteRecord(int32_t n) {
  for (int32_t f = 0; f < file_header_.blob_field_count; ++f) {
    // Header checks n; Release clears the header in edited_ through the reference.
    BlobHeader& h = Header(n, f);
    if (h.stored_size > 0) Release(h);
  }
  changed_ = true;
  const size_t records = size_t(file_header_.record_count);
  --file_header_.record_count;
  if (!mapped_ && size_t(n) + 1 == records) return;  // the last record: the map stays r * fields
  if (!mapped_) {
    // The explicit map starts from the plain layout r * fields for every record, including n.
    map_.resize(records);
    for (size_t r = 0; r < records; ++r) map_[r] = SlotOf(int32_t(r));
    // New slots start past every slot content_ or edited_ can hold, so an added record never
    // shares one.
    next_slot_ = std::max({loaded_slots_, edited_slot_.size(), records * size_t(file_header_.blob_field_count)});
    mapped_ = true;
  }
  // Example: 3 records, 2 fields, deleting record 0: map [0,2,4] becomes [4,2].
  map_[size_t(n)] = map_.back();
  map_.pop_back();
}

void BlobStore::ForgetBlocks() {
  free_parts_.clear();
  file_header_.free_part_count = 0;
  total_blocks_ = 0;
  changed_ = true;
}

}  // namespace hv::vault
