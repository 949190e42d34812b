// Record access and record changes of an open table.
#include <algorithm>
#include <cstring>
#include <limits>

#include "container/file/vault_file_manage.h"
#include "database/record_codec.h"
#include "database/vault_data_manager.h"
#include "database/vault_exception.h"
#include "platform/file.h"

namespace hv::vault {

// Returns kFieldUnknown for a name the schema lacks when raise is false; with raise it throws the
// same text that FieldNumbers uses for a missing field.
int TVaultDataManager::FieldNo(const std::string& name, bool raise) const {
  const int n = schema_.FieldNo(name);
  if (n == kFieldUnknown && raise) {
    throw EVaultError("Error in TVaultDataManager.InternalGetFieldNo - field \"" + name +
                      "\" not found!");
  }
  return n;
}

// out must hold count * RecordSize bytes. When the log has nothing pending in the range, the
// records come in one read. Otherwise pending records are copied and the gaps between them are
// read as runs: for first 10, count 5 and record 12 pending, records 10–11 are read, 12 is copied,
// and 13–14 are read.
void TVaultDataManager::LoadRecords(int32_t first, int32_t count, std::byte* out) {
  const size_t record_size = static_cast<size_t>(schema_.RecordSize());
  // Runs of records the file holds are read in one piece (the container's page cache keeps the
  // pages); pending writes are newer than the file, and a record in neither is a read error.
  const auto read_file = [&](int32_t from, int32_t n) {
    const int64_t pos = data_offset_ + int64_t{from} * schema_.RecordSize();
    const int64_t bytes = int64_t{n} * schema_.RecordSize();
    // SetPosition and ReadBuffer take int32_t, so a read that would end past its maximum throws
    // instead of wrapping the position.
    if (pos + bytes > std::numeric_limits<int32_t>::max()) {
      throw EVaultFileError("TAbstractFile.ReadBuffer - Stream read error");
    }
    dat_->SetPosition(static_cast<int32_t>(pos));
    dat_->ReadBuffer(out + size_t(from - first) * record_size, static_cast<int32_t>(bytes));
  };
  if (!log_->AnyPending(first, count)) {
    if (count > 0) read_file(first, count);
  } else {
    for (int32_t i = 0; i < count;) {
      if (const std::vector<std::byte>* pending = log_->PendingRecord(first + i)) {
        std::memcpy(out + size_t(i) * record_size, pending->data(), record_size);
        ++i;
        continue;
      }
      int32_t run = 1;
      while (i + run < count && log_->PendingRecord(first + i + run) == nullptr) ++run;
      read_file(first + i, run);
      i += run;
    }
  }
  // Pending copies are decoded here along with the file's records, since LogRecord stores them
  // encoded.
  if (Encrypted()) {
    for (int32_t i = 0; i < count; ++i) DecodeRecord(schema_, cipher_, password_, out + size_t(i) * record_size);
  }
}

const std::byte* TVaultDataManager::Record(int32_t n) {
  std::lock_guard guard(lock_);
  return cache_->Get(n);
}

// A private copy that the caller may change. PositionOf keeps a key with it while the cache is
// asked for other records, and Repair edits null flags in one.
std::vector<std::byte> TVaultDataManager::CopyRecord(int32_t n) {
  std::lock_guard guard(lock_);
  const std::byte* rec = cache_->Get(n);
  return std::vector<std::byte>(rec, rec + schema_.RecordSize());
}

const TvtRecordsArray::KeyPrefix& TVaultDataManager::RecordKeyPrefix(int32_t n, int field) {
  std::lock_guard guard(lock_);
  return cache_->Prefix(n, field, [&](const std::byte* rec, TvtRecordsArray::KeyPrefix& out) {
    const FieldInfo& f = schema_.Fields()[static_cast<size_t>(field)];
    out.null = schema_.IsNull(rec, field);
    // Fields longer than the prefix are cut; shorter ones are padded with zeros.
    const size_t size = std::min(sizeof out.bytes, static_cast<size_t>(f.size));
    std::memcpy(out.bytes, rec + f.offset, size);
    std::memset(out.bytes + size, 0, sizeof out.bytes - size);
  });
}

// The tag slot is located before encoding. An unencrypted record has the slot zeroed in the stored
// copy.
void TVaultDataManager::LogRecord(int32_t n, std::span<const std::byte> rec) {
  std::vector<std::byte> stored(rec.begin(), rec.end());
  std::byte* tag = schema_.Tag(stored.data());
  if (Encrypted()) {
    EncodeRecord(schema_, cipher_, password_, stored.data());
  } else {
    std::memset(tag, 0, kTagSlotSize);
  }
  log_->AddRecord(n, std::move(stored), env_.TickMs());
}

int TVaultDataManager::InsertRecord(std::span<const std::byte> rec, int current_index) {
  std::lock_guard guard(lock_);
  // Saved lists are only taken while saved_lists_counter_ equals change_counter, so they must be
  // read before the counter is raised below, or they would be rebuilt.
  LoadSavedLists();
  // Tables of more than 10 records get every index whole now, so each one can be kept up in place.
  // Smaller tables may leave them invalid until Index rebuilds them.
  if (header_.record_count > 10) BuildInvalidIndexes();
  const int32_t row_id = schema_.RowId(rec.data());
  if (row_id >= header_.last_autoinc_value) header_.last_autoinc_value = row_id;
  ++header_.change_counter;
  const bool maintain_all = InsertMaintainsAll();
  const int32_t n = header_.record_count;
  cache_->Append(n, rec.data());
  ++header_.record_count;
  int position = -1;
  for (int i = 0; i < IndexCount(); ++i) {
    TableIndex& ix = indexes_[static_cast<size_t>(i)];
    // Indexes left out of the insert are marked invalid, except the current one when it is valid.
    if (ix.valid && (maintain_all || i == current_index)) {
      // The new record goes after all records with an equal key: for keys [1,3,3,5], a new 3 lands
      // at place 3.
      const int p = UpperBoundOf(ix, rec.data(), -1);
      ix.list.Insert(size_t(p), n);
      if (i == current_index) position = p;
    } else {
      ix.valid = false;
    }
  }
  // When the current index was invalid, Index rebuilds it (record_count already counts n) and the
  // scan finds the place.
  if (current_index >= 0 && position < 0) position = PositionOf(Index(current_index), n);
  LogRecord(n, rec);
  AutoFlushCheck();
  return position;
}

int TVaultDataManager::UpdateRecord(int32_t n, std::span<const std::byte> rec, int current_index) {
  std::lock_guard guard(lock_);
  if (n < 0 || n >= header_.record_count) {
    throw EVaultError("TVaultDataManager.vtUpdateRecord - invalid record Number, recPos = " +
                      std::to_string(n));
  }
  LoadSavedLists();
  if (header_.record_count > 10) BuildInvalidIndexes();
  const int32_t row_id = schema_.RowId(rec.data());
  if (row_id >= header_.last_autoinc_value) header_.last_autoinc_value = row_id;
  ++header_.change_counter;
  int position = -1;
  for (int i = 0; i < IndexCount(); ++i) {
    TableIndex& ix = indexes_[static_cast<size_t>(i)];
    if (!ix.valid) continue;
    // The cache still holds the old record here, so PositionOf finds n under its old key. The
    // cache is overwritten only after every list has moved n.
    const int old = PositionOf(ix, n);
    // A list without n is left to be rebuilt rather than failing the update.
    if (old < 0) {
      ix.valid = false;
      continue;
    }
    ix.list.Erase(size_t(old));
    const int p = UpperBoundOf(ix, rec.data(), n);
    ix.list.Insert(size_t(p), n);
    if (i == current_index) position = p;
  }
  std::memcpy(cache_->GetMutable(n), rec.data(), rec.size());
  if (current_index >= 0 && position < 0) position = PositionOf(Index(current_index), n);
  LogRecord(n, rec);
  AutoFlushCheck();
  return position;
}

// The last record is moved into slot n, so record numbers stay 0..count-1. In each list, n's entry
// is erased and the entry naming last is renamed n; its key place is unchanged, since the bytes
// are the same. Deleting 1 of 5 erases entry 1 and renames entry 4 to 1.
void TVaultDataManager::DeleteRecord(int32_t n) {
  std::lock_guard guard(lock_);
  const int32_t last = header_.record_count - 1;
  if (n < 0 || n > last) {
    throw EVaultError("TVaultDataManager.vtDeleteRecord - invalid record Number, recPos = " +
                      std::to_string(n));
  }
  LoadSavedLists();
  if (header_.record_count > 10) BuildInvalidIndexes();
  ++header_.change_counter;
  for (TableIndex& ix : indexes_) {
    if (!ix.valid) continue;
    const int p = PositionOf(ix, n);
    if (p < 0) {
      throw EVaultError("TVaultDataManager.vtDeleteRecord - invalid record Number, recPos = " +
                        std::to_string(n));
    }
    ix.list.Erase(size_t(p));
    if (n != last) {
      // Looked up before DeleteMove, while slot last still holds the record whose key PositionOf
      // compares.
      const int q = PositionOf(ix, last);
      if (q < 0) {
        throw EVaultError("TVaultDataManager.vtDeleteRecord - invalid record Number, last = " +
                          std::to_string(last));
      }
      ix.list.Set(size_t(q), n);
    }
  }
  std::vector<std::byte> moved;
  // Copied before DeleteMove removes the last slot, then logged under its new number n.
  if (n != last) moved = CopyRecord(last);
  cache_->DeleteMove(n, last);
  --header_.record_count;
  if (n != last) LogRecord(n, moved);
  AutoFlushCheck();
}

}  // namespace hv::vault
