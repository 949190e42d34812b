// Entry point of the viewer: one copy per user, then the start window.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

#include "app/single_instance.h"
#include "app/start_window.h"
#include "app/start_window_shots.h"
#include "platform/settings.h"
#include "update/probe.h"

namespace {

const QString kApplicationTitle = QStringLiteral("Hintvault 11.2008");

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(kApplicationTitle);

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Viewer of the Hintvault 11/2008 issue."));
  parser.addHelpOption();
  const QCommandLineOption registry_option(
      QStringLiteral("registry"), QStringLiteral("Registry file (.reg export or a Wine system.reg)."),
      QStringLiteral("FILE"));
  const QCommandLineOption shots_option(QStringLiteral("screenshots"),
                                        QStringLiteral("Render the windows to PNG files and end."),
                                        QStringLiteral("DIR"));
  parser.addOption(registry_option);
  parser.addOption(shots_option);
  parser.process(app);

  hv::Settings settings = hv::Settings::Load();
  for (const std::string& warning : settings.warnings) {
    std::fprintf(stderr, "hintvault: warning: %s\n", warning.c_str());
  }
  if (parser.isSet(registry_option)) settings.registry_file = parser.value(registry_option).toStdString();
  hv::SetRegistryFilePath(settings.EffectiveRegistryFile());

  if (parser.isSet(shots_option)) {
    return hv::RenderStartWindowShots(parser.value(shots_option), settings) ? 0 : 1;
  }

  hv::SingleInstance instance(kApplicationTitle);
  if (instance.AskRunningInstance()) return 0;
  instance.Listen();

  hv::TForm4 start_window(settings);
  QObject::connect(&instance, &hv::SingleInstance::activationRequested, &start_window, [&start_window] {
    QWidget* modal = QApplication::activeModalWidget();
    hv::BringToFront(modal != nullptr ? modal : &start_window);
  });
  start_window.show();
  return app.exec();
}
