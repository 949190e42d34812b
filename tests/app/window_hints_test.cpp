// What the window manager is told about the two main windows, read back from a private X server:
// the start window may be moved and closed, the main window only moved; neither may be resized,
// minimised or maximised. A close request from the window manager does not close the main window.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

#include "app/main_window.h"
#include "app/start_window.h"
#include "tests/browser/issue_table_files.h"
#include "tests/platform/xvfb.h"

namespace hv {
namespace {

// Motif hints: flags, functions, decorations.
constexpr long kHintsFunctions = 1;
constexpr long kFunctionResize = 2, kFunctionMove = 4, kFunctionMinimize = 8, kFunctionMaximize = 16,
               kFunctionClose = 32, kFunctionAll = 1;

// The X server and the application on it, for every test of this file.
class XcbEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = std::make_unique<test::Xvfb>();
    if (!xvfb_->ok()) return;
    qputenv("DISPLAY", QByteArray::fromStdString(xvfb_->display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    if (connection_ != nullptr) XCloseDisplay(connection_);
    xvfb_.reset();
  }
  static Display* X() { return instance_->xvfb_ && instance_->xvfb_->ok() ? instance_->connection() : nullptr; }

  XcbEnvironment() { instance_ = this; }

 private:
  Display* connection() {
    if (connection_ == nullptr) connection_ = XOpenDisplay(xvfb_->display().c_str());
    return connection_;
  }
  static XcbEnvironment* instance_;
  std::unique_ptr<test::Xvfb> xvfb_;
  Display* connection_ = nullptr;
  int argc_ = 1;
  char name_[16] = "window_hints";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};
XcbEnvironment* XcbEnvironment::instance_ = nullptr;
[[maybe_unused]] testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new XcbEnvironment);

// The functions the window manager may offer for `window`.
long Functions(Display* d, const QWidget& window) {
  const Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, window.winId(), motif, 0, 5, False, motif, &type, &format, &count, &after, &data);
  long functions = kFunctionAll;
  if (data != nullptr && count >= 2) {
    const long* hints = reinterpret_cast<const long*>(data);
    if (hints[0] & kHintsFunctions) functions = hints[1];
  }
  if (data != nullptr) XFree(data);
  return functions;
}

// True when the window's size hints give one size only, `size`.
bool FixedSize(Display* d, const QWidget& window, QSize size) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(d, window.winId(), &hints, &supplied)) return false;
  return (hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == size.width() &&
         hints.max_width == size.width() && hints.min_height == size.height() && hints.max_height == size.height();
}

// What a window manager sends for its close button or Alt+F4.
void AskToClose(Display* d, const QWidget& window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window.winId();
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window.winId(), False, NoEventMask, &event);
  XFlush(d);
}

struct Windows {
  Windows() {
    using browser::testing::MakeIssueTable;
    IssueTables tables;
    tables.table1 = MakeIssueTable(dir.filePath("News.mti").toStdString(), false, {{"Amber Circuit", "amber", ""}});
    tables.tabelle4 = MakeIssueTable(dir.filePath("walks.mti").toStdString(), false, {});
    tables.tabelle5 = MakeIssueTable(dir.filePath("kons.mti").toStdString(), true, {});
    const auto none = [](std::string_view) { return std::optional<std::string>(); };
    start = std::make_unique<TForm4>(Settings::Defaults(), none);
    main = std::make_unique<TForm1>(Settings::Defaults(), std::move(tables), none);
  }
  QTemporaryDir dir;
  std::unique_ptr<TForm4> start;
  std::unique_ptr<TForm1> main;
};

TEST(WindowHints, StartWindowMovesAndClosesOnly) {
  Display* d = XcbEnvironment::X();
  if (d == nullptr) GTEST_SKIP() << "Xvfb is not available";
  Windows w;
  w.start->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.start.get()));
  EXPECT_EQ(Functions(d, *w.start), kFunctionMove | kFunctionClose);
  EXPECT_TRUE(FixedSize(d, *w.start, {394, 286}));

  AskToClose(d, *w.start);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.start->isVisible(); }));
}

TEST(WindowHints, MainWindowOnlyMovesAndRefusesTheWindowManagersClose) {
  Display* d = XcbEnvironment::X();
  if (d == nullptr) GTEST_SKIP() << "Xvfb is not available";
  Windows w;
  w.main->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.main.get()));
  const long functions = Functions(d, *w.main);
  EXPECT_EQ(functions, kFunctionMove);
  EXPECT_EQ(functions & (kFunctionResize | kFunctionMinimize | kFunctionMaximize | kFunctionClose), 0);
  EXPECT_TRUE(FixedSize(d, *w.main, {797, 565}));

  AskToClose(d, *w.main);
  QTest::qWait(200);
  EXPECT_TRUE(w.main->isVisible());
  // The program's own exit still closes it.
  w.main->ExitButton()->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.main->isVisible(); }));
}

}  // namespace
}  // namespace hv
