#include "database/blob_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include "container/compress/vault_compress.h"
#include "container/file/vault_file_manage.h"
#include "database/record_codec.h"
#include "database/vault_exception.h"
#include "platform/byte_order.h"

namespace hv::vault {
namespace {

// The ".bif" file is read in pieces of this size at most.
constexpr size_t kBlobReadPiece = size_t{1} << 20;

[[noreturn]] void ReadError(const std::string& what) {
  throw EVaultError("Error in TVaultDataManager.vtReadBLOBValue - " + what);
}

[[noreturn]] void WriteError(const std::string& what) {
  throw EVaultError("Error in TVaultDataManager.vtWriteBLOBValue - " + what);
}

std::span<std::byte> BytesOf(std::string& s) { return std::as_writable_bytes(std::span(s)); }

}  // namespace

// --- Files

void BlobFile::Open(const std::function<TAbstractFile*(const char* extension)>& open) {
  bif_ = open(".bif");
  bdf_ = open(".bdf");
}

void BlobFile::Close(TAbstractPlainFileSystem* file_system) {
  std::exception_ptr failure;
  for (TAbstractFile** f : {&bif_, &bdf_}) {
    TAbstractFile* file = std::exchange(*f, nullptr);
    if (file == nullptr) continue;
    try {
      file_system->CloseFile(file);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void BlobFile::SetReadOnly(bool read_only) {
  for (TAbstractFile* f : {bif_, bdf_}) {
    if (f != nullptr) f->SetReadOnly(read_only);
  }
}

void BlobFile::Flush() {
  bdf_->Flush();
  bif_->Flush();
}

int64_t BlobFile::DataFileSize() const { return bdf_ == nullptr ? 0 : bdf_->Size(); }

// --- Headers

void BlobFile::LoadHeaders(double version, int32_t blob_field_count,
                           const std::string& table_name) {
  const int32_t size = bif_->Size();
  if (version < kVersionPackedBlobHeaders) {
    std::vector<std::byte> file(static_cast<size_t>(std::max(size, 0)));
    bif_->SetPosition(0);
    if (!file.empty()) bif_->ReadBuffer(file.data(), size);
    store_.LoadContent(file, blob_field_count);
    store_.SetTotalBlocks(bdf_->Size() / store_.BlockSize());
    return;
  }
  std::array<std::byte, kBlobContentLengthSize> head{};
  bif_->SetPosition(0);
  if (size >= static_cast<int32_t>(head.size())) {
    bif_->ReadBuffer(head.data(), static_cast<int32_t>(head.size()));
  }
  if (version < kVersionCurrentLayout) {
    throw EVaultError("Unsupported table format. Please contact the maintainers of Hintvault "
                      "for a conversion.");
  }
  const std::string corrupt =
      "Table is corrupted - blob headers cannot be decompressed. TableName = " + table_name;
  if (size < static_cast<int32_t>(kBlobContentLengthSize)) throw EVaultError(corrupt);
  const int32_t length = LoadI32(head.data());
  const size_t packed = static_cast<size_t>(size) - kBlobContentLengthSize;
  if (length <= 0 || static_cast<uint64_t>(length) > MaxDecompressedSize(clFastest, packed)) {
    throw EVaultError(corrupt);
  }
  // The whole stream is inflated, so that damage anywhere in it fails the open: read in pieces
  // and inflated straight into a buffer of the length the file states, which the store keeps.
  LargeBuffer content(static_cast<size_t>(length));
  std::vector<std::byte> piece(std::min(packed, kBlobReadPiece));
  std::array<std::byte, kBlobContentLengthSize> tail{};
  size_t left = packed;
  const auto next = [&]() -> std::span<const std::byte> {
    const size_t n = std::min(left, piece.size());
    if (n == 0) return {};
    bif_->ReadBuffer(piece.data(), static_cast<int32_t>(n));
    left -= n;
    // The last bytes of the file, over the pieces.
    const size_t keep = std::min(n, tail.size());
    std::memmove(tail.data(), tail.data() + keep, tail.size() - keep);
    std::memcpy(tail.data() + tail.size() - keep, piece.data() + n - keep, keep);
    return std::span(piece.data(), n);
  };
  size_t used = 0;
  if (!vtDecompressZlibInto(next, std::span(content.data(), content.size()), &used)) {
    throw EVaultError(corrupt);
  }
  // Bytes behind the stream would not be written again by a save.
  const bool whole = used == packed;
  store_.LoadContent(std::move(content), blob_field_count, whole);
  if (whole) RememberFile(size, head, tail);
  store_.SetTotalBlocks(bdf_->Size() / store_.BlockSize());
}

void BlobFile::SaveHeaders() {
  // A file that holds what a save would write is left as it is. With no BLOB records left both
  // files are emptied, whatever they hold.
  if (!store_.ChangedSinceSave() && store_.RecordCount() > 0 && FileIsLastSaved()) return;
  if (store_.RecordCount() == 0) {
    bdf_->SetSize(0);
    bif_->SetSize(0);
    store_.ForgetBlocks();
  }
  const std::vector<std::byte> content = store_.SaveContent();
  std::vector<std::byte> packed;
  if (!vtCompressBuffer(content.data(), content.size(), packed, clFastest)) {
    throw EVaultError("Error in TVaultDataManager.SaveBLOBHeaders - compressing error.");
  }
  std::vector<std::byte> file(kBlobContentLengthSize + packed.size());
  StoreI32(file.data(), static_cast<int32_t>(content.size()));
  std::memcpy(file.data() + kBlobContentLengthSize, packed.data(), packed.size());
  bif_->SetSize(static_cast<int32_t>(file.size()));
  bif_->SetPosition(0);
  bif_->WriteBuffer(file.data(), static_cast<int32_t>(file.size()));
  store_.MarkSaved();
  RememberFile(static_cast<int64_t>(file.size()), std::span(file).first<4>(),
               std::span(file).last<4>());
}

// The size, the stated content length and the stream's closing checksum of the content stand for
// the file; a file put back to an earlier state by a failed update differs in them.
void BlobFile::RememberFile(int64_t size, std::span<const std::byte, 4> head,
                            std::span<const std::byte, 4> tail) {
  last_file_size_ = size;
  std::memcpy(last_file_ends_.data(), head.data(), head.size());
  std::memcpy(last_file_ends_.data() + head.size(), tail.data(), tail.size());
}

bool BlobFile::FileIsLastSaved() {
  const int32_t size = bif_->Size();
  if (size != last_file_size_ || size < static_cast<int32_t>(kFileEndsSize)) return false;
  std::array<std::byte, kFileEndsSize> ends;
  bif_->SetPosition(0);
  bif_->ReadBuffer(ends.data(), kFileEndsSize / 2);
  bif_->SetPosition(size - static_cast<int32_t>(kFileEndsSize / 2));
  bif_->ReadBuffer(ends.data() + kFileEndsSize / 2, kFileEndsSize / 2);
  return ends == last_file_ends_;
}

void BlobFile::ForgetHeaders(int32_t blob_field_count) {
  store_.Reset(store_.BlockSize(), blob_field_count);
  store_.SetTotalBlocks(bdf_->Size() / store_.BlockSize());
}

void BlobFile::MatchRecordCount(int32_t records) {
  while (store_.RecordCount() > records) store_.DeleteRecord(store_.RecordCount() - 1);
  while (store_.RecordCount() < records) store_.AddRecord();
}

// --- Reading a value

void BlobFile::ReadValue(const BlobHeader& header, const BlobCoding& coding, std::string& value) {
  ReadStored(header, value);
  Decrypt(coding, value);
  Inflate(coding, header, value);
  Verify(header, value);
}

// Only the stored bytes are read: the rest of the last block is padding. A header whose parts
// lie beyond the data file or cannot hold its stored bytes is damaged.
void BlobFile::ReadStored(const BlobHeader& header, std::string& bytes) {
  const int64_t block = store_.BlockSize();
  int64_t room = 0;
  for (const BlobPart& p : header.parts) {
    if (int64_t{p.first_block} + p.block_count > store_.TotalBlocks()) ReadError("crc error");
    room += int64_t{p.block_count} * block;
  }
  if (header.stored_size <= 0 || header.stored_size > room || header.value_size < 0 ||
      room > std::numeric_limits<int32_t>::max()) {
    ReadError("crc error");
  }
  bytes.resize(static_cast<size_t>(header.stored_size));
  size_t done = 0;
  for (const BlobPart& p : header.parts) {
    if (done == bytes.size()) break;
    const int64_t pos = int64_t{p.first_block} * block;
    const int64_t size = int64_t{p.block_count} * block;
    if (pos + size > std::numeric_limits<int32_t>::max()) {
      throw EVaultFileError("TAbstractFile.ReadBuffer - Stream read error");
    }
    const size_t count = std::min(static_cast<size_t>(size), bytes.size() - done);
    bdf_->SetPosition(static_cast<int32_t>(pos));
    bdf_->ReadBuffer(bytes.data() + done, static_cast<int32_t>(count));
    done += count;
  }
}

void BlobFile::Decrypt(const BlobCoding& coding, std::string& bytes) {
  if (!coding.encrypted) return;
  if (coding.password.empty()) ReadError("no password specified.");
  try {
    coding.cipher.Decrypt(coding.password, BytesOf(bytes));
  } catch (const std::exception&) {
    ReadError("decoding error.");
  }
}

// An uncompressed value is its stored bytes up to the value size.
void BlobFile::Inflate(const BlobCoding& coding, const BlobHeader& header, std::string& bytes) {
  const int level = coding.compression_level;
  if (level == clNone) {
    if (header.value_size > header.stored_size) ReadError("crc error");
    bytes.resize(static_cast<size_t>(header.value_size));
    return;
  }
  const std::string error = "decompressing error, mode=" + std::to_string(level) + ".";
  // Level-1 values of tables older than the current layout are in a form this engine does not
  // read.
  const bool readable_form = coding.version >= kVersionCurrentLayout || level != clFastest;
  if (!readable_form) ReadError(error);
  if (header.value_size <= 0 ||
      static_cast<uint64_t>(header.value_size) >
          MaxDecompressedSize(level, static_cast<uint64_t>(header.stored_size))) {
    ReadError(error);
  }
  std::vector<std::byte> plain;
  bool ok = false;
  try {
    ok = vtDecompressBuffer(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size(), plain,
                            level, static_cast<size_t>(header.value_size));
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || plain.size() != static_cast<size_t>(header.value_size)) ReadError(error);
  bytes.assign(reinterpret_cast<const char*>(plain.data()), plain.size());
}

void BlobFile::Verify(const BlobHeader& header, const std::string& value) {
  if (!IntegrityTagMatches(header.tag, std::as_bytes(std::span(value)))) ReadError("crc error");
}

// --- Writing a value

BlobBlocks BlobFile::WriteValue(int32_t record, int32_t blob_index,
                                std::span<const std::byte> value, const BlobCoding& coding) {
  if (HasGraphicHeader(value)) value = value.subspan(kGraphicHeaderSize);
  std::string tag;
  try {
    tag = IntegrityTag(value);
  } catch (const std::exception&) {
    WriteError("crc calc error");
  }
  std::vector<std::byte> stored = Deflate(coding, value);
  const int32_t stored_size = static_cast<int32_t>(stored.size());
  Encrypt(coding, stored);
  const int32_t block = store_.BlockSize();
  const int32_t blocks = (stored_size + block - 1) / block;
  stored.resize(static_cast<size_t>(blocks) * static_cast<size_t>(block));
  BlobHeader& h = store_.Header(record, blob_index);
  // The old value's blocks go back to the free list before the new ones are taken, so editing a
  // value again and again reuses its space.
  store_.Release(h);
  h.stored_size = stored_size;
  h.value_size = static_cast<int32_t>(value.size());
  h.tag = tag;
  h.parts = store_.Allocate(blocks);
  h.part_count = static_cast<int32_t>(h.parts.size());
  return BlobBlocks{h.parts, std::move(stored)};
}

std::vector<std::byte> BlobFile::Deflate(const BlobCoding& coding,
                                         std::span<const std::byte> value) {
  const int level = coding.compression_level;
  if (level == clNone) return std::vector<std::byte>(value.begin(), value.end());
  std::vector<std::byte> packed;
  bool ok = false;
  try {
    ok = vtCompressBuffer(value.data(), value.size(), packed, level);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) WriteError("compressing error, mode=" + std::to_string(level) + ".");
  return packed;
}

void BlobFile::Encrypt(const BlobCoding& coding, std::vector<std::byte>& stored) {
  if (!coding.encrypted) return;
  if (coding.password.empty()) WriteError("no password specified.");
  try {
    coding.cipher.Encrypt(coding.password, stored);
  } catch (const std::exception&) {
    WriteError("encoding error.");
  }
}

}  // namespace hv::vault
