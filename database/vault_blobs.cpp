// BLOB values of an open table: the ".bif" header file and the value blocks in ".bdf".
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "container/compress/vault_compress.h"
#include "container/file/vault_file_manage.h"
#include "database/record_codec.h"
#include "database/vault_data_manager.h"
#include "database/vault_exception.h"
#include "platform/byte_order.h"
#include "platform/file.h"

namespace hv::vault {
namespace {

bool HasGraphicHeader(std::span<const std::byte> v) {
  auto at = [&](size_t i) { return std::to_integer<uint8_t>(v[i]); };
  return v.size() >= 10 && at(0) == 1 && at(1) == 0 && at(2) == 0 && at(3) == 1 && at(8) == 'B' &&
         at(9) == 'M';
}

}  // namespace

void TVaultDataManager::LoadBlobHeaders() {
  const int32_t size = bif_->Size();
  std::vector<std::byte> file(static_cast<size_t>(std::max(size, 0)));
  bif_->SetPosition(0);
  if (!file.empty()) bif_->ReadBuffer(file.data(), size);
  std::vector<std::byte> content;
  if (header_.version >= 1.249) {
    if (header_.version < 2.199) {
      throw EVaultError("Unsupported table format. Please contact the maintainers of Hintvault "
                        "for a conversion.");
    }
    const std::string corrupt =
        "Table is corrupted - blob headers cannot be decompressed. TableName = " + table_name_;
    if (file.size() < 4) throw EVaultError(corrupt);
    const int32_t length = LoadI32(file.data());
    const int64_t packed = static_cast<int64_t>(file.size()) - 4;
    if (length <= 0 ||
        static_cast<uint64_t>(length) > MaxDecompressedSize(clFastest, static_cast<uint64_t>(packed))) {
      throw EVaultError(corrupt);
    }
    if (!vtDecompressBuffer(file.data() + 4, static_cast<size_t>(packed), content, clFastest,
                            static_cast<size_t>(length)) ||
        content.size() != static_cast<size_t>(length)) {
      throw EVaultError(corrupt);
    }
  } else {
    content = std::move(file);
  }
  blobs_.LoadContent(content, schema_.BlobFieldCount());
  blobs_.SetTotalBlocks(bdf_->Size() / blobs_.BlockSize());
}

void TVaultDataManager::SaveBlobHeaders() {
  if (read_only_ || !schema_.HasBlobs() || bif_ == nullptr) return;
  if (blobs_.RecordCount() == 0) {
    bdf_->SetSize(0);
    bdf_cache_.Clear();
    bif_->SetSize(0);
    blobs_.ForgetBlocks();
  }
  const std::vector<std::byte> content = blobs_.SaveContent();
  std::vector<std::byte> packed;
  if (!vtCompressBuffer(content.data(), content.size(), packed, clFastest)) {
    throw EVaultError("Error in TVaultDataManager.SaveBLOBHeaders - compressing error.");
  }
  std::vector<std::byte> file(4 + packed.size());
  StoreI32(file.data(), static_cast<int32_t>(content.size()));
  std::memcpy(file.data() + 4, packed.data(), packed.size());
  bif_->SetSize(static_cast<int32_t>(file.size()));
  bif_->SetPosition(0);
  bif_->WriteBuffer(file.data(), static_cast<int32_t>(file.size()));
}

void TVaultDataManager::ReadBLOBValue(int field, int32_t record, std::string& value) {
  std::lock_guard guard(lock_);
  try {
    ReadBLOBInto(field, record, value);
  } catch (...) {
    // Bytes that failed their check never reach the caller.
    value.clear();
    throw;
  }
}

void TVaultDataManager::ReadBLOBInto(int field, int32_t record, std::string& value) {
  if (field < 0 || field >= schema_.FieldCount() ||
      schema_.Fields()[size_t(field)].blob_index < 0) {
    throw EVaultError("Error in TVaultDataManager.ReadBLOBValue - 0 pointer to pFieldHeader, "
                      "fieldNum = ." + std::to_string(field));
  }
  value.clear();
  if (blobs_.RecordCount() == 0) return;
  const int32_t blob_index = schema_.Fields()[size_t(field)].blob_index;
  if (blobs_.Header(record, blob_index).parts.empty()) return;
  if (!log_->Empty()) {
    // Outside a post the table is whole, so all of it goes out as one change, the table header
    // included: BLOB data and headers written without the header that counts their records
    // would leave an index file that looks current beside records it does not list.
    if (flush_suspended_ == 0) {
      WriteFiles([&] { WriteConsistentState(); });
    } else {
      FlushLog();
      SaveBlobHeaders();
    }
  }
  const BlobHeader& h = blobs_.Header(record, blob_index);
  const int64_t block = blobs_.BlockSize();
  int64_t total = 0;
  for (const BlobPart& p : h.parts) {
    if (int64_t{p.first_block} + p.block_count > blobs_.TotalBlocks()) {
      throw EVaultError("Error in TVaultDataManager.vtReadBLOBValue - crc error");
    }
    total += int64_t{p.block_count} * block;
  }
  if (h.stored_size <= 0 || h.stored_size > total || h.value_size < 0 ||
      total > std::numeric_limits<int32_t>::max()) {
    throw EVaultError("Error in TVaultDataManager.vtReadBLOBValue - crc error");
  }
  const int level = header_.blob_compression_level;
  // Uncompressed values are the stored bytes themselves, so they are read, decrypted and checked
  // in the caller's string; compressed ones go through a buffer of their own.
  std::vector<std::byte> packed;
  std::span<std::byte> stored;
  if (level == 0) {
    value.resize(static_cast<size_t>(h.stored_size));
    stored = std::as_writable_bytes(std::span(value));
  } else {
    packed.resize(static_cast<size_t>(h.stored_size));
    stored = packed;
  }
  const auto decoding = [](const auto& step) {
    try {
      step();
    } catch (const std::exception&) {
      throw EVaultError("Error in TVaultDataManager.vtReadBLOBValue - decoding error.");
    }
  };
  // An encrypted value is decrypted on its way out of the read cache, piece by piece, which
  // saves a pass over it. A piece that would break the cipher's chaining (parts that are not
  // whole cipher blocks) is copied, and so is the rest, to be decrypted in place at the end.
  bool direct = Encrypted() && !password_.empty();
  size_t in_place_from = stored.size();
  if (direct) decoding([&] { cipher_.BeginPieces(password_); });
  size_t done = 0;
  const auto take = [&](const std::byte* data, size_t size) {
    std::byte* to = stored.data() + done;
    if (direct && (size % TableCipher::kPieceAlign == 0 || done + size == stored.size())) {
      decoding([&] { cipher_.DecryptPiece(std::span(data, size), std::span(to, size)); });
    } else {
      if (direct) in_place_from = done;
      direct = false;
      std::memcpy(to, data, size);
    }
    done += size;
  };
  // Only the stored bytes are read: the rest of the last block is padding.
  for (const BlobPart& p : h.parts) {
    const size_t left = stored.size() - done;
    if (left == 0) break;
    const int64_t pos = int64_t{p.first_block} * block;
    const int64_t bytes = int64_t{p.block_count} * block;
    if (pos + bytes > std::numeric_limits<int32_t>::max()) {
      throw EVaultFileError("TAbstractFile.ReadBuffer - Stream read error");
    }
    bdf_cache_.ReadPieces(pos, std::min(static_cast<size_t>(bytes), left), std::ref(take));
  }
  if (Encrypted()) {
    if (password_.empty()) {
      throw EVaultError("Error in TVaultDataManager.vtReadBLOBValue - no password specified.");
    }
    decoding([&] {
      if (in_place_from < stored.size()) {
        cipher_.DecryptPiece(stored.subspan(in_place_from), stored.subspan(in_place_from));
      }
      cipher_.EndPieces();
    });
  }
  if (level != 0) {
    const std::string error = "Error in TVaultDataManager.vtReadBLOBValue - decompressing error, "
                              "mode=" + std::to_string(level) + ".";
    bool ok = false;
    std::vector<std::byte> plain;
    if (header_.version >= 2.199 || level != 1) {
      if (h.value_size <= 0 || static_cast<uint64_t>(h.value_size) >
                                   MaxDecompressedSize(level, static_cast<uint64_t>(h.stored_size))) {
        throw EVaultError(error);
      }
      try {
        ok = vtDecompressBuffer(stored.data(), stored.size(), plain, level,
                                static_cast<size_t>(h.value_size));
      } catch (const std::exception&) {
        ok = false;
      }
    }
    if (!ok || plain.size() != static_cast<size_t>(h.value_size)) throw EVaultError(error);
    value.assign(reinterpret_cast<const char*>(plain.data()), plain.size());
  } else {
    if (h.value_size > h.stored_size) {
      throw EVaultError("Error in TVaultDataManager.vtReadBLOBValue - crc error");
    }
    value.resize(static_cast<size_t>(h.value_size));
  }
  if (!IntegrityTagMatches(h.tag, std::as_bytes(std::span(value)))) {
    throw EVaultError("Error in TVaultDataManager.vtReadBLOBValue - crc error");
  }
}

void TVaultDataManager::WriteBLOBValue(int field, int32_t record, std::span<const std::byte> value) {
  std::lock_guard guard(lock_);
  if (field < 0 || field >= schema_.FieldCount() ||
      schema_.Fields()[size_t(field)].blob_index < 0) {
    throw EVaultError("Error in TVaultDataManager.WriteBLOBValue - 0 pointer to pFieldHeader, "
                      "fieldNum = ." + std::to_string(field));
  }
  if (blobs_.RecordCount() == 0) return;
  if (value.empty()) {
    DeleteBLOBValue(field, record);
    return;
  }
  if (HasGraphicHeader(value)) value = value.subspan(8);
  std::string tag;
  try {
    tag = IntegrityTag(value);
  } catch (const std::exception&) {
    throw EVaultError("Error in TVaultDataManager.vtWriteBLOBValue - crc calc error");
  }
  std::vector<std::byte> buffer;
  const int level = header_.blob_compression_level;
  if (level != 0) {
    bool ok = false;
    try {
      ok = vtCompressBuffer(value.data(), value.size(), buffer, level);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) {
      throw EVaultError("Error in TVaultDataManager.vtWriteBLOBValue - compressing error, mode=" +
                        std::to_string(level) + ".");
    }
  } else {
    buffer.assign(value.begin(), value.end());
  }
  const int32_t stored_size = static_cast<int32_t>(buffer.size());
  if (Encrypted()) {
    if (password_.empty()) {
      throw EVaultError("Error in TVaultDataManager.vtWriteBLOBValue - no password specified.");
    }
    try {
      cipher_.Encrypt(password_, buffer);
    } catch (const std::exception&) {
      throw EVaultError("Error in TVaultDataManager.vtWriteBLOBValue - encoding error.");
    }
  }
  const int32_t block = blobs_.BlockSize();
  const int32_t blocks = (stored_size + block - 1) / block;
  buffer.resize(static_cast<size_t>(blocks) * static_cast<size_t>(block));
  BlobHeader& h = blobs_.Header(record, schema_.Fields()[size_t(field)].blob_index);
  // The old value's blocks go back to the free list before the new ones are taken, so editing a
  // value again and again reuses its space.
  blobs_.Release(h);
  h.stored_size = stored_size;
  h.value_size = static_cast<int32_t>(value.size());
  h.tag = tag;
  h.parts = blobs_.Allocate(blocks);
  h.part_count = static_cast<int32_t>(h.parts.size());
  log_->AddBlob(h.parts, std::move(buffer), env_.TickMs());
  AutoFlushCheck();
}

void TVaultDataManager::DeleteBLOBValue(int field, int32_t record) {
  std::lock_guard guard(lock_);
  if (field < 0 || field >= schema_.FieldCount() ||
      schema_.Fields()[size_t(field)].blob_index < 0) {
    throw EVaultError("Error in TVaultDataManager.DeleteBLOBValue - 0 pointer to pFieldHeader, "
                      "fieldNum = ." + std::to_string(field));
  }
  if (blobs_.RecordCount() == 0) return;
  blobs_.Release(blobs_.Header(record, schema_.Fields()[size_t(field)].blob_index));
}

void TVaultDataManager::AddBLOBRecord() {
  std::lock_guard guard(lock_);
  blobs_.AddRecord();
}

void TVaultDataManager::DeleteBLOBRecord(int32_t record) {
  std::lock_guard guard(lock_);
  blobs_.DeleteRecord(record);
}

}  // namespace hv::vault
