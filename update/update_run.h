// The update run: merges the issue into every installed base, one version after the other, in the
// order of the window that started it. Before a merge writes to a base, the files it may write are
// copied to a backup folder and the merge is marked as in progress there; a merge that fails is
// undone at once, one that was killed is undone by the next run (RecoverInterruptedMerges).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update/merge.h"
#include "update/update_observer.h"

namespace hv {

struct UpdateRunOptions {
  RunForm form = RunForm::kMainWindow;
  std::string registry_path;      // the registry file the probes read (empty: the program's own)
  std::string program_folder;     // the issue tables' folder, ending with a separator
  std::string database_password;  // of the single-file bases
  double today = 0;               // the date written to UponDate/AponDate, as a day count
  std::string backup_root;        // where backups live (empty: the user's data folder)
  bool end_old_programs = true;   // end "Hvd0401.exe" and "Base2002.exe" first

  // Stand-ins for tests; when unset, IsRunningCopyOpen, TrialOpenBase and the version's merge.
  std::function<bool(std::string_view version_key)> running_copy_check;
  std::function<bool(const MergeContext&)> trial_open;
  std::function<MergeCounts(const MergeContext&)> merge;
};

// The versions in the order the run of `form` handles them.
std::vector<std::string_view> RunOrder(RunForm form);

enum class VersionOutcome {
  kNotReached,    // the run ended before this version
  kNotInstalled,  // the registry names no such version
  kSkipped,       // installed, but the trial open failed (reason says why)
  kMerged,
  kFailed,        // the merge failed and the base was put back (reason: the error's message)
  kRunningCopy,   // its program is running: the run stopped here
};

struct VersionResult {
  std::string version_key;
  VersionOutcome outcome = VersionOutcome::kNotReached;
  std::string base_folder;
  std::string reason;
  MergeCounts counts;
};

struct UpdateRunResult {
  std::vector<VersionResult> versions;  // in run order
  bool stopped_by_running_copy = false;
  bool failed = false;                  // a merge failed (its base was put back)
  std::string message;                  // for the user: the running copy or the failure

  int MergedCount() const;
};

// Runs the update; never throws for a merge's failure (it is in the result), only for a backup
// that cannot be written, in which case nothing was changed.
UpdateRunResult UpdateRun(const UpdateRunOptions& options, UpdateObserver& observer);

// The start-window run's closing message: "Hintvault-DataBase successfully updated" when a
// version was merged, else a message that says that no installed version could be updated and why.
std::string StartWindowEndMessage(const UpdateRunResult& result);

// Puts back every base whose merge was interrupted (killed, power lost) from its backup, and
// returns one message per base put back. Called before anything else reads the bases.
std::vector<std::string> RecoverInterruptedMerges(const std::string& backup_root = {});

// Puts back the newest backup of `version_key` kept after a successful merge (hvtool restore).
// Raises std::runtime_error with a message when there is none or it cannot be put back.
void RestoreLastBackup(const std::string& version_key, const std::string& registry_path,
                       const std::string& backup_root = {});

}  // namespace hv
