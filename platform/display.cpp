/*
 * Checks whether a graphical session can start by walking a semicolon-separated list of display
 * platforms. It returns an empty string at the first reachable one; otherwise it returns the last
 * failure's reason together with the offscreen hint.
 */
#include "platform/display.h"

#include <X11/Xlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

namespace hv {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool X11Reachable(const std::string& display) {
  // An empty name passes null, so Xlib falls back to DISPLAY. A real connection is opened and
  // closed at once.
  Display* connection = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (connection == nullptr) return false;
  XCloseDisplay(connection);
  return true;
}

bool WaylandReachable() {
  std::string socket = Environment("WAYLAND_DISPLAY");
  if (socket.empty()) socket = "wayland-0";
  // A relative socket name is looked up under XDG_RUNTIME_DIR. Only the socket's existence is
  // checked, not whether anything answers on it.
  if (socket.front() != '/') {
    const std::string runtime = Environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    socket = runtime + "/" + socket;
  }
  struct stat st;
  return stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::string MissingDisplay(const std::string& platform, const std::string& display) {
  std::string candidates = platform.empty() ? Environment("QT_QPA_PLATFORM") : platform;
  // With no list given or configured, a Wayland session tries Wayland first and then X11.
  if (candidates.empty()) candidates = Environment("XDG_SESSION_TYPE") == "wayland" ? "wayland;xcb" : "xcb";
  std::istringstream list(candidates);
  std::string candidate;
  std::string reason = "no display platform in \"" + candidates + "\"";
  while (std::getline(list, candidate, ';')) {
    const std::string name = candidate.substr(0, candidate.find(':'));  // "xcb:arguments"
    if (name == "xcb") {
      const std::string x_display = display.empty() ? Environment("DISPLAY") : display;
      if (X11Reachable(x_display)) return "";
      reason = x_display.empty() ? "no display: DISPLAY is not set"
                                 : "cannot open the display \"" + x_display + "\"";
    } else if (name.rfind("wayland", 0) == 0) {
      if (WaylandReachable()) return "";
      reason = "no Wayland compositor found";
    } else if (!name.empty()) {
      return "";
    }
  }
  return reason + " (QT_QPA_PLATFORM=offscreen runs without one)";
}

}  // namespace hv
