// The read-only text pane of a category page: shows the memo field of the table's current record
// (rich or plain text) and follows the record through a data link. Text can be selected with the
// mouse and the keyboard and copied; the context menu offers "copy" and "Select all".
#pragma once

#include <QTextEdit>
#include <memory>
#include <string>

namespace hv {
class TDataSet;
}

namespace hv::browser {

class MemoPane : public QTextEdit {
  Q_OBJECT

 public:
  MemoPane(TDataSet& table, std::string field, QWidget* parent = nullptr);
  ~MemoPane() override;

  // The memo of the current record as stored (Windows-1252 bytes); empty without a record.
  const std::string& Memo() const { return memo_; }
  // Loads the current record's memo again.
  void Refresh();

 public slots:
  void CopySelection() { copy(); }
  void SelectWholeText() { selectAll(); }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  class Link;
  TDataSet& table_;
  std::string field_;
  std::string memo_;
  bool loaded_ = false;
  std::unique_ptr<Link> link_;
};

// The pane's font: "Courier New" at 8 points, or the closest installed monospace face.
QFont PaneFont();

}  // namespace hv::browser
