// The main window (TForm1): header, toolbar, the seven pages without visible tabs and the status
// line. It owns the three issue tables from its creation to the end of the program; the category
// pages show them, the update page reports the installed versions found at creation.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/main_pages.h"
#include "dataset/dataset.h"
#include "platform/issue_folder.h"
#include "platform/settings.h"

class QAbstractButton;
class QStackedWidget;
class QToolButton;

namespace hv {

namespace browser {
class CategoryPage;
class CheatExport;
class StatusLine;
}  // namespace browser

// The issue tables, by their component names: Table1 (News.mti, PC cheats), tabelle4
// (walks.mti, walkthroughs), tabelle5 (kons.mti, console cheats).
struct IssueTables {
  std::unique_ptr<TDataSet> table1;
  std::unique_ptr<TDataSet> tabelle4;
  std::unique_ptr<TDataSet> tabelle5;
};

// Opens the three issue tables in the issue's folder, read-only where that folder or a table is
// not writable. A missing table raises an error naming its full path and the other folders looked
// in; a table that cannot be opened raises the table engine's error.
IssueTables OpenIssueTables(const IssueLocation& issue);

class TForm1 : public QDialog {
  Q_OBJECT

 public:
  enum class Page { kPcCheats, kPcWalk, kConsole, kUpdate, kInfo, kNews, kLinks };
  static constexpr int kPageCount = 7;

  // Registry-level probe of one version: the base folder when installed.
  using ProbeFunction = std::function<std::optional<std::string>(std::string_view version_key)>;

  // Takes the open issue tables and probes the nine versions (ProbeBase when `probe` is empty).
  TForm1(const Settings& settings, IssueTables tables, ProbeFunction probe = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // How web addresses and mail links are opened (ShellOpen when not set).
  void SetUrlOpener(std::function<bool(const std::string&)> open);
  // What the update page's "-[ Update ]-" runs (the update run in its main-window form).
  void SetUpdateRun(std::function<void(TForm1&)> run);

  void ShowPage(Page page);
  Page CurrentPage() const;
  QWidget* PageWidget(Page page) const { return pages_[static_cast<int>(page)]; }
  QToolButton* ToolbarButton(Page page) const { return toolbar_[static_cast<int>(page)]; }
  QToolButton* ExitButton() const { return exit_; }
  // The category page of kPcCheats, kPcWalk or kConsole; null for the other pages.
  browser::CategoryPage* Category(Page page) const;
  browser::StatusLine* StatusLine() const { return status_; }

  TDataSet& Table1() const { return *tables_.table1; }
  TDataSet& Tabelle4() const { return *tables_.tabelle4; }
  TDataSet& Tabelle5() const { return *tables_.tabelle5; }
  // The start window's counts (opens the walkthrough and console tables when closed).
  std::array<int, 3> IssueCounts();

  const UpdatePageControls& UpdatePage() const { return update_; }
  const SubmissionPageControls& SubmissionPage() const { return submission_; }
  const NewsPageControls& NewsPage() const { return news_; }
  const LinksPageControls& LinksPage() const { return links_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* BuildHeader();
  QWidget* BuildToolbar();
  void BuildPages();
  void ConnectCategory(browser::CategoryPage* page);
  void ProbeVersions(const ProbeFunction& probe);
  void Open(const std::string& address);
  void SaveEntry(browser::CategoryPage* page);
  void PrintEntry(browser::CategoryPage* page);
  void SendEntry(browser::CategoryPage* page);
  void ShowCredits();
  void ShowError(const QString& message);

  Settings settings_;
  IssueTables tables_;
  std::function<bool(const std::string&)> open_url_;
  std::function<void(TForm1&)> update_run_;
  std::unique_ptr<browser::CheatExport> export_;

  QStackedWidget* stack_ = nullptr;
  std::array<QWidget*, kPageCount> pages_{};
  std::array<QToolButton*, kPageCount> toolbar_{};
  QToolButton* exit_ = nullptr;
  browser::StatusLine* status_ = nullptr;
  UpdatePageControls update_;
  SubmissionPageControls submission_;
  NewsPageControls news_;
  LinksPageControls links_;
};

}  // namespace hv
