/*
 * Tests MissingDisplay, which returns an empty string when a window can be shown and otherwise a
 * message naming what is missing, followed by a hint about the offscreen platform. Each test sets
 * or unsets DISPLAY, QT_QPA_PLATFORM, XDG_SESSION_TYPE, WAYLAND_DISPLAY and XDG_RUNTIME_DIR
 * through ScopedEnvironment, so the result does not depend on the session the tests run in.
 */
#include "platform/display.h"

#include <gtest/gtest.h>

#include "tests/platform/scoped_environment.h"
#include "tests/platform/temp_folder.h"
#include "tests/platform/xvfb.h"

namespace hv {
namespace {

using test::ScopedEnvironment;

TEST(Display, PlatformsWithoutAScreenNeedNone) {
  const ScopedEnvironment display("DISPLAY", nullptr);
  // Even the list "xcb;offscreen" needs no screen, although DISPLAY is unset.
  for (const char* platform : {"offscreen", "minimal", "vnc:size=800x600", "xcb;offscreen"}) {
    EXPECT_EQ(MissingDisplay(platform, ""), "") << platform;
  }
  // With an empty platform argument the platform comes from QT_QPA_PLATFORM instead.
  const ScopedEnvironment qpa("QT_QPA_PLATFORM", "offscreen");
  EXPECT_EQ(MissingDisplay("", ""), "");
}

TEST(Display, MissingDisplaysAreNamed) {
  test::TempFolder runtime;
  const ScopedEnvironment display("DISPLAY", nullptr);
  const ScopedEnvironment qpa("QT_QPA_PLATFORM", nullptr);
  const ScopedEnvironment session("XDG_SESSION_TYPE", nullptr);
  const ScopedEnvironment wayland("WAYLAND_DISPLAY", nullptr);
  // The runtime folder is an empty temporary folder, so no Wayland socket can be found in it.
  const ScopedEnvironment xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
  const std::string hint = " (QT_QPA_PLATFORM=offscreen runs without one)";
  EXPECT_EQ(MissingDisplay("", ""), "no display: DISPLAY is not set" + hint);
  // A display passed in is named in the message; ":4711" is expected to have no server answering.
  EXPECT_EQ(MissingDisplay("xcb", ":4711"), "cannot open the display \":4711\"" + hint);
  EXPECT_EQ(MissingDisplay("wayland", ""), "no Wayland compositor found" + hint);
}

TEST(Display, AnX11ServerThatAnswersIsEnough) {
  test::Xvfb server;
  // Without an Xvfb binary there is no server to answer, so the test is skipped rather than
  // failed.
  if (!server.ok()) GTEST_SKIP() << "Xvfb is not available";
  const ScopedEnvironment qpa("QT_QPA_PLATFORM", nullptr);
  const ScopedEnvironment session("XDG_SESSION_TYPE", nullptr);
  const ScopedEnvironment display("DISPLAY", server.display().c_str());
  EXPECT_EQ(MissingDisplay("", ""), "");
  EXPECT_EQ(MissingDisplay("xcb", ""), "");
}

}  // namespace
}  // namespace hv
