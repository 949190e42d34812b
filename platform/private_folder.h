// A folder that only this user can enter, for files the program hands to other programs of the
// user's, such as a mail attachment: $XDG_RUNTIME_DIR/hintvault/, else a folder made with mkdtemp
// under $TMPDIR (or /tmp) for this process, removed when the process ends if it is empty then.
#pragma once

#include <string>

namespace hv {

// The folder, ending with '/', created with mode 0700 when missing. An existing
// $XDG_RUNTIME_DIR/hintvault that is not a folder of this user's is never used; one of this
// user's that others may enter is made private again. Empty, with `error` filled, when no private
// folder can be made.
std::string PrivateFolder(std::string& error);

}  // namespace hv
