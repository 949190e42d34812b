// The update run as the windows show it, with the real run over small bases written by our own
// engines (and over the demo's nine sample bases): the main window's marks, label, cursor and
// pages; the start window's message, close and uninstaller; a running copy and a failed merge.
#include "app/window_update.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "app/main_window.h"
#include "app/start_window.h"
#include "browser/category_page.h"
#include "minitable/mini_table.h"
#include "platform/issue_folder.h"
#include "tests/update/base_builder.h"
#include "tests/update/run_support.h"
#include "update/probe.h"
#include "update/versions.h"

namespace hv {
namespace {

using update_test::TestBases;
using Page = TForm1::Page;

constexpr double kIssueDate = 39700;  // 9 September 2008
// Used by the settings and, unless a test passes another, by every base it builds; a base made
// with another password cannot be opened by the run, as the wrong-password case shows.
const char kPassword[] = "271828182";

// The uninstaller is looked up in the working folder: the test moves there for a while.
class WorkingFolder {
 public:
  // The current folder is saved before switching and restored by the destructor, so the move lasts
  // as long as the object.
  explicit WorkingFolder(const std::string& folder) : old_(QDir::currentPath()) {
    QDir::setCurrent(QString::fromStdString(folder));
  }
  ~WorkingFolder() { QDir::setCurrent(old_); }

 private:
  QString old_;
};

// Passes everything on to the windows' view and lets the test look at the windows right after a
// version was merged, while the run still holds the thread.
class ViewSpy : public UpdateObserver {
 public:
  // Each call is forwarded unchanged; only Merged adds the test's hook.
  ViewSpy(UpdateObserver& view, std::function<void(std::string_view)> after_merged)
      : view_(view), after_merged_(std::move(after_merged)) {}
  void ProgressRange(int min, int max) override { view_.ProgressRange(min, max); }
  void ProgressPosition(int position) override { view_.ProgressPosition(position); }
  void Folder(std::string_view folder) override { view_.Folder(folder); }
  void CloseIssueTables(std::string_view key) override { view_.CloseIssueTables(key); }
  void ReopenIssueTables(std::string_view key) override { view_.ReopenIssueTables(key); }
  void Merged(std::string_view key, const MergeCounts& counts) override {
    view_.Merged(key, counts);
    // Runs after the view has handled the merge, so the windows already show it when the test
    // looks.
    after_merged_(key);
  }
  void Message(std::string_view text) override { view_.Message(text); }

 private:
  UpdateObserver& view_;
  std::function<void(std::string_view)> after_merged_;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  // Returning false lets every event, Paint included, go on to the widget, so counting changes
  // nothing that is drawn.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

// The issue in a program folder (also the working folder, where the uninstaller is looked up), the
// installed bases each in a folder of their own, a registry file naming them, and the main window
// over the issue tables.
class Installation {
 public:
  // `broken_version`'s tables lack a field its merge writes.
  explicit Installation(const std::vector<std::string>& versions, const std::string& base_password = kPassword,
                        const std::string& broken_version = "")
      : working_folder_(issue_.program_folder()) {
    // The initializer list uses issue_ to move into its program folder, which works because issue_
    // is declared before working_folder_; swapping those members would read an unbuilt object.
    update_test::Issue issue;
    issue.cheats = {{"Amber Circuit", kIssueDate}, {"Halcyon Drift", kIssueDate}};
    issue.walkthroughs = {{"Moonlit Ferry", kIssueDate}};
    // Two PC cheats, one walkthrough and one console entry, which the tests compare with the pages
    // after a run.
    issue.consoles = {{"Harbor Siege", kIssueDate, "issue text", "Playstation"}};
    issue_.WriteIssue(issue);
    std::map<std::string, std::string> folders;
    for (const std::string& key : versions) {
      update_test::BaseOptions options;
      options.password = base_password;
      // Only the version named broken_version lacks wieoft, so its merge fails while the others go
      // through.
      if (key == broken_version) options.missing_field = "wieoft";
      // Each version gets its own TestBases and so its own folder, which the registry file names.
      auto& base = bases_[key] = std::make_unique<TestBases>();
      base->CreateBase(key, options);
      folders[key] = base->base_folder();
    }
    registry_ = issue_.root() + "/registry.reg";
    // Probing reads this file, so a version not listed in versions is never found.
    std::ofstream(registry_) << update_test::RegistryText(folders);
    settings_ = Settings::Defaults();
    settings_.database_password = kPassword;
    settings_.issue_folder = issue_.program_folder();
    // settings_ must be filled before this line, since the issue tables are found from it; the
    // window probes through the registry written above.
    main_window = std::make_unique<TForm1>(settings_, OpenIssueTables(FindIssue(settings_)),
                                           [this](std::string_view key) { return Probe(key); });
  }

