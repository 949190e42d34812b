// A private X server for tests that need top-level windows. Skips the test when Xvfb is missing.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// environ is passed to posix_spawnp so that Xvfb inherits the test's environment.
extern char** environ;

namespace hv::test {

// Owns one spawned Xvfb process and one Xlib connection to it, and ends both when it is destroyed;
// copying is deleted so neither is closed twice.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    // The write end's descriptor number is given to -displayfd; the child can use it because
    // spawned processes inherit descriptors that are not marked close-on-exec.
    const std::string fd_text = std::to_string(fds[1]);
    char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"),
                    const_cast<char*>(fd_text.c_str()), const_cast<char*>("-nolisten"),
                    const_cast<char*>("tcp"), const_cast<char*>("-screen"), const_cast<char*>("0"),
                    const_cast<char*>("640x480x24"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Xvfb's stderr goes to /dev/null to keep its log out of the test output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child closes the read end, so only the parent reads from it.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const bool started = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its own write end so that the read loop sees end-of-file if Xvfb exits
    // without writing; otherwise the loop would block forever.
    close(fds[1]);
    if (started) {
      // Xvfb writes its display number once it accepts connections.
      std::string number;
      char c;
      while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
      // If nothing was written, display_ stays empty, no connection is opened, and ok() returns
      // false.
      if (!number.empty()) display_ = ":" + number;
    } else {
      // Zeroed so that the destructor neither signals nor waits for a process that was never
      // started.
      pid_ = 0;
    }
    close(fds[0]);
    // XOpenDisplay can still fail, which also leaves ok() false.
    if (!display_.empty()) connection_ = XOpenDisplay(display_.c_str());
  }
  ~Xvfb() {
    if (connection_ != nullptr) XCloseDisplay(connection_);
    if (pid_ > 0) {
      // SIGTERM is sent first, and waitpid then reaps the server so no zombie process is left.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return connection_ != nullptr; }
  const std::string& display() const { return display_; }

  // A mapped top-level window titled through WM_NAME (Latin-1) or _NET_WM_NAME (UTF-8).
  Window CreateWindow(const std::string& title, bool utf8_title, const char* wm_class = nullptr) {
    Display* d = connection_;
    // Callers must check ok() first, because d is null when the server did not start.
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    if (utf8_title) {
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False),
                      8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                      static_cast<int>(title.size()));
    } else {
      XStoreName(d, w, title.c_str());
    }
    if (wm_class != nullptr) {
      // The second field is the class, so wm_class becomes the window's class and "prog" its
      // instance name.
      XClassHint hint{const_cast<char*>("prog"), const_cast<char*>(wm_class)};
      XSetClassHint(d, w, &hint);
    }
    XMapWindow(d, w);
    // XSync waits until the server has processed the create, property and map requests, so a
    // lookup through another connection sees the window straight away.
    XSync(d, False);
    return w;
  }

 private:
  pid_t pid_ = 0;
  std::string display_;
  Display* connection_ = nullptr;
};

}  // namespace hv::test
