// The grid's model over an issue table. It talks to the dataset only: it keeps the shown
// columns of every record in a cache (filled when the table opens or its record count changes)
// and follows the table's current record through a data link, so the view can select it.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace hv {
class TDataSet;
}

namespace hv::browser {

struct GridColumn {
  std::string field;  // field name in the table (case does not matter)
  QString caption;
  int width = 0;      // pixels
};

class IssueTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  IssueTableModel(TDataSet& table, std::vector<GridColumn> columns, QObject* parent = nullptr);
  ~IssueTableModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  TDataSet& Table() const { return table_; }
  const std::vector<GridColumn>& Columns() const { return columns_; }
  // The row of the table's current record, -1 when there is none.
  int CurrentRow() const { return current_row_; }
  // Makes the record shown in `row` the table's current record.
  void MoveTo(int row);
  // Reads every record's shown columns again.
  void Reload();

 signals:
  void CurrentRowChanged(int row);
  // A failure of the table while reading; the model keeps what it read.
  void TableError(const QString& message);

 private:
  class Link;
  void OnTableChanged();
  void OnCurrentMoved();
  void OnRecordChanged();
  void SetCurrentRow(int row);
  QString FieldText(const std::string& name) const;

  TDataSet& table_;
  std::vector<GridColumn> columns_;
  std::vector<std::vector<QString>> rows_;  // rows_[row][column]
  int current_row_ = -1;
  bool reading_ = false;  // the model's own walk over the table: notifications are its own
  std::unique_ptr<Link> link_;
};

}  // namespace hv::browser
