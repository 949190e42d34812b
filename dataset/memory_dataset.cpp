/*
 * Implements the in-memory dataset. rows_ holds one Variant per field for each row, and ids_ gives
 * each row a stable int32 id; that id is all a record buffer holds, and it is also the bookmark.
 * Navigation moves cursor_ over row positions and skips the rows that the master link hides. Field
 * reads and writes choose their row by dataset state through RowForState. Edits and inserts work
 * on the copy edit_row_, which InternalPost writes back or appends, and a written BLOB stream
 * stores its content into the chosen row when it is destroyed.
 */
#include "dataset/memory_dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace hv {

// A stream over one value of a row; a written stream stores the value when released.
class TMemoryDataSet::Stream : public TBufferedBlobStream {
 public:
  // The row is the one RowForState chose when the stream was opened.
  Stream(TMemoryDataSet& ds, TField& field, std::vector<Variant>* row, bool write)
      : TBufferedBlobStream(InitialValue(field, *row, write), write), ds_(ds), field_(field), row_(row) {}
  ~Stream() override {
    if (!written()) return;
    (*row_)[static_cast<size_t>(field_.FieldNo() - 1)] = data().empty() ? Variant() : Variant(data());
    field_.SetModified(true);
    ds_.NotifyFieldChanged(field_);
  }

 private:
  // A stream opened only for writing starts empty unless the field was already changed.
  static std::string InitialValue(const TField& field, const std::vector<Variant>& row, bool write) {
    if (write && !field.Modified()) return std::string();
    return row[static_cast<size_t>(field.FieldNo() - 1)].AsString();
  }
  TMemoryDataSet& ds_;
  TField& field_;
  std::vector<Variant>* row_;
};

TMemoryDataSet::TMemoryDataSet(std::vector<TFieldDef> defs, bool read_only)
    : defs_(std::move(defs)), read_only_(read_only) {
  // Field numbers are reset to 1-based positions; rows are indexed by field_no - 1 throughout.
  for (size_t i = 0; i < defs_.size(); ++i) defs_[i].field_no = static_cast<int>(i + 1);
}

TMemoryDataSet::~TMemoryDataSet() { Close(); }

void TMemoryDataSet::AppendRow(std::vector<Variant> values) {
  // Short rows are padded with nulls and long ones cut, so every row has one value per definition.
  values.resize(defs_.size());
  rows_.push_back(std::move(values));
  // Ids only grow and are never reused, so a bookmark to a deleted row stays invalid.
  ids_.push_back(next_id_++);
}

void TMemoryDataSet::InternalInitFieldDefs() { SetFieldDefs(defs_); }

void TMemoryDataSet::InternalOpen() {
  InternalInitFieldDefs();
  CreateFields();
  open_ = true;
  // Position -1 is before the first row, so the first gmNext reads row 0.
  cursor_ = -1;
  editing_ = false;
  UpdateLink();
}

void TMemoryDataSet::InternalClose() {
  open_ = false;
  editing_ = false;
}

void TMemoryDataSet::SetDetailFields(std::string fields) {
  detail_fields_ = std::move(fields);
  // While closed, only the names change; InternalOpen builds the link.
  if (Active()) MasterChanged();
}

std::vector<TField*> TMemoryDataSet::DetailLinkFields() { return FieldsByNames(detail_fields_); }

void TMemoryDataSet::MasterChanged() {
  UpdateLink();
  TDataSet::MasterChanged();
}

void TMemoryDataSet::UpdateLink() {
  // Without a master link both vectors stay empty and every row is visible.
  link_columns_.clear();
  link_values_.clear();
  if (HasMasterLink()) {
    for (const TField* f : DetailLinkFields()) {
      link_columns_.push_back(static_cast<size_t>(f->FieldNo() - 1));
    }
    link_values_ = MasterValues();
    // Missing master values are padded as null.
    link_values_.resize(link_columns_.size());
  }
}

