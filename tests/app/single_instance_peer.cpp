// A copy of the viewer's start-up check for the single-instance test: the first copy shows a
// window (minimised with --minimized) and reports on standard output when a later copy asks it to
// come forward; a later copy reports "second" and ends.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "app/single_instance.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  hv::SingleInstance instance(QStringLiteral("Hintvault 11.2008"));
  if (instance.AskRunningInstance()) {
    std::printf("second\n");
    return 0;
  }
  if (!instance.Listen()) return 2;
  QWidget window;
  window.setWindowTitle(QStringLiteral(" Hintvault 11.2008"));
  if (app.arguments().contains(QStringLiteral("--minimized"))) {
    window.showMinimized();
  } else {
    window.show();
  }
  QObject::connect(&instance, &hv::SingleInstance::activationRequested, &window, [&] {
    const bool was_minimized = window.isMinimized();
    hv::BringToFront(&window);
    std::printf("activated was_minimized=%d now_minimized=%d visible=%d\n", was_minimized,
                window.isMinimized(), window.isVisible());
    std::fflush(stdout);
    QTimer::singleShot(0, &app, &QApplication::quit);
  });
  std::printf("listening\n");
  std::fflush(stdout);
  QTimer::singleShot(30000, &app, [] { QApplication::exit(3); });  // never outlive a broken test
  return app.exec();
}
