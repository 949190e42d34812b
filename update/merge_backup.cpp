/*
 * Keeps a base's files safe across a merge and puts them back when the merge fails or is
 * interrupted. Begin copies the base's current files into a numbered backup folder ending in
 * ".new", writes a manifest of their names, and then writes an "in-progress" mark. After the
 * merge, Commit flushes the base, renames the backup to its plain number, drops the mark and
 * deletes older backups; RollBack puts the backup back and Discard drops it. RecoverInterrupted
 * finds marks left behind and puts those bases back, and RestoreNewest copies the latest kept
 * backup over the base under a restore mark. Each write is followed by a folder sync before a
 * later step relies on it.
 */
#include "update/merge_backup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "platform/atomic_write.h"
#include "platform/durable_file.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "update/versions.h"

namespace hv {
namespace {

// While this mark exists in a version folder, the backup it names has to be put back before that
// version is merged or restored again.
constexpr const char* kMarkName = "in-progress";
constexpr const char* kManifestName = "manifest";
// Marks a backup whose merge has not been committed; Commit renames it to the plain number.
constexpr const char* kUnfinishedSuffix = ".new";
constexpr const char* kActionMerge = "merge";
constexpr const char* kActionRestore = "restore";
// Version and backup folders are created readable only by their owner.
constexpr mode_t kPrivate = 0700;

// The MiniTable tables a merge may write, and the extensions of a table's files besides the
// index files (".ma1", ".ma2" to ".mz1", ".mz2").
constexpr std::string_view kMiniTableStems[] = {"cheat", "new", "walk", "konsole"};
constexpr std::string_view kMiniTableExtensions[] = {"mti", "mtd", "blb"};
constexpr std::string_view kDatabaseName = "hintvault.edb";
// The container's rollback journal beside it: it exists while a change is under way, so a merge
// put back must take it away (or bring back the one that was there), or the next open would roll
// the restored file back with another state's pages.
constexpr std::string_view kJournalName = "hintvault.edb-journal";

// Needs exactly one dot, a known stem, and an extension that is mti, mtd or blb, or m plus a
// letter plus 1 or 2, all after ASCII lowering: "Cheat.MA1" passes, while "walk.mz3" and
// "new.bak.mti" do not.
bool IsMiniTableFile(const std::string& name) {
  const std::string lower = AsciiLower(name);
  const size_t dot = lower.find('.');
  if (dot == std::string::npos || lower.find('.', dot + 1) != std::string::npos) return false;
  const std::string_view stem(lower.data(), dot);
  const std::string_view extension(lower.data() + dot + 1, lower.size() - dot - 1);
  bool known_stem = false;
  for (std::string_view s : kMiniTableStems) known_stem |= s == stem;
  if (!known_stem) return false;
  for (std::string_view e : kMiniTableExtensions) {
    if (e == extension) return true;
  }
  return extension.size() == 3 && extension[0] == 'm' && extension[1] >= 'a' && extension[1] <= 'z' &&
         (extension[2] == '1' || extension[2] == '2');
}

// A container grows into further part files when a part reaches the largest file its volume takes
// (2 GiB or 4 GiB on FAT volumes): "hintvault.edb1", "hintvault.edb2", ... beside the first. A
// merge may write any of them or add one, so they belong to the set too.
bool IsDatabaseFile(const std::string& name) {
  // Accepts the first part, the journal, or the first part's name followed only by digits:
  // "hintvault.edb12" belongs to the set, while "hintvault.edb1a" does not.
  const std::string lower = AsciiLower(name);
  if (lower == kDatabaseName || lower == kJournalName) return true;
  if (!lower.starts_with(kDatabaseName) || lower.size() == kDatabaseName.size()) return false;
  for (size_t i = kDatabaseName.size(); i < lower.size(); ++i) {
    if (lower[i] < '0' || lower[i] > '9') return false;
  }
  return true;
}

// Every failure here is a runtime_error carrying its message, which Begin and RecoverInterrupted
// catch to add the version.
[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

void Check(bool ok, const std::string& error) {
  if (!ok) Fail(error);
}

void SyncFolderOrFail(const std::string& folder) {
  std::string error;
  Check(SyncFolder(folder, error), error);
}

void RemoveOrFail(const std::string& path) {
  // A file that is already gone counts as removed, so a repeated put-back does not fail on it.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) Fail("cannot remove " + path);
}

// ---- Manifest: what a backup holds and where it came from ----

struct Manifest {
  std::string version_key;
  // Placeholder values, replaced when a manifest is built or read.
  BaseFileSet files{false, "", ""};
  std::vector<std::string> names;  // the files that existed when the backup was taken
};

// One "key value" line per entry. An empty prefix is written as "prefix " and read back as empty
// text, because ReadLines splits at the first space.
std::string EncodeManifest(const Manifest& m) {
  std::string out = "version " + m.version_key + "\n";
  out += std::string("storage ") + (m.files.SingleFile() ? "single-file" : "minitable") + "\n";
  out += "folder " + m.files.Folder() + "\n";
  out += "prefix " + m.files.Prefix() + "\n";
  for (const std::string& name : m.names) out += "file " + name + "\n";
  return out;
}

// Splits each line at its first space into a key and a value, and collects the values per key in
// file order. A line with no space makes the whole file count as damaged; an empty file gives an
// empty map.
std::map<std::string, std::vector<std::string>> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  std::map<std::string, std::vector<std::string>> values;
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) Fail("damaged file " + path);
    values[line.substr(0, space)].push_back(line.substr(space + 1));
  }
  return values;
}