  UpdateRunOptions Options(RunForm form) const {
    UpdateRunOptions options = WindowRunOptions(form, settings_);
    options.registry_path = registry_;
    options.backup_root = issue_.root() + "/backups";
    options.end_old_programs = false;  // never end programs of the machine the tests run on
    // Reads running_copy when the run asks, so a test may set it after construction; a version
    // counts as open when its key equals it.
    options.running_copy_check = [this](std::string_view key) { return key == running_copy; };
    return options;
  }

  update_test::FolderPicture BasePicture(const std::string& key) const {
    return update_test::Picture(bases_.at(key)->base_folder());
  }
  std::string BaseFolder(const std::string& key) const { return bases_.at(key)->base_folder(); }
  std::string ProgramFolder() const { return issue_.program_folder(); }
  std::optional<std::string> Probe(std::string_view key) const { return ProbeBase(key, registry_); }
  const Settings& settings() const { return settings_; }

  std::string running_copy;  // the version whose program window is open
  std::unique_ptr<TForm1> main_window;

 private:
  TestBases issue_;
  WorkingFolder working_folder_;
  std::map<std::string, std::unique_ptr<TestBases>> bases_;
  std::string registry_;
  Settings settings_;
};

// What the windows asked of the desktop, and how the run looked from inside.
struct DesktopRecord {
  std::vector<QString> informed;
  std::vector<std::string> errors;
  std::vector<std::string> opened;
  std::optional<Qt::CursorShape> cursor_during_run;

