// Pages of a container: the header on page 0, and the 32-byte page header plus page data of every
// other page. Page I/O reports failures through LastError and a false result.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "container/sfs/format.h"
#include "container/sfs/vsfs_file_ctrl.h"
#include "container/sfs/vsfs_page_cache.h"

namespace hv {

class TCipherAES;

// Page error codes (LastError).
enum : int32_t {
  kErrPageHeaderRead = -7,
  kErrPageHeaderWrite = -8,
  kErrPageDataRead = -9,
  kErrPageDataWrite = -10,
  kErrPageChecksum = -11,
  kErrPageDecrypt = -12,
  kErrPageEncrypt = -13,
  kErrNoSpace = -17,  // the container could not grow
};

// A page header plus its data buffer (at least D bytes; empty means no buffer).
struct TPageRecord {
  vsfs::PageHeader header;
  std::vector<std::byte> data;
  // Next page -1, no encryption, XOR checksum, D zero bytes.
  static TPageRecord Fresh(int32_t data_size);
};

class TPageFileManager {
 public:
  // Memory for the data of pages read through the cache.
  static constexpr size_t kPageCacheBytes = size_t{32} << 20;

  // Creates (mode 0xFFFF) or opens the container. password may be empty (no password). The
  // password of an encrypted container must have been checked before (CheckContainerPassword).
  TPageFileManager(Env& env, const std::string& file_name, int64_t max_part_size, int32_t extent_page_count,
                   int32_t page_size, bool in_memory, const std::string& password, uint16_t mode);
  ~TPageFileManager();
  TPageFileManager(const TPageFileManager&) = delete;
  TPageFileManager& operator=(const TPageFileManager&) = delete;

  void LoadHeader();
  void SaveHeader();
  vsfs::ContainerHeader& Header() { return header_; }
  const vsfs::ContainerHeader& Header() const { return header_; }
  const vsfs::Geometry& Geo() const { return geometry_; }

  int64_t PageOffset(int32_t page) const { return int64_t{page} * header_.page_size; }
  int32_t PageDataSize() const { return geometry_.data_size; }

  // length -1 means D; 0 reads or writes the page header only. key nullptr means the page key.
  // A write replaces or drops the page's data in the cache.
  bool ReadPage(TPageRecord& record, int32_t page, bool raw, const std::string* key, int32_t length);
  bool WritePage(TPageRecord& record, int32_t page, const std::string* key, int32_t length);
  // Reads count consecutive pages with one call into out (count x PageSize bytes, page images as
  // stored), checking and decrypting each page's D data bytes as ReadPage does. Returns how many
  // pages from the first are good; LastError tells why the next one is not.
  int32_t ReadPageRun(int32_t first, int32_t count, const std::string* key, std::byte* out);
  // Writes count consecutive full data pages with one call: page i gets header (next page -1,
  // checksum type 0) and the D bytes at data + i x D, encrypted by encryption_type. Returns how
  // many pages from the first were written whole; LastError tells why the next one was not. Pages
  // written with the page key keep their data in the cache.
  int32_t WritePageRun(int32_t first, int32_t count, const std::byte* data, uint8_t page_type,
                       uint8_t encryption_type, const std::string* key);
  // Before the pages are written over: what they hold now goes to the journal in one batch.
  void ProtectPages(std::span<const int32_t> pages);
  bool EncodeBuffer(std::byte* data, int32_t size, const std::string* key, uint8_t encryption_type);
  bool DecodeBuffer(std::byte* data, int32_t size, const std::string* key, uint8_t encryption_type);

  bool GrowFile(int32_t pages);
  // Cuts the stream after its first page_count pages.
  void CutFile(int32_t page_count);

  // The data of pages read with the page key (D bytes each), checked and decrypted. Only page
  // reads and writes through this manager keep it coherent: a rollback of the stream must call
  // ForgetCachedPages.
  TPageCache& Cache() { return *cache_; }
  void ForgetCachedPages() { cache_->Clear(); }
  void Flush() { stream_->Flush(); }

  int32_t LastError() const { return last_error_; }
  bool ReadOnly() const { return read_only_; }
  bool Exclusive() const { return exclusive_; }
  bool Encrypted() const { return header_.encrypted != 0; }
  uint8_t PageEncryptionType() const { return Encrypted() ? vsfs::kEncryptAes : vsfs::kEncryptNone; }
  TVSFSHugeFile& Stream() { return *stream_; }
  const std::string& FileName() const { return file_name_; }

 private:
  bool Code(std::byte* data, int32_t size, const std::string* key, bool encode);

  std::string file_name_;
  bool read_only_;
  bool exclusive_;
  std::unique_ptr<TVSFSHugeFile> stream_;
  vsfs::ContainerHeader header_;
  vsfs::Geometry geometry_;
  std::string page_key_;
  std::unique_ptr<TCipherAES> page_cipher_;  // keyed once with the page key, restarted per page
  std::vector<std::byte> scratch_;  // one page image for single-call I/O
  std::unique_ptr<TPageCache> cache_;
  int32_t last_error_ = 0;
};

// The password check made before a container is opened: true when the container is not encrypted
// or password opens it. Raises when the file is missing or not a container.
bool CheckContainerPassword(Env& env, const std::string& file_name, const std::string& password);
// The header's encrypted flag, read without opening the container; false for a missing file or
// one that is not a container.
bool IsContainerEncrypted(Env& env, const std::string& file_name);

}  // namespace hv
