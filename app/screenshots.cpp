/*
 * Renders the main window's seven pages and the credits window to PNG files, after the start and
 * about windows from RenderStartWindowShots. The main window is built over the issue tables the
 * settings point to, or over built-in entries when they cannot be opened. Its probe reports two
 * bases as installed, and its URL opener ignores every address. Each page is shown, has its search
 * box filled where it has one, and is grabbed whole; every file is attempted even after one fails.
 */
#include "app/screenshots.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <cstdio>
#include <exception>

#include "app/credits_window.h"
#include "app/main_window.h"
#include "app/start_window_shots.h"
#include "browser/category_page.h"
#include "browser/issue_grid.h"
#include "dataset/memory_dataset.h"
#include "platform/issue_folder.h"

namespace hv {
namespace {

// Showing the window and processing pending events lets it lay out and paint before grab(). The
// window is left shown, unlike the start-window variant.
bool Save(QWidget& window, const QString& file) {
  window.show();
  QApplication::processEvents();
  const bool ok = window.grab().save(file);
  if (!ok) std::fprintf(stderr, "hintvault: cannot write %s\n", qPrintable(file));
  return ok;
}

// Stand-in entries for a folder without issue tables.
std::unique_ptr<TDataSet> SampleTable(bool console) {
  // The PC and walkthrough tables get two columns; the console table gets a third, System.
  std::vector<TFieldDef> defs = {{"Titel", TFieldType::ftString, 100, 1}, {"Text", TFieldType::ftMemo, 0, 2}};
  if (console) defs.push_back({"System", TFieldType::ftString, 30, 3});
  auto table = std::make_unique<TMemoryDataSet>(defs);
  const char* titles[] = {"Amber Circuit", "Brass Lantern Saga", "Halcyon Drift", "Harbor Siege", "Zephyr Gate"};
  for (const char* title : titles) {
    std::vector<Variant> row = {Variant(title), Variant(std::string(title) + "\r\n\r\nNo issue tables in this folder.")};
    if (console) row.push_back(Variant("Playstation"));
    table->AppendRow(std::move(row));
  }
  table->Open();
  return table;
}

// An exception from FindIssue or OpenIssueTables is reported on stderr, and each of the three
// tables is filled with the five sample rows instead.
IssueTables ShotTables(const Settings& settings) {
  try {
    return OpenIssueTables(FindIssue(settings));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hintvault: %s; using sample entries\n", e.what());
    IssueTables t;
    t.table1 = SampleTable(false);
    t.tabelle4 = SampleTable(false);
    t.tabelle5 = SampleTable(true);
    return t;
  }
}

}  // namespace

bool RenderScreenshots(const QString& dir, const Settings& settings) {
  bool ok = RenderStartWindowShots(dir, settings);
  const QDir out(dir);

  // The probe answers Base2002 and Base2008 with a folder under /opt/hintvault and gives nothing
  // for any other key.
  TForm1 main_window(settings, ShotTables(settings), [](std::string_view key) {
    return key == "Base2002" || key == "Base2008" ? std::optional<std::string>("/opt/hintvault/" + std::string(key) + "/")
                                                  : std::nullopt;
  });
  main_window.SetUrlOpener([](const std::string&) { return true; });
  main_window.show();
  const struct {
    TForm1::Page page;
    const char* file;
    const char* search;
  } shots[] = {
      {TForm1::Page::kPcCheats, "main_window_pc_cheats.png", "ha"},
      {TForm1::Page::kPcWalk, "main_window_walkthroughs.png", "sh"},
      {TForm1::Page::kConsole, "main_window_console.png", "cr"},
      {TForm1::Page::kUpdate, "main_window_update.png", nullptr},
      {TForm1::Page::kInfo, "main_window_info.png", nullptr},
      {TForm1::Page::kNews, "main_window_news.png", nullptr},
      {TForm1::Page::kLinks, "main_window_links.png", nullptr},
  };
  for (const auto& shot : shots) {
    main_window.ShowPage(shot.page);
    // Only pages for which Category returns a page get the search text. WriteClickPanels then runs
    // for that text before the grab.
    if (browser::CategoryPage* page = main_window.Category(shot.page)) {
      page->SearchBox()->setText(QString::fromLatin1(shot.search));
      page->WriteClickPanels();
    }
    // Using &= keeps the loop going after a failed write, so one bad file still leaves the rest
    // written but makes the result false.
    ok &= Save(main_window, out.filePath(QString::fromLatin1(shot.file)));
  }
  main_window.hide();

  TForm3 credits;
  ok &= Save(credits, out.filePath(QStringLiteral("credits_window.png")));
  return ok;
}

}  // namespace hv
