// The viewer's command line. It is read before the window toolkit starts, so --help and
// --version work without a display, and a missing display ends the program with one line on
// stderr instead of the toolkit's abort.
#pragma once

#include <QString>
#include <optional>

#include "platform/settings.h"

namespace hv {

struct CommandLine {
  QString registry_file;     // --registry FILE
  QString issue_folder;      // --issue DIR
  QString screenshots;       // --screenshots DIR
  std::optional<int> exit;   // set when the program ends here with this status

  // The options that override settings: --registry and --issue.
  void ApplyTo(Settings& settings) const;
};

// Reads argv (the toolkit's own -platform and -display included) and prints what --help,
// --version and errors ask for.
CommandLine ParseCommandLine(int argc, char** argv);

}  // namespace hv
