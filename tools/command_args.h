// The command line after a table command's subcommand: positionals, "--name value" options,
// "--flag"s and the FIELD=VALUE list after --set. `hvtool mti` and `hvtool edb` read theirs alike.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "tools/value_format.h"

namespace hv::tool {

struct CommandArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  std::set<std::string> flags;
  std::vector<std::string> sets;

  std::string Option(const std::string& name, const std::string& fallback) const;
  bool Flag(const std::string& name) const { return flags.count(name) > 0; }
  // --dates iso|days (iso when absent).
  DateForm Dates() const;
  // --case-insensitive and --partial as Locate options.
  TLocateOptions LocateOptions() const;
};

// Reads argv from index `from`. Only the options named in `valued` take a value and only those in
// `flag_names` stand alone; anything else starting with "--" is a UsageError. "--set" in `valued`
// takes the FIELD=VALUE list up to the next option.
CommandArgs ParseCommandArgs(const std::vector<std::string>& argv, size_t from,
                             const std::vector<std::string>& valued,
                             const std::vector<std::string>& flag_names);

// The first line of a password file, without a trailing carriage return. Passwords never come
// from the command line itself.
std::string ReadPasswordFile(const std::string& path);

}  // namespace hv::tool
