// Whether a windowed program can reach a display before the window toolkit tries: the toolkit
// aborts the process when it cannot, while a program started over ssh or from a script should end
// with one clear line instead.
#pragma once

#include <string>

namespace hv {

// Empty when one of the toolkit's candidate platforms can be used, else why none can. The
// candidates are `platform` (the -platform argument) when not empty, else $QT_QPA_PLATFORM, else
// what the desktop session suggests (Wayland, then X11). X11 needs a server that accepts a
// connection on `display` (the -display argument) or $DISPLAY; Wayland a compositor's socket;
// platforms without a screen (offscreen, minimal, vnc, ...) are always usable.
std::string MissingDisplay(const std::string& platform, const std::string& display);

}  // namespace hv
