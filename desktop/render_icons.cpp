// Writes the program's icon as PNG files for the desktop's icon theme:
// OUT/<size>x<size>/apps/NAME.png for each size given.
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "app/pictures.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: render_icons OUT NAME SIZE...\n");
    return 2;
  }
  // Qt needs the QGuiApplication before any pixmap is painted, so it is created only after the
  // usage check.
  QGuiApplication app(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  const QString name = QString::fromLocal8Bit(argv[2]);
  for (int i = 3; i < argc; ++i) {
    // atoi gives 0 for text that is not a number, and the check below rejects 0. For example, "48"
    // names the folder "48x48/apps".
    const int size = std::atoi(argv[i]);
    const QString folder = QStringLiteral("%1x%1/apps").arg(size);
    const QString file = out.filePath(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    // The checks short-circuit: a bad size makes no folder, and a failed mkpath skips painting.
    // The first failure stops all later sizes.
    if (size <= 0 || !out.mkpath(folder) || !hv::PaintProgramIcon(size).save(file)) {
      std::fprintf(stderr, "render_icons: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
