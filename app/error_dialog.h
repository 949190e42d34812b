// The error dialog for messages the engines show themselves (platform/message_box.h).
#pragma once

namespace hv {

// From now on such messages appear in a modal error box with an OK button over the active window.
void InstallErrorDialog();

}  // namespace hv
