// TVaultDataManager: one open table, shared by every dataset that opens it. It owns the table's
// four files (the two BLOB files through its BlobFile), its headers, the record cache, the buffer
// log and the indexes, and it is the only code that changes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "database/blob_file.h"
#include "database/blob_store.h"
#include "database/buffer_log.h"
#include "database/format.h"
#include "database/index_list.h"
#include "database/key_compare.h"
#include "database/record_cache.h"
#include "database/record_codec.h"
#include "database/table_schema.h"

namespace hv {
class Env;
class TAbstractFile;
class TAbstractPlainFileSystem;
}  // namespace hv

namespace hv::vault {

// Table open result codes.
inline constexpr int kOpenOk = 0;
inline constexpr int kOpenMissing = -1;
inline constexpr int kOpenNoPassword = -2;
inline constexpr int kOpenBadPassword = -3;
inline constexpr int kOpenFilesFailed = -4;
inline constexpr int kOpenBadBlobHeaders = -5;
// The index file cannot be read, or the BLOB record count cannot be mended.
inline constexpr int kOpenDamaged = -6;

// The dataset's message for an open result code.
std::string OpenResultMessage(int result, const std::string& table_name);

struct VaultFieldDef {
  std::string name;
  int type = 0;  // FieldTypeCode; kFtAutoInc names the row id
  int size = 0;  // declared size of string, wide string and bytes fields
  bool required = false;
};

struct VaultIndexDef {
  std::string name;
  std::string fields;  // key field names separated by ";"
  uint8_t options = 0;  // IndexOption bits
  std::string descending_fields;
  std::string case_insensitive_fields;
};

struct TableCreateParams {
  std::vector<VaultFieldDef> fields;
  std::vector<VaultIndexDef> indexes;
  int blob_compression = 0;
  int blob_block_size = BlobFileHeader::kDefaultBlockSize;
  bool encrypted = false;
  std::string password;
  bool auto_indexes = false;
  // The format version to write: the current one, or an older one this engine reads.
  double version = kFormatVersion;
};

struct TableOpenParams {
  std::string password;
  int cache_size = 1000;
  bool cache_disabled = false;
  bool read_only = false;
  bool repair = false;
  // Writes a table of an older version in its own format instead of converting it on open: only
  // for filling a table that was just made in that version.
  bool keep_version = false;
};

// An index header with its record list (physical record numbers in key order).
struct TableIndex {
  IndexHeader header;
  KeyDef key;
  IndexList list;
  bool valid = false;
  // Where the index file holds the list that is read when the index is first needed (the list
  // is not valid until then); -1 when there is none.
  int64_t saved_list_at = -1;
};

class TVaultDataManager {
 public:
  TVaultDataManager(std::string table_name, TAbstractPlainFileSystem* file_system, Env& env);
  ~TVaultDataManager();  // closes an open table
  TVaultDataManager(const TVaultDataManager&) = delete;
  TVaultDataManager& operator=(const TVaultDataManager&) = delete;

  const std::string& TableName() const { return table_name_; }
  TAbstractPlainFileSystem* FileSystem() const { return file_system_; }
  std::recursive_mutex& TableLock() { return lock_; }

  // --- Opening and closing
  static bool TableExists(TAbstractPlainFileSystem* file_system, const std::string& table_name);
  // Writes a new empty table (replacing one of that name).
  static void CreateTable(TAbstractPlainFileSystem* file_system, const std::string& table_name,
                          const TableCreateParams& params, Env& env);
  // kOpenOk or a negative result code; LastOpenError() keeps the underlying failure.
  int OpenTable(const TableOpenParams& params);
  const std::string& LastOpenError() const { return last_open_error_; }
  // Flushes, checks the BLOB record count, saves an outdated index file and closes the files.
  // A failure of those steps is shown (ShowErrorMessage) instead of being raised, so the
  // table always closes.
  void CloseTable();
  bool IsOpen() const { return open_; }
  bool ReadOnly() const { return read_only_; }
  bool ForcedReadOnly() const { return forced_read_only_; }
  // A writable dataset on a table opened read-only makes it writable unless it is forced.
  void MakeWritable();

