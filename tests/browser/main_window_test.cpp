// The main window over issue tables on disk: search through the table engine's case-insensitive
// index, page switching and the status line, the update page's versions, the web and mail buttons.
#include "app/main_window.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/credits_window.h"
#include "browser/category_page.h"
#include "browser/issue_grid.h"
#include "browser/memo_pane.h"
#include "browser/status_line.h"
#include "issue_table_files.h"

namespace hv {
namespace {

using browser::testing::IssueRow;
using browser::testing::MakeIssueTable;
using Page = TForm1::Page;

// The rows are given out of order so that the grid has to sort them by index 0, which compares
// bytes. 'A' (0x41) comes before 'a' (0x61), so "HARBOR SIEGE" comes before "Halcyon Drift", and
// 'Z' (0x5A) comes before 'h' (0x68), so "hammerfall" is last.
const std::vector<IssueRow> kCheats = {
    {"Amber Circuit", "amber", ""},   {"HARBOR SIEGE", "harbor", ""}, {"Halcyon Drift", "halcyon", ""},
    {"Zephyr Gate", "zephyr", ""},    {"hammerfall", "hammer", ""},
};
// Two rows share the title "Blazing Pagoda". The console index on title plus system keeps both,
// and "Playstation 2" sorts before "Wii", so the Wii row is grid row 1.
const std::vector<IssueRow> kConsole = {
    {"Blazing Pagoda", "pagoda ps2", "Playstation 2"},
    {"Blazing Pagoda", "pagoda wii", "Wii"},
    {"Crimson Convoy", "convoy", "X.Box 360"},
};

// Writes the three issue tables as files in the temporary directory (the PC cheats table is left
// empty when asked) and moves them into the window. The base lookup answers only the keys
// "Base2002" and "Base2007". The URL opener records each address instead of opening it and reports
// success.
struct MainWindowFixture {
  explicit MainWindowFixture(bool empty_cheats = false) {
    Settings settings = Settings::Defaults();
    IssueTables tables;
    tables.table1 = MakeIssueTable(File("News.mti"), false, empty_cheats ? std::vector<IssueRow>{} : kCheats);
    tables.tabelle4 = MakeIssueTable(File("walks.mti"), false, {{"Moonlit Ferry", "ferry", ""}});
    tables.tabelle5 = MakeIssueTable(File("kons.mti"), true, kConsole);
    window = std::make_unique<TForm1>(settings, std::move(tables), [](std::string_view key) {
      return key == "Base2002" || key == "Base2007" ? std::optional<std::string>("/bases/" + std::string(key) + "/")
                                                    : std::nullopt;
    });
    window->SetUrlOpener([this](const std::string& address) {
      opened.push_back(address);
      return true;
    });
    // The window must be active before the tests send keys to its child widgets.
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  // dir is declared before window, so it is destroyed after the window and the tables the window
  // holds.
  std::string File(const char* name) const { return dir.filePath(name).toStdString(); }
  browser::CategoryPage* Category(Page p) const { return window->Category(p); }
  QStringList Panels() const {
    return {window->StatusLine()->Panel(0), window->StatusLine()->Panel(1), window->StatusLine()->Panel(2)};
  }
  // Returns the title in column 0 of the page's current grid index, or an empty string when there
  // is none.
  QString Selected(Page p) const {
    const QModelIndex i = Category(p)->Grid()->currentIndex();
    return i.isValid() ? i.siblingAtColumn(0).data().toString() : QString();
  }

  QTemporaryDir dir;
  std::unique_ptr<TForm1> window;
  std::vector<std::string> opened;
};

TEST(MainWindow, SearchUsesTheCaseInsensitiveTitleIndex) {
  MainWindowFixture f;
  browser::CategoryPage* page = f.Category(Page::kPcCheats);
  // The grid lists the titles in the order of index 0 (exact byte order).
  QStringList shown;
  // Collects column 0 of every row in display order.
  for (int r = 0; r < page->Model()->rowCount(); ++r) shown << page->Model()->index(r, 0).data().toString();
  EXPECT_EQ(shown, (QStringList{"Amber Circuit", "HARBOR SIEGE", "Halcyon Drift", "Zephyr Gate", "hammerfall"}));

  // "ha" finds the first title with that prefix in the case-insensitive index: Halcyon before
  // hammerfall before HARBOR.
  QTest::keyClicks(page->SearchBox(), "ha");
  // In the case-insensitive index the third letters give l < m < r, so "ha" lands on "Halcyon
  // Drift". The in-memory page instead took the first match in grid order.
  EXPECT_EQ(f.Selected(Page::kPcCheats), "Halcyon Drift");
  EXPECT_EQ(page->Pane()->toPlainText(), "halcyon");
  QTest::keyClicks(page->SearchBox(), "m");
  EXPECT_EQ(f.Selected(Page::kPcCheats), "hammerfall");
  EXPECT_EQ(page->Pane()->toPlainText(), "hammer");
  // No title starts with "hamz", so the selection stays.
  QTest::keyClicks(page->SearchBox(), "z");
  EXPECT_EQ(f.Selected(Page::kPcCheats), "hammerfall");
  // Four backspaces remove all of "hamz".
  QTest::keyClick(page->SearchBox(), Qt::Key_Backspace);
  QTest::keyClick(page->SearchBox(), Qt::Key_Backspace);
  QTest::keyClick(page->SearchBox(), Qt::Key_Backspace);
  QTest::keyClick(page->SearchBox(), Qt::Key_Backspace);
  EXPECT_EQ(page->SearchBox()->text(), "");
  EXPECT_FALSE(f.Selected(Page::kPcCheats).isEmpty());  // an empty key keeps a record selected

  // The key in capitals still matches through the case-insensitive index.
  QTest::keyClicks(page->SearchBox(), "ZEP");
  EXPECT_EQ(f.Selected(Page::kPcCheats), "Zephyr Gate");
  page->ResetButton()->click();
  EXPECT_EQ(f.Selected(Page::kPcCheats), "Amber Circuit");
  EXPECT_EQ(page->SearchBox()->text(), "");
}

// A click on row 1 selects the Wii entry, and panel 1 takes its System field. Up moves to the
// Playstation 2 entry of the same title, so panel 2 stays the same.
TEST(MainWindow, ConsolePageShowsThePlatformOfEachEntry) {
  MainWindowFixture f;
  f.window->ShowPage(Page::kConsole);
  browser::CategoryPage* page = f.Category(Page::kConsole);
  const QRect second = page->Grid()->visualRect(page->Model()->index(1, 0));
  QTest::mouseClick(page->Grid()->viewport(), Qt::LeftButton, {}, second.center());
  EXPECT_EQ(f.Panels(), (QStringList{"Cheat 2 / 3", "System: Wii", "Blazing Pagoda"}));
  EXPECT_EQ(page->Pane()->toPlainText(), "pagoda wii");
  QTest::keyClick(page->Grid(), Qt::Key_Up);
  EXPECT_EQ(f.Panels(), (QStringList{"Cheat 1 / 3", "System: Playstation 2", "Blazing Pagoda"}));
}

// IssueCounts lists the rows of PC cheats, walkthroughs and console, here 0, 1 and 3. On the empty
// page a click writes "Cheat -1 / 0" and the fixed PC system text. Search and reset leave the pane
// empty.
TEST(MainWindow, EmptyIssueTable) {
  MainWindowFixture f(/*empty_cheats=*/true);
  EXPECT_EQ(f.window->IssueCounts(), (std::array<int, 3>{0, 1, 3}));
  browser::CategoryPage* page = f.Category(Page::kPcCheats);
  QTest::mouseClick(page->Grid()->viewport(), Qt::LeftButton, {}, QPoint(30, 10));
  EXPECT_EQ(f.Panels(), (QStringList{"Cheat -1 / 0", "System: PC-Cheat", ""}));
  QTest::keyClicks(page->SearchBox(), "ha");
  page->ResetButton()->click();
  EXPECT_EQ(page->Pane()->toPlainText(), "");
}

// After both tables are closed the counts still hold their rows and both tables are active again,
// so counting reopens closed tables and leaves them open.
TEST(MainWindow, CountsOpenClosedTables) {
  MainWindowFixture f;
  f.window->Tabelle4().Close();
  f.window->Tabelle5().Close();
  EXPECT_EQ(f.window->IssueCounts(), (std::array<int, 3>{5, 1, 3}));
  EXPECT_TRUE(f.window->Tabelle4().Active());
  EXPECT_TRUE(f.window->Tabelle5().Active());
}

// WriteClickPanels writes the click texts for the current record without a click. Leaving PC
// cheats for any other page through the toolbar clears all three panels.
TEST(MainWindow, EnteringAPageClearsTheStatusLineExceptOnPcCheats) {
  MainWindowFixture f;
  EXPECT_EQ(f.window->CurrentPage(), Page::kPcCheats);
  EXPECT_FALSE(f.window->PageWidget(Page::kPcWalk)->isVisible());
  const QStringList written = {"Cheat 1 / 5", "System: PC-Cheat", "Amber Circuit"};
  for (Page p : {Page::kPcWalk, Page::kConsole, Page::kUpdate, Page::kInfo, Page::kNews, Page::kLinks}) {
    f.window->ShowPage(Page::kPcCheats);
    f.Category(Page::kPcCheats)->WriteClickPanels();
    // An ASSERT ends the test if the setup texts are wrong, so the later checks do not fail for
    // that reason.
    ASSERT_EQ(f.Panels(), written);
    f.window->ToolbarButton(p)->click();
    EXPECT_EQ(f.window->CurrentPage(), p);
    EXPECT_TRUE(f.window->PageWidget(p)->isVisible());
    // On failure the page's enum value is printed.
    EXPECT_EQ(f.Panels(), (QStringList{"", "", ""})) << static_cast<int>(p);
  }
  f.window->ShowPage(Page::kPcWalk);
  f.Category(Page::kPcWalk)->WriteClickPanels();
  EXPECT_EQ(f.Panels(), (QStringList{"Cheat 1 / 1", "System: PC-Walk", "Moonlit Ferry"}));
  // Keys on the walkthrough page leave panel 1 as the click wrote it.
  QTest::keyClick(f.Category(Page::kPcWalk)->Grid(), Qt::Key_Down);
  EXPECT_EQ(f.Panels(), (QStringList{"Cheat 1 / 1", "System: PC-Walk", "Moonlit Ferry"}));
  // Going back to PC cheats does not clear the panels, so the walkthrough texts stay.
  f.window->ToolbarButton(Page::kPcCheats)->click();
  EXPECT_EQ(f.Panels(), (QStringList{"Cheat 1 / 1", "System: PC-Walk", "Moonlit Ferry"}));
}

// The toolbar buttons are taken by Page values 0 to kPageCount - 1, so the seven expected pairs
// must follow the enum order.
TEST(MainWindow, ToolbarCaptionsAndHints) {
  MainWindowFixture f;
  const std::pair<const char*, const char*> expected[] = {
      {"-[ PC Cheats ]-", "PC-Cheats"}, {"-[ PC Walk ]-", "PC Walkthroughs"}, {"-[ Console ]-", "Console Cheats"},
      {"-[ Update ]-", "Update your DataBase"}, {"-[ Info ]-", "Info"}, {"-[ News ]-", "News"},
      {"-[ Links ]-", "Links"}};
  for (int i = 0; i < TForm1::kPageCount; ++i) {
    EXPECT_EQ(f.window->ToolbarButton(static_cast<Page>(i))->text(), expected[i].first);
    EXPECT_EQ(f.window->ToolbarButton(static_cast<Page>(i))->toolTip(), expected[i].second);
  }
  EXPECT_EQ(f.window->ExitButton()->text(), "-[ Exit ]-");
  EXPECT_EQ(f.window->windowTitle(), " Hintvault 11.2008");
  EXPECT_EQ(f.window->size(), QSize(797, 565));
  // The window has no close button, Escape does not hide it, and only Exit closes it, with the
  // Accepted dialog result.
  EXPECT_FALSE(f.window->windowFlags() & Qt::WindowCloseButtonHint);
  QTest::keyClick(f.window.get(), Qt::Key_Escape);
  EXPECT_TRUE(f.window->isVisible());
  f.window->ExitButton()->click();
  EXPECT_FALSE(f.window->isVisible());
  EXPECT_EQ(f.window->result(), QDialog::Accepted);
}

// The nine labels show "Yes" twice, matching the two keys the fixture's lookup answers. The work
// folder shows the path the lookup built for the last version found.
TEST(MainWindow, UpdatePageShowsTheVersionsFoundAtCreation) {
  MainWindowFixture f;
  const UpdatePageControls& u = f.window->UpdatePage();
  QStringList labels;
  for (QLabel* l : u.installed) labels << l->text();
  EXPECT_EQ(labels, (QStringList{"No", "Yes", "No", "No", "No", "No", "No", "Yes", "No"}));
  EXPECT_EQ(u.work_folder->text(), "/bases/Base2007/");  // the last version found
  EXPECT_FALSE(u.work_folder->isEnabled());
  // isVisibleTo checks against the window, so hidden-until-update controls count as hidden
  // whichever page is shown.
  EXPECT_FALSE(u.successful->isVisibleTo(f.window.get()));
  EXPECT_EQ(u.successful->text(), " Succsessful ");
  for (QLabel* picture : u.merged) EXPECT_FALSE(picture->isVisibleTo(f.window.get()));
  EXPECT_EQ(u.progress->minimum(), 0);
  EXPECT_EQ(u.progress->maximum(), 100);
  u.update->click();  // without an update run it does nothing
}

// Every address goes through the fixture's opener, so opened keeps them in click order and they
// can be compared with the Settings defaults.
TEST(MainWindow, WebAndMailButtonsOpenTheirAddresses) {
  MainWindowFixture f;
  const Settings s = Settings::Defaults();
  const SubmissionPageControls& sub = f.window->SubmissionPage();
  // The choice starts empty (index -1), so the first submit sends an empty subject. Item 0 gives
  // "Submit a Cheat", and the chosen text becomes the subject.
  EXPECT_EQ(sub.choice->currentIndex(), -1);
  EXPECT_EQ(sub.choice->count(), 7);
  sub.submit->click();
  sub.choice->setCurrentIndex(0);
  sub.submit->click();
  sub.choice->setCurrentText("Proposol for...");
  sub.submit->click();
  f.window->LinksPage().submit_link->click();
  f.window->LinksPage().links[3]->click();
  f.window->NewsPage().download->click();
  f.window->UpdatePage().server2->click();
  EXPECT_EQ(f.opened, (std::vector<std::string>{
                          "mailto:" + s.submission_address + "?subject=",
                          "mailto:" + s.submission_address + "?subject=Submit a Cheat",
                          "mailto:" + s.submission_address + "?subject=Proposol for...",
                          "mailto:" + s.submission_address + "?subject=Submit a link..",
                          s.link_pages[3].address,
                          s.download_page,
                          s.second_download_page}));
  EXPECT_EQ(f.window->LinksPage().links[3]->text(), QString::fromStdString(s.link_pages[3].caption));
}

// The credits window is built on its own, without the main window fixture, and its text starts
// with a newline.
TEST(CreditsWindow, Layout) {
  TForm3 credits;
  EXPECT_EQ(credits.windowTitle(), " Credits ");
  EXPECT_EQ(credits.size(), QSize(248, 281));
  EXPECT_EQ(credits.CreditsText()->toPlainText(), "\nand much more...");
  EXPECT_TRUE(credits.CreditsText()->isReadOnly());
}

}  // namespace
}  // namespace hv
