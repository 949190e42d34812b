#include "dataset/memory_dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace hv {

// A stream over one value of a row; a written stream stores the value when released.
class TMemoryDataSet::Stream : public TBufferedBlobStream {
 public:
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
  for (size_t i = 0; i < defs_.size(); ++i) defs_[i].field_no = static_cast<int>(i + 1);
}

TMemoryDataSet::~TMemoryDataSet() { Close(); }

void TMemoryDataSet::AppendRow(std::vector<Variant> values) {
  values.resize(defs_.size());
  rows_.push_back(std::move(values));
  ids_.push_back(next_id_++);
}

void TMemoryDataSet::InternalInitFieldDefs() { SetFieldDefs(defs_); }

void TMemoryDataSet::InternalOpen() {
  InternalInitFieldDefs();
  CreateFields();
  open_ = true;
  cursor_ = -1;
}

void TMemoryDataSet::InternalClose() { open_ = false; }

TGetResult TMemoryDataSet::GetRecord(TRecordBuffer& buffer, TGetMode mode) {
  const int count = static_cast<int>(rows_.size());
  switch (mode) {
    case TGetMode::gmNext:
      if (cursor_ + 1 >= count) return TGetResult::grEOF;
      ++cursor_;
      break;
    case TGetMode::gmPrior:
      if (cursor_ - 1 < 0) return TGetResult::grBOF;
      --cursor_;
      break;
    case TGetMode::gmCurrent:
      if (cursor_ < 0 || cursor_ >= count) return TGetResult::grError;
      break;
  }
  StoreI32(buffer.data(), ids_[static_cast<size_t>(cursor_)]);
  return TGetResult::grOK;
}

int TMemoryDataSet::RowOfId(int id) const {
  const auto it = std::find(ids_.begin(), ids_.end(), id);
  return it == ids_.end() ? -1 : static_cast<int>(it - ids_.begin());
}

int TMemoryDataSet::GetRecNo() {
  if (State() == TDataSetState::dsInsert || IsEmpty()) return -1;
  return RowOfId(LoadI32(ActiveBuffer().data())) + 1;
}

void TMemoryDataSet::InternalSetRecNo(int value) {
  cursor_ = std::clamp(value - 1, 0, std::max(0, static_cast<int>(rows_.size()) - 1));
}

TBookmark TMemoryDataSet::GetBookmarkData(const TRecordBuffer& buffer) {
  return TBookmark(buffer.begin(), buffer.begin() + 4);
}

void TMemoryDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  const int row = bookmark.size() == 4 ? RowOfId(LoadI32(bookmark.data())) : -1;
  if (row < 0) DatabaseError("Record not found");
  cursor_ = row;
}

bool TMemoryDataSet::InternalBookmarkValid(const TBookmark& bookmark) {
  return bookmark.size() == 4 && RowOfId(LoadI32(bookmark.data())) >= 0;
}

int TMemoryDataSet::InternalCompareBookmarks(const TBookmark& a, const TBookmark& b) {
  const int x = LoadI32(a.data()), y = LoadI32(b.data());
  return x < y ? -1 : x > y ? 1 : 0;
}

std::vector<Variant>* TMemoryDataSet::RowForState() {
  switch (State()) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      return &edit_row_;
    case TDataSetState::dsFilter:
    case TDataSetState::dsSetKey:
      return &search_row_;
    default: {
      if (IsEmpty()) return nullptr;
      const int row = RowOfId(LoadI32(ActiveBuffer().data()));
      return row < 0 ? nullptr : &rows_[static_cast<size_t>(row)];
    }
  }
}

bool TMemoryDataSet::GetFieldData(const TField& field, Variant& value) {
  std::vector<Variant>* row = RowForState();
  if (row == nullptr || field.FieldNo() < 1) return false;
  value = (*row)[static_cast<size_t>(field.FieldNo() - 1)];
  return !value.IsNull();
}

void TMemoryDataSet::SetFieldData(TField& field, const Variant& value) {
  if (State() == TDataSetState::dsFilter || State() == TDataSetState::dsSetKey) {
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
  if (row == nullptr) {
    empty_row_.assign(defs_.size(), Variant());
    row = &empty_row_;
  }
  return std::make_unique<Stream>(*this, field, row, mode != TBlobStreamMode::bmRead);
}

void TMemoryDataSet::InternalInitRecord(TRecordBuffer& buffer) {
  StoreI32(buffer.data(), -1);
  edit_row_.assign(defs_.size(), Variant());
}

void TMemoryDataSet::InternalEdit() { edit_row_ = rows_[static_cast<size_t>(cursor_)]; }

void TMemoryDataSet::InternalPost() {
  if (State() == TDataSetState::dsEdit) {
    rows_[static_cast<size_t>(cursor_)] = edit_row_;
  } else {
    AppendRow(edit_row_);
    cursor_ = static_cast<int>(rows_.size()) - 1;
  }
}

void TMemoryDataSet::InternalDelete() {
  rows_.erase(rows_.begin() + cursor_);
  ids_.erase(ids_.begin() + cursor_);
  cursor_ = std::min(cursor_, static_cast<int>(rows_.size()) - 1);
}

}  // namespace hv
