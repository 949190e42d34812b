// The update run as the two windows show it. The main window's "-[ Update ]-" runs it on the
// update page: busy cursor, the work-process box and bar, and a mark per merged version. The start
// window's "Direct Update" runs it with its own bar, then says how it went, closes the program and
// starts the uninstaller. Both close the browser's issue tables around each merge and reopen them.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "platform/settings.h"
#include "update/update_run.h"

class QWidget;

namespace hv {

class TForm1;
class TForm4;

// What the windows' runs reach outside themselves; tests replace any of it.
struct UpdateDesktop {
  std::function<UpdateRunResult(const UpdateRunOptions&, UpdateObserver&)> run;  // the update run
  std::function<void(QWidget* parent, const QString& text)> inform;              // modal message
  std::function<void(const std::string& text)> show_error;  // the program's error dialog
  std::function<bool(const std::string& name)> open_local_file;  // a file of the working folder

  // UpdateRun, a message box, ShowErrorMessage and ShellOpenLocalFile.
  static UpdateDesktop Default();
};

// The options of a run started from a window: the folder the viewer read the issue from, the
// registry file the windows probed, the settings' database password and today's date.
UpdateRunOptions WindowRunOptions(RunForm form, const Settings& settings);

// Today at midnight, as a day count since 30 December 1899.
double TodayAsDayCount();

// The main-window run: its version order, the update page's bar, box and marks. A running copy of
// a version's program closes the main window after its message.
void RunMainWindowUpdate(TForm1& main_window, const UpdateRunOptions& options, const UpdateDesktop& desktop);

// The start-window run: its version order and bar; the issue tables are the main window's. Ends with
// StartWindowEndMessage, closes the start window and opens "uninstal.exe" when it exists; a running
// copy closes the start window after its message; a failed merge shows its error and leaves the
// window open.
void RunStartWindowUpdate(TForm4& start_window, TForm1& main_window, const UpdateRunOptions& options,
                          const UpdateDesktop& desktop);

// Puts back the bases whose merge was interrupted, before anything reads them, and tells the user.
void RecoverInterruptedMergesAtStart(const UpdateDesktop& desktop);

}  // namespace hv