// Demands exactly one value for the key, so a missing or repeated version, storage, folder or
// prefix line counts as damage.
std::string One(const std::map<std::string, std::vector<std::string>>& values, const std::string& key,
                const std::string& path) {
  const auto it = values.find(key);
  if (it == values.end() || it->second.size() != 1) Fail("damaged file " + path + " (" + key + ")");
  return it->second.front();
}

Manifest ReadManifest(const std::string& backup_folder) {
  const std::string path = backup_folder + kManifestName;
  const auto values = ReadLines(path);
  Manifest m;
  m.version_key = One(values, "version", path);
  m.files = BaseFileSet(One(values, "storage", path) == "single-file", One(values, "folder", path),
                        One(values, "prefix", path));
  // File lines are optional: a base that had no files present gives a manifest with no names.
  if (const auto it = values.find("file"); it != values.end()) m.names = it->second;
  // Each name must belong to the file set, so PutBack only writes names the set contains, and
  // never a name with a '/'.
  for (const std::string& name : m.names) {
    if (!m.files.Contains(name)) Fail("damaged file " + path + " (" + name + ")");
  }
  return m;
}

// ---- Mark: a merge or a restore in progress ----

struct Mark {
  std::string action;       // kActionMerge or kActionRestore
  std::string backup_name;  // the backup folder's name in the version folder
};

// Writes the mark through WriteFileAtomically and then syncs the folder, so the mark is on disk
// before the caller goes on.
void WriteMark(const std::string& version_folder, const Mark& mark) {
  std::string error;
  Check(WriteFileAtomically(version_folder + kMarkName,
                            "action " + mark.action + "\nbackup " + mark.backup_name + "\n", 0600,
                            false, error),
        error);
  SyncFolderOrFail(version_folder);
}

Mark ReadMark(const std::string& version_folder) {
  const std::string path = version_folder + kMarkName;
  const auto values = ReadLines(path);
  Mark mark{One(values, "action", path), One(values, "backup", path)};
  // The backup name must be a plain entry of the version folder: not empty, without '/', and not
  // starting with a dot, so ".." is refused.
  if ((mark.action != kActionMerge && mark.action != kActionRestore) ||
      mark.backup_name.find('/') != std::string::npos || mark.backup_name.empty() ||
      mark.backup_name[0] == '.') {
    Fail("damaged file " + path);
  }
  return mark;
}

void RemoveMark(const std::string& version_folder) {
  RemoveOrFail(version_folder + kMarkName);
  // The removal is synced too, so the mark's removal is on disk before the next step.
  SyncFolderOrFail(version_folder);
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // An error while checking counts as not existing.
  return std::filesystem::exists(path, ec);
}

// ---- Backup folders: "<number>" kept, "<number>.new" unfinished ----

