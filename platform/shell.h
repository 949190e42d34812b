// The desktop's "open" operation: web addresses, mail links and files go to xdg-open, which picks
// the user's browser, mail program or file handler. The target is always handed over as one
// argument and never passes through a shell, so no character in it can change what is run.
#pragma once

#include <string>

namespace hv {

// Opens a web address or a "mailto:" link. False when the target is empty, could be taken for an
// option (starts with '-'), or xdg-open cannot be started. Does not wait for the handler.
bool ShellOpen(const std::string& target);

// Opens the file `name` of the working folder (for a program: starts it through its handler, as
// Wine registers itself for .exe files). False when there is no such file.
bool ShellOpenLocalFile(const std::string& name);

}  // namespace hv
