/*
 * Checks the start window's fixed captions, sizes and labels, the order in which it probes base
 * versions, the counts it fills after announcing it is shown, and what each button does through
 * its URL opener, direct-update and main-window hooks. It also checks the About window's text,
 * built from settings. Each window gets its probe from Finds, which fakes installed versions and
 * can record every key asked for, so no real installation is read. Button finds buttons by object
 * name and only records a non-fatal failure when one is missing, so a caller that dereferences it
 * needs its own ASSERT.
 */
#include "app/start_window.h"

#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/about_window.h"

namespace hv {
namespace {

// Returns a probe that answers "/bases/<key>/" for keys listed in installed and nullopt for all
// others; with installed {"Base2005"}, probing "Base2005" gives "/bases/Base2005/". installed is
// captured by value but calls by pointer, so the vector must outlive every probe the window makes.
TForm4::ProbeFunction Finds(std::vector<std::string_view> installed,
                            std::vector<std::string>* calls = nullptr) {
  return [installed, calls](std::string_view key) -> std::optional<std::string> {
    // Recorded before the lookup, so calls lists every probe in order, found or not.
    if (calls != nullptr) calls->emplace_back(key);
    for (std::string_view k : installed) {
      if (k == key) return "/bases/" + std::string(key) + "/";
    }
    return std::nullopt;
  };
}

// Uses EXPECT_NE because ASSERT_* cannot return a value from a non-void function; a null result
// still reaches the caller.
QPushButton* Button(const QWidget& window, const char* name) {
  auto* button = window.findChild<QPushButton*>(QString::fromLatin1(name));
  EXPECT_NE(button, nullptr) << name;
  return button;
}

TEST(StartWindow, CaptionsAndSizesAreExact) {
  Settings settings = Settings::Defaults();
  settings.publisher_address = "www.maker.test";
  // Finds({}) reports no version installed, which puts the window in its not-installed state.
  const TForm4 window(settings, Finds({}));
  EXPECT_EQ(window.windowTitle(), QStringLiteral(" Hintvault 11.2008"));
  EXPECT_EQ(window.size(), QSize(394, 286));
  // The frame title wraps publisher_address in brackets, so a recognisable address is set first.
  EXPECT_EQ(window.findChild<QGroupBox*>(QStringLiteral("Frame"))->title(), QStringLiteral("[www.maker.test]"));
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("Banner"))->size(), QSize(361, 112));

  struct Case {
    const char* name;
    const char* caption;
    QSize size;
  };
  for (const Case& c : {
           // Captions are compared with their leading and trailing spaces; only PDJButton2 is
           // wider, at 227 pixels.
           Case{"SpeedButton1", "-[ Enter Hintvault ]-", {147, 17}},
           Case{"PDJButton56", "       -[ About ]-         ", {147, 17}},
           Case{"SpeedButton2", "-[ Direct Update ]-   ", {147, 17}},
           Case{"PDJButton2", "       -[ New version of Hintvault-DataBase 2008 ]-             ", {227, 17}},
       }) {
    const QPushButton* button = Button(window, c.name);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QString::fromLatin1(c.caption)) << c.name;
    EXPECT_EQ(button->size(), c.size) << c.name;
    EXPECT_TRUE(button->isFlat()) << c.name;
  }

  QStringList captions;
  // findChildren returns the labels in creation order, so this pins the caption/count alternation;
  // each count reads 0 before SetCounts is called.
  for (const QLabel* label : window.findChild<QWidget*>(QStringLiteral("CountsPanel"))->findChildren<QLabel*>()) {
    captions << label->text();
  }
  EXPECT_EQ(captions, (QStringList{"PC-Cheats", "0", "Walkthroughs", "0", "Console Cheats", "0"}));

  const auto* note = window.findChild<QPlainTextEdit*>(QStringLiteral("NotInstalledNote"));
  EXPECT_EQ(note->toPlainText(),
            QStringLiteral("\n           Hintvault-DataBase  \n  was not installed on your System."));
  EXPECT_TRUE(note->isReadOnly());

  // progressBar() is non-const, hence the const_cast on the const window.
  const QProgressBar* progress = const_cast<TForm4&>(window).progressBar();
  EXPECT_TRUE(progress->isHidden());
  EXPECT_EQ(progress->minimum(), 0);
  EXPECT_EQ(progress->maximum(), 100);
}

TEST(StartWindow, ProbesInOrderAndOffersDirectUpdateWhenAnyVersionIsFound) {
  struct Case {
    const char* name;
    std::vector<std::string_view> installed;
    bool direct_update;
  };
  for (const Case& c : {
           Case{"none", {}, false},
           Case{"only the last probed", {"Base2002"}, true},
           Case{"only the first probed", {"Base2001"}, true},
           Case{"several", {"Base2004", "Base2008"}, true},
       }) {
    std::vector<std::string> calls;
    // All probing happens in the constructor, so calls is complete before show(); the order is the
    // same whatever is installed, with Base2002 asked last, after Base20022.
    TForm4 window(Settings::Defaults(), Finds(c.installed, &calls));
    EXPECT_EQ(calls, (std::vector<std::string>{"Base2001", "Base20022", "Base2003", "Base2004", "Base2005",
                                               "Base2006", "Base2007", "Base2008", "Base2002"}));
    // isVisible needs the window shown; before show() both widgets would report hidden.
    window.show();
    // Direct Update is offered when at least one probe succeeded; otherwise the note shows in its
    // place.
    EXPECT_EQ(Button(window, "SpeedButton2")->isVisible(), c.direct_update) << c.name;
    EXPECT_EQ(window.findChild<QPlainTextEdit*>(QStringLiteral("NotInstalledNote"))->isVisible(), !c.direct_update)
        << c.name;
    // Both lie on the same spot.
    EXPECT_TRUE(window.findChild<QPlainTextEdit*>(QStringLiteral("NotInstalledNote"))
                    ->geometry()
                    .intersects(Button(window, "SpeedButton2")->geometry()));
  }
}

