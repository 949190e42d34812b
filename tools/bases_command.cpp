// hvtool bases: the installed versions of the full product as the start window finds them, and
// hvtool base sqlite: one installed version's whole base in one SQLite file.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/json.h"
#include "tools/record_commands.h"
#include "tools/sqlite_copy.h"
#include "update/probe.h"
#include "update/versions.h"

namespace hv::tool {
namespace {

constexpr const char* kBasesUsage =
    "usage: hvtool bases [--registry FILE] [--json] [--password-file PATH]\n"
    "\n"
    "  The installed versions of the full database, found as the viewer finds them: each with\n"
    "  its folder, storage, tables and record counts, and whether its tables open. FILE is a\n"
    "  registry file (default: the viewer's own). The single-file bases' password comes from\n"
    "  --password-file PATH or HV_PASSWORD, else the viewer's settings.\n";

constexpr const char* kBaseUsage =
    "usage: hvtool base sqlite --version KEY OUT.sqlite [--registry FILE] [--replace]\n"
    "                          [--day-counts] [--plain-text] [--password-file PATH]\n"
    "\n"
    "  Copies every table of the installed version KEY (Base2001 ... Base2008) into one new\n"
    "  SQLite file, as `hvtool sqlite` does.\n";

struct Installed {
  const BaseVersion* version;
  std::optional<std::string> folder;  // nullopt: not installed
};

// --registry overrides the registry file named by the settings.
std::string RegistryOf(const CommandArgs& args, const Settings& settings) {
  return args.Option("--registry", settings.EffectiveRegistryFile());
}

// A password file is read first. If it yields no database password, the viewer's setting is used
// for both the database and the table passwords.
Passwords BasePasswords(const CommandArgs& args, const Settings& settings) {
  Passwords passwords = ReadPasswords(args.Option("--password-file", ""), "");
  if (passwords.database.empty()) passwords.database = passwords.table = settings.database_password;
  return passwords;
}

// The files that hold a version's tables.
std::vector<std::string> BaseSources(const BaseVersion& version, const std::string& folder) {
  // An empty folder stands for the working folder. "./" keeps the joined file names relative to
  // it, and PrintBase prints such a folder as "the working folder".
  const std::string base = folder.empty() ? "./" : folder;
  // A single-file version keeps every table in one hintvault.edb; the other versions are listed by
  // SourceFiles.
  if (version.single_file) return {base + "hintvault.edb"};
  return SourceFiles(base);
}

// The first exception stops the listing of tables. Tables already listed stay in "tables", and the
// message goes to "problem" with "opens" set to false.
Json DescribeBase(const BaseVersion& version, const std::string& folder, const Passwords& passwords) {
  Json base;
  base.Set("version", std::string(version.key));
  base.Set("folder", folder);
  base.Set("storage", version.single_file ? "single-file database" : "MiniTable tables");
  Json::Array tables;
  std::string problem;
  try {
    for (const std::string& file : BaseSources(version, folder)) {
      ForEachTable(file, passwords, [&](SourceTable& table) {
        Json t;
        t.Set("name", table.name);
        t.Set("file", table.origin);
        t.Set("records", int64_t{table.dataset->RecordCount()});
        tables.push_back(std::move(t));
      });
    }
  } catch (const std::exception& e) {
    problem = e.what();
  }
  base.Set("tables", Json(std::move(tables)));
  base.Set("opens", problem.empty());
  if (!problem.empty()) base.Set("problem", problem);
  return base;
}

void PrintBase(const Json& base) {
  std::cout << base.Find("version")->AsString() << "  " << base.Find("storage")->AsString() << " in "
            << (base.Find("folder")->AsString().empty() ? "the working folder" : base.Find("folder")->AsString())
            << "\n";
  for (const Json& t : base.Find("tables")->AsArray()) {
    std::cout << "  " << t.Find("name")->AsString() << ": " << t.Find("records")->AsInt() << " records\n";
  }
  if (const Json* problem = base.Find("problem")) std::cout << "  does not open: " << problem->AsString() << "\n";
}

// A version that is not installed gets a line in text output but no entry in the JSON array. Only
// UsageError becomes exit code 2; any other exception leaves this function.
int Bases(const std::vector<std::string>& argv) {
  if (WantsHelp(argv)) {
    std::fputs(kBasesUsage, stdout);
    return 0;
  }
  try {
    const CommandArgs args = ParseCommandArgs(argv, 0, {"--registry", "--password-file"}, {"--json"});
    if (!args.positional.empty()) throw UsageError("takes no positional arguments");
    const Settings settings = Settings::Load();
    const std::string registry = RegistryOf(args, settings);
    const Passwords passwords = BasePasswords(args, settings);
    Json::Array all;
    for (const BaseVersion& version : kBaseVersions) {
      const std::optional<std::string> folder = ProbeBase(version.key, registry);
      if (!folder) {
        if (!args.Flag("--json")) std::cout << version.key << "  not installed\n";
        continue;
      }
      Json base = DescribeBase(version, *folder, passwords);
      if (!args.Flag("--json")) PrintBase(base);
      all.push_back(std::move(base));
    }
    // With --json nothing is printed until every version is described, and then one array is
    // printed.
    if (args.Flag("--json")) std::cout << Json(std::move(all)).Dump() << "\n";
    return 0;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "hvtool bases: %s\n\n%s", e.what(), kBasesUsage);
    return 2;
  }
}

// With no arguments the usage goes to stderr with exit code 2; with --help it goes to stdout with
// code 0.
int Base(const std::vector<std::string>& argv) {
  if (argv.empty() || WantsHelp(argv)) {
    std::fputs(kBaseUsage, argv.empty() ? stderr : stdout);
    return argv.empty() ? 2 : 0;
  }
  try {
    if (argv[0] != "sqlite") throw UsageError("unknown subcommand " + argv[0]);
    // Parsing starts at index 1, past the "sqlite" subcommand.
    const CommandArgs args = ParseCommandArgs(argv, 1, {"--registry", "--version", "--password-file"},
                                              {"--replace", "--day-counts", "--plain-text"});
    if (args.positional.size() != 1) throw UsageError("needs OUT.sqlite");
    const std::string key = args.Option("--version", "");
    const BaseVersion* version = FindBaseVersion(key);
    if (version == nullptr) throw UsageError("--version must name a version, Base2001 ... Base2008");
    const Settings settings = Settings::Load();
    const std::optional<std::string> folder = ProbeBase(version->key, RegistryOf(args, settings));
    // This is a runtime_error, not a UsageError, so it is not caught below and no usage text is
    // printed.
    if (!folder) throw std::runtime_error(key + " is not installed");
    SqliteCopyOptions options;
    options.replace = args.Flag("--replace");
    options.table.day_counts = args.Flag("--day-counts");
    options.table.plain_text = args.Flag("--plain-text");
    // Progress is shown only when stderr is a terminal.
    options.progress = isatty(STDERR_FILENO) != 0;
    PrintCopyReport(CopyToSqlite(args.positional[0], BaseSources(*version, *folder),
                                 BasePasswords(args, settings), options),
                    std::cout);
    return 0;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "hvtool base: %s\n\n%s", e.what(), kBaseUsage);
    return 2;
  }
}

// Both registrations run during static initialisation, which is how hvtool finds these commands.
const CommandRegistration kBases("bases", "the installed versions of the full database", Bases);
const CommandRegistration kBase("base", "copy one installed version into a SQLite file", Base);

}  // namespace
}  // namespace hv::tool
