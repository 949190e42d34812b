// On-disk structures of the single-file container. Every integer is little-endian; every layout
// is encoded and decoded through platform/byte_order.h, never by copying C++ objects.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hv {

// Errors of the container (bad parameters, damaged structures, internal consistency checks).
class EVSFSError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace vsfs {

inline constexpr std::string_view kPartSignature = "AAMVHFSS";
inline constexpr std::string_view kHeaderSignature = "AASFSSGN";
inline constexpr uint32_t kVersionBits = 0x40266666;  // IEEE single 2.6
inline constexpr int32_t kMinPageSize = 544;
inline constexpr int64_t kMinPartSize = 380;
// Page sizes beyond this are treated as damage; the largest geometry this system writes is 8192.
inline constexpr int32_t kMaxPageSize = 1 << 20;
inline constexpr size_t kMaxNameLength = 259;

// Open-mode words (the platform's file-open flags).
inline constexpr uint16_t kModeCreate = 0xFFFF;
inline constexpr uint16_t kModeReadOnlyShared = 0x0040;
inline constexpr uint16_t kModeReadWriteDenyWrite = 0x0022;
inline constexpr uint16_t kModeReadWrite = 0x0002;
inline constexpr uint16_t kModeExclusiveBit = 0x0010;
inline bool ModeIsReadOnly(uint16_t mode) { return mode != kModeCreate && (mode & 3) == 0; }
inline bool ModeIsExclusive(uint16_t mode) { return mode == kModeCreate || (mode & kModeExclusiveBit) != 0; }

// The header at the start of every part file (at the prefix offset in part 0).
struct PartHeader {
  static constexpr size_t kSize = 280;
  static constexpr size_t kSignature = 0;     // "AAMVHFSS", no terminator
  static constexpr size_t kMaxPartSize = 8;   // u64, the same in every part
  static constexpr size_t kNextName = 16;     // NUL-terminated name of the next part, no directory
  static constexpr size_t kNextNameSize = 261;
  // offsets 277..279 reserved, zero

  bool has_signature = false;
  uint64_t max_part_size = 0;
  std::string next_name;  // empty in the last part

  static PartHeader DecodeFrom(std::span<const std::byte, kSize> in);
  void EncodeTo(std::span<std::byte, kSize> out) const;
};

// The password block: a random page key encrypted with the password and a CRC-16 check of it.
struct PasswordBlock {
  static constexpr size_t kSize = 172;
  static constexpr size_t kEncryptedKey = 0;      // 32 bytes
  static constexpr size_t kRecoveryPassword = 32; // 32 bytes, zero (no recovery question)
  static constexpr size_t kKeyCheck = 64;         // u32, CRC-16/ARC of the plain key
  static constexpr size_t kRecoveryCheck = 68;    // u32, zero
  static constexpr size_t kQuestion = 72;         // 100 bytes, zero
  static constexpr size_t kKeySize = 32;

  std::array<std::byte, kSize> bytes{};  // kept whole so foreign blocks round-trip unchanged

  std::span<const std::byte, kKeySize> EncryptedKey() const {
    return std::span<const std::byte, kKeySize>(bytes.data() + kEncryptedKey, kKeySize);
  }
  uint32_t KeyCheck() const;
  bool IsZero() const;
};

// The container header: the first 256 bytes of the logical stream (page 0).
struct ContainerHeader {
  static constexpr size_t kSize = 256;
  static constexpr size_t kSignature = 0;          // "AASFSSGN"
  static constexpr size_t kChecksum = 8;           // u32, XOR of the words at 12..255
  static constexpr size_t kVersion = 12;           // single 2.6
  static constexpr size_t kPageSize = 16;
  static constexpr size_t kExtentPageCount = 20;
  static constexpr size_t kFirstDataPage = 24;
  static constexpr size_t kGamPageCount = 28;
  static constexpr size_t kPfsPageCount = 32;
  static constexpr size_t kDirPageCount = 36;
  static constexpr size_t kFirstDirPage = 40;
  static constexpr size_t kDirEntryCount = 44;
  static constexpr size_t kPageCount = 48;
  static constexpr size_t kPasswordBlock = 52;
  static constexpr size_t kEncrypted = 224;
  // 225..255 reserved, zero

  bool has_signature = false;
  uint32_t checksum = 0;  // as stored
  uint32_t version_bits = kVersionBits;
  int32_t page_size = 0;
  int32_t extent_page_count = 0;
  int32_t first_data_page = 1;
  int32_t gam_page_count = 0;
  int32_t pfs_page_count = 0;
  int32_t dir_page_count = 0;
  int32_t first_dir_page = 0;
  int32_t dir_entry_count = 0;
  int32_t page_count = 1;
  PasswordBlock password;
  uint8_t encrypted = 0;

