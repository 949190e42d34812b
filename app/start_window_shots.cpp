/*
 * Renders the start window twice and then the about window, each into its own PNG under dir. The
 * first start window reports only Base2008 as installed and shows sample counts; the second finds
 * no base. Each window is shown, painted, grabbed and hidden again.
 */
#include "app/start_window_shots.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include "app/about_window.h"
#include "app/start_window.h"

namespace hv {
namespace {

bool Save(QWidget& window, const QString& file) {
  window.show();
  QApplication::processEvents();
  const bool ok = window.grab().save(file);
  window.hide();
  return ok;
}

}  // namespace

bool RenderStartWindowShots(const QString& dir, const Settings& settings) {
  // Nothing is written when the folder cannot be created.
  if (!QDir().mkpath(dir)) return false;
  const QDir out(dir);
  bool ok = true;

  TForm4 installed(settings, [](std::string_view key) {
    return key == "Base2008" ? std::optional<std::string>("/opt/hintvault/2008/") : std::nullopt;
  });
  installed.SetCounts(412, 37, 158);
  ok &= Save(installed, out.filePath(QStringLiteral("start_window.png")));

  TForm4 not_installed(settings, [](std::string_view) { return std::optional<std::string>(); });
  ok &= Save(not_installed, out.filePath(QStringLiteral("start_window_not_installed.png")));

  TForm2 about(settings, &installed);
  ok &= Save(about, out.filePath(QStringLiteral("about_window.png")));
  return ok;
}

}  // namespace hv