bool TMemoryDataSet::Visible(int row) const {
  const std::vector<Variant>& values = rows_[static_cast<size_t>(row)];
  for (size_t i = 0; i < link_columns_.size(); ++i) {
    const size_t c = link_columns_[i];
    // A row must match every link column, e.g. DetailFields "A;B" with master values 1 and 2 keeps
    // rows with A=1 and B=2.
    if (!ValuesMatch(values[c], link_values_[i], defs_[c].data_type, false, false)) return false;
  }
  return true;
}

int TMemoryDataSet::NearestVisible(int row) const {
  const int count = static_cast<int>(rows_.size());
  for (int r = std::max(row, 0); r < count; ++r) {
    if (Visible(r)) return r;
  }
  // Past the end, e.g. row 7 of 5 rows, the backward search starts at row 4.
  for (int r = std::min(row, count) - 1; r >= 0; --r) {
    if (Visible(r)) return r;
  }
  return -1;
}

int TMemoryDataSet::GetRecordCount() {
  int n = 0;
  for (int r = 0; r < static_cast<int>(rows_.size()); ++r) n += Visible(r) ? 1 : 0;
  return n;
}

TGetResult TMemoryDataSet::GetRecord(TRecordBuffer& buffer, TGetMode mode) {
  const int count = static_cast<int>(rows_.size());
  switch (mode) {
    case TGetMode::gmNext: {
      int r = cursor_ + 1;
      while (r < count && !Visible(r)) ++r;
      if (r >= count) return TGetResult::grEOF;
      cursor_ = r;
      break;
    }
    case TGetMode::gmPrior: {
      // From InternalLast's position, rows_.size(), this starts at the last row.
      int r = std::min(cursor_, count) - 1;
      while (r >= 0 && !Visible(r)) --r;
      if (r < 0) return TGetResult::grBOF;
      cursor_ = r;
      break;
    }
    case TGetMode::gmCurrent:
      // A current row now hidden moves to the nearest visible row, forward first; a cursor outside
      // the rows gives grError.
      cursor_ = cursor_ < 0 || cursor_ >= count ? -1 : NearestVisible(cursor_);
      if (cursor_ < 0) return TGetResult::grError;
      break;
  }
  // The buffer gets only the id; values are read later through RowForState.
  StoreI32(buffer.data(), ids_[static_cast<size_t>(cursor_)]);
  return TGetResult::grOK;
}

int TMemoryDataSet::RowOfId(int id) const {
  const auto it = std::find(ids_.begin(), ids_.end(), id);
  return it == ids_.end() ? -1 : static_cast<int>(it - ids_.begin());
}

int TMemoryDataSet::GetRecNo() {
  if (State() == TDataSetState::dsInsert || IsEmpty()) return -1;
  const int row = RowOfId(LoadI32(ActiveBuffer().data()));
  int n = 0;
  // Counts visible rows up to this one, e.g. visible rows 0, 2, 3 with the record at row 3 give 3.
  for (int r = 0; r <= row; ++r) n += Visible(r) ? 1 : 0;
  return n;
}

void TMemoryDataSet::InternalSetRecNo(int value) {
  // Clamped to 1..count, so 0 selects the first and 99 of 5 the fifth; with no visible rows,
  // cursor_ ends at -1.
  const int wanted = std::clamp(value, 1, std::max(1, GetRecordCount()));
  int n = 0;
  for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
    if (Visible(r) && ++n == wanted) {
      cursor_ = r;
      return;
    }
  }
  cursor_ = -1;
}

TBookmark TMemoryDataSet::GetBookmarkData(const TRecordBuffer& buffer) {
  return TBookmark(buffer.begin(), buffer.begin() + 4);
}

void TMemoryDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  // A bookmark of another size, or of a deleted row, raises.
  const int row = bookmark.size() == 4 ? RowOfId(LoadI32(bookmark.data())) : -1;
  if (row < 0) DatabaseError("Record not found");
  cursor_ = row;
}

