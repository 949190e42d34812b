#include "app/window_update.h"

#include <QApplication>
#include <QDate>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <exception>
#include <optional>
#include <vector>

#include "app/main_window.h"
#include "app/start_window.h"
#include "minitable/mini_table.h"
#include "platform/issue_folder.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "update/probe.h"
#include "update/versions.h"

namespace hv {
namespace {

constexpr std::string_view kFirstVersion = "Base2001";  // needs only the PC cheats closed
constexpr std::string_view kNoLabelVersion = "Base2003";  // marked by its picture alone
const char kUninstaller[] = "uninstal.exe";

// The busy cursor for as long as the run lasts.
class BusyCursor {
 public:
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::BusyCursor); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// Shows one run on the windows: the bar of the window that started it, the main window's
// work-process box, its issue tables, and (main-window run) a mark per merged version. The run
// holds the only thread, so whatever must be seen at once is repainted here.
class WindowRunView : public UpdateObserver {
 public:
  WindowRunView(TForm1& main_window, QProgressBar* bar, bool marks_merged, std::string program_folder)
      : main_window_(main_window), bar_(bar), marks_merged_(marks_merged),
        program_folder_(std::move(program_folder)) {}

  void ProgressRange(int min, int max) override {
    bar_->setRange(min, max);
    shown_percent_ = -1;
  }

  void ProgressPosition(int position) override {
    bar_->setValue(position);
    const int span = bar_->maximum() - bar_->minimum();
    const int percent = span > 0 ? (bar_->value() - bar_->minimum()) * 100 / span : 100;
    if (percent != shown_percent_) {
      shown_percent_ = percent;
      bar_->repaint();
    }
  }

  void Folder(std::string_view base_folder) override {
    QLineEdit* box = main_window_.UpdatePage().work_folder;
    box->setText(QString::fromStdString(std::string(base_folder)));
    box->repaint();
  }

  void CloseIssueTables(std::string_view version_key) override {
    main_window_.Table1().Close();
    if (version_key == kFirstVersion) return;
    main_window_.Tabelle4().Close();
    main_window_.Tabelle5().Close();
  }

  // The walkthrough and console tables come back under their full path in the program folder,
  // which they keep from then on; the PC cheats under the name they had.
  void ReopenIssueTables(std::string_view version_key) override {
    main_window_.Table1().Open();
    if (version_key == kFirstVersion) return;
    ReopenUnder(main_window_.Tabelle4(), "walks.mti");
    ReopenUnder(main_window_.Tabelle5(), "kons.mti");
  }

  void Merged(std::string_view version_key, const MergeCounts&) override {
    if (!marks_merged_) return;
    const UpdatePageControls& page = main_window_.UpdatePage();
    for (size_t i = 0; i < kBaseVersions.size(); ++i) {
      if (kBaseVersions[i].key == version_key) page.merged[i]->show();
    }
    if (version_key != kNoLabelVersion) page.successful->show();
    QWidget* box = page.successful->parentWidget();
    if (box->layout() != nullptr) box->layout()->activate();
    box->repaint();
  }

  // Shown when the run is over (see ShowMessages), so that none comes twice.
  void Message(std::string_view text) override { messages_.emplace_back(text); }

  // The messages of the run other than its final one, which the caller shows in its own way.
  void ShowMessages(QWidget* parent, const UpdateRunResult& result, const UpdateDesktop& desktop) const {
    for (const std::string& m : messages_) {
      if (m != result.message) desktop.inform(parent, QString::fromStdString(m));
    }
  }

 private:
  // Only a MiniTable table has a file name to change (the screenshots show sample datasets).
  void ReopenUnder(TDataSet& table, const char* file_name) {
    if (auto* mini_table = dynamic_cast<minitable::TMiniTable*>(&table)) {
      mini_table->SetTableName(program_folder_ + file_name);
    }
    table.Open();
  }

  TForm1& main_window_;
  QProgressBar* bar_;
  bool marks_merged_;
  std::string program_folder_;
  int shown_percent_ = -1;
  std::vector<std::string> messages_;
};

// Runs the update; a failure outside the merges (a backup that cannot be written, an issue table
// that cannot be reopened) goes to the error dialog and yields nothing.
std::optional<UpdateRunResult> Run(const UpdateRunOptions& options, WindowRunView& view,
                                   const UpdateDesktop& desktop) {
  try {
    return desktop.run(options, view);
  } catch (const std::exception& e) {
    desktop.show_error(e.what());
    return std::nullopt;
  }
}

}  // namespace

UpdateDesktop UpdateDesktop::Default() {
  UpdateDesktop d;
  d.run = [](const UpdateRunOptions& options, UpdateObserver& observer) { return UpdateRun(options, observer); };
  d.inform = [](QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QApplication::applicationName(), text);
  };
  d.show_error = [](const std::string& text) { ShowErrorMessage(text); };
  d.open_local_file = [](const std::string& name) { return ShellOpenLocalFile(name); };
  return d;
}

double TodayAsDayCount() { return static_cast<double>(QDate(1899, 12, 30).daysTo(QDate::currentDate())); }

UpdateRunOptions WindowRunOptions(RunForm form, const Settings& settings) {
  UpdateRunOptions options;
  options.form = form;
  options.registry_path = RegistryFilePath();
  options.program_folder = IssueFolder(settings);  // where the viewer read the issue
  options.database_password = settings.database_password;
  options.today = TodayAsDayCount();
  return options;
}

void RunMainWindowUpdate(TForm1& main_window, const UpdateRunOptions& options, const UpdateDesktop& desktop) {
  std::optional<UpdateRunResult> result;
  WindowRunView view(main_window, main_window.UpdatePage().progress, true, options.program_folder);
  {
    BusyCursor busy;
    result = Run(options, view, desktop);
  }
  if (!result) return;
  view.ShowMessages(&main_window, *result, desktop);
  if (result->stopped_by_running_copy) {
    desktop.inform(&main_window, QString::fromStdString(result->message));
    main_window.close();  // back to the start window, which closes too
  } else if (result->failed) {
    desktop.show_error(result->message);
  }
}

void RunStartWindowUpdate(TForm4& start_window, TForm1& main_window, const UpdateRunOptions& options,
                          const UpdateDesktop& desktop) {
  QProgressBar* bar = start_window.progressBar();
  std::optional<UpdateRunResult> result;
  WindowRunView view(main_window, bar, false, options.program_folder);
  {
    BusyCursor busy;
    bar->show();
    bar->repaint();
    result = Run(options, view, desktop);
    if (!result) return;
    view.ShowMessages(&start_window, *result, desktop);
    if (result->failed) {
      desktop.show_error(result->message);
      return;
    }
    desktop.inform(&start_window, QString::fromStdString(result->stopped_by_running_copy
                                                             ? result->message
                                                             : StartWindowEndMessage(*result)));
  }
  start_window.close();  // ends the program
  if (!result->stopped_by_running_copy) desktop.open_local_file(kUninstaller);
}

void RecoverInterruptedMergesAtStart(const UpdateDesktop& desktop) {
  std::vector<std::string> messages;
  try {
    messages = RecoverInterruptedMerges();
  } catch (const std::exception& e) {
    desktop.show_error(e.what());
    return;
  }
  QString text;
  for (const std::string& m : messages) text += (text.isEmpty() ? "" : "\n") + QString::fromStdString(m);
  if (!text.isEmpty()) desktop.inform(nullptr, text);
}

}  // namespace hv