  // --- Schema and header
  const TableSchema& Schema() const { return schema_; }
  const TableHeader& Header() const { return header_; }
  int32_t RecordCount() const { return header_.record_count; }
  int32_t ChangeCounter() const { return header_.change_counter; }
  bool Encrypted() const { return header_.encrypted != 0; }
  const std::string& Password() const { return password_; }
  bool HasVisibleAutoInc() const { return header_.autoinc_mode == TableHeader::kVisibleAutoInc; }
  // InternalGetFieldNo: kFieldRowId, a stored field, or kFieldUnknown / an error.
  int FieldNo(const std::string& name, bool raise) const;

  // --- Records (decoded form)
  const std::byte* Record(int32_t n);
  std::vector<std::byte> CopyRecord(int32_t n);
  // The first bytes of a stored field of record n and whether it is null (see ComparePrefix).
  const TvtRecordsArray::KeyPrefix& RecordKeyPrefix(int32_t n, int field);
  // Returns the record's position in index current_index (-1: none asked for).
  int InsertRecord(std::span<const std::byte> rec, int current_index);
  int UpdateRecord(int32_t n, std::span<const std::byte> rec, int current_index);
  // The last record moves into slot n.
  void DeleteRecord(int32_t n);

  // --- BLOBs (field is the stored field number)
  // Replaces value with the field's value in the record ("" when it has none, and on an error).
  void ReadBLOBValue(int field, int32_t record, std::string& value);
  void WriteBLOBValue(int field, int32_t record, std::span<const std::byte> value);
  void DeleteBLOBValue(int field, int32_t record);
  void AddBLOBRecord();
  void DeleteBLOBRecord(int32_t record);
  const BlobStore& Blobs() const { return blob_file_.Store(); }

  // --- Indexes
  int IndexCount() const { return static_cast<int>(indexes_.size()); }
  TableIndex& Index(int i);  // made valid first
  const TableIndex& RawIndex(int i) const { return indexes_[static_cast<size_t>(i)]; }
  int FindIndex(const std::string& name) const;  // -1 when absent
  int AddIndex(const VaultIndexDef& def, bool defer_save);
  // An index for a search, named "$_IDX_" and random digits (def.name is not used); it lives
  // until the table closes and is never saved.
  int CreateTemporaryIndex(VaultIndexDef def);
  void DeleteIndex(const std::string& name);
  void SaveIndexFile();
  // Positions [first, last) of index i whose records equal value under key.
  std::pair<int, int> EqualRange(int i, const KeyDef& key, const std::byte* value);
  // The first position of index i whose record is not less than value under key.
  int LowerBound(int i, const KeyDef& key, const std::byte* value);

  // --- Raw views for checking tools
  int64_t DataOffset() const { return data_offset_; }
  int64_t DataFileSize();
  int64_t BlobDataFileSize();
  std::vector<std::byte> IndexFileBytes();

  // --- Flushing
  // Writes every change out as one change of the file system: after a kill at any moment the
  // files hold either all of it or none of it.
  void FlushBuffers();
  // Drops every change not yet written (after a failed write or an operation that failed half
  // way): the table is read again from its files, so memory and files agree. Counts Reloads().
  void DiscardChanges();
  uint64_t Reloads() const { return reloads_; }
  // Removes every record and BLOB value, written out at once.
  void EmptyTable();
  // Mends what can be mended from the records of a table opened writable with the repair flag:
  // BLOB record count, BLOB values that cannot be read or share blocks (dropped, the field set
  // NULL), null bits against BLOB headers, the free block list, every index list. Writes the
  // result out and returns one line per thing mended (or found and left, with the reason).
  std::vector<std::string> Repair();

  // --- What the open found in the files before mending them in memory
  int32_t BlobRecordsInFile() const { return blob_records_in_file_; }
  bool BlobHeadersUnreadable() const { return blob_headers_unreadable_; }
  void SuspendAutoFlush() { ++flush_suspended_; }
  void ResumeAutoFlush();  // runs the automatic flush check
  bool WholeTableCache() const { return cache_ && cache_->WholeTableMode(); }

