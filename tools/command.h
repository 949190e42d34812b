// hvtool's subcommands register themselves: each tools/*_command.cpp defines one static
// CommandRegistration, so areas add commands without touching a shared list.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace hv::tool {

// Runs a subcommand with the arguments after its name; returns the process exit code.
// Errors go to stderr with a non-zero code.
using CommandFn = std::function<int(const std::vector<std::string>& args)>;

struct Command {
  std::string name;     // e.g. "mti"
  std::string summary;  // one line for `hvtool --help`
  CommandFn run;
};

class CommandRegistration {
 public:
  CommandRegistration(std::string name, std::string summary, CommandFn run);
};

const std::vector<Command>& Commands();

// True when args holds "--help" or "-h".
bool WantsHelp(const std::vector<std::string>& args);

}  // namespace hv::tool
