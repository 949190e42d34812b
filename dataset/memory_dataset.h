// A dataset over rows held in memory, in insertion order. Small and engine-free: for tests of
// code that works on any dataset (models, views, the dataset layer itself). As a detail of a
// master-detail link it shows the rows whose DetailFields equal the master's MasterFields.
#pragma once

#include <string>
#include <vector>

#include "dataset/dataset.h"

namespace hv {

class TMemoryDataSet : public TDataSet {
 public:
  explicit TMemoryDataSet(std::vector<TFieldDef> defs, bool read_only = false);
  ~TMemoryDataSet() override;

  // Rows by position, each with one native value per field (see TField); usable while closed.
  void AppendRow(std::vector<Variant> values);
  const std::vector<std::vector<Variant>>& Rows() const { return rows_; }
  // The fields (";"-separated) that MasterFields map onto.
  const std::string& DetailFields() const { return detail_fields_; }
  void SetDetailFields(std::string fields);

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override;
  size_t RecordBufferSize() const override { return kBufferSize; }
  TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode) override;
  void InternalFirst() override { cursor_ = -1; }
  void InternalLast() override { cursor_ = static_cast<int>(rows_.size()); }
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

  bool InternalCanModify() override { return !read_only_; }
  void InternalInitRecord(TRecordBuffer& buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override { editing_ = false; }
  void InternalDelete() override;

  std::vector<TField*> DetailLinkFields() override;
  void MasterChanged() override;

 private:
  // The buffer holds the row's id (int32), -1 for a new row.
  static constexpr size_t kBufferSize = 4;
  class Stream;
  int RowOfId(int id) const;
  std::vector<Variant>* RowForState();
  void UpdateLink();
  // Whether a row belongs to the view (the master link's condition).
  bool Visible(int row) const;
  // The nearest visible row at or after row (then before it), -1 when there is none.
  int NearestVisible(int row) const;

  std::vector<TFieldDef> defs_;
  bool read_only_;
  bool open_ = false;
  std::vector<std::vector<Variant>> rows_;
  std::vector<int> ids_;  // stable id per row, for bookmarks
  int next_id_ = 0;
  int cursor_ = -1;
  bool editing_ = false;  // edit_row_ holds the record being edited or inserted
  std::string detail_fields_;
  // The link condition: field positions and the master's values, empty without a link.
  std::vector<size_t> link_columns_;
  std::vector<Variant> link_values_;
  std::vector<Variant> edit_row_;
  std::vector<Variant> search_row_;
  std::vector<Variant> empty_row_;  // what a BLOB stream reads when there is no record
};

}  // namespace hv
