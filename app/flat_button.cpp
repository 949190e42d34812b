/*
 * Draws the program's flat push button in two passes. First the style draws the frame and
 * background with the caption removed. Then the caption is drawn on top, inside a 2-pixel margin
 * at each side. The constructor fixes the size and sets a style sheet that supplies the hover,
 * press and focus looks.
 */
#include "app/flat_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace hv {
namespace {

constexpr int kTextMargin = 2;

}  // namespace

FlatButton::FlatButton(const QString& caption, QSize size, QWidget* parent)
    : QPushButton(caption, parent) {
  setFlat(true);
  setFixedSize(size);
  setFocusPolicy(Qt::TabFocus);
  // "hv--FlatButton" is how a Qt style sheet names the namespaced class hv::FlatButton.
  setStyleSheet(QStringLiteral(
      "hv--FlatButton { border: 1px solid transparent; padding: 0px; }"
      "hv--FlatButton:hover { border: 1px solid palette(mid); background: palette(light); }"
      "hv--FlatButton:pressed { border: 1px solid palette(dark); background: palette(midlight); }"
      "hv--FlatButton:focus { border: 1px dotted palette(dark); }"));
}

void FlatButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // The caption is cleared from the option so that the style does not draw it a second time under
  // the text drawn below.
  option.text.clear();
  painter.drawControl(QStyle::CE_PushButton, option);

  const QRect area = rect().adjusted(kTextMargin, 0, -kTextMargin, 0);
  QString shown = text();
  // Trimming removes only leading and trailing blanks, and only for this drawing; text() keeps
  // them.
  if (fontMetrics().horizontalAdvance(shown) > area.width()) shown = shown.trimmed();
  painter.drawItemText(area, Qt::AlignCenter, palette(), isEnabled(), shown, QPalette::ButtonText);
}

}  // namespace hv