bool IsNumber(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A kept backup is a folder named by digits alone, such as 00000007.
bool IsKeptBackup(const std::string& name) { return IsNumber(name); }

bool IsUnfinishedBackup(const std::string& name) {
  return name.ends_with(kUnfinishedSuffix) &&
         IsNumber(std::string_view(name).substr(0, name.size() - std::string_view(kUnfinishedSuffix).size()));
}

// Returns one above the highest number among all-digit names and unfinished backups; other names
// are skipped. With 00000003 and 00000005.new present it returns 00000006, and an empty folder
// gives 00000001.
std::string NextBackupNumber(const std::string& version_folder) {
  unsigned long long highest = 0;
  for (const std::string& name : FolderEntries(version_folder)) {
    const size_t digits = name.find_first_not_of("0123456789");
    if (digits == 0 || (digits != std::string::npos && !IsUnfinishedBackup(name))) continue;
    highest = std::max(highest, std::stoull(name.substr(0, digits)));
  }
  char text[32];
  // Padding to eight digits makes names sort by number until the count outgrows eight digits;
  // RestoreNewest compares length first to cover that case.
  std::snprintf(text, sizeof text, "%08llu", highest + 1);
  return text;
}

std::string VersionFolder(const std::string& root, std::string_view version_key) {
  return root + "/" + std::string(version_key) + "/";
}

// Puts the files of a backup back into the base folder: each through a flushed copy renamed over
// the base's file, then files of the set that were not there when the backup was taken go. Doing
// it again after an interruption gives the same result.
void PutBack(const std::string& backup_folder, const Manifest& m) {
  const BaseFileSet& files = m.files;
  // A missing base folder with an empty manifest means the base had no files when it was backed
  // up; otherwise there is nowhere to put the files.
  if (!Exists(files.Folder())) {
    if (m.names.empty()) return;  // nothing was there, and nothing can have been written
    Fail("the base folder " + files.Folder() + " is missing");
  }
  std::string error;
  for (const std::string& name : m.names) {
    // The target is built from the folder and prefix stored in the manifest, so the files go back
    // where the backup was taken.
    Check(ReplaceFileDurably(backup_folder + name, files.Folder() + files.Prefix() + name, error), error);
  }
  // Files of the set that the merge added, such as a new part file or a journal, are removed, so
  // the base holds exactly the backed-up names.
  for (const std::string& name : files.Present()) {
    bool backed_up = false;
    for (const std::string& kept : m.names) backed_up |= kept == name;
    if (!backed_up) RemoveOrFail(files.Folder() + files.Prefix() + name);
  }
  for (const std::string& entry : FolderEntries(files.Folder())) {
    // Copies of an interrupted put-back.
    if (entry.ends_with(kReplaceSuffix) && entry.starts_with(files.Prefix()) &&
        files.Contains(entry.substr(files.Prefix().size(),
                                    entry.size() - files.Prefix().size() - std::string_view(kReplaceSuffix).size()))) {
      RemoveOrFail(files.Folder() + entry);
    }
  }
  // The folder sync puts the renames and removals on disk before the caller removes the mark.
  SyncFolderOrFail(files.Folder());
}

void RemoveBackup(const std::string& folder) {
  std::string error;
  Check(RemoveTree(folder, error), error);
}

}  // namespace

std::string BackupRoot(const std::string& configured) {
  // An empty setting means the "backups" folder inside the data folder.
  return configured.empty() ? DataFolder() + "/backups" : configured;
}

// ---- BaseFileSet ----

BaseFileSet::BaseFileSet(std::string_view version_key, const std::string& base_folder) {
  // Resolves the version to its storage kind, then splits base_folder into an absolute folder and
  // a file name prefix.
  const BaseVersion* version = FindBaseVersion(version_key);
  if (version == nullptr) Fail("unknown version " + std::string(version_key));
  single_file_ = version->single_file;
  // File names are appended to the base folder as it stands, so a folder without a final
  // separator puts its last part in front of every name.
  const std::filesystem::path probe = std::filesystem::absolute(base_folder + "x");
  folder_ = probe.parent_path().string();
  if (!folder_.ends_with('/')) folder_ += '/';
  const std::string last = probe.filename().string();
  prefix_ = last.substr(0, last.size() - 1);
}

BaseFileSet::BaseFileSet(bool single_file, std::string folder, std::string prefix)
    : single_file_(single_file), folder_(std::move(folder)), prefix_(std::move(prefix)) {}

bool BaseFileSet::Contains(const std::string& name) const {
  // A name containing '/' never belongs to the set, whatever its last part.
  if (name.find('/') != std::string::npos) return false;
  return single_file_ ? IsDatabaseFile(name) : IsMiniTableFile(name);
}

