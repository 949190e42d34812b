// The windows' font: "MS Sans Serif" at 8 points where it exists, else the closest sans serif
// faces of a Linux desktop (Liberation Sans has Arial's metrics).
#pragma once

#include <QFont>
#include <QStringList>

namespace hv {

inline QFont ProgramFont() {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

}  // namespace hv
