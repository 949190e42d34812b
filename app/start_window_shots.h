// Pictures of the start window (with and without an installed base) and of the about window,
// for `hintvault --screenshots DIR`.
#pragma once

#include <QString>

#include "platform/settings.h"

namespace hv {

// Writes start_window.png, start_window_not_installed.png and about_window.png into `dir`
// (created when missing). False when a file cannot be written.
bool RenderStartWindowShots(const QString& dir, const Settings& settings);

}  // namespace hv