std::vector<std::string> BaseFileSet::Present() const {
  std::vector<std::string> names;
  // Keeps the folder's regular files that start with the prefix and whose remainder is a set
  // member; the names are returned without the prefix.
  for (const std::string& entry : FolderEntries(folder_)) {
    if (!entry.starts_with(prefix_)) continue;
    const std::string name = entry.substr(prefix_.size());
    if (Contains(name) && std::filesystem::is_regular_file(folder_ + entry)) names.push_back(name);
  }
  return names;
}

// ---- MergeBackup ----

MergeBackup MergeBackup::Begin(const std::string& root, std::string_view version_key,
                               const std::string& base_folder) {
  // Refuses to start while a mark remains. It then copies the files and the manifest into a fresh
  // .new folder, syncs, and writes the merge mark last, so a mark never names a backup that is
  // incomplete on disk.
  const std::string version_folder = VersionFolder(root, version_key);
  std::string error;
  // The final '/' of the version folder is dropped before the path goes to MakeFolders.
  Check(MakeFolders(version_folder.substr(0, version_folder.size() - 1), kPrivate, error), error);
  if (Exists(version_folder + kMarkName)) {
    Fail("an interrupted update of " + std::string(version_key) + " has not been put back yet (" +
         version_folder + kMarkName + ")");
  }
  Manifest m;
  m.version_key = std::string(version_key);
  m.files = BaseFileSet(version_key, base_folder);
  // The file list is taken before anything is copied, and only these names are put back later;
  // files added afterwards are removed by PutBack.
  m.names = m.files.Present();

  const std::string backup_name = NextBackupNumber(version_folder) + kUnfinishedSuffix;
  const std::string backup_folder = version_folder + backup_name + "/";
  try {
    Check(MakeFolders(backup_folder.substr(0, backup_folder.size() - 1), kPrivate, error), error);
    for (const std::string& name : m.names) {
      Check(CopyFileDurably(m.files.Folder() + m.files.Prefix() + name, backup_folder + name, error), error);
    }
    Check(WriteFileAtomically(backup_folder + kManifestName, EncodeManifest(m), 0600, false, error), error);
    SyncFolderOrFail(backup_folder);
    SyncFolderOrFail(version_folder);
    WriteMark(version_folder, Mark{kActionMerge, backup_name});
  } catch (const std::runtime_error& e) {
    std::string ignored;
    // Errors from this removal are ignored, so the caller sees the original failure.
    RemoveTree(backup_folder, ignored);
    Fail("cannot back up " + std::string(version_key) + " before its update: " + e.what());
  }
  return MergeBackup(version_folder, backup_name, std::move(m.files));
}

void MergeBackup::Commit() {
  // What the merge wrote reaches the disk before the way back is given up.
  std::string error;
  for (const std::string& name : files_.Present()) {
    Check(SyncFile(files_.Folder() + files_.Prefix() + name, error), error);
  }
  SyncFolderOrFail(files_.Folder());
  // The kept name is the backup name without ".new", so "00000006.new" becomes "00000006".
  const std::string kept = backup_name_.substr(0, backup_name_.size() - std::string_view(kUnfinishedSuffix).size());
  // The rename happens while the mark still names the .new folder. If a crash follows, recovery
  // finds no folder by that name and, because the marked name is an unfinished one, only removes
  // the mark.
  if (std::rename((version_folder_ + backup_name_).c_str(), (version_folder_ + kept).c_str()) != 0) {
    Fail("cannot keep the backup " + version_folder_ + backup_name_ + ": " + std::strerror(errno));
  }
  SyncFolderOrFail(version_folder_);
  RemoveMark(version_folder_);
  // Older kept backups and any other unfinished ones are deleted last, after the mark is gone,
  // leaving only this backup.
  for (const std::string& name : FolderEntries(version_folder_)) {
    if (name != kept && (IsKeptBackup(name) || IsUnfinishedBackup(name))) RemoveBackup(version_folder_ + name);
  }
}

void MergeBackup::RollBack() {
  const std::string backup_folder = version_folder_ + backup_name_ + "/";
  // The files are put back from the manifest stored on disk, and the mark is removed before the
  // backup is deleted. A crash in between leaves only an unmarked .new folder, which recovery
  // deletes.
  PutBack(backup_folder, ReadManifest(backup_folder));
  RemoveMark(version_folder_);
  RemoveBackup(backup_folder);
}

