// One category page of the main window: the search box and reset button over the titles grid on
// the left; the button strip over the entry's text on the right. The page keeps the grid and the
// text pane on the table's current record, runs the incremental search and writes the status line.
#pragma once

#include <QWidget>
#include <vector>

#include "browser/issue_table_model.h"

class QLineEdit;
class QToolButton;

namespace hv {
class TDataSet;
}

namespace hv::browser {

class IssueGrid;
class MemoPane;
class StatusLine;

struct CategoryConfig {
  std::vector<GridColumn> columns;
  int left_width = 265;
  int search_width = 168;
  QString save_caption;
  QString print_caption;
  QString print_hint;
  // Panel 1 after a click: this text, or when empty "System: " and the record's platform.
  QString click_system;
  bool keys_write_system = false;  // key down and up write panel 1 as well
  bool clear_on_entry = false;     // the focus entering the page clears the status line
};

CategoryConfig PcCheatCategory();   // Table1, News.mti
CategoryConfig PcWalkCategory();    // tabelle4, walks.mti
CategoryConfig ConsoleCategory();   // tabelle5, kons.mti

class CategoryPage : public QWidget {
  Q_OBJECT

 public:
  CategoryPage(TDataSet& table, CategoryConfig config, StatusLine& status, QWidget* parent = nullptr);

  TDataSet& Table() const { return table_; }
  QLineEdit* SearchBox() const { return search_; }
  QToolButton* ResetButton() const { return reset_; }
  IssueGrid* Grid() const { return grid_; }
  MemoPane* Pane() const { return pane_; }
  IssueTableModel* Model() const { return model_; }
  QToolButton* SaveButton() const { return save_; }
  QToolButton* PrintButton() const { return print_; }
  QToolButton* SendButton() const { return send_; }
  QToolButton* CreditsButton() const { return credits_; }

  // The status-line texts of the page's events.
  void WriteClickPanels();
  void WriteKeyPanels();
  // The "Cheat N / M" text of panel 0.
  QString CountText() const;

  // The search box's change: locate the first title that begins with the text, any letter case.
  void Search(const QString& text);
  // The reset button: first record, empty search box.
  void Reset();

 signals:
  void SaveClicked();
  void PrintClicked();
  void SendClicked();
  void CreditsClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FollowCurrentRow(int row);
  void ShowError(const QString& message);
  QString FieldText(const std::string& name) const;
  QString SelectedFieldText() const;

  TDataSet& table_;
  CategoryConfig config_;
  StatusLine& status_;
  QLineEdit* search_ = nullptr;
  QToolButton* reset_ = nullptr;
  IssueGrid* grid_ = nullptr;
  IssueTableModel* model_ = nullptr;
  MemoPane* pane_ = nullptr;
  QToolButton* save_ = nullptr;
  QToolButton* print_ = nullptr;
  QToolButton* send_ = nullptr;
  QToolButton* credits_ = nullptr;
  bool following_ = false;  // the grid is being moved to the table's record, not the reverse
};

// A flat button of the program's button strips: caption, hint, no frame until hovered.
QToolButton* MakeFlatButton(const QString& caption, const QString& hint, QWidget* parent);

// The reset button's picture, drawn for the screen's pixel ratio.
QIcon ResetIcon();

}  // namespace hv::browser
