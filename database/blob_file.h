// The BLOB files of an open table with BLOB fields: ".bif", whose headers are kept in memory (a
// BlobStore) and written whole when they changed, and ".bdf", the blocks that hold the values. New blocks
// reach ".bdf" through the table's buffer log, so that they are written with the records that
// refer to them; this class gives a value its blocks and reads it back from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "database/blob_store.h"
#include "database/format.h"

namespace hv {
class TAbstractFile;
class TAbstractPlainFileSystem;
}  // namespace hv

namespace hv::vault {

class TableCipher;

// How a table stores its values: the settings of its header, its cipher and its password.
struct BlobCoding {
  double version = kFormatVersion;
  int compression_level = 0;  // TCompressionLevel
  bool encrypted = false;
  TableCipher& cipher;
  const std::string& password;
};

// A value's stored bytes, padded to whole blocks, and the block runs they go to.
struct BlobBlocks {
  std::vector<BlobPart> runs;
  std::vector<std::byte> bytes;
};

class BlobFile {
 public:
  // Opens ".bif", then ".bdf", through open(extension).
  void Open(const std::function<TAbstractFile*(const char* extension)>& open);
  // Releases both files to file_system, even when releasing the first fails; raises the first
  // failure afterwards.
  void Close(TAbstractPlainFileSystem* file_system);
  bool IsOpen() const { return bif_ != nullptr; }
  void SetReadOnly(bool read_only);
  void Flush();
  // The file the buffer log writes value blocks to.
  TAbstractFile* DataFile() const { return bdf_; }
  int64_t DataFileSize() const;

  BlobStore& Store() { return store_; }
  const BlobStore& Store() const { return store_; }

  // Reads the headers of a table of the given version from ".bif" and counts the blocks of
  // ".bdf". Raises EVaultError when the version's form is not supported or the headers are
  // damaged.
  void LoadHeaders(double version, int32_t blob_field_count, const std::string& table_name);
  // Writes the headers to ".bif", compressed; with no BLOB records left, both files are emptied
  // first.
  void SaveHeaders();
  // Headers that cannot be read, in a repair: no BLOB records, no free blocks, the blocks of
  // ".bdf" counted.
  void ForgetHeaders(int32_t blob_field_count);
  // Deletes BLOB records from the end, or appends empty ones, until there are records of them.
  void MatchRecordCount(int32_t records);

  // The value of a header that has parts, read in four stages (stored bytes, decrypted,
  // inflated, verified). Raises EVaultError, or the file layer's read error, when a stage fails;
  // value is then unspecified.
  void ReadValue(const BlobHeader& header, const BlobCoding& coding, std::string& value);
  // Stores value (not empty) as the value of a BLOB field of a record: encodes it, returns the
  // old value's blocks to the free list and takes blocks for the new one. Returns what the
  // buffer log must write.
  BlobBlocks WriteValue(int32_t record, int32_t blob_index, std::span<const std::byte> value,
                        const BlobCoding& coding);

 private:
  // The stages of a read, all on one buffer: the stored bytes after the first, the value after
  // the third.
  void ReadStored(const BlobHeader& header, std::string& bytes);
  static void Decrypt(const BlobCoding& coding, std::string& bytes);
  static void Inflate(const BlobCoding& coding, const BlobHeader& header, std::string& bytes);
  static void Verify(const BlobHeader& header, const std::string& value);
  // The stages of a write before the blocks are taken.
  static std::vector<std::byte> Deflate(const BlobCoding& coding, std::span<const std::byte> value);
  static void Encrypt(const BlobCoding& coding, std::vector<std::byte>& stored);

  // What the ".bif" file held after the last load or save of the headers.
  static constexpr size_t kFileEndsSize = 8;
  void RememberFile(int64_t size, std::span<const std::byte, 4> head,
                    std::span<const std::byte, 4> tail);
  bool FileIsLastSaved();

  TAbstractFile* bif_ = nullptr;
  TAbstractFile* bdf_ = nullptr;
  BlobStore store_;
  int64_t last_file_size_ = -1;
  std::array<std::byte, kFileEndsSize> last_file_ends_{};
};

}  // namespace hv::vault
