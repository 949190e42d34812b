// BLOB values of an open table: the checks and the table-wide steps around the BLOB files.
#include <string>

#include "database/vault_data_manager.h"
#include "database/vault_exception.h"
#include "platform/file.h"

namespace hv::vault {

BlobCoding TVaultDataManager::Coding() {
  return BlobCoding{header_.version, header_.blob_compression_level, Encrypted(), cipher_,
                    password_};
}

int32_t TVaultDataManager::BlobIndexOf(int field, const char* operation) const {
  if (field < 0 || field >= schema_.FieldCount() ||
      schema_.Fields()[size_t(field)].blob_index < 0) {
    throw EVaultError(std::string("Error in TVaultDataManager.") + operation +
                      " - 0 pointer to pFieldHeader, fieldNum = ." + std::to_string(field));
  }
  return schema_.Fields()[size_t(field)].blob_index;
}

void TVaultDataManager::LoadBlobHeaders() {
  blob_file_.LoadHeaders(header_.version, schema_.BlobFieldCount(), table_name_);
}

void TVaultDataManager::SaveBlobHeaders() {
  if (read_only_ || !schema_.HasBlobs() || !blob_file_.IsOpen()) return;
  blob_file_.SaveHeaders();
}

void TVaultDataManager::RepairBlobRecordCount() {
  blob_file_.MatchRecordCount(header_.record_count);
  // The records stay as they are, and so do the index lists saved with them.
  if (saved_lists_counter_ == header_.change_counter) ++saved_lists_counter_;
  ++header_.change_counter;
}

void TVaultDataManager::ReadBLOBValue(int field, int32_t record, std::string& value) {
  std::lock_guard guard(lock_);
  value.clear();
  const int32_t blob_index = BlobIndexOf(field, "ReadBLOBValue");
  const BlobStore& blobs = blob_file_.Store();
  if (blobs.RecordCount() == 0) return;
  if (!blobs.HasParts(record, blob_index)) return;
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
  try {
    blob_file_.ReadValue(blobs.Header(record, blob_index), Coding(), value);
  } catch (...) {
    // Bytes that failed their check never reach the caller.
    value.clear();
    throw;
  }
}

void TVaultDataManager::WriteBLOBValue(int field, int32_t record,
                                       std::span<const std::byte> value) {
  std::lock_guard guard(lock_);
  const int32_t blob_index = BlobIndexOf(field, "WriteBLOBValue");
  if (blob_file_.Store().RecordCount() == 0) return;
  if (value.empty()) {
    DeleteBLOBValue(field, record);
    return;
  }
  BlobBlocks blocks = blob_file_.WriteValue(record, blob_index, value, Coding());
  log_->AddBlob(std::move(blocks.runs), std::move(blocks.bytes), env_.TickMs());
  AutoFlushCheck();
}

void TVaultDataManager::DeleteBLOBValue(int field, int32_t record) {
  std::lock_guard guard(lock_);
  const int32_t blob_index = BlobIndexOf(field, "DeleteBLOBValue");
  BlobStore& blobs = blob_file_.Store();
  if (blobs.RecordCount() == 0) return;
  blobs.Release(blobs.Header(record, blob_index));
}

void TVaultDataManager::AddBLOBRecord() {
  std::lock_guard guard(lock_);
  blob_file_.Store().AddRecord();
}

void TVaultDataManager::DeleteBLOBRecord(int32_t record) {
  std::lock_guard guard(lock_);
  blob_file_.Store().DeleteRecord(record);
}

}  // namespace hv::vault
