/*
 * Creates or opens a container stream, checks its header, and moves page images between the stream
 * and callers. Each single-page or run operation builds or receives the whole image (page header
 * plus data) in `scratch_` or in the caller's buffer, so the stream sees one Seek and one Read or
 * Write. Data is checksummed as stored, meaning after encryption, and is decrypted only once the
 * checksum matches. Only writes touch the page cache: they drop stale copies, and `WritePageRun`
 * puts plaintext back. `ProtectPages` is the call that hands page ranges to the stream's journal
 * before pages are overwritten.
 */
#include "container/sfs/vsfs_page_manager.h"

#include <array>
#include <cstring>

#include "container/crypto/vault_cipher.h"
#include "container/sfs/vsfs_password.h"

namespace hv {
namespace {

using vsfs::ContainerHeader;
using vsfs::PageHeader;

// Returns the text after the last '/', or the whole path when there is none: "a/b/c.vsfs" gives
// "c.vsfs". Only '/' counts as a separator.
std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Marked noreturn so that `PeekHeader` and `LoadHeader` can call it from a condition with no
// return path after it. Both get the same message.
[[noreturn]] void CorruptHeader() {
  throw EVSFSError("TVSingleFileSystem.LoadHeader - Invalid VSFS file, header is corrupted.");
}

// Reads the header of an existing container through a read-only stream.
ContainerHeader PeekHeader(Env& env, const std::string& file_name) {
  // A missing file gets its own "not found" message, separate from the corrupted-header message
  // raised when the stream fails to open.
  if (!env.Attributes(file_name).exists) throw EVSFSError("File '" + file_name + "' not found");
  // Matched against the constructor's calls, the flags open the stream read-only, not exclusive
  // and not in memory, so peeking leaves the file unchanged.
  TVSFSHugeFile stream(env, file_name, -1, true, false, false);
  if (!stream.InternalOpen(false)) throw EVSFSError("File " + BaseNameOf(file_name) + " has corrupted header.");
  std::array<std::byte, ContainerHeader::kSize> raw{};
  stream.ReadBuffer(raw.data(), raw.size());
  ContainerHeader header = ContainerHeader::DecodeFrom(raw);
  // Only the signature and the checksum are checked. `LoadHeader`'s range checks are not applied,
  // because callers here read only the encrypted flag and the password block.
  if (!header.has_signature || header.checksum != ContainerHeader::ComputeChecksum(raw)) CorruptHeader();
  return header;
}

}  // namespace

// Only the data is set: `data_size` zero bytes. The header keeps `PageHeader`'s defaults.
TPageRecord TPageRecord::Fresh(int32_t data_size) {
  TPageRecord r;
  r.data.assign(static_cast<size_t>(data_size), std::byte{0});
  return r;
}

TPageFileManager::TPageFileManager(Env& env, const std::string& file_name, int64_t max_part_size,
                                   int32_t extent_page_count, int32_t page_size, bool in_memory,
                                   const std::string& password, uint16_t mode)
    : file_name_(file_name),
      read_only_(vsfs::ModeIsReadOnly(mode)),
      exclusive_(vsfs::ModeIsExclusive(mode)) {
  // Every create argument is validated before any stream is made, so bad arguments raise before
  // the stream is opened.
  if (mode == vsfs::kModeCreate) {
    if (page_size < vsfs::kMinPageSize) {
      throw EVSFSError("TPageFileManager.Create - page size should be >= " + std::to_string(vsfs::kMinPageSize) +
                       "bytes .");
    }
    if (extent_page_count < 1) throw EVSFSError("TPageFileManager.Create - extent page count should be >= 1 Page.");
    // Geometry is derived first because `Valid()` is part of the check below.
    geometry_ = vsfs::Geometry::Of(page_size, extent_page_count);
    if (page_size > vsfs::kMaxPageSize || !geometry_.Valid()) {
      throw EVSFSError("TPageFileManager.Create - page size and extent page count give no usable layout.");
    }
    if (password.size() > kMaxPasswordLength) {
      throw EVSFSError("Password length should be shorter then " + std::to_string(kMaxPasswordLength));
    }
    stream_ = std::make_unique<TVSFSHugeFile>(env, file_name, max_part_size, false, true, in_memory);
    stream_->InternalOpen(true);
    header_ = ContainerHeader();
    header_.page_size = page_size;
    header_.extent_page_count = extent_page_count;
    // A fresh container is just page 0, the header, with data starting at page 1. This matches
    // what `LoadHeader` later insists on: `first_data_page` equal to 1 and `page_count` of at
    // least 1.
    header_.first_data_page = 1;
    header_.page_count = 1;
    if (!password.empty()) {
      header_.encrypted = 1;
      header_.password = BuildPasswordBlock(password);
    }
    SaveHeader();
  } else {
    if (!env.Attributes(file_name).exists) throw EVSFSError("File '" + file_name + "' not found");
    stream_ = std::make_unique<TVSFSHugeFile>(env, file_name, -1, read_only_, exclusive_, in_memory);
    if (!stream_->InternalOpen(false)) {
      throw EVSFSError("File " + BaseNameOf(file_name) + " has corrupted header.");
    }
    LoadHeader();
  }
  // Both paths end here. `CheckPassword` fills `page_key_` from the header's password block, and
  // its result is not examined. Per the constructor's contract, the password is expected to have
  // been checked already through `CheckContainerPassword`.
  if (Encrypted()) {
    CheckPassword(header_.password, password, page_key_);
    page_cipher_ = std::make_unique<TCipherAES>(std::string_view(page_key_));
  }
  // Holds `kPageCacheBytes / page_size` pages, but each slot stores only the data bytes. A
  // 4096-byte page size gives 32 MiB / 4096 = 8192 pages. `TPageCache` raises a zero count to 1.
  cache_ = std::make_unique<TPageCache>(static_cast<size_t>(geometry_.data_size),
                                        kPageCacheBytes / static_cast<size_t>(header_.page_size));
}

// The page key is wiped before the string's memory is released.
TPageFileManager::~TPageFileManager() {
  if (!page_key_.empty()) SecureFill(std::span(reinterpret_cast<std::byte*>(page_key_.data()), page_key_.size()), std::byte{0});
}

void TPageFileManager::LoadHeader() {
  std::array<std::byte, ContainerHeader::kSize> raw{};
  stream_->Seek(0, 0);
  stream_->ReadBuffer(raw.data(), raw.size());
  ContainerHeader header = ContainerHeader::DecodeFrom(raw);
  if (!header.has_signature || header.checksum != ContainerHeader::ComputeChecksum(raw)) CorruptHeader();
  // Values no writer produces would make the page arithmetic meaningless: treat them as damage.
  const vsfs::Geometry geometry = vsfs::Geometry::Of(header.page_size, header.extent_page_count);
  // All the page arithmetic depends on these fields, so any value out of range is reported as a
  // corrupted header.
  if (header.page_size < vsfs::kMinPageSize || header.page_size > vsfs::kMaxPageSize || !geometry.Valid() ||
      header.first_data_page != 1 || header.page_count < 1 || header.gam_page_count < 0 ||
      header.pfs_page_count < 0 || header.dir_page_count < 0 || header.dir_entry_count < 0) {
    CorruptHeader();
  }
  // `header_` and `geometry_` are replaced only after every check passes, so a failed reload keeps
  // the previous values.
  header_ = header;
  geometry_ = geometry;
}

void TPageFileManager::SaveHeader() {
  // On a read-only container, saving is a silent no-op.
  if (read_only_) return;
  std::array<std::byte, ContainerHeader::kSize> raw{};
  header_.EncodeTo(raw);
  header_.checksum = ContainerHeader::ComputeChecksum(raw);
  stream_->Seek(0, 0);
  stream_->WriteBuffer(raw.data(), raw.size());
}

// A null key, or one equal to the page key, uses the cached cipher. That cipher is created here if
// the constructor did not make one, for example in an unencrypted container, and `Done()` restarts
// it after each buffer. Any other key gets a cipher of its own for this call. The function always
// returns true; cipher failures arrive as exceptions.
bool TPageFileManager::Code(std::byte* data, int32_t size, const std::string* key, bool encode) {
  const std::span<std::byte> buffer(data, static_cast<size_t>(size));
  if (key == nullptr || *key == page_key_) {
    if (!page_cipher_) page_cipher_ = std::make_unique<TCipherAES>(std::string_view(page_key_));
    encode ? page_cipher_->EncodeBuffer(buffer) : page_cipher_->DecodeBuffer(buffer);
    page_cipher_->Done();
  } else {
    TCipherAES cipher{std::string_view(*key)};
    encode ? cipher.EncodeBuffer(buffer) : cipher.DecodeBuffer(buffer);
  }
  return true;
}

// An unknown type raises here. `DecodeBuffer` instead returns false, since its type comes from a
// page header read off the disk.
bool TPageFileManager::EncodeBuffer(std::byte* data, int32_t size, const std::string* key, uint8_t encryption_type) {
  if (encryption_type == vsfs::kEncryptNone) return true;
  if (encryption_type != vsfs::kEncryptAes) throw EVSFSError("TPageFileManager.EncodeBuffer - Unknown encryption type");
  try {
    return Code(data, size, key, true);
  } catch (const std::exception&) {
    return false;
  }
}

bool TPageFileManager::DecodeBuffer(std::byte* data, int32_t size, const std::string* key, uint8_t encryption_type) {
  if (encryption_type == vsfs::kEncryptNone) return true;
  if (encryption_type != vsfs::kEncryptAes) return false;
  try {
    return Code(data, size, key, false);
  } catch (const std::exception&) {
    return false;
  }
}

bool TPageFileManager::ReadPage(TPageRecord& record, int32_t page, bool raw, const std::string* key, int32_t length) {
  last_error_ = 0;
  // A length of -1 means the full data size `D`. A length of 0 reads the header only and needs no
  // buffer.
  if (length < 0) length = geometry_.data_size;
  if (length > 0 && record.data.empty()) throw EVSFSError("TPageFileManager.ReadPage - pData is nil.");
  // Header and data come in with one read.
  scratch_.resize(PageHeader::kSize + static_cast<size_t>(length));
  stream_->Seek(PageOffset(page), 0);
  const int64_t got = stream_->Read(scratch_.data(), static_cast<int64_t>(scratch_.size()));
  // A read shorter than the page header is a header error, even if some bytes arrived.
  if (got < static_cast<int64_t>(PageHeader::kSize)) {
    last_error_ = kErrPageHeaderRead;
    return false;
  }
  record.header = PageHeader::DecodeFrom(std::span<const std::byte, PageHeader::kSize>(scratch_.data(), PageHeader::kSize));
  if (length == 0) return true;
  // The buffer only grows, never shrinks.
  if (record.data.size() < static_cast<size_t>(length)) record.data.resize(static_cast<size_t>(length));
  const int64_t data_got = got - static_cast<int64_t>(PageHeader::kSize);
  // Whatever data arrived is copied even on a short read, so on `kErrPageDataRead` the buffer
  // holds the partial bytes.
  std::memcpy(record.data.data(), scratch_.data() + PageHeader::kSize, static_cast<size_t>(data_got));
  if (data_got != length) {
    last_error_ = kErrPageDataRead;
    return false;
  }
  const std::span<const std::byte> bytes(record.data.data(), static_cast<size_t>(length));
  // The checksum covers the stored, possibly encrypted, bytes. Raw reads are therefore verified as
  // well.
  if (!vsfs::PageChecksumMatches(record.header.checksum_type, record.header.checksum, bytes)) {
    last_error_ = kErrPageChecksum;
    return false;
  }
  if (!raw && !DecodeBuffer(record.data.data(), length, key, record.header.encryption_type)) {
    last_error_ = kErrPageDecrypt;
    return false;
  }
  return true;
}

// The images stay in `out` as stored: headers untouched, data decrypted in place. The loop stops
// at the first bad page. With a 4096-byte page, `D` of 4064 and 8200 bytes read, pages 0 and 1 can
// pass, and page 2 (which needs 8224 bytes) returns 2 with `kErrPageHeaderRead`. The cache is
// neither read nor filled.
int32_t TPageFileManager::ReadPageRun(int32_t first, int32_t count, const std::string* key, std::byte* out) {
  last_error_ = 0;
  const size_t page_size = static_cast<size_t>(header_.page_size);
  const size_t data_size = static_cast<size_t>(geometry_.data_size);
  stream_->Seek(PageOffset(first), 0);
  const int64_t got = stream_->Read(out, static_cast<int64_t>(page_size * static_cast<size_t>(count)));
  for (int32_t i = 0; i < count; ++i) {
    const int64_t at = static_cast<int64_t>(page_size) * i;
    if (got < at + static_cast<int64_t>(PageHeader::kSize)) {
      last_error_ = kErrPageHeaderRead;
      return i;
    }
    if (got < at + static_cast<int64_t>(PageHeader::kSize + data_size)) {
      last_error_ = kErrPageDataRead;
      return i;
    }
    std::byte* page = out + at;
    const PageHeader header = PageHeader::DecodeFrom(std::span<const std::byte, PageHeader::kSize>(page, PageHeader::kSize));
    std::byte* data = page + PageHeader::kSize;
    if (!vsfs::PageChecksumMatches(header.checksum_type, header.checksum, std::span<const std::byte>(data, data_size))) {
      last_error_ = kErrPageChecksum;
      return i;
    }
    if (!DecodeBuffer(data, geometry_.data_size, key, header.encryption_type)) {
      last_error_ = kErrPageDecrypt;
      return i;
    }
  }
  return count;
}

void TPageFileManager::ProtectPages(std::span<const int32_t> pages) {
  std::vector<TVSFSJournal::Range> ranges;
  const int64_t page_size = header_.page_size;
  // A page starting where the last range ends extends that range. Pages 5, 6, 7, 9 give two
  // ranges; unsorted input such as 6, 5 stays as two.
  for (const int32_t page : pages) {
    const int64_t at = PageOffset(page);
    if (!ranges.empty() && ranges.back().offset + ranges.back().count == at) {
      ranges.back().count += page_size;
    } else {
      ranges.push_back(TVSFSJournal::Range{at, page_size});
    }
  }
  stream_->Protect(ranges);
}

int32_t TPageFileManager::WritePageRun(int32_t first, int32_t count, const std::byte* data, uint8_t page_type,
                                       uint8_t encryption_type, const std::string* key) {
  last_error_ = 0;
  const size_t page_size = static_cast<size_t>(header_.page_size);
  const size_t data_size = static_cast<size_t>(geometry_.data_size);
  // Stale copies are dropped before anything is written, so a write that fails partway leaves no
  // outdated data in the cache.
  for (int32_t i = 0; i < count; ++i) cache_->Forget(first + i);
  scratch_.resize(page_size * static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    std::byte* page = scratch_.data() + page_size * static_cast<size_t>(i);
    std::byte* body = page + PageHeader::kSize;
    std::memcpy(body, data + data_size * static_cast<size_t>(i), data_size);
    if (!EncodeBuffer(body, geometry_.data_size, key, encryption_type)) {
      last_error_ = kErrPageEncrypt;
      // Pages prepared before the failing one are still written; `count` shrinks to them.
      count = i;
      break;
    }
    PageHeader header;
    header.page_type = page_type;
    header.encryption_type = encryption_type;
    header.checksum_type = vsfs::kChecksumXor;
    header.checksum = vsfs::PageChecksum(vsfs::kChecksumXor, std::span<const std::byte>(body, data_size));
    header.EncodeTo(std::span<std::byte, PageHeader::kSize>(page, PageHeader::kSize));
  }
  if (count == 0) return 0;
  stream_->Seek(PageOffset(first), 0);
  const int64_t want = static_cast<int64_t>(page_size) * count;
  const int64_t put = stream_->Write(scratch_.data(), want);
  // The number of whole pages written. With a 4096-byte page and 10000 bytes written, that is 2.
  // The remaining 1808 bytes are at least a page header, so the error is `kErrPageDataWrite`.
  const int32_t whole = static_cast<int32_t>(put / static_cast<int64_t>(page_size));
  if (key == nullptr) {
    // Only a null key caches the data. The plaintext comes from the caller's `data`, because the
    // bodies in `scratch_` are already encrypted.
    for (int32_t i = 0; i < whole; ++i) cache_->Put(first + i, data + data_size * static_cast<size_t>(i));
  }
  if (put == want) return count;
  last_error_ = put % static_cast<int64_t>(page_size) < static_cast<int64_t>(PageHeader::kSize) ? kErrPageHeaderWrite
                                                                                                 : kErrPageDataWrite;
  return whole;
}

bool TPageFileManager::WritePage(TPageRecord& record, int32_t page, const std::string* key, int32_t length) {
  last_error_ = 0;
  // A single-page write drops the cached copy and never puts one back.
  cache_->Forget(page);
  if (length < 0) length = geometry_.data_size;
  if (record.data.empty()) length = 0;
  if (length > 0) {
    if (record.data.size() < static_cast<size_t>(length)) record.data.resize(static_cast<size_t>(length));
    // Encryption happens in place, so after the call `record.data` holds the stored (encrypted)
    // bytes. The checksum is then taken over them with the record's own checksum type.
    if (!EncodeBuffer(record.data.data(), length, key, record.header.encryption_type)) {
      last_error_ = kErrPageEncrypt;
      return false;
    }
    record.header.checksum = vsfs::PageChecksum(record.header.checksum_type,
                                                 std::span<const std::byte>(record.data.data(), static_cast<size_t>(length)));
  }
  // Header and data go out with one write.
  scratch_.resize(PageHeader::kSize + static_cast<size_t>(length));
  record.header.EncodeTo(std::span<std::byte, PageHeader::kSize>(scratch_.data(), PageHeader::kSize));
  if (length > 0) std::memcpy(scratch_.data() + PageHeader::kSize, record.data.data(), static_cast<size_t>(length));
  stream_->Seek(PageOffset(page), 0);
  const int64_t put = stream_->Write(scratch_.data(), static_cast<int64_t>(scratch_.size()));
  if (put < static_cast<int64_t>(PageHeader::kSize)) {
    last_error_ = kErrPageHeaderWrite;
    return false;
  }
  if (put != static_cast<int64_t>(scratch_.size())) {
    last_error_ = kErrPageDataWrite;
    return false;
  }
  return true;
}

bool TPageFileManager::GrowFile(int32_t pages) {
  try {
    const int64_t wanted = (int64_t{header_.page_count} + pages) * header_.page_size;
    // The page count must stay within int32. With `page_count` 10, `pages` 5 and a 4096-byte page
    // size, `wanted` is 61440.
    if (read_only_ || int64_t{header_.page_count} + pages > INT32_MAX) return false;
    stream_->SetSize(wanted);
    // The size is read back, and `page_count` and the header change only once the stream really
    // has grown. Any exception returns false.
    if (stream_->Size() != wanted) return false;
    header_.page_count += pages;
    SaveHeader();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TPageFileManager::CutFile(int32_t page_count) {
  // Cached pages past the cut are dropped first. `header_.page_count` is not changed here.
  cache_->ForgetFrom(page_count);
  stream_->SetSize(int64_t{page_count} * header_.page_size);
}

bool CheckContainerPassword(Env& env, const std::string& file_name, const std::string& password) {
  const ContainerHeader header = PeekHeader(env, file_name);
  if (header.encrypted == 0) return true;
  std::string key;
  // The derived key is discarded; only the answer is needed. Exceptions from `PeekHeader`
  // propagate.
  return CheckPassword(header.password, password, key);
}

bool IsContainerEncrypted(Env& env, const std::string& file_name) {
  try {
    // Any failure to read the header, including a missing file, gives false.
    return PeekHeader(env, file_name).encrypted != 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace hv
