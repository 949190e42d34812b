/*
 * Builds the fixed-size about dialog. A group box holds a read-only, non-wrapping text view filled
 * from AboutLines, and a flat Close button below it accepts the dialog. AboutLines mixes fixed
 * lines with three web page addresses from the Settings passed to the constructor, so the text
 * follows those settings. After the text is set, every paragraph is centred. Each time the dialog
 * is shown, showEvent hands it to CentreOnScreen after the base class has handled the event.
 */
#include "app/about_window.h"

#include <QGroupBox>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>

#include "app/flat_button.h"
#include "app/program_font.h"
#include "app/start_window.h"

namespace hv {
namespace {

constexpr QSize kClientSize{296, 288};
constexpr QRect kBox{8, 4, 280, 248};
// kText is in the group box's coordinates, not the dialog's, because the text view is created as
// the box's child.
constexpr QRect kText{10, 18, 260, 222};
constexpr QSize kCloseSize{75, 25};
constexpr int kCloseTop = 257;

const QString kRightsLine = QStringLiteral("(c) 2008 Hintvault. All rights reserved.");

}  // namespace

QStringList TForm2::AboutLines(const Settings& settings) {
  // Each empty QString becomes a blank line once the constructor joins the list with newlines. An
  // empty page setting also gives a blank line in its place.
  return {QStringLiteral("World Wide Web - Tipsentry"),
          QString(),
          QStringLiteral("PC-Games Hintvault"),
          QStringLiteral("CheatCodes and Hints"),
          QString(),
          QStringLiteral("This program can be distributed on CD-Rom"),
          QStringLiteral("Floppy Disks, WWW, etc.  Freely distributable."),
          QString(),
          kRightsLine,
          QString(),
          QString::fromStdString(settings.home_page),
          QString::fromStdString(settings.tipwire_page),
          QString::fromStdString(settings.playcast_page),
          QString(),
          QStringLiteral("   -[  FreeWare  ]-")};
}

TForm2::TForm2(const Settings& settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Hintvault"));
  setFixedSize(kClientSize);
  setFont(ProgramFont());

  auto* box = new QGroupBox(QStringLiteral("[ About ]"), this);
  box->setGeometry(kBox);

  auto* text = new QTextEdit(box);
  text->setObjectName(QStringLiteral("AboutText"));
  text->setGeometry(kText);
  text->setReadOnly(true);
  // Without wrapping, each about line stays on one row exactly as listed.
  text->setLineWrapMode(QTextEdit::NoWrap);
  text->setPlainText(AboutLines(settings).join(QLatin1Char('\n')));
  // The whole document is selected only after setPlainText, because setPlainText replaces the
  // blocks and with them any earlier block format.
  QTextCursor cursor(text->document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  // Merging changes only the alignment and keeps the other block properties of every paragraph.
  cursor.mergeBlockFormat(centred);

  auto* close = new FlatButton(QStringLiteral("Close"), kCloseSize, this);
  close->setObjectName(QStringLiteral("CloseButton"));
  close->setToolTip(QStringLiteral(" Close"));
  // (296 - 75) / 2 is 221 / 2, which integer division makes 110. The button's left edge is at x
  // 110, and its bottom is at 257 + 25 = 282, inside the 288-pixel client height.
  close->move((kClientSize.width() - kCloseSize.width()) / 2, kCloseTop);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void TForm2::showEvent(QShowEvent* event) {
  // The base class handles the show first, then the dialog is passed to CentreOnScreen.
  QDialog::showEvent(event);
  CentreOnScreen(this);
}

}  // namespace hv
