/*
 * Encodes and decodes the container's fixed-size records (part header, container header, page
 * header and directory entry) at fixed offsets through the byte-order helpers, and computes the
 * page and header checksums. Every EncodeTo zeroes its whole record before storing fields, so
 * bytes that no field covers are written as zero. Each DecodeFrom reads the fields back as stored,
 * and only a signature is compared, into has_signature. Geometry::Of derives the data-area, bitmap
 * and slot sizes from the page size and extent length. The last two functions convert between Unix
 * milliseconds and 100-ns file times.
 */
#include "container/sfs/format.h"

#include <algorithm>
#include <cstring>

#include "container/crypto/vault_cipher.h"
#include "platform/byte_order.h"

namespace hv::vsfs {
namespace {

// Compares exactly text.size() bytes; PutText writes no terminator, so none is expected here.
bool HasText(const std::byte* p, std::string_view text) {
  return std::memcmp(p, text.data(), text.size()) == 0;
}

void PutText(std::byte* p, std::string_view text) { std::memcpy(p, text.data(), text.size()); }

// A NUL-terminated name of at most size - 1 characters.
std::string GetName(const std::byte* p, size_t size) {
  const char* c = reinterpret_cast<const char*>(p);
  return std::string(c, strnlen(c, size - 1));
}

// Zeroing first and copying at most size - 1 bytes always leaves a NUL, so a longer name is cut to
// size - 1 characters.
void PutName(std::byte* p, size_t size, const std::string& name) {
  std::memset(p, 0, size);
  std::memcpy(p, name.data(), std::min(name.size(), size - 1));
}

}  // namespace

PartHeader PartHeader::DecodeFrom(std::span<const std::byte, kSize> in) {
  PartHeader h;
  h.has_signature = HasText(in.data() + kSignature, kPartSignature);
  h.max_part_size = LoadU64(in.data() + kMaxPartSize);
  h.next_name = GetName(in.data() + kNextName, kNextNameSize);
  return h;
}

void PartHeader::EncodeTo(std::span<std::byte, kSize> out) const {
  std::fill(out.begin(), out.end(), std::byte{0});
  PutText(out.data() + kSignature, kPartSignature);
  StoreU64(out.data() + kMaxPartSize, max_part_size);
  PutName(out.data() + kNextName, kNextNameSize, next_name);
}

uint32_t PasswordBlock::KeyCheck() const { return LoadU32(bytes.data() + kKeyCheck); }

bool PasswordBlock::IsZero() const {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

ContainerHeader ContainerHeader::DecodeFrom(std::span<const std::byte, kSize> in) {
  ContainerHeader h;
  const std::byte* p = in.data();
  h.has_signature = HasText(p + kSignature, kHeaderSignature);
  // The stored checksum is kept as read; ComputeChecksum over the same bytes gives the value to
  // compare it with.
  h.checksum = LoadU32(p + kChecksum);
  h.version_bits = LoadU32(p + kVersion);
  h.page_size = LoadI32(p + kPageSize);
  h.extent_page_count = LoadI32(p + kExtentPageCount);
  h.first_data_page = LoadI32(p + kFirstDataPage);
  h.gam_page_count = LoadI32(p + kGamPageCount);
  h.pfs_page_count = LoadI32(p + kPfsPageCount);
  h.dir_page_count = LoadI32(p + kDirPageCount);
  h.first_dir_page = LoadI32(p + kFirstDirPage);
  h.dir_entry_count = LoadI32(p + kDirEntryCount);
  h.page_count = LoadI32(p + kPageCount);
  std::memcpy(h.password.bytes.data(), p + kPasswordBlock, PasswordBlock::kSize);
  h.encrypted = std::to_integer<uint8_t>(p[kEncrypted]);
  return h;
}

void ContainerHeader::EncodeTo(std::span<std::byte, kSize> out) const {
  std::byte* p = out.data();
  std::fill(out.begin(), out.end(), std::byte{0});
  PutText(p + kSignature, kHeaderSignature);
  StoreU32(p + kVersion, version_bits);
  StoreI32(p + kPageSize, page_size);
  StoreI32(p + kExtentPageCount, extent_page_count);
  StoreI32(p + kFirstDataPage, first_data_page);
  StoreI32(p + kGamPageCount, gam_page_count);
  StoreI32(p + kPfsPageCount, pfs_page_count);
  StoreI32(p + kDirPageCount, dir_page_count);
  StoreI32(p + kFirstDirPage, first_dir_page);
  StoreI32(p + kDirEntryCount, dir_entry_count);
  StoreI32(p + kPageCount, page_count);
  std::memcpy(p + kPasswordBlock, password.bytes.data(), PasswordBlock::kSize);
  p[kEncrypted] = std::byte{encrypted};
  // Computed last, after the zero fill and every other field are in place, so the checksum covers
  // the bytes as written.
  StoreU32(p + kChecksum, ComputeChecksum(out));
}

// XORs the 32-bit words from kVersion to the end of the header; bytes before kVersion are not
// covered.
uint32_t ContainerHeader::ComputeChecksum(std::span<const std::byte, kSize> in) {
  uint32_t x = 0;
  for (size_t off = kVersion; off < kSize; off += 4) x ^= LoadU32(in.data() + off);
  return x;
}

PageHeader PageHeader::DecodeFrom(std::span<const std::byte, kSize> in) {
  PageHeader h;
  h.next_page = LoadI32(in.data() + kNextPage);
  h.checksum = LoadU32(in.data() + kChecksum);
  h.page_type = std::to_integer<uint8_t>(in[kPageType]);
  h.encryption_type = std::to_integer<uint8_t>(in[kEncryptionType]);
  h.checksum_type = std::to_integer<uint8_t>(in[kChecksumType]);
  return h;
}

void PageHeader::EncodeTo(std::span<std::byte, kSize> out) const {
  std::fill(out.begin(), out.end(), std::byte{0});
  StoreI32(out.data() + kNextPage, next_page);
  StoreU32(out.data() + kChecksum, checksum);
  out[kPageType] = std::byte{page_type};
  out[kEncryptionType] = std::byte{encryption_type};
  out[kChecksumType] = std::byte{checksum_type};
}

uint32_t PageChecksum(uint8_t checksum_type, std::span<const std::byte> data) {
  switch (checksum_type) {
    case kChecksumXor: {
      // XOR is order-free: the 32-bit words are folded two at a time as 64-bit words, in four
      // independent lanes, and the halves of the result folded last.
      const std::byte* p = data.data();
      // Bytes past the last whole 32-bit word are not part of the checksum. With 100 bytes there
      // are 25 words: the lane loop takes three steps of 8 words and the final loop folds word 24.
      const size_t words = data.size() / 4;
      uint64_t lane[4] = {0, 0, 0, 0};
      size_t i = 0;
      for (; i + 8 <= words; i += 8) {
        for (size_t k = 0; k < 4; ++k) lane[k] ^= LoadU64(p + 4 * i + 8 * k);
      }
      uint64_t x64 = lane[0] ^ lane[1] ^ lane[2] ^ lane[3];
      uint32_t x = static_cast<uint32_t>(x64) ^ static_cast<uint32_t>(x64 >> 32);
      for (; i < words; ++i) x ^= LoadU32(p + 4 * i);
      return x;
    }
    case kChecksumCrc16:
      return CRC16(0, data);
    default:
      return 0;
  }
}

bool PageChecksumMatches(uint8_t checksum_type, uint32_t stored, std::span<const std::byte> data) {
  // Any other checksum type is accepted without comparing the stored value.
  if (checksum_type != kChecksumXor && checksum_type != kChecksumCrc16) return true;
  return PageChecksum(checksum_type, data) == stored;
}

DirEntry DirEntry::DecodeFrom(std::span<const std::byte, kSize> in) {
  DirEntry e;
  const std::byte* p = in.data();
  e.first_map_page = LoadI32(p + kFirstMapPage);
  e.file_size = LoadI64(p + kFileSize);
  e.creation_time = LoadI64(p + kCreationTime);
  e.last_write_time = LoadI64(p + kLastWriteTime);
  e.last_access_time = LoadI64(p + kLastAccessTime);
  e.attributes = LoadI32(p + kAttributes);
  e.parent = LoadI32(p + kParent);
  std::memcpy(e.password.bytes.data(), p + kPasswordBlock, PasswordBlock::kSize);
  e.is_directory = std::to_integer<uint8_t>(p[kDirectoryFlag]);
  e.deleted = std::to_integer<uint8_t>(p[kDeletedFlag]);
  e.own_password = std::to_integer<uint8_t>(p[kOwnPasswordFlag]);
  e.name = GetName(p + kName, kNameSize);
  return e;
}

void DirEntry::EncodeTo(std::span<std::byte, kSize> out) const {
  std::byte* p = out.data();
  std::fill(out.begin(), out.end(), std::byte{0});
  StoreI32(p + kFirstMapPage, first_map_page);
  StoreI64(p + kFileSize, file_size);
  StoreI64(p + kCreationTime, creation_time);
  StoreI64(p + kLastWriteTime, last_write_time);
  StoreI64(p + kLastAccessTime, last_access_time);
  StoreI32(p + kAttributes, attributes);
  StoreI32(p + kParent, parent);
  std::memcpy(p + kPasswordBlock, password.bytes.data(), PasswordBlock::kSize);
  p[kDirectoryFlag] = std::byte{is_directory};
  p[kDeletedFlag] = std::byte{deleted};
  p[kOwnPasswordFlag] = std::byte{own_password};
  PutName(p + kName, kNameSize, name);
}

Geometry Geometry::Of(int32_t page_size, int32_t extent_pages) {
  Geometry g;
  g.page_size = page_size;
  g.extent_pages = extent_pages;
  // Beyond kMaxPageSize the bitmap sizes no longer fit their 32-bit fields: no usable layout.
  if (page_size <= static_cast<int32_t>(PageHeader::kSize) || page_size > kMaxPageSize || extent_pages < 1) return g;
  g.data_size = page_size - static_cast<int32_t>(PageHeader::kSize);
  // pfs_bytes is the largest multiple of extent_pages bits that fits the data area, in whole
  // bytes, and extents_per_pfs counts the extent_pages-bit runs it holds. gam_bytes likewise keeps
  // a multiple of extents_per_pfs bits, and extents_per_gam counts its bits. For a 1000-byte data
  // area and 16-page extents this gives 8000 bits, pfs_bytes 1000, extents_per_pfs 500, gam_bytes
  // 1000 and extents_per_gam 8000.
  const int64_t bits = int64_t{8} * g.data_size;
  g.pfs_bytes = static_cast<int32_t>((bits - bits % extent_pages) / 8);
  g.extents_per_pfs = static_cast<int32_t>((int64_t{8} * g.pfs_bytes) / extent_pages);
  // When extent_pages exceeds the data area's bit count, extents_per_pfs is 0, so this guard skips
  // the modulo and leaves the GAM sizes unassigned here.
  if (g.extents_per_pfs > 0) {
    g.gam_bytes = static_cast<int32_t>((bits - bits % g.extents_per_pfs) / 8);
    g.extents_per_gam = 8 * g.gam_bytes;
  }
  // Whole directory entries and whole 4-byte map slots in one data area; leftover bytes go unused.
  g.entries_per_page = g.data_size / static_cast<int32_t>(DirEntry::kSize);
  g.map_slots = g.data_size / 4;
  return g;
}

// Requires every derived count to be positive.
bool Geometry::Valid() const {
  return data_size > 0 && pfs_bytes > 0 && extents_per_pfs > 0 && gam_bytes > 0 &&
         extents_per_gam > 0 && entries_per_page > 0 && map_slots > 0;
}

namespace {
// 1601-01-01 to 1970-01-01 in 100-ns units.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000;
}  // namespace

// Milliseconds times 10000 give 100-ns units, so Unix time 0 becomes 116444736000000000.
int64_t UnixMsToFileTime(int64_t unix_ms) { return unix_ms * 10000 + kFileTimeUnixEpoch; }
// Division truncates toward zero, so sub-millisecond parts are lost and file times before 1970
// round up toward the epoch.
int64_t FileTimeToUnixMs(int64_t file_time) { return (file_time - kFileTimeUnixEpoch) / 10000; }

}  // namespace hv::vsfs