TEST(StartWindow, ShowingAsksForCountsAndSetCountsFillsThem) {
  TForm4 window(Settings::Defaults(), Finds({}));
  int asked = 0;
  // shown fires from within show(), since asked is checked right after it without an event loop;
  // the handler answers with SetCounts.
  QObject::connect(&window, &TForm4::shown, [&] {
    ++asked;
    // Counts appear as plain decimal without grouping: 1234567 reads "1234567".
    window.SetCounts(412, 0, 1234567);
  });
  window.show();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("PcCheatsCount"))->text(), QStringLiteral("412"));
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("WalkthroughsCount"))->text(), QStringLiteral("0"));
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("ConsoleCheatsCount"))->text(), QStringLiteral("1234567"));
}

TEST(StartWindow, ButtonsDoTheirActions) {
  Settings settings = Settings::Defaults();
  settings.second_download_page = "http://playcast.test/download/2008/";
  TForm4 window(settings, Finds({"Base2005"}));
  std::vector<std::string> opened;
  window.SetUrlOpener([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  int updates = 0;
  window.SetDirectUpdate([&](TForm4& start) {
    EXPECT_EQ(&start, &window);
    ++updates;
  });
  window.show();

  Button(window, "PDJButton2")->click();
  EXPECT_EQ(opened, std::vector<std::string>{"http://playcast.test/download/2008/"});
  Button(window, "SpeedButton2")->click();
  EXPECT_EQ(updates, 1);

  // About: a modal TForm2, gone after it closes.
  QString about_title;
  // The About window runs modally inside the click below, so this zero-delay timer fires from its
  // event loop, reads the title and closes it; without it the click would not return.
  QTimer::singleShot(0, [&] {
    auto* about = qobject_cast<TForm2*>(QApplication::activeModalWidget());
    ASSERT_NE(about, nullptr);
    about_title = about->windowTitle();
    about->findChild<QPushButton*>(QStringLiteral("CloseButton"))->click();
  });
  Button(window, "PDJButton56")->click();
  EXPECT_EQ(about_title, QStringLiteral("Hintvault"));
  // No TForm2 child remains after closing, so the About window is not left behind under the start
  // window.
  EXPECT_EQ(window.findChildren<TForm2*>().size(), 0);

  // Enter: the start window hides while the main window runs, and closes after it.
  QDialog main_window;
  // main_window lives on this stack frame, longer than the click that uses it.
  window.SetMainWindow(&main_window);
  bool start_hidden_meanwhile = false;
  // Runs inside the main window's modal loop, where the start window must already be hidden;
  // accept() ends that loop so the click returns.
  QTimer::singleShot(0, [&] {
    start_hidden_meanwhile = !window.isVisible() && main_window.isVisible();
    main_window.accept();
  });
  Button(window, "SpeedButton1")->click();
  EXPECT_TRUE(start_hidden_meanwhile);
  // Once the main window closes, the start window stays hidden instead of coming back.
  EXPECT_FALSE(window.isVisible());
}

TEST(AboutWindow, TextAndCaptions) {
  Settings settings = Settings::Defaults();
  settings.home_page = "http://one.test/";
  settings.tipwire_page = "http://two.test/";
  settings.playcast_page = "http://three.test/";
  const TForm2 about(settings);
  EXPECT_EQ(about.windowTitle(), QStringLiteral("Hintvault"));
  EXPECT_EQ(about.size(), QSize(296, 288));
  // Without a name, findChild takes the first group box found.
  EXPECT_EQ(about.findChild<QGroupBox*>()->title(), QStringLiteral("[ About ]"));
  const auto* text = about.findChild<QTextEdit*>(QStringLiteral("AboutText"));
  EXPECT_TRUE(text->isReadOnly());
  const QStringList lines = text->toPlainText().split(QLatin1Char('\n'));
  // Fifteen lines: eight fixed ones, a rights line only required to be non-empty, a blank, the
  // three pages from settings in order, a blank and the FreeWare line.
  ASSERT_EQ(lines.size(), 15);
  EXPECT_EQ(lines.mid(0, 8), (QStringList{"World Wide Web - Tipsentry", "", "PC-Games Hintvault",
                                          "CheatCodes and Hints", "", "This program can be distributed on CD-Rom",
                                          "Floppy Disks, WWW, etc.  Freely distributable.", ""}));
  EXPECT_FALSE(lines[8].isEmpty());  // the rights line
  EXPECT_EQ(lines.mid(9), (QStringList{"", "http://one.test/", "http://two.test/", "http://three.test/", "",
                                       "   -[  FreeWare  ]-"}));
  EXPECT_EQ(text->alignment(), Qt::AlignHCenter);
  const auto* close = about.findChild<QPushButton*>(QStringLiteral("CloseButton"));
  EXPECT_EQ(close->text(), QStringLiteral("Close"));
  EXPECT_EQ(close->toolTip(), QStringLiteral(" Close"));
}

}  // namespace
}  // namespace hv
