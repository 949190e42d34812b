// The category pages over an engine-free dataset: search, reset, the grid and the pane following
// the current record, and the status-line texts of clicks and key strokes.
#include "browser/category_page.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

#include "browser/issue_grid.h"
#include "browser/memo_pane.h"
#include "browser/status_line.h"
#include "dataset/memory_dataset.h"

namespace hv::browser {
namespace {

struct Entry {
  const char* title;
  const char* system;
  const char* text;
};

// The titles mix cases so that prefix search has to ignore case: "ha" matches "HARBOR SIEGE" (row
// 2), "Halcyon Drift" (row 3) and "hammerfall" (row 4). Only the second memo is RTF. Systems
// repeat, so the console panel changes when the record moves.
const Entry kEntries[] = {
    {"Amber Circuit", "Wii", "amber text"},
    {"Brass Lantern", "Playstation", "{\\rtf1 brass \\b rich\\b0  text}"},
    {"HARBOR SIEGE", "X.Box 360", "harbor text"},
    {"Halcyon Drift", "Playstation", "halcyon text"},
    {"hammerfall", "Wii", "hammer text"},
    {"Zephyr Gate", "X.Box 360", "zephyr text"},
};

// Builds the three fields in the order title, memo text, system, which is not Entry's member
// order, so AppendRow gets title, text, system. With with_rows false the table stays empty. The
// table is opened before it is returned, so the page is built over an active dataset.
std::unique_ptr<TMemoryDataSet> MakeTable(bool with_rows = true) {
  auto table = std::make_unique<TMemoryDataSet>(std::vector<TFieldDef>{
      {"Titel", TFieldType::ftString, 100, 1},
      {"Text", TFieldType::ftMemo, 0, 2},
      {"System", TFieldType::ftString, 30, 3}});
  if (with_rows) {
    for (const Entry& e : kEntries) table->AppendRow({Variant(e.title), Variant(e.text), Variant(e.system)});
  }
  table->Open();
  return table;
}

// A page in a shown window, with its own status line.
struct PageFixture {
  // The status line and the page are children of window, which owns them. The window is shown so
  // that visualRect and mouse clicks work on laid-out widgets.
  explicit PageFixture(CategoryConfig config, bool with_rows = true)
      : table(MakeTable(with_rows)), window(std::make_unique<QWidget>()) {
    status = new StatusLine(window.get());
    page = new CategoryPage(*table, std::move(config), *status, window.get());
    window->resize(760, 420);
    page->resize(760, 400);
    window->show();
  }
  ~PageFixture() { window.reset(); }  // widgets go before the table they watch

  // Reads column 0 of the grid's current index, so it gives the title even when the current cell
  // is in another column. It gives an empty string when there is no current index.
  QString Selected() const {
    const QModelIndex i = page->Grid()->currentIndex();
    return i.isValid() ? i.siblingAtColumn(0).data().toString() : QString();
  }
  // Clicks the centre of the row's column-0 cell on the viewport, the widget that receives the
  // grid's mouse events.
  void ClickRow(int row) {
    const QRect r = page->Grid()->visualRect(page->Model()->index(row, 0));
    QTest::mouseClick(page->Grid()->viewport(), Qt::LeftButton, {}, r.center());
  }
  // The panels in order: the position text, the system text, and the title or the text of the
  // selected cell.
  QStringList Panels() const { return {status->Panel(0), status->Panel(1), status->Panel(2)}; }

