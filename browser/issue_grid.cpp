/*
 * Sets up a read-only table view with single whole-row selection and turns mouse and key events
 * into three signals for the category page; RowLineDelegate paints the separating lines because
 * the view's own grid is turned off.
 */
#include "browser/issue_grid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace hv::browser {
namespace {

// Draws a line under every cell, so rows are separated and columns are not.
class RowLineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    painter->save();
    painter->setPen(option.palette.color(QPalette::Mid));
    // Drawn after the base paint, along the cell's bottom edge, with the painter's state saved so
    // the pen change does not leak into later cells.
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
  }
};

}  // namespace

IssueGrid::IssueGrid(QWidget* parent) : QTableView(parent) {
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setShowGrid(false);
  setWordWrap(false);
  setTabKeyNavigation(false);
  setCornerButtonEnabled(false);
  setAlternatingRowColors(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalHeader()->hide();
  // Fixed rows, five pixels taller than one line of text.
  const int row_height = fontMetrics().height() + 5;
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(row_height);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setStretchLastSection(false);
  QFont header_font = horizontalHeader()->font();
  header_font.setBold(true);
  horizontalHeader()->setFont(header_font);
  viewport()->setCursor(Qt::PointingHandCursor);
  // The selection stays as visible as with focus, and rows are separated by lines only.
  QPalette p = palette();
  // Copying the active highlight colours into the inactive group keeps the selected row looking
  // the same after focus leaves the grid.
  p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
  p.setColor(QPalette::Inactive, QPalette::HighlightedText,
             p.color(QPalette::Active, QPalette::HighlightedText));
  setPalette(p);
  setItemDelegate(new RowLineDelegate(this));
}

int IssueGrid::SelectedColumn() const {
  const QModelIndex current = currentIndex();
  return current.isValid() ? current.column() : 0;
}

void IssueGrid::mouseReleaseEvent(QMouseEvent* event) {
  QTableView::mouseReleaseEvent(event);
  // The base handler runs first, so when CellClicked is emitted the current index already points
  // at the clicked cell.
  if (event->button() == Qt::LeftButton) emit CellClicked();
}

void IssueGrid::keyPressEvent(QKeyEvent* event) {
  // Emitted before the base handler moves the current index.
  emit KeyDown();
  QTableView::keyPressEvent(event);
}

void IssueGrid::keyReleaseEvent(QKeyEvent* event) {
  QTableView::keyReleaseEvent(event);
  // Held keys send auto-repeat release events; skipping them gives one KeyUp per real release.
  if (!event->isAutoRepeat()) emit KeyUp();
}

}  // namespace hv::browser