  // Starts from the default desktop and swaps in recorders for run, inform, show_error and
  // open_local_file; the lambdas capture this, so the record must outlive every use of the
  // returned desktop.
  UpdateDesktop Desktop(std::function<void(std::string_view)> after_merged = [](std::string_view) {}) {
    UpdateDesktop d = UpdateDesktop::Default();
    d.run = [this, after_merged](const UpdateRunOptions& options, UpdateObserver& view) {
      // Read as the run starts, inside the window's update, so it captures the cursor set for the
      // run; with no override cursor it stays empty.
      if (const QCursor* c = QGuiApplication::overrideCursor()) cursor_during_run = c->shape();
      ViewSpy spy(view, after_merged);
      // The real run, with the spy placed between it and the windows' view.
      return UpdateRun(options, spy);
    };
    d.inform = [this](QWidget*, const QString& text) { informed.push_back(text); };
    d.show_error = [this](const std::string& text) { errors.push_back(text); };
    // Records the name and reports success without opening anything.
    d.open_local_file = [this](const std::string& name) {
      opened.push_back(name);
      return true;
    };
    return d;
  }
};

// Column 0 of each row of a page's model, in row order.
QStringList Titles(TForm1& window, Page page) {
  QStringList titles;
  const QAbstractItemModel* model = window.Category(page)->Model();
  for (int r = 0; r < model->rowCount(); ++r) titles << model->index(r, 0).data().toString();
  return titles;
}

std::array<QStringList, 3> AllTitles(TForm1& window) {
  return {Titles(window, Page::kPcCheats), Titles(window, Page::kPcWalk), Titles(window, Page::kConsole)};
}

// Position of a key in kBaseVersions, which is the order of the marks on the update page, or -1 if
// absent; the cases below map Base2001 to 0, Base20022 to 2, Base2003 to 3 and Base2007 to 7.
int Row(std::string_view key) {
  for (size_t i = 0; i < kBaseVersions.size(); ++i) {
    if (kBaseVersions[i].key == key) return static_cast<int>(i);
  }
  return -1;
}

// isVisibleTo the page rather than isVisible, so a mark counts even when the update page is not
// the one shown.
std::set<int> MarkedRows(const TForm1& window) {
  std::set<int> rows;
  for (int i = 0; i < kVersionRows; ++i) {
    if (window.UpdatePage().merged[i]->isVisibleTo(window.UpdatePage().page)) rows.insert(i);
  }
  return rows;
}

TEST(MainWindowUpdate, MarksEachMergedVersionAtOnceAndShowsTheSameEntriesAfterwards) {
  struct Case {
    std::vector<std::string> installed;
    std::set<int> marked;
    bool successful_label;
  };
  for (const Case& c : {
           // Installed order is not mark order: the marks follow kBaseVersions rows, giving 0, 3
           // and 7 here.
           Case{{"Base2001", "Base2007", "Base2003"}, {0, 3, 7}, true},
           Case{{"Base2003"}, {3}, false},  // 2003 shows its picture only
           Case{{"Base20022"}, {2}, true},
           Case{{}, {}, false},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.installed));
    Installation setup(c.installed);
    TForm1& window = *setup.main_window;
    window.show();
    // The update page is brought forward so isVisible inside the callback reflects what is on
    // screen.
    window.ShowPage(Page::kUpdate);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const std::array<QStringList, 3> before = AllTitles(window);
    const QString folder_before = window.UpdatePage().work_folder->text();
    const UpdatePageControls& page = window.UpdatePage();
    // Counts paints of the box holding the successful label, to show it was repainted after each
    // merge while the run still held the thread.
    PaintCounter box_paints(page.successful->parentWidget());

    DesktopRecord record;
    std::vector<std::string> seen;
    const UpdateDesktop desktop = record.Desktop([&](std::string_view key) {
      // Right after the merge, before the run goes on: the mark is up and the box was painted.
      seen.emplace_back(key);
      EXPECT_TRUE(page.merged[Row(key)]->isVisible()) << key;
      if (key != "Base2003") EXPECT_TRUE(page.successful->isVisible()) << key;
      // At least one paint per merge so far: 1 after the first merged version, 2 after the second.
      EXPECT_GE(box_paints.count, static_cast<int>(seen.size())) << key;
    });
    // The window calls this hook when its update button is clicked; RunMainWindowUpdate drives the
    // real run through the recording desktop.
    window.SetUpdateRun([&](TForm1& w) { RunMainWindowUpdate(w, setup.Options(RunForm::kMainWindow), desktop); });
    page.update->click();

    // One merge callback per installed version, none when nothing is installed.
    EXPECT_EQ(seen.size(), c.installed.size());
    EXPECT_EQ(MarkedRows(window), c.marked);
    EXPECT_EQ(page.successful->isVisible(), c.successful_label);
    EXPECT_EQ(record.cursor_during_run, std::optional<Qt::CursorShape>(Qt::BusyCursor));
    // The busy cursor set for the run is removed once it ends.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(record.informed.empty());
    EXPECT_TRUE(record.errors.empty());
    EXPECT_TRUE(window.isVisible());
    // The pages show the issue as before, from the tables under their full path in the program folder.
    EXPECT_EQ(AllTitles(window), before);
    EXPECT_TRUE(window.Table1().Active() && window.Tabelle4().Active() && window.Tabelle5().Active());
    // The cast reaches TableName; the expected path is the program folder followed directly by the
    // file name.
    EXPECT_EQ(static_cast<minitable::TMiniTable&>(window.Tabelle4()).TableName(), setup.ProgramFolder() + "walks.mti");
    // The work-process box shows the folder of the last version probed (in run order).
    EXPECT_EQ(window.UpdatePage().work_folder->text().toStdString(),
              c.installed.empty() ? folder_before.toStdString() : setup.BaseFolder(c.installed.back()));
  }
}

TEST(MainWindowUpdate, RunningCopyClosesTheMainWindowAfterItsMessage) {
  Installation setup({"Base2001", "Base2004", "Base2005"});
  // Set before the click, so the run meets Base2004 as an open copy.
  setup.running_copy = "Base2004";
  TForm1& window = *setup.main_window;
  window.show();
  const update_test::FolderPicture untouched = setup.BasePicture("Base2005");
  DesktopRecord record;
  const UpdateDesktop desktop = record.Desktop();
  window.SetUpdateRun([&](TForm1& w) { RunMainWindowUpdate(w, setup.Options(RunForm::kMainWindow), desktop); });
  window.UpdatePage().update->click();

  EXPECT_EQ(MarkedRows(window), std::set<int>{Row("Base2001")});  // merged before 2004 was reached
  ASSERT_EQ(record.informed.size(), 1u);
  // A single information message, the running-copy text for the open version.
  EXPECT_EQ(record.informed[0].toStdString(), RunningCopyMessage("Base2004"));
  // The main window closes after that message.
  EXPECT_FALSE(window.isVisible());
  // Base2005 comes after the open copy and its folder is left as it was.
  EXPECT_TRUE(update_test::Differences(untouched, setup.BasePicture("Base2005")).empty());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(MainWindowUpdate, FailedMergeShowsItsErrorPutsTheBaseBackAndKeepsThePages) {
  // Base2002 is built without wieoft, so its merge is the one that fails.
  Installation setup({"Base2001", "Base2002", "Base2003"}, kPassword, "Base2002");
  TForm1& window = *setup.main_window;
  window.show();
  const std::array<QStringList, 3> before = AllTitles(window);
  const update_test::FolderPicture base_before = setup.BasePicture("Base2002");
  DesktopRecord record;
  const UpdateDesktop desktop = record.Desktop();
  window.SetUpdateRun([&](TForm1& w) { RunMainWindowUpdate(w, setup.Options(RunForm::kMainWindow), desktop); });
  window.UpdatePage().update->click();

  ASSERT_EQ(record.errors.size(), 1u);
  // The error names the version as 2002 v1.0 and the missing field.
  EXPECT_NE(record.errors[0].find("2002 v1.0"), std::string::npos) << record.errors[0];
  EXPECT_NE(record.errors[0].find("wieoft"), std::string::npos) << record.errors[0];
  EXPECT_TRUE(record.informed.empty());
  // The failed base is put back: its folder matches the picture taken before the run.
  EXPECT_TRUE(update_test::Differences(base_before, setup.BasePicture("Base2002")).empty());
  // 2001 was merged; the run ended at 2002, so 2003 (last in this order) was not reached.
  EXPECT_EQ(MarkedRows(window), std::set<int>{Row("Base2001")});
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(AllTitles(window), before);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

struct StartWindowSetup {
  // The start window probes through the same registry as the installation and hands over to its
  // main window.
  explicit StartWindowSetup(Installation& setup)
      : window(setup.settings(), [&setup](std::string_view key) { return setup.Probe(key); }) {
    window.SetMainWindow(setup.main_window.get());
    window.show();
  }
  TForm4 window;
};

TEST(StartWindowUpdate, EndsWithItsMessageClosesAndStartsTheUninstaller) {
  struct Case {
    const char* name;
    std::vector<std::string> installed;
    std::string base_password;
    std::string running_copy;
    std::string message_start;
    bool uninstaller;
  };
  for (const Case& c : {
           Case{"merged", {"Base2001", "Base2005"}, kPassword, "", "Hintvault-DataBase successfully updated", true},
           // Every probe failed: the run says so instead of reporting success.
           Case{"wrong password", {"Base2005"}, "999999999", "",
                "No installed version of the Hintvault-DataBase could be updated", true},
           Case{"running copy", {"Base2001", "Base2005"}, kPassword, "Base2005",
                "Please CLOSE your Copy of Hintvault-DataBase 2005", false},
       }) {
    SCOPED_TRACE(c.name);
    Installation setup(c.installed, c.base_password);
    setup.running_copy = c.running_copy;
    StartWindowSetup start(setup);
    DesktopRecord record;
    const UpdateDesktop desktop = record.Desktop();
    start.window.SetDirectUpdate([&](TForm4& w) {
      RunStartWindowUpdate(w, *setup.main_window, setup.Options(RunForm::kStartWindow), desktop);
    });
    // The click calls the hook set above, which runs the whole update before the checks below.
    start.window.findChild<QPushButton*>(QStringLiteral("SpeedButton2"))->click();

    ASSERT_EQ(record.informed.size(), 1u);
    EXPECT_TRUE(record.informed[0].startsWith(QString::fromStdString(c.message_start))) << record.informed[0].toStdString();
    // isVisibleTo, since the window itself is closed by now: the bar was shown for the run and
    // stays shown within the window.
    EXPECT_TRUE(start.window.progressBar()->isVisibleTo(&start.window));
    EXPECT_FALSE(start.window.isVisible());
    // The uninstaller is opened after a success and after the all-failed message, but not when a
    // copy is open.
    EXPECT_EQ(record.opened, c.uninstaller ? std::vector<std::string>{"uninstal.exe"} : std::vector<std::string>{});
    EXPECT_TRUE(record.errors.empty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // The main window's walkthrough page still lists the issue's single walkthrough.
    EXPECT_EQ(AllTitles(*setup.main_window)[1], QStringList{"Moonlit Ferry"});
  }
}

TEST(StartWindowUpdate, OpensUninstalExeOfTheWorkingFolderThroughXdgOpen) {
  Installation setup({"Base2001"});
  // A stand-in xdg-open that writes down what it was asked to open.
  hv::test::TempFolder bin;
  const std::string opened = bin / "opened.txt";
  // The script writes to a .part file and then renames it, so the poll below never reads a
  // half-written file.
  bin.Write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"" + opened + ".part\" && mv \"" + opened +
                            ".part\" \"" + opened + "\"\n");
  // owner_all makes the script executable.
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const QByteArray path = qgetenv("PATH");
  // The script's folder goes first on PATH so xdg-open resolves to it; PATH is restored after the
  // wait.
  qputenv("PATH", QByteArray::fromStdString(bin.path()) + ":" + path);
  // The file to open must exist in the program folder, which is also the working folder.
  std::ofstream(setup.ProgramFolder() + "uninstal.exe") << "MZ";

  StartWindowSetup start(setup);
  DesktopRecord record;
  UpdateDesktop desktop = record.Desktop();
  // Only opening local files takes the default behaviour; the run and the messages are still
  // recorded.
  desktop.open_local_file = UpdateDesktop::Default().open_local_file;
  RunStartWindowUpdate(start.window, *setup.main_window, setup.Options(RunForm::kStartWindow), desktop);

  // The file may be written after the run returns, so the test polls every 20 ms for up to 10
  // seconds while Qt keeps handling events.
  QElapsedTimer waited;
  waited.start();
  while (!std::filesystem::exists(opened) && waited.elapsed() < 10000) QTest::qWait(20);
  qputenv("PATH", path);
  // One argument, the working folder's uninstal.exe, followed by the newline printf adds.
  EXPECT_EQ(hv::test::ReadFile(opened), setup.ProgramFolder() + "uninstal.exe\n");
  EXPECT_FALSE(start.window.isVisible());
}

// The demo's nine sample bases and its issue, as `./hv run` shows them: every version is merged
// and marked, and the pages still show the whole issue.
TEST(MainWindowUpdate, MergesTheNineDemoBases) {
  hv::test::TempFolder folder;
  const std::string program = folder / "app/";
  // program ends in a slash because file names are appended to it directly.
  std::filesystem::create_directories(program);
  for (const char* table : {"News", "walks", "kons"}) {
    for (const auto& entry : std::filesystem::directory_iterator(HV_DEMO_APP_DIR)) {
      // Copies each file whose stem is one of the three table names, whatever its extension.
      if (entry.path().stem() == table) std::filesystem::copy_file(entry.path(), program + entry.path().filename().string());
    }
  }
  std::map<std::string, std::string> folders;
  for (const BaseVersion& v : kBaseVersions) {
    const std::string base = folder / ("bases/" + std::string(v.key) + "/");
    std::filesystem::create_directories(base);
    // Each demo base goes into a folder of its own under bases/, which the registry then names.
    std::filesystem::copy(std::string(HV_DEMO_APP_DIR) + "/bases/" + std::string(v.key), base);
    folders[std::string(v.key)] = base;
  }
  const std::string registry = folder.Write("registry.reg", update_test::RegistryText(folders));
  Settings settings = Settings::Defaults();  // the demo bases use the default password
  settings.issue_folder = program;
  TForm1 window(settings, OpenIssueTables(FindIssue(settings)), [&](std::string_view key) { return ProbeBase(key, registry); });
  window.show();
  const std::array<QStringList, 3> before = AllTitles(window);
  // The demo issue holds 43 PC cheat entries.
  EXPECT_EQ(before[0].size(), 43);

  DesktopRecord record;
  UpdateRunOptions options = WindowRunOptions(RunForm::kMainWindow, settings);
  options.registry_path = registry;
  options.backup_root = folder / "backups";
  options.end_old_programs = false;
  // No version counts as open.
  options.running_copy_check = [](std::string_view) { return false; };
  RunMainWindowUpdate(window, options, record.Desktop());

  // errors[0] is streamed only when the expectation fails, that is when errors is non-empty.
  EXPECT_TRUE(record.errors.empty()) << record.errors[0];
  // All nine rows, 0 to 8, are marked.
  EXPECT_EQ(MarkedRows(window), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(window.UpdatePage().successful->isVisibleTo(window.UpdatePage().page));
  EXPECT_EQ(AllTitles(window), before);
}

}  // namespace
}  // namespace hv
