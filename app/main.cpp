// Entry point of the viewer. The start window and the main window come with the application shell.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Hintvault 11.2008"));
  QLabel placeholder(QStringLiteral(" Hintvault 11.2008"));
  placeholder.show();
  return app.exec();
}
