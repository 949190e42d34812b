// Top-level windows of the X11 display, found by title. With no display (no DISPLAY, or the server
// cannot be reached) there are no windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

struct TopLevelWindow {
  unsigned long id = 0;  // the X11 window id
  std::string title;     // _NET_WM_NAME, else WM_NAME, in UTF-8
  std::string wm_class;  // the class part of WM_CLASS ("" when unset)
};

// The window manager's client list (_NET_CLIENT_LIST); without a window manager, the root
// window's children that carry a title. `display_name` null means $DISPLAY.
std::vector<TopLevelWindow> ListTopLevelWindows(const char* display_name = nullptr);

// The first top-level window whose title equals `title` exactly. X11 has no window classes in the
// desktop platform's sense (WM_CLASS names the program, and Wine names it after the .exe), so the
// title alone identifies a program's window here.
std::optional<TopLevelWindow> FindTopLevelWindow(std::string_view title,
                                                 const char* display_name = nullptr);

// Asks the window manager to offer only moving the X11 window `id` and, when `close_box`, closing
// it: no resizing, minimising or maximising (the Motif hints that window managers read). Set it
// before the window is mapped; a window manager that ignores the hints may still offer more.
// Without an X11 display it does nothing.
void SetWindowFunctions(unsigned long id, bool close_box, const char* display_name = nullptr);

}  // namespace hv
