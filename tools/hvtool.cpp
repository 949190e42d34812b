// hvtool: the command line for the system's file formats.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/command.h"

namespace hv::tool {
namespace {

// A function-local static, so it is constructed on first use. CommandRegistration objects in other
// files can then register during static initialization in any order.
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: hvtool COMMAND [ARGS...]   (hvtool COMMAND --help for details)\n"
                   "       hvtool --version\n\ncommands:\n");
  // Sorts a copy by name; the registry itself keeps registration order.
  std::vector<Command> sorted = Registry();
  std::sort(sorted.begin(), sorted.end(),
            [](const Command& a, const Command& b) { return a.name < b.name; });
  for (const Command& c : sorted) std::fprintf(out, "  %-12s %s\n", c.name.c_str(), c.summary.c_str());
}

}  // namespace

CommandRegistration::CommandRegistration(std::string name, std::string summary, CommandFn run) {
  Registry().push_back(Command{std::move(name), std::move(summary), std::move(run)});
}

const std::vector<Command>& Commands() { return Registry(); }

bool WantsHelp(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == "--help" || a == "-h"; });
}

}  // namespace hv::tool

// Exit codes: 2 for no command or an unknown one, 0 for help or --version, 1 when a command
// throws. Otherwise it is the command's own result. Arguments after the command name are passed to
// it unchanged.
int main(int argc, char** argv) {
  using namespace hv::tool;
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return 0;
  }
  if (name == "--version") {
    std::printf("hvtool %s\n", HV_VERSION);
    return 0;
  }
  for (const Command& c : Commands()) {
    if (c.name != name) continue;
    try {
      return c.run(std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "hvtool %s: %s\n", name.c_str(), e.what());
      return 1;
    }
  }
  std::fprintf(stderr, "hvtool: unknown command '%s'\n", name.c_str());
  PrintUsage(stderr);
  return 2;
}
