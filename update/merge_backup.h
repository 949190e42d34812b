// The backup that makes a merge all or nothing. Before a merge writes to a base, every file it
// may write is copied to a folder of its own under the backup root and flushed, and a mark file
// says that a merge of that version is in progress. A merge that fails puts the files back; one
// that was killed is put back by the next run (RecoverInterrupted); one that succeeded keeps its
// backup as the version's newest, so the base can be put back later (RestoreNewest).
//
// Layout: <root>/<version key>/<number>.new/ while the merge runs, renamed to <number>/ when it
// has succeeded; each holds the copied files and a "manifest"; <root>/<version key>/in-progress
// is the mark, replaced as a whole (written to a temporary file and renamed).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv {

// `configured`, or the "backups" folder in the user's data folder when it is empty.
std::string BackupRoot(const std::string& configured);

// The files of one base that a merge may write: the MiniTable table sets (cheat, new, walk,
// konsole: definition, records, BLOB and index files) or the single-file database (every part
// file of its container, and its rollback journal).
class BaseFileSet {
 public:
  // `base_folder` as the registry gives it: file names are appended to it directly; empty means
  // the working folder.
  BaseFileSet(std::string_view version_key, const std::string& base_folder);
  BaseFileSet(bool single_file, std::string folder, std::string prefix);

  const std::string& Folder() const { return folder_; }  // absolute, ending with '/'
  const std::string& Prefix() const { return prefix_; }  // put before each file name
  bool SingleFile() const { return single_file_; }
  // True for a name in Folder() that belongs to the set.
  bool Contains(const std::string& name) const;
  // The names in Folder() that belong to the set now.
  std::vector<std::string> Present() const;

 private:
  bool single_file_;
  std::string folder_, prefix_;
};

class MergeBackup {
 public:
  // Copies the base's files, flushes them and marks the merge as in progress. Throws
  // std::runtime_error when that fails (the base is untouched) or when an earlier interrupted
  // merge of the version was never put back.
  static MergeBackup Begin(const std::string& root, std::string_view version_key,
                           const std::string& base_folder);

  // The merge succeeded: its files are flushed, the mark goes, and this backup stays as the
  // version's newest (older ones are removed).
  void Commit();
  // The merge failed (its tables are closed): the base's files are put back byte for byte, files
  // the merge created are removed, and the backup and the mark go. Throws std::runtime_error
  // when a file cannot be put back; the mark then stays for the next run.
  void RollBack();
  // Nothing was written after all: the backup and the mark go, the base is not touched.
  void Discard();

 private:
  MergeBackup(std::string version_folder, std::string backup_name, BaseFileSet files)
      : version_folder_(std::move(version_folder)), backup_name_(std::move(backup_name)),
        files_(std::move(files)) {}
  std::string version_folder_;  // <root>/<version key>/
  std::string backup_name_;     // "<number>.new"
  BaseFileSet files_;
};

// Puts back every base whose merge or restore was interrupted and returns one message for each;
// removes backups that were never finished.
std::vector<std::string> RecoverInterrupted(const std::string& root);

// Puts the newest kept backup of `version_key` back into `base_folder` (which must be the folder
// it was taken from). Crash-safe: interrupted, it is finished by RecoverInterrupted. Throws
// std::runtime_error when there is no backup or it cannot be put back.
void RestoreNewest(const std::string& root, std::string_view version_key,
                   const std::string& base_folder);

}  // namespace hv
