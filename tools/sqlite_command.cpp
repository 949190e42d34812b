// hvtool sqlite: every table of MiniTable tables, single-file databases or folders into one SQLite
// database.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/record_commands.h"
#include "tools/sqlite_copy.h"

namespace hv::tool {
namespace {

// Printed to stdout for help, and to stderr after a usage error or when no arguments are given.
constexpr const char* kUsage =
    "usage: hvtool sqlite OUT.sqlite SOURCE... [--replace] [--day-counts] [--plain-text]\n"
    "                     [--password-file PATH] [--table-password-file PATH]\n"
    "\n"
    "  Writes every table of each SOURCE into one new SQLite database. A SOURCE is a MiniTable\n"
    "  table (.mti), a single-file database (.edb, every table in it) or a folder holding either.\n"
    "  Each table keeps its name (a name already taken gets a suffix, which the report names),\n"
    "  its fields as columns (text in UTF-8, date-times as ISO 8601 text, graphic and binary\n"
    "  values as BLOBs), its indexes, and its records in their physical order (the row id is the\n"
    "  record's place in the table + 1). Sources are only read. OUT must not exist unless\n"
    "  --replace is given.\n"
    "  --day-counts   a second column <field>_days with each date-time as a day count\n"
    "  --plain-text   a column <field>_text with each memo's text as the viewer shows it\n"
    "\n"
    "Database passwords come from --password-file PATH or HV_PASSWORD, an encrypted table's from\n"
    "--table-password-file PATH or HV_TABLE_PASSWORD; never from the command line.\n";

int Run(const std::vector<std::string>& argv) {
  // No arguments at all exits 2 with the usage on stderr; an explicit help request exits 0 with it
  // on stdout.
  if (argv.empty() || WantsHelp(argv)) {
    std::fputs(kUsage, argv.empty() ? stderr : stdout);
    return argv.empty() ? 2 : 0;
  }
  try {
    // The two password options take a value; the three flags stand alone.
    const CommandArgs args = ParseCommandArgs(argv, 0, {"--password-file", "--table-password-file"},
                                              {"--replace", "--day-counts", "--plain-text"});
    // The first positional argument is the output file and every later one a source.
    if (args.positional.size() < 2) throw UsageError("needs OUT.sqlite and at least one SOURCE");
    const std::string out = args.positional[0];
    const std::vector<std::string> sources(args.positional.begin() + 1, args.positional.end());
    const Passwords passwords =
        ReadPasswords(args.Option("--password-file", ""), args.Option("--table-password-file", ""));
    SqliteCopyOptions options;
    options.replace = args.Flag("--replace");
    options.table.day_counts = args.Flag("--day-counts");
    options.table.plain_text = args.Flag("--plain-text");
    // Progress lines redraw with carriage returns, so they are shown only when stderr is a
    // terminal.
    options.progress = isatty(STDERR_FILENO) != 0;
    PrintCopyReport(CopyToSqlite(out, sources, passwords, options), std::cout);
    return 0;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "hvtool sqlite: %s\n\n%s", e.what(), kUsage);
    return 2;
  }
}

// Registers the command under "sqlite" when static objects are constructed.
const CommandRegistration kRegistration("sqlite", "copy tables and databases into one SQLite file", Run);

}  // namespace
}  // namespace hv::tool
