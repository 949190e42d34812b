// Error messages that an engine shows to the user itself instead of raising them (a table that
// cannot flush while it closes). The program installs its dialog; without one they go to the
// standard error stream.
#pragma once

#include <functional>
#include <string>

namespace hv {

using ErrorMessageHandler = std::function<void(const std::string& text)>;

// Replaces the handler (null restores the standard error stream); returns the previous one.
ErrorMessageHandler SetErrorMessageHandler(ErrorMessageHandler handler);
void ShowErrorMessage(const std::string& text);

}  // namespace hv
