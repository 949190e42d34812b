/*
 * Implements the lookups of CommandArgs, the parser that sorts argv into positionals, valued
 * options, flags and the --set list, and the reading of a password file. ParseCommandArgs accepts
 * only the option names its caller passes in.
 */
#include "tools/command_args.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "tools/record_commands.h"

namespace hv::tool {
namespace {

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string CommandArgs::Option(const std::string& name, const std::string& fallback) const {
  const auto it = options.find(name);
  return it == options.end() ? fallback : it->second;
}

DateForm CommandArgs::Dates() const { return ParseDateForm(Option("--dates", "iso")); }

TLocateOptions CommandArgs::LocateOptions() const {
  TLocateOptions options = 0;
  if (Flag("--case-insensitive")) options |= loCaseInsensitive;
  if (Flag("--partial")) options |= loPartialKey;
  return options;
}

CommandArgs ParseCommandArgs(const std::vector<std::string>& argv, size_t from,
                             const std::vector<std::string>& valued,
                             const std::vector<std::string>& flag_names) {
  CommandArgs out;
  for (size_t i = from; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // --set is taken greedily: "--set A=1 B=2 --json" puts A=1 and B=2 in sets and leaves --json
    // for the next turn of the loop.
    if (a == "--set" && Contains(valued, a)) {
      bool any = false;
      while (i + 1 < argv.size() && argv[i + 1].rfind("--", 0) != 0) {
        out.sets.push_back(argv[++i]);
        any = true;
      }
      if (!any) throw UsageError("--set needs FIELD=VALUE");
    } else if (Contains(flag_names, a)) {
      out.flags.insert(a);
    } else if (Contains(valued, a)) {
      if (i + 1 >= argv.size()) throw UsageError(a + " needs a value");
      // If an option is repeated, the last value wins.
      out.options[a] = argv[++i];
    } else if (a.rfind("--", 0) == 0) {
      throw UsageError("unknown option " + a);
    } else {
      out.positional.push_back(a);
    }
  }
  return out;
}

std::string ReadPasswordFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read password file '" + path + "'");
  std::string line;
  std::getline(in, line);
  // Strips the CR of a CRLF line. An empty file gives an empty password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace hv::tool