bool TMemoryDataSet::InternalBookmarkValid(const TBookmark& bookmark) {
  return bookmark.size() == 4 && RowOfId(LoadI32(bookmark.data())) >= 0;
}

int TMemoryDataSet::InternalCompareBookmarks(const TBookmark& a, const TBookmark& b) {
  const int x = LoadI32(a.data()), y = LoadI32(b.data());
  // Ids are given in append order, so bookmarks order by insertion.
  return x < y ? -1 : x > y ? 1 : 0;
}

std::vector<Variant>* TMemoryDataSet::RowForState() {
  // Edit and insert use edit_row_, filter and set-key use search_row_, and other states use the
  // row whose id is in the active buffer.
  switch (State()) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      return &edit_row_;
    case TDataSetState::dsFilter:
    case TDataSetState::dsSetKey:
      return &search_row_;
    case TDataSetState::dsCalcFields:
      // Calculating during an edit reads the edited values, not the stored row.
      if (editing_) return &edit_row_;
      [[fallthrough]];
    default: {
      if (IsEmpty()) return nullptr;
      const int row = RowOfId(LoadI32(ActiveBuffer().data()));
      return row < 0 ? nullptr : &rows_[static_cast<size_t>(row)];
    }
  }
}

bool TMemoryDataSet::GetFieldData(const TField& field, Variant& value) {
  std::vector<Variant>* row = RowForState();
  // Calculated fields have field number 0 and so read as null here.
  if (row == nullptr || field.FieldNo() < 1) return false;
  value = (*row)[static_cast<size_t>(field.FieldNo() - 1)];
  return !value.IsNull();
}

void TMemoryDataSet::SetFieldData(TField& field, const Variant& value) {
  if (State() == TDataSetState::dsFilter || State() == TDataSetState::dsSetKey) {
    // search_row_ gets its size on the first write; its values carry over between searches.
    search_row_.resize(defs_.size());
  }
  std::vector<Variant>* row = RowForState();
  if (row == nullptr || field.FieldNo() < 1) DatabaseError("Dataset not in edit or insert mode");
  (*row)[static_cast<size_t>(field.FieldNo() - 1)] = value;
  NotifyFieldChanged(field);
}

std::unique_ptr<TBlobStream> TMemoryDataSet::InternalCreateBlobStream(TField& field,
                                                                      TBlobStreamMode mode) {
  std::vector<Variant>* row = RowForState();
  // Without a record, streams use a fresh all-null scratch row.
  if (row == nullptr) {
    empty_row_.assign(defs_.size(), Variant());
    row = &empty_row_;
  }
  return std::make_unique<Stream>(*this, field, row, mode != TBlobStreamMode::bmRead);
}

void TMemoryDataSet::InternalInitRecord(TRecordBuffer& buffer) {
  // Id -1 is never given to a row, so RowOfId does not find a new record.
  StoreI32(buffer.data(), -1);
  edit_row_.assign(defs_.size(), Variant());
  editing_ = true;
}

void TMemoryDataSet::InternalEdit() {
  // Edits a copy, so cancelling only clears the flag.
  edit_row_ = rows_[static_cast<size_t>(cursor_)];
  editing_ = true;
}

void TMemoryDataSet::InternalPost() {
  editing_ = false;
  if (State() == TDataSetState::dsEdit) {
    // An edit writes back in place and keeps the id; an insert is appended at the end with a new
    // id.
    rows_[static_cast<size_t>(cursor_)] = edit_row_;
  } else {
    AppendRow(edit_row_);
    cursor_ = static_cast<int>(rows_.size()) - 1;
  }
}

void TMemoryDataSet::InternalDelete() {
  // Rows and ids are erased together to keep positions aligned; the cursor then points to the next
  // row, or to the new last row (-1 when no rows remain).
  rows_.erase(rows_.begin() + cursor_);
  ids_.erase(ids_.begin() + cursor_);
  cursor_ = std::min(cursor_, static_cast<int>(rows_.size()) - 1);
}

}  // namespace hv
