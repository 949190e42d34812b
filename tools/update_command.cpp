// hvtool update: the update run without windows; hvtool restore: a base put back from the backup
// kept after its last update.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "dataset/date_time.h"
#include "platform/settings.h"
#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/record_commands.h"
#include "update/probe.h"
#include "update/update_run.h"
#include "update/versions.h"

namespace hv::tool {
namespace {

// The help and error text of hvtool update. Update prints it to stdout on a help request and to
// stderr after a usage error.
constexpr const char* kUpdateUsage =
    "usage: hvtool update --registry FILE --program-dir DIR --run main|start\n"
    "                     [--today YYYY-MM-DD] [--password-file FILE]\n"
    "Merges the issue tables News.mti, walks.mti and kons.mti of DIR into every installed base the\n"
    "registry file names, in the order of the main window's (main) or the start window's (start)\n"
    "run. DIR is also the working folder for versions whose registry entry names no folder.\n"
    "--today sets the date written to UponDate and AponDate (default: today). The database password\n"
    "comes from --password-file or HV_PASSWORD, else from the settings file; never from the\n"
    "command line. Programs of the oldest versions are ended first; a running program of a newer\n"
    "version stops the run. Prints one line per version in run order. Exit status: 0 when the run\n"
    "ended normally, 1 when a merge failed (its base was put back) or a running copy stopped it,\n"
    "2 for bad arguments.\n";

// The help and error text of hvtool restore, used in the same two ways as kUpdateUsage.
constexpr const char* kRestoreUsage =
    "usage: hvtool restore --registry FILE --version KEY\n"
    "Puts back the base of version KEY (Base2001, Base2002, Base20022, Base2003 ... Base2008) as it\n"
    "was before its last successful update.\n";

// Resolves against the current folder, so Update must call it before it changes into the program
// folder, or a relative registry path would be looked up there.
std::string Absolute(const std::string& path) { return std::filesystem::absolute(path).string(); }

// Bases put back from an interrupted update come first, before anything reads them.
void Recover() {
  // Each message names a version that was put back or could not be; all of them go to stderr, and
  // none of them stops the command.
  for (const std::string& message : RecoverInterruptedMerges()) std::cerr << "hvtool: " << message << "\n";
}

// Today's local date at midnight as a day count; tm_year counts from 1900 and tm_mon from 0, hence
// the two corrections.
double Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return EncodeDateTime(CalendarTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday})->days;
}

double ParseToday(const std::string& text) {
  int year = 0, month = 0, day = 0;
  char tail = 0;
  // The pattern must fill exactly three fields, so any trailing character is refused, and the
  // length of ten rules out short forms such as "2008-1-5". A date that EncodeDateTime cannot
  // encode also ends in the usage error.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) == 3 && text.size() == 10) {
    if (const auto value = EncodeDateTime(CalendarTime{year, month, day})) return value->days;
  }
  throw UsageError("--today needs a date YYYY-MM-DD, not '" + text + "'");
}

// For example, "cheats 3 added, 1 changed, 0 left alone".
std::string Counts(const char* category, const CategoryCounts& c) {
  return std::string(category) + " " + std::to_string(c.added) + " added, " + std::to_string(c.changed) +
         " changed, " + std::to_string(c.unchanged) + " left alone";
}

