// Entry point of the viewer: one copy per user, then the start window.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <exception>
#include <memory>

#include "app/command_line.h"
#include "app/error_dialog.h"
#include "app/single_instance.h"
#include "app/start_window.h"
#include "app/main_window.h"
#include "app/pictures.h"
#include "app/screenshots.h"
#include "platform/issue_folder.h"
#include "platform/settings.h"
#include "update/probe.h"

namespace {

const QString kApplicationTitle = QStringLiteral("Hintvault 11.2008");

}  // namespace

int main(int argc, char** argv) {
  const hv::CommandLine command_line = hv::ParseCommandLine(argc, argv);
  // Parsing happens before QApplication is constructed, so help, version and errors return without
  // needing a display.
  if (command_line.exit) return *command_line.exit;
  // QApplication receives the same argc and argv, so it still sees -platform and -display.
  QApplication app(argc, argv);
  QApplication::setApplicationName(kApplicationTitle);
  QApplication::setDesktopFileName(QStringLiteral(HV_APP_ID));
  QApplication::setWindowIcon(hv::ProgramIcon());

  hv::Settings settings = hv::Settings::Load();
  for (const std::string& warning : settings.warnings) {
    std::fprintf(stderr, "hintvault: warning: %s\n", warning.c_str());
  }
  // The command line is applied after loading, so --registry and --issue win over the loaded
  // settings. The registry path is then set from the result.
  command_line.ApplyTo(settings);
  hv::SetRegistryFilePath(settings.EffectiveRegistryFile());

  // Screenshot mode returns before the single-instance check and before the error dialog is
  // installed.
  if (!command_line.screenshots.isEmpty()) {
    return hv::RenderScreenshots(command_line.screenshots, settings) ? 0 : 1;
  }

  hv::SingleInstance instance(kApplicationTitle);
  // When AskRunningInstance reports true, this copy ends with status 0. Otherwise it starts
  // listening for later copies.
  if (instance.AskRunningInstance()) return 0;
  instance.Listen();

  hv::InstallErrorDialog();
  hv::TForm4 start_window(settings);
  // A later copy's request raises the current modal dialog when there is one. This keeps the start
  // window from covering that dialog.
  QObject::connect(&instance, &hv::SingleInstance::activationRequested, &start_window, [&start_window] {
    QWidget* modal = QApplication::activeModalWidget();
    hv::BringToFront(modal != nullptr ? modal : &start_window);
  });
  // The main window opens the issue tables; one that cannot be opened ends the program.
  std::unique_ptr<hv::TForm1> main_window;
  try {
    // The TForm1 constructor can throw when the issue tables cannot be found or opened. The
    // message then goes to stderr and to a box with no parent, and the program returns 1.
    main_window = std::make_unique<hv::TForm1>(settings, hv::OpenIssueTables(hv::FindIssue(settings)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hintvault: %s\n", e.what());
    QMessageBox::critical(nullptr, kApplicationTitle, QString::fromStdString(e.what()));
    return 1;
  }
  start_window.SetMainWindow(main_window.get());
  // The counts are read again each time the start window emits shown. A failure is reported in a
  // box, and the program keeps running.
  QObject::connect(&start_window, &hv::TForm4::shown, &start_window, [&start_window, &main_window] {
    try {
      const std::array<int, 3> counts = main_window->IssueCounts();
      start_window.SetCounts(counts[0], counts[1], counts[2]);
    } catch (const std::exception& e) {
      QMessageBox::critical(&start_window, kApplicationTitle, QString::fromStdString(e.what()));
    }
  });
  start_window.show();
  return app.exec();
}