void MergeBackup::Discard() {
  // Ends the merge without putting anything back: the base keeps what the merge wrote, and its
  // backup is deleted.
  RemoveMark(version_folder_);
  RemoveBackup(version_folder_ + backup_name_);
}

// ---- Recovery and restore ----

std::vector<std::string> RecoverInterrupted(const std::string& root) {
  // Each version folder is handled on its own: a failure becomes a message, and the remaining
  // versions are still handled.
  std::vector<std::string> messages;
  for (const std::string& version_key : FolderEntries(root)) {
    const std::string version_folder = VersionFolder(root, version_key);
    if (!std::filesystem::is_directory(version_folder)) continue;
    std::string marked;
    try {
      if (Exists(version_folder + kMarkName)) {
        const Mark mark = ReadMark(version_folder);
        const std::string backup_folder = version_folder + mark.backup_name + "/";
        marked = mark.backup_name;
        // With the backup present, a merge mark and a restore mark are both finished by putting
        // the backup back. Only a merge's backup is then deleted, since a restore works from a
        // kept backup.
        if (Exists(backup_folder)) {
          const Manifest m = ReadManifest(backup_folder);
          PutBack(backup_folder, m);
          RemoveMark(version_folder);
          const std::string where = m.files.Folder() + m.files.Prefix();
          if (mark.action == kActionMerge) {
            RemoveBackup(backup_folder);
            messages.push_back("The update of " + version_key + " was interrupted; its base in " + where +
                               " was put back as it was before the update.");
          } else {
            messages.push_back("The restore of " + version_key + " was interrupted; its base in " + where +
                               " was restored from its backup again.");
          }
        } else if (mark.action == kActionMerge && IsUnfinishedBackup(mark.backup_name)) {
          // The merge had finished and its backup was kept; only the mark was left.
          RemoveMark(version_folder);
        } else {
          Fail("its backup " + backup_folder + " is missing");
        }
      }
      // Backups whose merge never began.
      for (const std::string& name : FolderEntries(version_folder)) {
        // marked holds the name read from the mark, which this loop never removes.
        if (IsUnfinishedBackup(name) && name != marked) RemoveBackup(version_folder + name);
      }
    } catch (const std::runtime_error& e) {
      messages.push_back("The interrupted update of " + version_key + " could not be put back: " + e.what());
    }
  }
  return messages;
}

// Picks the highest-numbered kept backup and checks that it belongs to this version and base
// location and that it is complete. It then puts the backup back under a restore mark, so
// RecoverInterrupted repeats an interrupted restore.
void RestoreNewest(const std::string& root, std::string_view version_key, const std::string& base_folder) {
  const std::string version_folder = VersionFolder(root, version_key);
  std::string newest;
  for (const std::string& name : FolderEntries(version_folder)) {
    // A longer digit string is a larger number, so "100000000" beats "99999999" even though it
    // sorts before it as text.
    if (IsKeptBackup(name) && (newest.empty() || name.size() > newest.size() ||
                               (name.size() == newest.size() && name > newest))) {
      newest = name;
    }
  }
  if (newest.empty()) Fail("there is no backup of " + std::string(version_key) + " in " + version_folder);
  if (Exists(version_folder + kMarkName)) {
    Fail("an interrupted update of " + std::string(version_key) + " has not been put back yet");
  }
  const std::string backup_folder = version_folder + newest + "/";
  const Manifest m = ReadManifest(backup_folder);
  const BaseFileSet target(version_key, base_folder);
  // A backup taken from another folder or prefix is refused rather than written there.
  if (m.version_key != version_key || target.Folder() != m.files.Folder() || target.Prefix() != m.files.Prefix()) {
    Fail("the backup of " + std::string(version_key) + " was taken from " + m.files.Folder() + m.files.Prefix() +
         ", not from " + target.Folder() + target.Prefix());
  }
  // Every listed file is checked before the mark is written, so a restore never starts from an
  // incomplete backup.
  for (const std::string& name : m.names) {
    if (!Exists(backup_folder + name)) Fail("the backup " + backup_folder + " lacks " + name);
  }
  WriteMark(version_folder, Mark{kActionRestore, newest});
  PutBack(backup_folder, m);
  // The backup is kept and stays the newest one for a later restore.
  RemoveMark(version_folder);
}

}  // namespace hv