// CRLF pairs become one space first, then each remaining CR or LF becomes a space, so "a\r\nb\nc"
// gives "a b c".
std::string OneLine(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, " ");
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// One output line per version: its key, then its outcome. Not installed and skipped read alike,
// with the reason in brackets; reasons and messages are flattened by OneLine so each version stays
// on one line.
std::string ResultLine(const VersionResult& v, const UpdateRunResult& run) {
  std::string line = v.version_key + ": ";
  switch (v.outcome) {
    case VersionOutcome::kNotReached: return line + "not reached";
    case VersionOutcome::kNotInstalled:
    case VersionOutcome::kSkipped: return line + "skipped (" + v.reason + ")";
    case VersionOutcome::kRunningCopy: return line + "stopped the run: " + OneLine(v.reason);
    case VersionOutcome::kFailed: {
      // Only the text after the first line of the run message is appended after " -- "; when the
      // message has a single line, nothing is appended.
      const size_t second = run.message.find('\n');
      return line + "failed: " + OneLine(v.reason) +
             (second == std::string::npos ? "" : " -- " + OneLine(run.message.substr(second + 1)));
    }
    case VersionOutcome::kMerged: {
      line += "merged: " + Counts("cheats", v.counts.cheats);
      // Base2001 reports cheats only, because its merge fills no walkthrough or console counts.
      if (v.version_key != "Base2001") {
        line += "; " + Counts("walkthroughs", v.counts.walkthroughs) + "; " +
                Counts("consoles", v.counts.consoles);
      }
      return line;
    }
  }
  // Reached only for an outcome value outside the listed cases.
  return line;
}

// The progress bar of the pass under way, on standard error when it is a terminal.
class TerminalProgress : public UpdateObserver {
 public:
  // When shown is false, nothing is drawn, but the range and the version are still tracked, and
  // Clear finds nothing to erase.
  explicit TerminalProgress(bool shown) : shown_(shown) {}
  // Erases a bar still on screen, so later output starts on a clean line.
  ~TerminalProgress() override { Clear(); }

  void ProgressRange(int min, int max) override {
    min_ = min;
    max_ = max;
    // Setting drawn_ to -1 makes the first position of a new range draw even when its fill equals
    // the last fill drawn.
    drawn_ = -1;
  }
  void ProgressPosition(int position) override {
    if (!shown_) return;
    const int span = max_ - min_;
    // The fill is the share of positions reached, in kWidth cells. For range 0..99 and position
    // 49, (49 - 0 + 1) * 40 / 100 = 20 cells; an empty or reversed range shows a full bar.
    const int filled = span <= 0 ? kWidth : (position - min_ + 1) * kWidth / (span + 1);
    // Redraws only when the cell count changes, so most positions of a long pass write nothing.
    if (filled == drawn_) return;
    drawn_ = filled;
    // The carriage return draws over the same line: the version padded to ten characters, then the
    // bar in brackets.
    std::fprintf(stderr, "\r%-10s [%s%s]", version_.c_str(), std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str());
    std::fflush(stderr);
    dirty_ = true;
  }
  // The version key arrives here and labels the bars that follow.
  void CloseIssueTables(std::string_view version_key) override { version_ = std::string(version_key); }
  // A merge result or a message clears the bar, so its text does not run into the bar.
  void Merged(std::string_view, const MergeCounts&) override { Clear(); }
  void Message(std::string_view) override { Clear(); }

 private:
  static constexpr int kWidth = 40;
  void Clear() {
    if (!dirty_) return;
    // Writes kWidth + 14 spaces, enough for the ten-character label, a space, the brackets and the
    // bar, then returns to the start of the line.
    std::fprintf(stderr, "\r%*s\r", kWidth + 14, "");
    std::fflush(stderr);
    dirty_ = false;
  }
  bool shown_;
  bool dirty_ = false;
  int min_ = 0, max_ = 0, drawn_ = -1;
  std::string version_;
};

