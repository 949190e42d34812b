/*
 * Lists the X11 display's titled top-level windows and sets Motif hints on one of them. Each
 * public call opens its own display connection and then an XErrorGuard, so Xlib errors from
 * windows that vanish mid-call are ignored only for that call. Listing walks every screen's
 * _NET_CLIENT_LIST, or the root's children when that list is absent or empty. It takes each title
 * from UTF-8 _NET_WM_NAME, else WM_NAME, and drops windows with none. FindTopLevelWindow filters
 * that list by exact title.
 */
#include "platform/top_level_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace hv {
namespace {

// Windows may vanish while we look at them; such errors only mean "no such window".
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// Swaps in IgnoreXErrors for its lifetime and restores the previous handler on destruction.
// Declared after the connection, it is destroyed first, so the old handler is back before
// XCloseDisplay.
class XErrorGuard {
 public:
  XErrorGuard() : previous_(XSetErrorHandler(IgnoreXErrors)) {}
  ~XErrorGuard() { XSetErrorHandler(previous_); }
  XErrorGuard(const XErrorGuard&) = delete;
  XErrorGuard& operator=(const XErrorGuard&) = delete;

 private:
  XErrorHandler previous_;
};

class DisplayConnection {
 public:
  // display_ is null when the server cannot be reached. Callers check get() before any use.
  explicit DisplayConnection(const char* name) : display_(XOpenDisplay(name)) {}
  ~DisplayConnection() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;
  Display* get() const { return display_; }

 private:
  Display* display_;
};

std::optional<std::string> Utf8Property(Display* d, Window w, Atom property) {
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // The length 4096 counts 32-bit units, so at most 16384 bytes of title are read. An absent
  // property still returns Success, but with type None.
  if (XGetWindowProperty(d, w, property, 0, 4096, False, utf8, &type, &format, &count, &remaining,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  // Text is produced only for UTF8_STRING with 8-bit items, where count is the byte length.
  // Otherwise the result is nullopt and the caller falls back to WM_NAME.
  if (data != nullptr && type == utf8 && format == 8) text.emplace(reinterpret_cast<char*>(data), count);
  if (data != nullptr) XFree(data);
  return text;
}

std::string LegacyTitle(Display* d, Window w) {
  XTextProperty property{};
  if (XGetWMName(d, w, &property) == 0 || property.value == nullptr) return {};
  std::string title;
  char** list = nullptr;
  int count = 0;
  // The call returns Success or a positive count of characters it could not convert, so >= Success
  // keeps partly converted titles. Only the first string of the list is used.
  if (Xutf8TextPropertyToTextList(d, &property, &list, &count) >= Success && list != nullptr) {
    if (count > 0 && list[0] != nullptr) title = list[0];
    XFreeStringList(list);
  }
  XFree(property.value);
  return title;
}

std::string ClassOf(Display* d, Window w) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint) == 0) return {};
  std::string cls = hint.res_class != nullptr ? hint.res_class : "";
  // Both strings are freed even though only res_class is returned.
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return cls;
}

std::vector<Window> ClientList(Display* d, Window root) {
  std::vector<Window> windows;
  const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, root, list, 0, 65536, False, XA_WINDOW, &type, &format, &count,
                         &remaining, &data) == Success && data != nullptr) {
    if (type == XA_WINDOW && format == 32) {
      // Format-32 properties come back as an array of longs.
      const auto* ids = reinterpret_cast<const unsigned long*>(data);
      windows.assign(ids, ids + count);
    }
    XFree(data);
    // An empty client list falls through to XQueryTree, as when no window manager sets the
    // property.
    if (!windows.empty()) return windows;
  }
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  // The root's children include untitled helper windows. The title check in ListTopLevelWindows
  // drops them.
  if (XQueryTree(d, root, &root_return, &parent, &children, &n) != 0 && children != nullptr) {
    windows.assign(children, children + n);
    XFree(children);
  }
  return windows;
}

}  // namespace

std::vector<TopLevelWindow> ListTopLevelWindows(const char* display_name) {
  std::vector<TopLevelWindow> result;
  const char* name = display_name;
  DisplayConnection connection(name);
  Display* d = connection.get();
  if (d == nullptr) return result;
  XErrorGuard guard;
  const Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  for (int screen = 0; screen < ScreenCount(d); ++screen) {
    for (Window w : ClientList(d, RootWindow(d, screen))) {
      TopLevelWindow window;
      window.id = w;
      window.title = Utf8Property(d, w, net_wm_name).value_or(LegacyTitle(d, w));
      // Windows without any title are left out of the result.
      if (window.title.empty()) continue;
      window.wm_class = ClassOf(d, w);
      result.push_back(std::move(window));
    }
  }
  return result;
}

std::optional<TopLevelWindow> FindTopLevelWindow(std::string_view title, const char* display_name) {
  for (TopLevelWindow& window : ListTopLevelWindows(display_name)) {
    // The first match in screen order, then client-list order, wins.
    if (window.title == title) return std::move(window);
  }
  return std::nullopt;
}

void SetWindowFunctions(unsigned long id, bool close_box, const char* display_name) {
  // _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
  constexpr long kHintsFunctions = 1, kHintsDecorations = 2;
  constexpr long kFunctionMove = 4, kFunctionClose = 32;
  constexpr long kDecorationBorder = 2, kDecorationTitle = 8, kDecorationMenu = 16;
  DisplayConnection connection(display_name);
  Display* d = connection.get();
  if (d == nullptr) return;
  XErrorGuard guard;
  // Example: with close_box the functions field is 4|32 = 36 and the decorations field is 2|8|16 =
  // 26. Without it they are 4 and 10.
  long hints[5] = {kHintsFunctions | kHintsDecorations, kFunctionMove | (close_box ? kFunctionClose : 0),
                   kDecorationBorder | kDecorationTitle | (close_box ? kDecorationMenu : 0), 0, 0};
  const Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  // Format 32 with an array of five longs, and the property's type is the hints atom itself.
  XChangeProperty(d, static_cast<Window>(id), motif, motif, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
  // XSync waits until the server has handled the change, so an error for a bad id arrives while
  // the guard still ignores it.
  XSync(d, False);
}

}  // namespace hv
