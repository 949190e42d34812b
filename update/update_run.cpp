/*
 * Runs one update over the versions in the order of the window form. For each version it probes
 * the registry for the base folder and backs that folder up. It then trial-opens one table, checks
 * single-file bases for a running copy, and merges. The backup is rolled back after a failed open
 * or merge, discarded when a running copy stops the run, and committed after a merge. A running
 * copy or a failed merge ends the run at once.
 */
#include "update/update_run.h"

#include <exception>
#include <filesystem>
#include <stdexcept>

#include "update/merge_backup.h"
#include "update/merge_support.h"
#include "update/probe.h"
#include "update/versions.h"

namespace hv {
namespace {

// It is the last key in both run orders, so the break on its failed probe or open leaves no
// version unvisited.
constexpr std::string_view kLastVersion = "Base2003";  // its failed probe ends the run

// The version's row caption without its leading blank, as users know the product.
std::string ProductName(const BaseVersion& version) {
  // Only leading blanks are dropped; trailing ones stay.
  std::string_view caption = version.caption;
  while (!caption.empty() && caption.front() == ' ') caption.remove_prefix(1);
  return std::string(caption);
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // On a filesystem error the path comes back as given, relative or not.
  return ec ? path : absolute.string();
}

// Why a version whose registry entry was found cannot be opened.
std::string SkipReason(const BaseVersion& version, const std::string& base_folder) {
  const BaseFileSet files(version.key, base_folder);
  std::error_code ec;
  // A missing folder is reported before any file, and an error while checking counts as missing.
  if (!std::filesystem::is_directory(files.Folder(), ec)) return "folder " + files.Folder() + " missing";
  // The same file the trial open tries, so the reason names the file that failed.
  const char* table = version.single_file ? "hintvault.edb"
                      : version.key == "Base2001" ? "new.mti"
                                                  : "konsole.mti";
  const std::string path = Absolute(merge::FindFileInFolder(base_folder, table));
  if (version.single_file) {
    if (!merge::FileExists(path)) return "database " + path + " missing";
    // An existing database that failed to open is put down to the password or damage without
    // telling which.
    return "wrong password or damaged database " + path;
  }
  if (!merge::FileExists(path)) return "table " + path + " missing";
  return "table " + path + " cannot be opened";
}

MergeCounts RunMerge(const UpdateRunOptions& options, const BaseVersion& version,
                     const MergeContext& context) {
  // A merge hook in the options takes the place of both built-in merges.
  if (options.merge) return options.merge(context);
  return version.single_file ? MergeSingleFileBase(context) : MergeMiniTableBase(context);
}

}  // namespace

int UpdateRunResult::MergedCount() const {
  int merged = 0;
  // Each comparison adds 1 when true and 0 when false.
  for (const VersionResult& v : versions) merged += v.outcome == VersionOutcome::kMerged;
  return merged;
}

std::vector<std::string_view> RunOrder(RunForm form) {
  // Both orders hold the same nine keys; they differ only in where Base2002 and Base20022 come.
  if (form == RunForm::kMainWindow) {
    return {"Base2001", "Base2004", "Base2005", "Base2006", "Base2007",
            "Base2008", "Base2002", "Base20022", "Base2003"};
  }
  return {"Base2001", "Base2002", "Base20022", "Base2004", "Base2005",
          "Base2006", "Base2007", "Base2008", "Base2003"};
}

UpdateRunResult UpdateRun(const UpdateRunOptions& options, UpdateObserver& observer) {
  // Whether anything was terminated is not checked; the run goes on either way.
  if (options.end_old_programs) {
    TerminateByExeName("Hvd0401.exe");
    TerminateByExeName("Base2002.exe");
  }
  const std::string backup_root = BackupRoot(options.backup_root);

  UpdateRunResult result;
  // Every version gets its result up front, so the result lists all of them even after an early
  // return.
  for (std::string_view key : RunOrder(options.form)) {
    VersionResult v;
    v.version_key = std::string(key);
    result.versions.push_back(std::move(v));
  }
  for (VersionResult& v : result.versions) {
    // Every RunOrder key must be known to FindBaseVersion, since the pointer is used unchecked.
    const BaseVersion& version = *FindBaseVersion(v.version_key);
    const bool last = version.key == kLastVersion;

    // The table-level probe: the registry, then a trial open of one table.
    const std::optional<std::string> folder = options.registry_path.empty()
                                                  ? ProbeBase(version.key)
                                                  : ProbeBase(version.key, options.registry_path);
    // An empty registry_path means the process-wide RegistryFilePath; nullopt means a value under
    // the version's key could not be read.
    if (!folder) {
      v.outcome = VersionOutcome::kNotInstalled;
      v.reason = "not in the registry";
      if (last) break;
      continue;
    }
    v.base_folder = *folder;
    observer.Folder(*folder);
    const MergeContext context{v.version_key,    *folder,        options.program_folder,
                               options.form,     options.today,  options.database_password,
                               &observer};
    // The trial open may write to the base already (a MiniTable table is opened for writing), so
    // the backup comes first: a skipped or failed version is left exactly as it was.
    MergeBackup backup = MergeBackup::Begin(backup_root, version.key, *folder);
    // A trial_open hook in the options replaces TrialOpenBase.
    const bool opened = options.trial_open ? options.trial_open(context) : TrialOpenBase(context);
    if (!opened) {
      // The trial open may have written to the base, so it is put back before the version is
      // skipped.
      backup.RollBack();
      v.outcome = VersionOutcome::kSkipped;
      v.reason = SkipReason(version, *folder);
      if (last) break;
      continue;
    }

    if (version.single_file) {
      // Only single-file bases are checked, and only after their trial open succeeded.
      const bool running = options.running_copy_check ? options.running_copy_check(version.key)
                                                      : IsRunningCopyOpen(version.key);
      if (running) {
        // The run ends here, so the versions after this one are never probed.
        backup.Discard();  // its program has the database open: leave it to the program
        v.outcome = VersionOutcome::kRunningCopy;
        v.reason = RunningCopyMessage(version.key);
        result.stopped_by_running_copy = true;
        result.message = v.reason;
        observer.Message(result.message);
        return result;
      }
    }

    // The browser's tables are closed before the merge and reopened on both the failure and the
    // success path.
    observer.CloseIssueTables(version.key);
    try {
      // Only std::exception is caught here; anything else leaves with the issue tables still
      // closed.
      v.counts = RunMerge(options, version, context);
    } catch (const std::exception& e) {
      v.outcome = VersionOutcome::kFailed;
      v.reason = e.what();
      result.failed = true;
      result.message = "The update of " + ProductName(version) + " failed: " + v.reason;
      // The rollback can itself throw; its error is added to the message instead of replacing the
      // merge's.
      try {
        backup.RollBack();
        result.message += "\nIts base was put back as it was before the update.";
      } catch (const std::exception& restore_error) {
        result.message += "\nIts base could not be put back yet (" + std::string(restore_error.what()) +
                          "); the next update or start of the viewer tries again.";
      }
      observer.ReopenIssueTables(version.key);
      observer.Message(result.message);
      return result;
    }
    // The backup is committed only after the merge returned, and before Merged is reported.
    backup.Commit();
    observer.ReopenIssueTables(version.key);
    v.outcome = VersionOutcome::kMerged;
    observer.Merged(version.key, v.counts);
  }
  return result;
}

std::string StartWindowEndMessage(const UpdateRunResult& result) {
  // One merged version is enough for the success text, whatever happened to the others.
  if (result.MergedCount() > 0) return "Hintvault-DataBase successfully updated";
  std::string reasons;
  for (const VersionResult& v : result.versions) {
    // Versions not installed or stopped by a running copy give no reason; if every version was not
    // installed, reasons stays empty and the "nothing found" text is used.
    if (v.outcome != VersionOutcome::kSkipped && v.outcome != VersionOutcome::kFailed) continue;
    reasons += "\n" + ProductName(*FindBaseVersion(v.version_key)) + ": " + v.reason;
  }
  if (reasons.empty()) return "No installed version of the Hintvault-DataBase was found: nothing was updated.";
  return "No installed version of the Hintvault-DataBase could be updated:" + reasons;
}

std::vector<std::string> RecoverInterruptedMerges(const std::string& backup_root) {
  // The backup root is resolved the same way UpdateRun resolves it.
  return RecoverInterrupted(BackupRoot(backup_root));
}

void RestoreLastBackup(const std::string& version_key, const std::string& registry_path,
                       const std::string& backup_root) {
  // The key is checked before ProbeBase, which can create the registry key for the version.
  if (FindBaseVersion(version_key) == nullptr) throw std::runtime_error("unknown version " + version_key);
  const std::optional<std::string> folder =
      registry_path.empty() ? ProbeBase(version_key) : ProbeBase(version_key, registry_path);
  if (!folder) throw std::runtime_error(version_key + " is not in the registry");
  // Restores the newest backup of this version into the folder the registry names now.
  RestoreNewest(BackupRoot(backup_root), version_key, *folder);
}

}  // namespace hv