// Every argument is parsed and checked before any base is touched, so a usage error exits with 2
// and changes nothing. After that come recovery, the change of folder, the run and one result line
// per version, in that order.
int Update(const std::vector<std::string>& argv) {
  if (WantsHelp(argv)) {
    std::fputs(kUpdateUsage, stdout);
    return 0;
  }
  UpdateRunOptions options;
  try {
    const CommandArgs args =
        ParseCommandArgs(argv, 0, {"--registry", "--program-dir", "--run", "--today", "--password-file"}, {});
    if (!args.positional.empty()) throw UsageError("unexpected argument " + args.positional.front());
    const std::string run = args.Option("--run", "");
    if (run == "main") {
      options.form = RunForm::kMainWindow;
    } else if (run == "start") {
      options.form = RunForm::kStartWindow;
    } else {
      throw UsageError("--run must be main or start");
    }
    const std::string program_dir = args.Option("--program-dir", "");
    if (program_dir.empty()) throw UsageError("--program-dir DIR is needed");
    if (!std::filesystem::is_directory(program_dir)) throw UsageError("no folder " + program_dir);
    options.program_folder = Absolute(program_dir);
    // The trailing separator lets the merge append the issue table names directly, as MergeContext
    // expects.
    if (!options.program_folder.ends_with('/')) options.program_folder += '/';
    options.registry_path = args.options.count("--registry") ? Absolute(args.options.at("--registry"))
                                                             : RegistryFilePath();
    // A given --today must parse; without it, the local date is used.
    options.today = args.options.count("--today") ? ParseToday(args.options.at("--today")) : Today();
    // The password is looked for in the order file, HV_PASSWORD, saved settings. Unlike
    // ReadPasswords, the value is passed on as read, with no code page conversion.
    if (args.options.count("--password-file")) {
      options.database_password = ReadPasswordFile(args.options.at("--password-file"));
    } else if (const char* env = std::getenv("HV_PASSWORD")) {
      options.database_password = env;
    } else {
      options.database_password = Settings::Load().database_password;
    }
  } catch (const UsageError& e) {
    std::fprintf(stderr, "hvtool update: %s\n\n%s", e.what(), kUpdateUsage);
    return 2;
  }

  // Recovery comes before the run, so no merge starts on a base left half-written by an earlier
  // one.
  Recover();
  // A version whose registry entry names no folder works in the program folder.
  if (chdir(options.program_folder.c_str()) != 0) {
    std::fprintf(stderr, "hvtool update: cannot enter %s\n", options.program_folder.c_str());
    return 1;
  }
  UpdateRunResult result;
  {
    // The bar is shown only when stderr is a terminal. The inner block destroys the bar, erasing
    // it, before any result goes to stdout.
    TerminalProgress progress(isatty(STDERR_FILENO) == 1);
    result = UpdateRun(options, progress);
  }
  for (const VersionResult& v : result.versions) std::cout << ResultLine(v, result) << "\n";
  // A failure or a stop by a running copy gives 1, even when other versions merged.
  return result.failed || result.stopped_by_running_copy ? 1 : 0;
}

// The version key is checked against the known versions before recovery and restore run; errors
// from RestoreLastBackup propagate to the caller.
int Restore(const std::vector<std::string>& argv) {
  if (WantsHelp(argv)) {
    std::fputs(kRestoreUsage, stdout);
    return 0;
  }
  std::string registry, version;
  try {
    const CommandArgs args = ParseCommandArgs(argv, 0, {"--registry", "--version"}, {});
    if (!args.positional.empty()) throw UsageError("unexpected argument " + args.positional.front());
    version = args.Option("--version", "");
    if (FindBaseVersion(version) == nullptr) throw UsageError("--version must name a version, e.g. Base2004");
    registry = args.options.count("--registry") ? Absolute(args.options.at("--registry")) : RegistryFilePath();
  } catch (const UsageError& e) {
    std::fprintf(stderr, "hvtool restore: %s\n\n%s", e.what(), kRestoreUsage);
    return 2;
  }
  // Interrupted merges are put back before the restore reads any backup.
  Recover();
  RestoreLastBackup(version, registry);
  std::cout << version << ": restored as it was before its last update\n";
  return 0;
}

// These static registration objects make both commands known by name, each with its one-line
// description.
const CommandRegistration kUpdateRegistration("update", "merge the issue into every installed base", Update);
const CommandRegistration kRestoreRegistration("restore", "put a base back as it was before its last update",
                                               Restore);

}  // namespace
}  // namespace hv::tool
