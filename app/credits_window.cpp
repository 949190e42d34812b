/*
 * Builds the fixed-size credits dialog from layouts. A group box holds a read-only, selectable
 * text view with an always-shown vertical scroll bar, and a centred flat close button below it
 * accepts the dialog. CreditsText gives callers the view. Centring is applied only to the blocks
 * present at construction. showEvent hands the dialog to CentreOnScreen after the base class has
 * handled the event.
 */
#include "app/credits_window.h"

#include <QGroupBox>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/flat_button.h"
#include "app/program_font.h"
#include "app/start_window.h"

namespace hv {
namespace {

constexpr QSize kClientSize{248, 281};
constexpr QSize kCloseButtonSize{90, 21};

}  // namespace

TForm3::TForm3(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral(" Credits "));
  setFont(ProgramFont());
  setFixedSize(kClientSize);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  auto* box = new QGroupBox(QStringLiteral("[ Credits ] "), this);
  auto* box_layout = new QVBoxLayout(box);
  text_ = new QTextEdit(box);
  text_->setReadOnly(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The leading newline leaves an empty first paragraph above the line.
  text_->setPlainText(QStringLiteral("\nand much more..."));
  QTextCursor all(text_->document());
  // Selecting the whole document and merging the format centres every current paragraph and keeps
  // their other block properties.
  all.select(QTextCursor::Document);
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  all.mergeBlockFormat(centred);
  box_layout->addWidget(text_);
  // Stretch 1 gives the box all spare height, while the button row keeps its fixed 21 pixels.
  layout->addWidget(box, 1);
  auto* close = new FlatButton(QStringLiteral("-[ close ]-"), kCloseButtonSize, this);
  connect(close, &QAbstractButton::clicked, this, &QDialog::accept);
  layout->addWidget(close, 0, Qt::AlignHCenter);
}

void TForm3::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CentreOnScreen(this);
}

}  // namespace hv