 private:
  // Runs write as one change of the file system: committed when it returns; on any failure
  // rolled back, so the files are exactly as before, the table reloaded from them (outermost
  // call only) and the error raised again.
  void WriteFiles(const std::function<void()>& write);
  void WriteConsistentState();  // header, records, BLOB data and BLOB headers as they are in memory
  void ResetHeader();
  void CreateRecordCache();
  // Decimal digits of a random number below 2147483647, for generated names.
  static std::string RandomNameDigits();
  void OpenFiles(bool create);
  void CloseFiles();
  void ReadHeaders();
  void SaveTableHeaders();
  void ResizeDataFile();
  BlobCoding Coding();
  // The BLOB field index of a stored field; raises operation's message for any other field.
  int32_t BlobIndexOf(int field, const char* operation) const;
  void LoadBlobHeaders();
  void SaveBlobHeaders();
  bool CheckPassword();
  void LoadRecords(int32_t first, int32_t count, std::byte* out);
  void LogRecord(int32_t n, std::span<const std::byte> rec);
  // Writes the buffer log out.
  void FlushLog();
  void AutoFlushCheck();
  void RepairBlobRecordCount();
  void ConvertToCurrentTable();
  void MoveRecordsToCurrentLayout();

  void LoadIndexes();
  // Decodes the index headers at the start of file; false when one is missing or damaged, or
  // there are none. at_names counts the headers whose name begins with '@'.
  bool DecodeIndexHeaders(std::span<const std::byte> file, const IndexFileHeader& fh, size_t* pos,
                          std::vector<TableIndex>* loaded, int* at_names);
  void CreateDefaultIndexes(bool per_field);
  void BuildIndex(TableIndex& index);
  void BuildInvalidIndexes();
  // Makes an index valid: from its list in the index file where it has one that names every
  // record once, else built from the records.
  void MakeValid(TableIndex& index);
  // Reads the lists still waiting in the index file, before records change.
  void LoadSavedLists();
  // Whether the list names every record once.
  bool ListComplete(const std::vector<int32_t>& list) const;
  // Whether the list (a complete one) is in key order over records, the whole table decoded.
  bool ListInOrder(const std::vector<int32_t>& list, const KeyDef& key,
                   const std::vector<std::byte>& records);
  bool InsertMaintainsAll();
  int UpperBoundOf(TableIndex& index, const std::byte* rec, int32_t skip);
  int PositionOf(TableIndex& index, int32_t n);
  int AddIndexHeader(const VaultIndexDef& def);
  std::vector<int> FieldNumbers(const std::string& names, bool index_error) const;

  std::string table_name_;
  TAbstractPlainFileSystem* file_system_;
  Env& env_;
  std::recursive_mutex lock_;

  TAbstractFile* dat_ = nullptr;
  TAbstractFile* idx_ = nullptr;
  BlobFile blob_file_;  // ".bif" and ".bdf", for tables with BLOB fields

  TableHeader header_;
  std::vector<FieldHeader> field_headers_;
  TableSchema schema_;
  int64_t data_offset_ = 0;
  bool header_loaded_ = false;

  std::string password_;
  TableCipher cipher_;  // keyed from password_ on first use
  int cache_size_ = 1000;
  bool cache_disabled_ = false;
  bool read_only_ = false;
  bool forced_read_only_ = false;
  bool repair_ = false;
  bool keep_version_ = false;
  bool open_ = false;
  bool opened_successfully_ = false;
  std::string last_open_error_;
  uint64_t available_memory_ = 0;

  std::unique_ptr<TvtRecordsArray> cache_;
  std::unique_ptr<TvtBufferLogArray> log_;
  int block_size_for_create_ = BlobFileHeader::kDefaultBlockSize;
  std::vector<TableIndex> indexes_;
  // The change counter the index lists still waiting in the index file belong to.
  int32_t saved_lists_counter_ = 0;
  bool index_file_stale_ = false;  // lists rebuilt on open while the saved counter matched
  int flush_suspended_ = 0;
  int write_depth_ = 0;
  int32_t blob_records_in_file_ = 0;
  bool blob_headers_unreadable_ = false;
  bool closing_ = false;
  TableOpenParams open_params_;
  uint64_t reloads_ = 0;
  uint64_t last_insert_ms_ = 0;
  int insert_burst_ = 0;
};

}  // namespace hv::vault