  std::unique_ptr<TMemoryDataSet> table;
  std::unique_ptr<QWidget> window;
  StatusLine* status = nullptr;
  CategoryPage* page = nullptr;
};

// Each typed character runs a new search with the whole box text. The first row in grid order
// whose title starts with it, ignoring case, becomes current in the grid, the pane and the
// dataset.
TEST(CategoryPage, TypingSelectsTheFirstTitleWithThatPrefixInAnyCase) {
  PageFixture f(PcCheatCategory());
  EXPECT_EQ(f.Selected(), "Amber Circuit");
  EXPECT_EQ(f.page->Pane()->toPlainText(), "amber text");

  QTest::keyClicks(f.page->SearchBox(), "ha");
  EXPECT_EQ(f.Selected(), "HARBOR SIEGE");
  EXPECT_EQ(f.page->Pane()->toPlainText(), "harbor text");
  // The field is "Titel" but is looked up as "TITEL", so field lookup ignores case. The dataset's
  // current record is the one the search reached.
  EXPECT_EQ(f.table->FieldByName("TITEL").AsString(), "HARBOR SIEGE");

  for (int row = 0; row < 6; ++row) {  // moving the record leaves the other rows as they were
    EXPECT_EQ(f.page->Model()->index(row, 0).data().toString(), kEntries[row].title);
  }

  // With "ham", "HARBOR SIEGE" and "Halcyon Drift" fail on the third letter, so row 4 is the first
  // match.
  QTest::keyClicks(f.page->SearchBox(), "m");
  EXPECT_EQ(f.Selected(), "hammerfall");

  // No title begins with "hamx": selection, record and pane stay.
  QTest::keyClicks(f.page->SearchBox(), "x");
  EXPECT_EQ(f.Selected(), "hammerfall");
  EXPECT_EQ(f.page->Pane()->toPlainText(), "hammer text");

  // setText replaces the key with "b", so the search starts again from the whole key. "Brass
  // Lantern" at row 1 is the only match.
  f.page->SearchBox()->setText("b");
  EXPECT_EQ(f.Selected(), "Brass Lantern");
  EXPECT_EQ(f.page->Pane()->toPlainText(), "brass rich text");  // the memo's RTF is read
}

// The pane is read-only but still lets text be selected and copied. The clipboard gets the
// rendered plain text, while Memo() gives back the raw RTF of the field.
TEST(CategoryPage, PaneTextCanBeSelectedAndCopied) {
  PageFixture f(PcCheatCategory());
  f.page->SearchBox()->setText("brass");
  f.page->Pane()->SelectWholeText();
  f.page->Pane()->CopySelection();
  EXPECT_EQ(QApplication::clipboard()->text(), "brass rich text");
  EXPECT_TRUE(f.page->Pane()->isReadOnly());
  EXPECT_EQ(f.page->Pane()->Memo(), kEntries[1].text);
}

// After a jump to row 5, reset clears the box and goes back to row 0, and the pane follows.
TEST(CategoryPage, ResetGoesToTheFirstRecordAndEmptiesTheBox) {
  PageFixture f(PcCheatCategory());
  f.page->SearchBox()->setText("zep");
  EXPECT_EQ(f.Selected(), "Zephyr Gate");
  f.page->ResetButton()->click();
  EXPECT_EQ(f.page->SearchBox()->text(), "");
  EXPECT_EQ(f.Selected(), "Amber Circuit");
  EXPECT_EQ(f.page->Pane()->toPlainText(), "amber text");
}

// A click makes row 3 the dataset's current record. Key_Down then moves grid and dataset together
// to row 4, and the pane reloads its memo.
TEST(CategoryPage, ClickingAndMovingInTheGridMoveTheRecord) {
  PageFixture f(PcCheatCategory());
  f.ClickRow(3);
  EXPECT_EQ(f.table->FieldByName("Titel").AsString(), "Halcyon Drift");
  EXPECT_EQ(f.page->Pane()->toPlainText(), "halcyon text");
  QTest::keyClick(f.page->Grid(), Qt::Key_Down);
  EXPECT_EQ(f.table->FieldByName("Titel").AsString(), "hammerfall");
  EXPECT_EQ(f.page->Pane()->toPlainText(), "hammer text");
}

// Panel 0 is "Cheat n / total" with a one-based n, so row 3 gives "Cheat 4 / 6". The PC pages
// write a fixed system text, while the console page reads the record's System field.
TEST(CategoryPage, StatusTextsOfClicksAndKeys) {
  struct Case {
    const char* name;
    CategoryConfig config;
    const char* click_system;     // panel 1 after a click on row 3 ("Halcyon Drift", Playstation)
    const char* key_system;       // panel 1 after Down from row 3 to row 4 ("hammerfall", Wii)
  };
  const Case cases[] = {
      {"pc cheats", PcCheatCategory(), "System: PC-Cheat", "System: PC-Cheat"},
      {"walkthroughs", PcWalkCategory(), "System: PC-Walk", "System: PC-Walk"},  // keys leave it
      {"console", ConsoleCategory(), "System: Playstation", "System: Wii"},
  };
  // Each case builds a new fixture, so no selection carries over between cases. SCOPED_TRACE adds
  // the case name to every failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageFixture f(c.config);
    f.ClickRow(3);
    EXPECT_EQ(f.Panels(), (QStringList{"Cheat 4 / 6", c.click_system, "Halcyon Drift"}));

    // Key down is seen before the grid moves, key up after it.
    QTest::keyPress(f.page->Grid(), Qt::Key_Down);
    // The press has not moved the grid yet, so the panels still show row 3.
    EXPECT_EQ(f.Panels(), (QStringList{"Cheat 4 / 6", c.click_system, "Halcyon Drift"}));
    QTest::keyRelease(f.page->Grid(), Qt::Key_Down);
    // On release the texts follow row 4: 4 + 1 gives "Cheat 5 / 6".
    EXPECT_EQ(f.Panels(), (QStringList{"Cheat 5 / 6", c.key_system, "hammerfall"}));

    // The down arrow on the last row: the texts still show the last record.
    f.ClickRow(5);
    // The grid cannot move past row 5, and panel 0 keeps the one-based last position, 6 of 6.
    QTest::keyClick(f.page->Grid(), Qt::Key_Down);
    EXPECT_EQ(f.status->Panel(0), "Cheat 6 / 6");
    EXPECT_EQ(f.status->Panel(2), "Zephyr Gate");
  }
}

// A click on column 1 of row 2 makes panel 2 show that cell, "X.Box 360", instead of the title.
// Down keeps column 1, so panel 2 then shows row 3's "Playstation".
TEST(CategoryPage, ConsolePanelTwoShowsTheSelectedColumn) {
  PageFixture f(ConsoleCategory());
  const QRect r = f.page->Grid()->visualRect(f.page->Model()->index(2, 1));
  QTest::mouseClick(f.page->Grid()->viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_EQ(f.Panels(), (QStringList{"Cheat 3 / 6", "System: X.Box 360", "X.Box 360"}));
  QTest::keyClick(f.page->Grid(), Qt::Key_Down);
  EXPECT_EQ(f.Panels(), (QStringList{"Cheat 4 / 6", "System: Playstation", "Playstation"}));
}

// Runs for a PC config and the console config. With no rows the pane is empty, and a click on the
// bare viewport writes "Cheat -1 / 0" and an empty panel 2. A search followed by reset must still
// clear the box.
TEST(CategoryPage, EmptyTable) {
  for (const CategoryConfig& config : {PcCheatCategory(), ConsoleCategory()}) {
    PageFixture f(config, /*with_rows=*/false);
    EXPECT_EQ(f.page->Model()->rowCount(), 0);
    EXPECT_EQ(f.page->Pane()->toPlainText(), "");
    QTest::mouseClick(f.page->Grid()->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(f.status->Panel(0), "Cheat -1 / 0");
    EXPECT_EQ(f.status->Panel(2), "");
    f.page->SearchBox()->setText("ha");
    f.page->ResetButton()->click();
    EXPECT_EQ(f.page->SearchBox()->text(), "");
  }
}

// Only the save and print captions and the print hint depend on the config: the walkthrough page
// uses "Walk" and "Walkthrough", and the console page shares the PC cheat texts. The save hint and
// the send and credits buttons are the same for all three.
TEST(CategoryPage, ButtonsCarryTheirCaptionsAndHints) {
  struct Case {
    CategoryConfig config;
    const char* save;
    const char* print;
    const char* print_hint;
  };
  const Case cases[] = {
      {PcCheatCategory(), "-[  Save Cheat ]-", "-[ Print Cheat ]-", "Print Cheat"},
      {PcWalkCategory(), "-[  Save Walk ]-", "-[ Print Walk ]-", "Print Walkthrough"},
      {ConsoleCategory(), "-[  Save Cheat ]-", "-[ Print Cheat ]-", "Print Cheat"},
  };
  for (const Case& c : cases) {
    PageFixture f(c.config);
    EXPECT_EQ(f.page->SaveButton()->text(), c.save);
    EXPECT_EQ(f.page->SaveButton()->toolTip(), "Save as *.Txt");
    EXPECT_EQ(f.page->PrintButton()->text(), c.print);
    EXPECT_EQ(f.page->PrintButton()->toolTip(), c.print_hint);
    EXPECT_EQ(f.page->SendButton()->text(), "-[ Send2friend ]-");
    EXPECT_EQ(f.page->CreditsButton()->text(), "-[ Credits ]-");
    EXPECT_EQ(f.page->CreditsButton()->toolTip(), "Credits");
  }
}

// The console config titles column 0 "Console Title" even though the field is "Titel". The column
// widths and the box width are fixed values the page sets.
TEST(CategoryPage, GridColumnsFollowTheTable) {
  PageFixture f(ConsoleCategory());
  EXPECT_EQ(f.page->Model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Console Title");
  EXPECT_EQ(f.page->Model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "System");
  EXPECT_EQ(f.page->Grid()->columnWidth(0), 171);
  EXPECT_EQ(f.page->Grid()->columnWidth(1), 96);
  EXPECT_EQ(f.page->SearchBox()->width(), 181);
  // Closing and reopening the table (as the base update does) refills the grid.
  f.table->Close();
  // Closing the dataset empties the model. Reopening refills all 6 rows and selects the first
  // record again.
  EXPECT_EQ(f.page->Model()->rowCount(), 0);
  f.table->Open();
  EXPECT_EQ(f.page->Model()->rowCount(), 6);
  EXPECT_EQ(f.Selected(), "Amber Circuit");
}

}  // namespace
}  // namespace hv::browser