  static ContainerHeader DecodeFrom(std::span<const std::byte, kSize> in);
  // Writes every field and the checksum of what was written.
  void EncodeTo(std::span<std::byte, kSize> out) const;
  // XOR of the 61 words at offsets 12..255 of an encoded header.
  static uint32_t ComputeChecksum(std::span<const std::byte, kSize> in);
};

// Page types (page header offset 8).
enum PageType : uint8_t {
  kPageDirectory = 1,
  kPageGam = 2,
  kPageSgam = 3,
  kPagePfs = 4,
  kPageMap = 5,
  kPageData = 6,
};
enum EncryptionType : uint8_t { kEncryptNone = 0, kEncryptAes = 1 };
enum ChecksumType : uint8_t { kChecksumXor = 0, kChecksumCrc16 = 1 };

// The 32-byte header in front of every page except page 0.
struct PageHeader {
  static constexpr size_t kSize = 32;
  static constexpr size_t kNextPage = 0;       // i32, -1 at the end of a chain
  static constexpr size_t kChecksum = 4;       // u32, over the data as stored (encrypted)
  static constexpr size_t kPageType = 8;
  static constexpr size_t kEncryptionType = 9;
  static constexpr size_t kChecksumType = 10;
  // 11..31 reserved, zero

  int32_t next_page = -1;
  uint32_t checksum = 0;
  uint8_t page_type = 0;
  uint8_t encryption_type = kEncryptNone;
  uint8_t checksum_type = kChecksumXor;

  static PageHeader DecodeFrom(std::span<const std::byte, kSize> in);
  void EncodeTo(std::span<std::byte, kSize> out) const;
};

// Page data checksum by checksum type; unknown types give 0 and always pass.
uint32_t PageChecksum(uint8_t checksum_type, std::span<const std::byte> data);
bool PageChecksumMatches(uint8_t checksum_type, uint32_t stored, std::span<const std::byte> data);

// A directory entry: 512 bytes, the same layout on disk and in memory.
struct DirEntry {
  static constexpr size_t kSize = 512;
  static constexpr size_t kFirstMapPage = 0;   // i32, -1 when the file has no pages
  static constexpr size_t kFileSize = 4;       // i64
  static constexpr size_t kCreationTime = 12;  // file time, UTC
  static constexpr size_t kLastWriteTime = 20;
  static constexpr size_t kLastAccessTime = 28;
  static constexpr size_t kAttributes = 36;    // i32: 0 file, 16 directory
  static constexpr size_t kParent = 40;        // i32, -1 for the root
  static constexpr size_t kPasswordBlock = 48; // the file's own password block
  static constexpr size_t kDirectoryFlag = 220;
  static constexpr size_t kDeletedFlag = 221;
  static constexpr size_t kOwnPasswordFlag = 222;
  static constexpr size_t kName = 224;         // NUL-terminated, at most 259 characters
  static constexpr size_t kNameSize = 260;
  static constexpr int32_t kAttrDirectory = 16;

  int32_t first_map_page = -1;
  int64_t file_size = 0;
  int64_t creation_time = 0;
  int64_t last_write_time = 0;
  int64_t last_access_time = 0;
  int32_t attributes = 0;
  int32_t parent = -1;
  PasswordBlock password;
  uint8_t is_directory = 0;
  uint8_t deleted = 0;
  uint8_t own_password = 0;
  std::string name;

  static DirEntry DecodeFrom(std::span<const std::byte, kSize> in);
  void EncodeTo(std::span<std::byte, kSize> out) const;
};

// Sizes derived from PageSize and ExtentPageCount.
struct Geometry {
  int32_t page_size = 0;
  int32_t extent_pages = 0;    // X
  int32_t data_size = 0;       // D = PageSize - 32
  int32_t pfs_bytes = 0;       // Pb
  int32_t extents_per_pfs = 0; // Ep
  int32_t gam_bytes = 0;       // Gb
  int32_t extents_per_gam = 0; // Eg
  int32_t entries_per_page = 0;
  int32_t map_slots = 0;       // M = D div 4

  static Geometry Of(int32_t page_size, int32_t extent_pages);
  // True when the sizes give a usable layout (no zero divisors).
  bool Valid() const;
};

// Container file times: 100-ns units since 1601-01-01 UTC.
int64_t UnixMsToFileTime(int64_t unix_ms);
int64_t FileTimeToUnixMs(int64_t file_time);

}  // namespace vsfs
}  // namespace hv
