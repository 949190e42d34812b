/*
 * Builds one category page from a CategoryConfig. Three factory functions fill in the grid
 * columns, widths, button captions and status-line rules. The constructor lays out the search
 * strip and IssueGrid on the left and the button strip and MemoPane on the right. The table's
 * current record leads: the search box and reset button move the table, IssueTableModel reports
 * the new current row, and FollowCurrentRow moves the grid's selection to it. A row chosen in the
 * grid goes the other way through MoveTo, and the following_ flag keeps the two directions from
 * feeding each other; grid clicks and key strokes then write the status panels.
 */
#include "browser/category_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "browser/focus_entry.h"
#include "browser/issue_grid.h"
#include "browser/memo_pane.h"
#include "browser/rtf_reader.h"
#include "browser/status_line.h"
#include "dataset/code_page.h"
#include "dataset/dataset.h"

namespace hv::browser {
namespace {

constexpr int kResetButtonSize = 24;
// Height of the right-hand button strip; its buttons are made 4 pixels lower, 24, so they fit
// inside it.
constexpr int kStripHeight = 28;

// Field names as the table knows them: the search runs on the title field, panel 1 reads the
// platform field and the memo pane shows the text field.
const char kSearchField[] = "TITEL";
const char kSystemField[] = "System";
const char kMemoField[] = "Text";

// Takes the config by value and returns it with the cheat captions set, so PcCheatCategory and
// ConsoleCategory share them while PcWalkCategory sets its own.
CategoryConfig CheatButtons(CategoryConfig c) {
  c.save_caption = QStringLiteral("-[  Save Cheat ]-");
  c.print_caption = QStringLiteral("-[ Print Cheat ]-");
  c.print_hint = QStringLiteral("Print Cheat");
  return c;
}

// Draws the 16×16 reset picture at the given device pixel ratio: the pixmap holds side × ratio
// device pixels, for example 32×32 at ratio 2.0, while the painter keeps drawing in 16-unit
// logical coordinates.
QPixmap DrawResetPicture(qreal ratio) {
  const int side = 16;
  QPixmap pixmap(QSize(side, side) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // A circular arrow: back to the start of the list.
  QPen pen(QColor(0x2f, 0x5d, 0x8a), 2.0, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  const QRectF arc(3, 3, 10, 10);
  // Qt arc angles are in sixteenths of a degree: the arc starts at 60° and runs 280°
  // counterclockwise, leaving an 80° gap where the arrowhead sits.
  p.drawArc(arc, 60 * 16, 280 * 16);
  QPainterPath head;
  head.moveTo(8.5, 0.8);
  head.lineTo(12.6, 3.4);
  head.lineTo(8.6, 6.2);
  head.closeSubpath();
  // The head is filled, not stroked, so the pen is turned off first.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2f, 0x5d, 0x8a));
  p.drawPath(head);
  return pixmap;
}

}  // namespace

CategoryConfig PcCheatCategory() {
  CategoryConfig c;
  // One column of 242 pixels inside the 265-pixel left side; after a click, panel 1 always shows
  // the fixed text set below.
  c.columns = {{"Titel", QStringLiteral("PC Cheat Title"), 242}};
  c.left_width = 265;
  c.search_width = 168;
  c.click_system = QStringLiteral("System: PC-Cheat");
  return CheatButtons(c);
}

CategoryConfig PcWalkCategory() {
  CategoryConfig c;
  c.columns = {{"Titel", QStringLiteral("PC WalkthroughsTitle"), 243}};
  c.left_width = 265;
  c.search_width = 168;
  c.save_caption = QStringLiteral("-[  Save Walk ]-");
  c.print_caption = QStringLiteral("-[ Print Walk ]-");
  c.print_hint = QStringLiteral("Print Walkthrough");
  c.click_system = QStringLiteral("System: PC-Walk");
  // Unlike the PC cheat page, focus entering this page clears the status line.
  c.clear_on_entry = true;
  return c;
}

CategoryConfig ConsoleCategory() {
  CategoryConfig c;
  // Two columns of 171 + 96 = 267 pixels, hence the wider 290-pixel left side; click_system stays
  // empty, so a click shows the record's own System field, and key strokes write panel 1 too.
  c.columns = {{"Titel", QStringLiteral("Console Title"), 171}, {"System", QStringLiteral("System"), 96}};
  c.left_width = 290;
  c.search_width = 181;
  c.keys_write_system = true;
  c.clear_on_entry = true;
  return CheatButtons(c);
}

// Shared by every button strip: auto-raise hides the frame until hovered, and TabFocus keeps a
// mouse click on the button from moving the keyboard focus.
QToolButton* MakeFlatButton(const QString& caption, const QString& hint, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(caption);
  b->setToolTip(hint);
  b->setAutoRaise(true);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  b->setFocusPolicy(Qt::TabFocus);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// Holds both a 1× and a 2× pixmap, and QIcon picks the one that matches the screen's pixel ratio.
QIcon ResetIcon() {
  QIcon icon;
  icon.addPixmap(DrawResetPicture(1.0));
  icon.addPixmap(DrawResetPicture(2.0));
  return icon;
}

CategoryPage::CategoryPage(TDataSet& table, CategoryConfig config, StatusLine& status, QWidget* parent)
    : QWidget(parent), table_(table), config_(std::move(config)), status_(status) {
  // The left side has a fixed width from the config, so only the right side (stretch 1 below)
  // grows with the window.
  auto* left = new QWidget(this);
  left->setFixedWidth(config_.left_width);
  auto* left_layout = new QVBoxLayout(left);
  left_layout->setContentsMargins(0, 0, 0, 0);
  left_layout->setSpacing(2);

  auto* strip = new QHBoxLayout;
  strip->setContentsMargins(4, 2, 4, 2);
  strip->setSpacing(3);
  search_ = new QLineEdit(left);
  search_->setFixedWidth(config_.search_width);
  search_->setObjectName(QStringLiteral("search"));
  search_->setClearButtonEnabled(false);
  // The page filters the search box's keys; see eventFilter.
  search_->installEventFilter(this);
  reset_ = new QToolButton(left);
  reset_->setFixedSize(kResetButtonSize, kResetButtonSize);
  reset_->setIcon(ResetIcon());
  reset_->setIconSize(QSize(16, 16));
  reset_->setToolTip(QStringLiteral("Reset"));
  reset_->setFocusPolicy(Qt::TabFocus);
  strip->addWidget(search_);
  strip->addWidget(reset_);
  strip->addStretch();
  left_layout->addLayout(strip);

  grid_ = new IssueGrid(left);
  model_ = new IssueTableModel(table_, config_.columns, this);
  grid_->setModel(model_);
  // Column widths are set after setModel because the header has no sections until a model supplies
  // the columns.
  for (size_t i = 0; i < config_.columns.size(); ++i) {
    grid_->horizontalHeader()->resizeSection(static_cast<int>(i), config_.columns[i].width);
  }
  left_layout->addWidget(grid_, 1);

  auto* right = new QWidget(this);
  auto* right_layout = new QVBoxLayout(right);
  right_layout->setContentsMargins(0, 0, 0, 0);
  right_layout->setSpacing(2);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(4, 0, 4, 0);
  buttons->setSpacing(6);
  save_ = MakeFlatButton(config_.save_caption, QStringLiteral("Save as *.Txt"), right);
  print_ = MakeFlatButton(config_.print_caption, config_.print_hint, right);
  send_ = MakeFlatButton(QStringLiteral("-[ Send2friend ]-"), QStringLiteral("Send to a friend"), right);
  credits_ = MakeFlatButton(QStringLiteral("-[ Credits ]-"), QStringLiteral("Credits"), right);
  for (QToolButton* b : {save_, print_, send_, credits_}) {
    b->setFixedHeight(kStripHeight - 4);
    buttons->addWidget(b);
  }
  buttons->addStretch();
  auto* button_strip = new QWidget(right);
  button_strip->setFixedHeight(kStripHeight);
  button_strip->setLayout(buttons);
  right_layout->addWidget(button_strip);
  pane_ = new MemoPane(table_, kMemoField, right);
  right_layout->addWidget(pane_, 1);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(4);
  layout->addWidget(left);
  layout->addWidget(right, 1);

  // The tab chain runs search, reset, grid, the four buttons, then the text pane; setFocusProxy
  // makes focus given to the page land in the search box.
  setTabOrder(search_, reset_);
  setTabOrder(reset_, grid_);
  setTabOrder(grid_, save_);
  setTabOrder(save_, print_);
  setTabOrder(print_, send_);
  setTabOrder(send_, credits_);
  setTabOrder(credits_, pane_);
  setFocusProxy(search_);

  connect(search_, &QLineEdit::textChanged, this, &CategoryPage::Search);
  connect(reset_, &QToolButton::clicked, this, &CategoryPage::Reset);
  connect(grid_, &IssueGrid::CellClicked, this, &CategoryPage::WriteClickPanels);
  connect(grid_, &IssueGrid::KeyDown, this, &CategoryPage::WriteKeyPanels);
  connect(grid_, &IssueGrid::KeyUp, this, &CategoryPage::WriteKeyPanels);
  // Table-driven moves: the model's current row is mirrored into the grid.
  connect(model_, &IssueTableModel::CurrentRowChanged, this, &CategoryPage::FollowCurrentRow);
  // Queued, so the modal message box opens after the model's call has returned, not inside a model
  // reset or a data-link notification.
  connect(model_, &IssueTableModel::TableError, this, &CategoryPage::ShowError, Qt::QueuedConnection);
  connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // Grid-driven moves: a row the user selects becomes the table's record; following_
            // skips the changes FollowCurrentRow makes itself, and an invalid index from a cleared
            // selection moves nothing.
            if (!following_ && current.isValid()) model_->MoveTo(current.row());
          });
  // A model reset replaces the selection model's state; select the current record again.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { FollowCurrentRow(model_->CurrentRow()); });
  connect(save_, &QToolButton::clicked, this, &CategoryPage::SaveClicked);
  connect(print_, &QToolButton::clicked, this, &CategoryPage::PrintClicked);
  connect(send_, &QToolButton::clicked, this, &CategoryPage::SendClicked);
  connect(credits_, &QToolButton::clicked, this, &CategoryPage::CreditsClicked);
  // Only configs with clear_on_entry, the walkthrough and console pages, get a watcher; it is
  // parented to the page.
  if (config_.clear_on_entry) FocusEntry::Watch(this, [this] { status_.Clear(); });

  // The model loaded and chose its current row in its own constructor, before these connections
  // existed, so the grid is synchronised once by hand.
  FollowCurrentRow(model_->CurrentRow());
}

void CategoryPage::Search(const QString& text) {
  try {
    // The box's UTF-8 text is converted to Windows-1252 to match the table's text, which FieldText
    // decodes from the same code page; the partial-key flag matches titles that begin with it, and
    // a successful move reaches the grid through the model's link.
    table_.Locate(kSearchField, Variant(Utf8ToCp1252(text.toStdString())), loCaseInsensitive | loPartialKey);
  } catch (const std::exception& e) {
    ShowError(QString::fromStdString(e.what()));
  }
}

void CategoryPage::Reset() {
  try {
    // A closed table is left alone, but the search box is still cleared.
    if (table_.Active()) table_.First();
  } catch (const std::exception& e) {
    ShowError(QString::fromStdString(e.what()));
  }
  // Clearing emits textChanged when the box held text, so Search then runs once more with an empty
  // string.
  search_->clear();
}

void CategoryPage::FollowCurrentRow(int row) {
  // following_ is set around the selection change so the currentRowChanged lambda in the
  // constructor does not call MoveTo back into the table.
  following_ = true;
  QItemSelectionModel* selection = grid_->selectionModel();
  if (row < 0) {
    selection->clear();
  } else {
    // Keeps the column the user last selected, so SelectedFieldText stays on the same field;
    // scrollTo brings the row into view.
    const QModelIndex index = model_->index(row, grid_->SelectedColumn());
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grid_->scrollTo(index);
  }
  following_ = false;
}

QString CategoryPage::FieldText(const std::string& name) const {
  try {
    // Empty on a closed or empty table, an unknown field name or any dataset exception; otherwise
    // the field text is decoded from Windows-1252.
    if (!table_.Active() || table_.IsEmpty()) return {};
    const TField* f = table_.FindField(name);
    return f ? DecodeWindows1252(f->AsString()) : QString();
  } catch (const std::exception&) {
    return {};
  }
}

QString CategoryPage::SelectedFieldText() const {
  const int column = grid_->SelectedColumn();
  // SelectedColumn gives 0 when there is no current cell; the range check covers a column past the
  // config.
  if (column < 0 || column >= static_cast<int>(config_.columns.size())) return {};
  return FieldText(config_.columns[column].field);
}

QString CategoryPage::CountText() const {
  // number starts at -1 and count at 0, so a closed table or a failed read shows "Cheat -1 / 0";
  // an open table on the third of 40 records shows "Cheat 3 / 40".
  int number = -1;
  int count = 0;
  try {
    if (table_.Active()) {
      number = table_.RecNo();
      count = table_.RecordCount();
    }
  } catch (const std::exception&) {
  }
  return QStringLiteral("Cheat %1 / %2").arg(number).arg(count);
}

// Panel 2 gets the selected column's text and panel 0 the count; panel 1 gets either the config's
// fixed text (PC pages) or "System: " plus the record's System field (console page, whose
// click_system is empty).
void CategoryPage::WriteClickPanels() {
  status_.SetPanel(2, SelectedFieldText());
  status_.SetPanel(0, CountText());
  status_.SetPanel(1, config_.click_system.isEmpty()
                          ? QStringLiteral("System: ") + FieldText(kSystemField)
                          : config_.click_system);
}

// Runs on both KeyDown and KeyUp: the press comes before the grid moves and the release after, so
// the panels end up describing the newly reached record; panel 1 changes only where
// keys_write_system is set, on the console page.
void CategoryPage::WriteKeyPanels() {
  status_.SetPanel(2, SelectedFieldText());
  status_.SetPanel(0, CountText());
  if (config_.keys_write_system) status_.SetPanel(1, QStringLiteral("System: ") + FieldText(kSystemField));
}

bool CategoryPage::eventFilter(QObject* watched, QEvent* event) {
  // Down and Page Down in the search box carry on into the list of titles.
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Down || key == Qt::Key_PageDown) {
      grid_->setFocus(Qt::TabFocusReason);
      // Returning true consumes the key, so the line edit never sees it.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CategoryPage::ShowError(const QString& message) {
  // The top-level window is the parent, so the box is modal to it; the application name is the
  // title.
  QMessageBox::critical(window(), QApplication::applicationName(), message);
}

}  // namespace hv::browser
