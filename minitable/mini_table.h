// TMiniTable: a MiniTable table as a dataset. Maps the dataset's operations onto one TmtbDBEng
// (created with the component, open exactly while the dataset is active).
//
// Record order is the active index's order; RecordCount is its entry count; RecNo is the
// 1-based position in it. Text values are Windows-1252 as stored (see dataset/dataset.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "minitable/mini_tb_eng.h"
#include "platform/file.h"

namespace hv::minitable {

class TMiniTable : public TDataSet {
 public:
  explicit TMiniTable(Env& env = Env::Default());
  ~TMiniTable() override;

  // Path of the definition file; at most 255 characters; only while closed; clears IndexName.
  const std::string& TableName() const { return table_name_; }
  void SetTableName(const std::string& name);
  // Opens read-only; only while closed.
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);
  // Name of the active index (exact match); empty selects index 0. Changing it while open moves
  // to the first record of the new order.
  const std::string& IndexName() const { return index_name_; }
  void SetIndexName(const std::string& name);
  // Retries of the open, 200 ms apart, while another process holds the table.
  int OpenRetryCount() const { return open_retry_count_; }
  void SetOpenRetryCount(int value) { open_retry_count_ = value; }
  const std::string& About() const { return about_; }
  void SetAbout(std::string value) { about_ = std::move(value); }

  // Deletes every record (the engine's empty operation).
  void Empty();

  using TDataSet::Locate;
  bool Locate(const std::string& fields, const std::vector<Variant>& values,
              TLocateOptions options) override;
  std::vector<Variant> Lookup(const std::string& key_fields, const std::vector<Variant>& key_values,
                              const std::string& result_fields) override;

  // The engine behind the component, for tools that need the table's own descriptors.
  TmtbDBEng& Engine() { return *engine_; }

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return engine_->IsOpen(); }
  void InternalInitFieldDefs() override;
  size_t RecordBufferSize() const override;
  TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode) override;
  void InternalFirst() override;
  void InternalLast() override;
  int GetRecordCount() override { return engine_->RecordCount(); }
  int GetRecNo() override;
  void InternalSetRecNo(int value) override { engine_->MoveToPosition(value); }

  TBookmark GetBookmarkData(const TRecordBuffer& buffer) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  bool InternalBookmarkValid(const TBookmark& bookmark) override;
  int InternalCompareBookmarks(const TBookmark& a, const TBookmark& b) override;

  bool GetFieldData(const TField& field, Variant& value) override;
  void SetFieldData(TField& field, const Variant& value) override;
  std::unique_ptr<TBlobStream> InternalCreateBlobStream(TField& field,
                                                        TBlobStreamMode mode) override;

  bool InternalCanModify() override;
  void InternalInitRecord(TRecordBuffer& buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  std::vector<TField*> DetailLinkFields() override;

 private:
  class BlobStream;
  enum class LastMove { kNone, kFirst, kLast };
  // Trailer of a record buffer, after the record and one spare byte (no calculated fields).
  struct Trailer {
    static constexpr size_t kPosition = 0;      // i32, 1-based position in the active index
    static constexpr size_t kUpdateStatus = 4;  // 0 unchanged, 1 being edited, 2 deleted
    static constexpr size_t kBookmarkFlag = 5;
    // Non-zero: kPosition is not counted yet. Counting places in a large index reads every one
    // of its pages once, so it waits until RecNo is asked for.
    static constexpr size_t kPositionPending = 6;
    static constexpr size_t kBookmark = 8;      // the record number, twice (i32 each)
    static constexpr size_t kSize = 16;
  };
  static constexpr size_t kBookmarkSize = 8;
  static constexpr uint8_t kUnchanged = 0, kEditing = 1, kDeleted = 2;

  size_t TrailerOffset() const;
  std::span<std::byte> RecordOf(TRecordBuffer& buffer) const;
  // The record buffer that field values of the current state live in; empty when there is none.
  std::span<std::byte> StateRecord();
  void OpenFailed(const std::string& message);
  void ApplyFieldExtras();
  void ApplyDefault(const FieldDesc& desc, const std::string& text, std::span<std::byte> rec);
  // Fills the search buffer with the named fields' values; returns their 0-based numbers.
  std::vector<int> PrepareSearch(const std::string& fields, const std::vector<Variant>& values);

  Env& env_;
  std::unique_ptr<TmtbDBEng> engine_;
  std::string table_name_;
  bool read_only_ = false;
  std::string index_name_;
  int open_retry_count_ = 0;
  std::string about_ = "V5.2";
  Bytes search_buffer_;
  LastMove last_move_ = LastMove::kNone;
  int32_t cancel_record_ = -1;
};

}  // namespace hv::minitable
