/*
 * Keeps an in-memory copy of the configured columns of every record, plus a current row that
 * mirrors the table's record number. The nested Link receives the dataset's notifications and
 * routes them: activation goes to Reload; general changes go to OnTableChanged, which reloads when
 * the table closes or its record count no longer matches the cache; scrolling goes to
 * OnCurrentMoved; and edits of the current record go to OnRecordChanged. reading_ marks the
 * model's own walk over the table, so the notifications that walk causes are ignored.
 */
#include "browser/issue_table_model.h"

#include <algorithm>
#include <exception>

#include "browser/rtf_reader.h"
#include "dataset/dataset.h"

namespace hv::browser {

class IssueTableModel::Link : public TDataLink {
 public:
  explicit Link(IssueTableModel& model) : model_(model) {}
  void ActiveChanged() override { model_.Reload(); }
  void DataSetChanged() override { model_.OnTableChanged(); }
  void DataSetScrolled(int) override { model_.OnCurrentMoved(); }
  void RecordChanged(TField*) override { model_.OnRecordChanged(); }

 private:
  IssueTableModel& model_;
};

IssueTableModel::IssueTableModel(TDataSet& table, std::vector<GridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), table_(table), columns_(std::move(columns)),
      link_(std::make_unique<Link>(*this)) {
  table_.AddDataLink(link_.get());
  Reload();
}

IssueTableModel::~IssueTableModel() {
  // Detaches only while the link is still attached to a dataset.
  if (link_->DataSet() != nullptr) table_.RemoveDataLink(link_.get());
}

int IssueTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int IssueTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant IssueTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  // The tooltip repeats the cell text, so a title cut off by the column width can still be read.
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return rows_[index.row()][index.column()];
  return {};
}

QVariant IssueTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) {
    return {};
  }
  if (role == Qt::DisplayRole) return columns_[section].caption;
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

void IssueTableModel::Reload() {
  QString error;
  beginResetModel();
  rows_.clear();
  if (table_.Active() && !table_.IsEmpty()) {
    reading_ = true;
    // DisableControls together with reading_ keeps the First/Next walk below from being reported
    // as moves; the bookmark returns the table to the record it was on.
    table_.DisableControls();
    try {
      std::vector<TField*> fields;
      // A field name the table lacks yields a null pointer, and that column stays empty.
      for (const GridColumn& c : columns_) fields.push_back(table_.FindField(c.field));
      const TBookmark current = table_.GetBookmark();
      rows_.reserve(static_cast<size_t>(std::max(table_.RecordCount(), 0)));
      for (table_.First(); !table_.Eof(); table_.Next()) {
        std::vector<QString> row;
        row.reserve(fields.size());
        for (TField* f : fields) row.push_back(f ? DecodeWindows1252(f->AsString()) : QString());
        rows_.push_back(std::move(row));
      }
      table_.GotoBookmark(current);
    } catch (const std::exception& e) {
      error = QString::fromStdString(e.what());
    }
    table_.EnableControls();
    reading_ = false;
  }
  endResetModel();
  current_row_ = -2;  // forces the signal: the view lost its selection with the reset
  OnCurrentMoved();
  // Emitted only after the reset has ended and the current row is known, so the handler sees a
  // consistent model.
  if (!error.isEmpty()) emit TableError(error);
}

void IssueTableModel::OnTableChanged() {
  if (reading_) return;
  if (!table_.Active()) {
    Reload();
    return;
  }
  int count = 0;
  try {
    count = table_.IsEmpty() ? 0 : table_.RecordCount();
  } catch (const std::exception&) {
    // -1 never equals a cache size, so a failed count forces a reload.
    count = -1;
  }
  if (count != static_cast<int>(rows_.size())) {
    Reload();
  } else {
    // Same count: only the current record is refreshed, not the whole cache.
    OnRecordChanged();
  }
}

void IssueTableModel::OnCurrentMoved() {
  if (reading_) return;
  int row = -1;
  if (table_.Active() && !table_.IsEmpty()) {
    try {
      // RecNo is 1-based, so the table's first record is row 0; a number beyond the cache gives
      // -1.
      row = table_.RecNo() - 1;
    } catch (const std::exception&) {
      row = -1;
    }
  }
  if (row >= static_cast<int>(rows_.size())) row = -1;
  SetCurrentRow(row);
}

void IssueTableModel::OnRecordChanged() {
  OnCurrentMoved();
  if (reading_ || current_row_ < 0 || current_row_ >= static_cast<int>(rows_.size())) return;
  std::vector<QString>& row = rows_[current_row_];
  for (size_t c = 0; c < columns_.size(); ++c) {
    QString text = FieldText(columns_[c].field);
    // Only cells whose text really changed emit dataChanged.
    if (row[c] != text) {
      row[c] = std::move(text);
      emit dataChanged(index(current_row_, static_cast<int>(c)), index(current_row_, static_cast<int>(c)));
    }
  }
}

void IssueTableModel::SetCurrentRow(int row) {
  if (row == current_row_) return;
  current_row_ = row;
  emit CurrentRowChanged(row);
}

void IssueTableModel::MoveTo(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size()) || row == current_row_) return;
  try {
    // Row 4 becomes record number 5; the position is then read back through OnCurrentMoved, even
    // when the move failed.
    table_.SetRecNo(row + 1);
  } catch (const std::exception& e) {
    emit TableError(QString::fromStdString(e.what()));
  }
  OnCurrentMoved();
}

QString IssueTableModel::FieldText(const std::string& name) const {
  try {
    const TField* f = table_.Active() ? table_.FindField(name) : nullptr;
    return f ? DecodeWindows1252(f->AsString()) : QString();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace hv::browser
