// The titles grid of a category page: whole-row selection that stays visible without focus,
// bold column titles, row lines only, no editing, the hand pointer. It reports clicks and key
// strokes the way the status line needs them: a key press before the grid moves its selection,
// a key release after it, a click after the selection followed the mouse.
#pragma once

#include <QTableView>

namespace hv::browser {

class IssueGrid : public QTableView {
  Q_OBJECT

 public:
  explicit IssueGrid(QWidget* parent = nullptr);

  // The column the user last selected (the grid's selected field), 0 when none.
  int SelectedColumn() const;

 signals:
  void CellClicked();
  void KeyDown();
  void KeyUp();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
};

}  // namespace hv::browser
