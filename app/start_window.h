// The start window: the entry counts, whether an installed base was found, and the ways on:
// enter the main window, about, direct update and the download page of the newest full product.
// It is the application's main window; closing it ends the program.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/settings.h"

class QDialog;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace hv {

class FlatButton;

class TForm4 : public QWidget {
  Q_OBJECT

 public:
  // Registry-level probe of one version: the base folder when installed.
  using ProbeFunction = std::function<std::optional<std::string>(std::string_view version_key)>;

  // Versions in the order the start window probes them.
  static const std::array<std::string_view, 9>& ProbeOrder();

  // Runs FormCreate: probes the nine versions with `probe` (ProbeBase when empty).
  explicit TForm4(const Settings& settings, ProbeFunction probe = {}, QWidget* parent = nullptr);
  ~TForm4() override;

  // The main window that "Enter" shows modally; the start window closes when it returns.
  void SetMainWindow(QDialog* main_window);
  // What "Direct Update" runs (the update run in its start-window form).
  void SetDirectUpdate(std::function<void(TForm4&)> run);
  // How web addresses are opened (ShellOpen when not set).
  void SetUrlOpener(std::function<bool(const std::string&)> open);

  // The three count labels, filled by the issue browser when the window is shown.
  void SetCounts(int pc_cheats, int walkthroughs, int console_cheats);

  QProgressBar* progressBar() const { return progress_bar_; }

 signals:
  // The window is being shown (FormShow): time to fill the counts.
  void shown();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void FormCreate(const ProbeFunction& probe);
  void SpeedButton1Click();  // "-[ Enter Hintvault ]-"
  void PDJButton56Click();   // "       -[ About ]-         "
  void SpeedButton2Click();  // "-[ Direct Update ]-   "
  void PDJButton2Click();    // new version of the full product

  Settings settings_;
  QDialog* main_window_ = nullptr;
  std::function<void(TForm4&)> direct_update_;
  std::function<bool(const std::string&)> open_url_;
  bool centred_ = false;

  QGroupBox* frame_ = nullptr;
  QLabel* banner_ = nullptr;
  FlatButton* enter_button_ = nullptr;
  FlatButton* about_button_ = nullptr;
  FlatButton* direct_update_button_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QLabel* pc_count_ = nullptr;
  QLabel* walk_count_ = nullptr;
  QLabel* console_count_ = nullptr;
  QPlainTextEdit* not_installed_note_ = nullptr;
  FlatButton* new_version_button_ = nullptr;
};

// Centres a top-level window on the screen it is on (or the primary screen).
void CentreOnScreen(QWidget* window);
// For a fixed-size window about to be mapped: asks the X11 window manager to offer moving it and,
// when `close_box`, closing it, and nothing else (Qt's own hints offer everything to a window
// without any border icons). Elsewhere the window flags and the fixed size say it all.
void LimitWindowFunctions(QWidget* window, bool close_box);

}  // namespace hv
