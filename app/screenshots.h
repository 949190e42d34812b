// `hintvault --screenshots DIR`: every window of the program rendered to PNG files, so a reviewer
// can look at them without a display.
#pragma once

#include <QString>

#include "platform/settings.h"

namespace hv {

// Writes the start window (with and without an installed base), the about window, each page of
// the main window and the credits window into `dir` (created when missing). The main window shows
// the issue tables (FindIssue), or a few built-in entries when they cannot be opened.
// False when a file cannot be written.
bool RenderScreenshots(const QString& dir, const Settings& settings);

}  // namespace hv
