/*
 * Tests window lookup by title on a private Xvfb server. Titles set through WM_NAME and through
 * UTF-8 _NET_WM_NAME must both be found by exact match, while a shorter title, a trailing space or
 * different case is rejected. An unreachable display or an unset DISPLAY gives no windows. The
 * first test is skipped when Xvfb cannot start.
 */
#include "platform/top_level_window.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/platform/xvfb.h"

namespace hv {
namespace {

TEST(TopLevelWindow, FindsWindowsByExactTitle) {
  test::Xvfb x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
  x.CreateWindow("Hintvault-DataBase 2004", /*utf8_title=*/false, "Wine");
  x.CreateWindow("Spiel \u00fcbersicht", /*utf8_title=*/true);

  const auto found = FindTopLevelWindow("Hintvault-DataBase 2004", x.display().c_str());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->wm_class, "Wine");
  EXPECT_TRUE(FindTopLevelWindow("Spiel \u00fcbersicht", x.display().c_str()).has_value());
  // These show that matching is not by prefix, does not trim, and is case-sensitive.
  for (const char* other : {"Hintvault-DataBase 200", "Hintvault-DataBase 2004 ", "hintvault-database 2004"}) {
    EXPECT_FALSE(FindTopLevelWindow(other, x.display().c_str()).has_value()) << other;
  }
  EXPECT_EQ(ListTopLevelWindows(x.display().c_str()).size(), 2u);
}

TEST(TopLevelWindow, NoDisplayMeansNoWindows) {
  // Display :9999 is expected to have no server, so the list comes back empty instead of failing.
  EXPECT_TRUE(ListTopLevelWindows(":9999").empty());
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  // With no display given and DISPLAY unset, the lookup finds nothing.
  EXPECT_FALSE(FindTopLevelWindow("anything").has_value());
  if (display) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace hv
