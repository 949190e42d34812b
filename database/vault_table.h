// TVaultTable: the dataset component over one table of a single-file database. It keeps the
// visible records list (physical record numbers in the current index order that pass the
// dataset's conditions: master-detail link, range, filter text and record-filter event), the
// current position in it, the view stamp that tells when the list is out of date, and one BLOB
// stream per BLOB field for the current record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/filter_expression.h"
#include "database/vault_data_manager.h"
#include "dataset/dataset.h"

namespace hv::vault {

class TVaultDatabase;
struct SharedTable;

class TVaultTable : public TDataSet {
 public:
  TVaultTable();
  ~TVaultTable() override;

  // The engine's version text.
  static constexpr const char* kCurrentVersion = "6.20 ";
  const char* CurrentVersion() const { return kCurrentVersion; }

  // --- Properties (set while closed)
  const std::string& TableName() const { return table_name_; }
  void SetTableName(const std::string& v);
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& v);  // clears DatabaseFileName
  const std::string& DatabaseFileName() const { return database_file_name_; }
  void SetDatabaseFileName(const std::string& v);  // clears DatabaseName
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& v);
  const std::string& Password() const { return password_; }
  void SetPassword(std::string v) { password_ = std::move(v); }
  // Open: the table's header flag; closed: the value used by CreateTable.
  bool Encrypted() const;
  void SetEncrypted(bool v) { encrypted_ = v; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v);
  // Opens a table whose BLOB headers cannot be read or do not match its records (for a repair).
  void SetRepair(bool v) { repair_ = v; }
  bool InMemory() const { return in_memory_; }
  void SetInMemory(bool v);
  bool CacheEnabled() const { return cache_enabled_; }
  void SetCacheEnabled(bool v) { cache_enabled_ = v; }
  bool AutoIndexes() const;
  void SetAutoIndexes(bool v) { auto_indexes_ = v; }
  int BLOBCompression() const { return blob_compression_; }
  void SetBLOBCompression(int level) { blob_compression_ = level; }
  int BLOBBlockSize() const { return blob_block_size_; }
  void SetBLOBBlockSize(int v) { blob_block_size_ = v; }
  const std::string& IndexName() const { return index_name_; }
  void SetIndexName(const std::string& v);
  const std::string& IndexFieldNames() const { return index_field_names_; }
  void SetIndexFieldNames(const std::string& v);
  // The format version CreateTable writes: the current one by default, or an older one that this
  // engine reads (tables for older programs, and test fixtures).
  double TableVersion() const { return table_version_; }
  void SetTableVersion(double v) { table_version_ = v; }
  // Opens a table of a version below 2.2 for writing in its own format instead of converting it:
  // only for filling a table just made in that version. Off by default.
  bool KeepVersion() const { return keep_version_; }
  void SetKeepVersion(bool v) { keep_version_ = v; }
  bool BDELikeFilter() const { return bde_like_filter_; }
  void SetBDELikeFilter(bool v) { bde_like_filter_ = v; }

  // Whether the table's ".dat" file exists.
  bool Exists();
  // InternalCreateTable: writes a new empty table with these definitions (an existing table of
  // that name is replaced; a missing database file is created).
  void CreateTable(const std::vector<VaultFieldDef>& fields,
                   const std::vector<VaultIndexDef>& indexes);
  // Flushes the table's pending changes to its files.
  void FlushBuffers();
  // Removes every record of the table at once (the dataset must be open and writable).
  void EmptyTable();

  // The open table (null while closed), for tools that look below the dataset.
  TVaultDataManager* DataManager() const { return data_; }
  // Why the last open that failed with a table open result failed, as the table found it (the
  // dataset's message names only the kind of failure); empty when it did not say.
  const std::string& LastOpenError() const { return last_open_error_; }
  // The physical record number of the current record, -1 when there is none.
  int32_t PhysicalRecNo();

  bool Locate(const std::string& fields, const std::vector<Variant>& values,
              TLocateOptions options) override;
  using TDataSet::Locate;

  // --- Ranges over the current index. SetRangeStart/SetRangeEnd clear a bound and
  // EditRangeStart/EditRangeEnd keep it; both put the dataset in set-key state, where the index
  // fields are set through the field objects. ApplyRange shows the records between the bounds
  // (a bound never set leaves that end open) and goes to the first one. Changing the index
  // cancels the range.
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  // Sets both bounds to the given values of the leading index fields and applies the range.
  void SetRange(const std::vector<Variant>& start_values, const std::vector<Variant>& end_values);
  // Of the bound being set: whether records equal to it are left out, and how many leading index
  // fields it has (0: up to the last one set).
  bool KeyExclusive() const;
  void SetKeyExclusive(bool v);
  int KeyFieldCount() const;
  void SetKeyFieldCount(int v);

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return data_ != nullptr; }
  void InternalInitFieldDefs() override;
  size_t RecordBufferSize() const override;
  TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode) override;
  void InternalFirst() override;
  void InternalLast() override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void InternalSetRecNo(int value) override;

  TBookmark GetBookmarkData(const TRecordBuffer& buffer) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  bool InternalBookmarkValid(const TBookmark& bookmark) override;
  int InternalCompareBookmarks(const TBookmark& a, const TBookmark& b) override;

  bool GetFieldData(const TField& field, Variant& value) override;
  void SetFieldData(TField& field, const Variant& value) override;
  std::unique_ptr<TBlobStream> InternalCreateBlobStream(TField& field,
                                                        TBlobStreamMode mode) override;

  std::vector<TField*> DetailLinkFields() override;
  void MasterChanged() override;
  bool FindRecord(bool restart, bool go_forward) override;
  void InternalRefresh() override;

  bool InternalCanModify() override { return data_ != nullptr && !read_only_; }
  void InternalInitRecord(TRecordBuffer& buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;

 private:
  class BlobStream;
  friend class BlobStream;

  // A bound of a range: a record laid out for the current index's key.
  struct RangeKey {
    std::vector<std::byte> rec;
    bool exclusive = false;
    int field_count = 0;  // leading index fields that count; 0: as many as were set
    int fields_set = 0;   // 1 + the key position of the last index field set
    bool used = false;    // opened by SetRange*/EditRange* since the last CancelRange
    int KeyFields() const { return field_count > 0 ? field_count : fields_set; }
  };
  // What the visible list was built under, besides the table's change counter.
  struct ViewConditions {
    bool filtered = false;
    std::string filter;
    unsigned filter_options = 0;
    bool filter_event = false;
    bool master_link = false;
    std::vector<Variant> master_values;
    bool operator==(const ViewConditions&) const = default;
  };

  void CheckClosed() const;
  std::vector<TFieldDef> FieldDefsOf(const TableSchema& schema) const;
  std::vector<TIndexDef> IndexDefsOf() const;
  void SelectOrder();
  // The visible records list, rebuilt when the table or the conditions changed since it was built.
  const IndexList& Visible();
  void RefreshVisible();
  ViewConditions CurrentConditions() const;
  // Whether any condition narrows the list (else the visible list is the current index itself).
  bool HasConditions() const;
  // Positions [first, last) of the current index that the master link and the range allow.
  std::pair<int, int> IndexWindow();
  // The leading k parts of the current index's key.
  KeyDef KeyPrefix(size_t k);
  // The record laid out with the master's values in the leading index fields.
  std::vector<std::byte> MasterProbe(size_t* key_fields);
  // Filter text and record-filter event.
  bool PassesFilter(int32_t physical);
  bool PassesFilterText(int32_t physical);
  bool PassesFilterEvent(int32_t physical);
  // Every condition: master link, range, filter text and record-filter event.
  bool PassesConditions(int32_t physical);
  const FilterExpression& CompiledFilter();
  Variant FilterFieldValue(int32_t physical, int field);
  // Where a record belongs in the maintained visible list (index_position: its place in the
  // current index).
  int VisiblePlace(int32_t physical, int index_position);
  void BeginKeyEdit(RangeKey& key, bool clear);
  void EndKeyEdit();
  RangeKey& EditedKey() const;
  void ResetRange();
  // Position of a row id in the visible list, -1 when absent.
  int PositionOfRowId(int32_t row_id);
  int PositionOfPhysical(int32_t physical);
  int32_t PhysicalOfRowId(int32_t row_id);
  // The physical number of the record with this row id, taking the current position first.
  int32_t PhysicalOfCurrent(int32_t row_id);
  // The row id in the bookmark slot of a record buffer, which follows the record.
  int32_t BufferRowId(const std::byte* buffer) const;
  void SetBufferRowId(std::byte* buffer, int32_t row_id) const;
  std::byte* BufferForState();
  std::vector<std::byte> PrepareValueBuffer(const std::vector<int>& fields,
                                            const std::vector<Variant>& values);
  std::vector<int32_t> Candidates(int field, const std::vector<std::byte>& value, bool ci,
                                  bool partial);
  bool Matches(int32_t physical, int field, const std::vector<std::byte>& value, bool ci,
               bool partial);
  // Locate's searches on one field. Each returns the physical number of the record found and
  // its visible position, -1 when there is none, or kUndecided when the general search must
  // decide (LocateByCandidates, which looks at every match).
  static constexpr int32_t kUndecided = -2;
  static constexpr size_t kFewMatches = 9;
  bool CurrentIndexFits(int field, bool case_insensitive);
  int32_t FirstVisibleMatch(int field, const std::vector<std::byte>& value, bool ci, bool partial,
                            size_t limit, int* position);
  int32_t LocateInCurrentOrder(int field, const std::vector<std::byte>& value, bool ci,
                               bool partial, int* position);
  int32_t LocateInOtherOrder(int field, const std::vector<std::byte>& value, bool ci,
                             bool partial, int* position);
  int32_t LocateByCandidates(const std::vector<int>& nos, const std::vector<std::byte>& value,
                             bool ci, bool partial);
  // Of a few kept candidates, the first in the current index's order (equal keys: the earlier).
  int32_t FirstInCurrentOrder(const std::vector<int32_t>& kept);
  void CheckUniqueKeys(std::byte* rec, bool inserting);
  void WriteBlobStreams(int32_t physical, std::byte* rec);
  void DropBlobStreams();

  // Properties
  std::string table_name_;
  std::string database_name_;
  std::string database_file_name_;
  std::string session_name_;
  std::string password_;
  bool encrypted_ = false;
  bool read_only_ = false;
  bool in_memory_ = false;
  bool cache_enabled_ = true;
  bool auto_indexes_ = false;
  int blob_compression_ = 0;
  int blob_block_size_ = BlobFileHeader::kDefaultBlockSize;
  std::string index_name_;
  std::string index_field_names_;
  bool bde_like_filter_ = false;
  int cache_size_ = 1000;
  bool repair_ = false;
  std::string last_open_error_;
  double table_version_ = kFormatVersion;
  bool keep_version_ = false;

  // Open state
  TVaultDatabase* database_ = nullptr;
  SharedTable* shared_ = nullptr;
  TVaultDataManager* data_ = nullptr;
  int current_index_ = 0;
  IndexList filtered_list_;
  bool use_filtered_list_ = false;
  ViewConditions view_conditions_;
  std::optional<FilterExpression> filter_expression_;
  std::string filter_expression_text_;
  unsigned filter_expression_options_ = 0;
  RangeKey range_start_;
  RangeKey range_end_;
  // The bounds in force: copies taken by ApplyRange.
  bool range_applied_ = false;
  RangeKey applied_start_;
  RangeKey applied_end_;
  // Set-key state lasts from SetRange*/EditRange* to ApplyRange, CancelRange or a close; the
  // held state switch restores browse state when it ends (after a close: at the next open).
  RangeKey* edited_key_ = nullptr;
  std::optional<TempState> set_key_state_;
  int position_ = -1;
  int32_t current_row_id_ = 0;
  bool has_current_ = false;
  int32_t view_stamp_ = 0;
  bool stamp_valid_ = false;
  std::vector<std::byte> filter_buffer_;
  // Per BLOB field: the value the current record's stream holds, when one was opened.
  std::vector<std::optional<std::string>> blob_values_;
  std::vector<bool> blob_written_;
};

}  // namespace hv::vault
