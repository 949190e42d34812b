#include "database/blob_store.h"

#include "database/vault_exception.h"

namespace hv::vault {
namespace {

[[noreturn]] void Corrupt(const char* what) {
  throw EVaultError(std::string("Table is corrupted - blob headers: ") + what);
}

}  // namespace

void BlobStore::Reset(int32_t block_size, int32_t blob_field_count) {
  file_header_ = BlobFileHeader{};
  file_header_.block_size = block_size > 0 ? block_size : BlobFileHeader::kDefaultBlockSize;
  file_header_.blob_field_count = blob_field_count;
  headers_.clear();
  map_.clear();
  free_parts_.clear();
  total_blocks_ = 0;
}

void BlobStore::LoadContent(std::span<const std::byte> content, int32_t blob_field_count) {
  if (content.size() < BlobFileHeader::kSize) Corrupt("file header missing");
  BlobFileHeader fh = BlobFileHeader::DecodeFrom(content.first<BlobFileHeader::kSize>());
  if (fh.block_size <= 0) Corrupt("invalid block size");
  if (fh.blob_field_count != blob_field_count) Corrupt("BLOB field count differs from the table");
  if (fh.record_count < 0 || fh.free_part_count < 0) Corrupt("negative count");
  const uint64_t header_count = uint64_t(fh.record_count) * uint64_t(fh.blob_field_count);
  const uint64_t free_bytes = uint64_t(fh.free_part_count) * BlobPart::kSize;
  if (BlobFileHeader::kSize + header_count * BlobHeader::kSize + free_bytes > content.size()) {
    Corrupt("headers missing");
  }
  std::vector<BlobHeader> headers;
  headers.reserve(header_count);
  for (uint64_t i = 0; i < header_count; ++i) {
    const size_t at = BlobFileHeader::kSize + i * BlobHeader::kSize;
    BlobHeader h = BlobHeader::DecodeFrom(content.subspan(at).first<BlobHeader::kSize>());
    if (h.part_count > 0) {
      const uint64_t end = uint64_t(uint32_t(h.parts_offset)) + uint64_t(h.part_count) * BlobPart::kSize;
      if (h.parts_offset < 0 || end > content.size()) Corrupt("part list missing");
      h.parts.reserve(static_cast<size_t>(h.part_count));
      for (int32_t k = 0; k < h.part_count; ++k) {
        const size_t p = size_t(h.parts_offset) + size_t(k) * BlobPart::kSize;
        h.parts.push_back(BlobPart::DecodeFrom(content.subspan(p).first<BlobPart::kSize>()));
        if (h.parts.back().first_block < 0 || h.parts.back().block_count < 0) Corrupt("bad part");
      }
    }
    headers.push_back(std::move(h));
  }
  std::vector<BlobPart> free_parts;
  const size_t free_at = content.size() - free_bytes;
  for (int32_t k = 0; k < fh.free_part_count; ++k) {
    const size_t p = free_at + size_t(k) * BlobPart::kSize;
    free_parts.push_back(BlobPart::DecodeFrom(content.subspan(p).first<BlobPart::kSize>()));
    if (free_parts.back().first_block < 0 || free_parts.back().block_count < 0) Corrupt("bad part");
  }
  file_header_ = fh;
  headers_ = std::move(headers);
  free_parts_ = std::move(free_parts);
  map_.clear();
  for (int32_t r = 0; r < fh.record_count; ++r) map_.push_back(r * fh.blob_field_count);
}

void BlobStore::SetFreeParts(std::vector<BlobPart> parts) {
  free_parts_ = std::move(parts);
  file_header_.free_part_count = static_cast<int32_t>(free_parts_.size());
}

std::vector<std::byte> BlobStore::SaveContent() {
  const size_t fields = size_t(file_header_.blob_field_count);
  const size_t records = map_.size();
  int32_t offset = int32_t(BlobFileHeader::kSize + records * fields * BlobHeader::kSize);
  std::vector<BlobHeader*> ordered;
  ordered.reserve(records * fields);
  for (int32_t first : map_) {
    for (size_t f = 0; f < fields; ++f) {
      BlobHeader& h = headers_[size_t(first) + f];
      if (h.stored_size <= 0) {
        h.parts.clear();
        h.value_size = 0;
      }
      h.part_count = int32_t(h.parts.size());
      h.parts_offset = offset;
      offset += int32_t(BlobPart::kSize * h.parts.size());
      ordered.push_back(&h);
    }
  }
  file_header_.record_count = int32_t(records);
  file_header_.free_part_count = int32_t(free_parts_.size());
  std::vector<std::byte> out(size_t(offset) + free_parts_.size() * BlobPart::kSize);
  file_header_.EncodeTo(std::span(out).first<BlobFileHeader::kSize>());
  size_t at = BlobFileHeader::kSize;
  for (const BlobHeader* h : ordered) {
    h->EncodeTo(std::span(out).subspan(at).first<BlobHeader::kSize>());
    at += BlobHeader::kSize;
  }
  for (const BlobHeader* h : ordered) {
    for (const BlobPart& p : h->parts) {
      p.EncodeTo(std::span(out).subspan(at).first<BlobPart::kSize>());
      at += BlobPart::kSize;
    }
  }
  for (const BlobPart& p : free_parts_) {
    p.EncodeTo(std::span(out).subspan(at).first<BlobPart::kSize>());
    at += BlobPart::kSize;
  }
  return out;
}

BlobHeader& BlobStore::Header(int32_t record, int32_t blob_index) {
  if (record < 0 || size_t(record) >= map_.size() || blob_index < 0 ||
      blob_index >= file_header_.blob_field_count) {
    throw EVaultError("Error in TVaultDataManager - BLOB record " + std::to_string(record) +
                      " does not exist.");
  }
  return headers_[size_t(map_[size_t(record)]) + size_t(blob_index)];
}

std::vector<BlobPart> BlobStore::Allocate(int32_t blocks) {
  std::vector<BlobPart> parts;
  int32_t needed = blocks;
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
    parts.push_back(BlobPart{total_blocks_, needed});
    total_blocks_ += needed;
  }
  file_header_.free_part_count = int32_t(free_parts_.size());
  return parts;
}

void BlobStore::Release(BlobHeader& header) {
  for (const BlobPart& p : header.parts) {
    if (p.block_count > 0) free_parts_.push_back(p);
  }
  file_header_.free_part_count = int32_t(free_parts_.size());
  header = BlobHeader{};
}

void BlobStore::AddRecord() {
  if (int32_t(map_.size()) != file_header_.record_count) {
    throw EVaultError(
        "TVaultDataManager.vtAddBLOBRecord - blobMap.ItemCount <> blobFileHeader.RecordCount");
  }
  map_.push_back(int32_t(headers_.size()));
  headers_.resize(headers_.size() + size_t(file_header_.blob_field_count));
  ++file_header_.record_count;
}

void BlobStore::DeleteRecord(int32_t n) {
  for (int32_t f = 0; f < file_header_.blob_field_count; ++f) {
    BlobHeader& h = Header(n, f);
    if (h.stored_size > 0) Release(h);
  }
  map_[size_t(n)] = map_.back();
  map_.pop_back();
  --file_header_.record_count;
}

void BlobStore::ForgetBlocks() {
  free_parts_.clear();
  file_header_.free_part_count = 0;
  total_blocks_ = 0;
}

}  // namespace hv::vault
