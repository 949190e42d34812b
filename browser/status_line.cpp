/*
 * Builds the status bar's fixed-width sunken panels once, in the constructor, and keeps pointers
 * to them, so SetPanel, Panel and Clear reach each panel by index; an index outside the panel
 * count is ignored by SetPanel and reads as an empty text from Panel.
 */
#include "browser/status_line.h"

#include <QLabel>

namespace hv::browser {

StatusLine::StatusLine(QWidget* parent) : QStatusBar(parent) {
  setSizeGripEnabled(false);
  for (int i = 0; i < kPanelCount; ++i) {
    auto* label = new QLabel(this);
    label->setFixedWidth(kPanelWidths[i]);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setTextFormat(Qt::PlainText);  // titles are data, never markup
    // Gives the panels the names panel0, panel1 and panel2, which can be found by name.
    label->setObjectName(QStringLiteral("panel%1").arg(i));
    addWidget(label);
    panels_[i] = label;
  }
}

// The tooltip is marked as rich text but holds the escaped text, so none of it is read as markup;
// an empty text removes the tooltip.
void StatusLine::SetPanel(int panel, const QString& text) {
  if (panel < 0 || panel >= kPanelCount) return;
  panels_[panel]->setText(text);
  // Panel 2 may hold a title longer than its 300 pixels.
  panels_[panel]->setToolTip(text.isEmpty() ? QString() : QStringLiteral("<qt>") + text.toHtmlEscaped());
}

QString StatusLine::Panel(int panel) const {
  return panel >= 0 && panel < kPanelCount ? panels_[panel]->text() : QString();
}

void StatusLine::Clear() {
  for (int i = 0; i < kPanelCount; ++i) SetPanel(i, QString());
}

}  // namespace hv::browser
