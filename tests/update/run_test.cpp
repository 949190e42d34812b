/*
 * Tests UpdateRun, which walks the versions of kBaseVersions, finds each one's folder in a
 * registry file, trial-opens its tables, merges the issue into it and reports each step to a
 * Recorder. Most tests use StandInRun, whose trial_open, running_copy_check and merge hooks only
 * record which version keys they were asked about, so the order and the outcome of each version
 * can be checked without real bases. The tests of failure and backup build real bases with
 * TestBases. They take a Picture of the base folder before the run and expect no Differences
 * afterwards. The last test starts a child process that looks like a Wine program, and expects the
 * run to kill it.
 */
#include "update/update_run.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "tests/update/base_builder.h"
#include "tests/update/run_support.h"
#include "update/probe.h"
#include "update/versions.h"

// posix_spawn needs the environment block, so the child in StartUnderWine gets the same
// environment as the test.
extern char** environ;

namespace hv::update_test {
namespace {

using test::TempFolder;

// The merge order the main window's run must follow. Base2003 is last here and in kStartOrder.
const std::vector<std::string> kMainOrder = {"Base2001", "Base2004", "Base2005", "Base2006", "Base2007",
                                             "Base2008", "Base2002", "Base20022", "Base2003"};
// The start window's order differs only in moving Base2002 and Base20022 up behind Base2001.
const std::vector<std::string> kStartOrder = {"Base2001", "Base2002", "Base20022", "Base2004", "Base2005",
                                              "Base2006", "Base2007", "Base2008", "Base2003"};

// Every key in kBaseVersions, in table order. The ordering test expects nine merges from these,
// one for each name in kMainOrder.
std::vector<std::string> AllKeys() {
  std::vector<std::string> keys;
  for (const BaseVersion& v : kBaseVersions) keys.emplace_back(v.key);
  return keys;
}

// Installed versions with made-up folders, and a run whose trial opens, merges and running-copy
// checks are stand-ins that write down which versions they were asked about.
class StandInRun {
 public:
  // Each installed key is written to the registry with the folder dir_/KEY/. With make_folders
  // false the folders are listed but never created, which the skip tests use to get "folder ...
  // missing" reasons.
  explicit StandInRun(const std::vector<std::string>& installed, RunForm form = RunForm::kMainWindow,
                      bool make_folders = true) {
    std::map<std::string, std::string> folders;
    for (const std::string& key : installed) {
      // The trailing slash matters: merge compares c.base_folder with this string, and the tests
      // join file names straight onto it.
      folders[key] = dir_ / (key + "/");
      if (make_folders) std::filesystem::create_directories(folders[key]);
    }
    options.registry_path = dir_.Write("registry.reg", RegistryText(folders));
    options.form = form;
    options.program_folder = dir_ / "prog/";
    options.backup_root = dir_ / "backups";
    // Left true, the run would end matching processes on the test machine. Only the Wine test
    // keeps the default, and it expects its own child to be killed.
    options.end_old_programs = false;
    // A trial open succeeds for every key that is not in unopenable.
    options.trial_open = [this](const MergeContext& c) { return !unopenable.count(c.version_key); };
    // Records every key asked about, so a test can compare the list with the single-file versions
    // in run order.
    options.running_copy_check = [this](std::string_view key) {
      checked.emplace_back(key);
      return running.count(std::string(key)) > 0;
    };
    // Besides recording the order, each merge returns cheats.added equal to the number of merges
    // so far. The third merged version therefore reports 3, which the ordering test reads back.
    options.merge = [this](const MergeContext& c) {
      merged.push_back(c.version_key);
      EXPECT_EQ(c.form, options.form);
      EXPECT_EQ(c.base_folder, dir_ / (c.version_key + "/"));
      MergeCounts counts;
      counts.cheats.added = static_cast<int>(merged.size());
      return counts;
    };
  }

  // Every Run shares the same recorder, so a second call would add to the events and messages of
  // the first.
  UpdateRunResult Run() { return UpdateRun(options, recorder); }
  std::string Folder(const std::string& key) const { return dir_ / (key + "/"); }

  // Public so that a test can change hooks or sets between construction and Run.
  UpdateRunOptions options;
  std::set<std::string> unopenable, running;
  std::vector<std::string> merged, checked;
  Recorder recorder;

 private:
  TempFolder dir_;
};

// The version keys in the order the result lists them. That order is the run's own order, not the
// order of kBaseVersions.
std::vector<std::string> Keys(const UpdateRunResult& result) {
  std::vector<std::string> keys;
  for (const VersionResult& v : result.versions) keys.push_back(v.version_key);
  return keys;
}

TEST(UpdateRun, HandlesTheVersionsInTheOrderOfTheWindowThatStartedIt) {
  for (const auto& [form, order] : {std::pair{RunForm::kMainWindow, kMainOrder},
                                    std::pair{RunForm::kStartWindow, kStartOrder}}) {
    StandInRun run(AllKeys(), form);
    const UpdateRunResult result = run.Run();
    EXPECT_EQ(run.merged, order);
    EXPECT_EQ(Keys(result), order);
    EXPECT_EQ(result.MergedCount(), 9);
    EXPECT_FALSE(result.failed || result.stopped_by_running_copy);
    // result.versions follows the run order, so index 2 is the third version merged, and its 3
    // comes from the merge hook's running count.
    EXPECT_EQ(result.versions[2].counts.cheats.added, 3);  // each version gets its own counts
    // Running copies are looked for before each single-file version only.
    std::vector<std::string> single_file;
    // The check list must equal this list exactly. So the run asks once before each single-file
    // version and never before the others.
    std::copy_if(order.begin(), order.end(), std::back_inserter(single_file),
                 [](const std::string& k) { return FindBaseVersion(k)->single_file; });
    EXPECT_EQ(run.checked, single_file);
  }
}

// Base2001 gets the full sequence of events: folder, close, reopen, merged. Base2005 fails its
// trial open, so it gets only its "folder" event and no close, and a skip posts no message.
TEST(UpdateRun, TellsTheWindowAboutEachVersionAroundItsMerge) {
  StandInRun run({"Base2001", "Base2005"});
  run.unopenable = {"Base2005"};
  run.Run();
  EXPECT_EQ(run.recorder.events,
            (std::vector<std::string>{"folder " + run.Folder("Base2001"), "close Base2001", "reopen Base2001",
                                      "merged Base2001", "folder " + run.Folder("Base2005")}));
  EXPECT_TRUE(run.recorder.messages.empty());
}

// Only Base2002 and Base2004 get real folders. Base2006 and Base2003 are listed in the registry
// but have no folder, and Base2001 is not listed at all.
TEST(UpdateRun, SkipsWhatIsNotInstalledOrCannotBeOpenedAndSaysWhy) {
  StandInRun run({"Base2002", "Base2004", "Base2006", "Base2003"}, RunForm::kMainWindow, false);
  std::filesystem::create_directories(run.Folder("Base2002"));
  std::filesystem::create_directories(run.Folder("Base2004"));
  run.unopenable = {"Base2006", "Base2003"};
  const UpdateRunResult result = run.Run();
  // Base2004 comes before Base2002 because kMainOrder lists it first.
  EXPECT_EQ(run.merged, (std::vector<std::string>{"Base2004", "Base2002"}));
  std::map<std::string, VersionResult> by_key;
  // The result names every version, even one that is not installed, so by_key["Base2001"] finds a
  // real entry.
  for (const VersionResult& v : result.versions) by_key[v.version_key] = v;
  EXPECT_EQ(by_key["Base2001"].outcome, VersionOutcome::kNotInstalled);
  EXPECT_EQ(by_key["Base2001"].reason, "not in the registry");
  EXPECT_EQ(by_key["Base2006"].outcome, VersionOutcome::kSkipped);
  EXPECT_EQ(by_key["Base2006"].reason, "folder " + run.Folder("Base2006") + " missing");
  EXPECT_EQ(by_key["Base2003"].outcome, VersionOutcome::kSkipped);
  EXPECT_EQ(by_key["Base2004"].outcome, VersionOutcome::kMerged);
  EXPECT_EQ(by_key["Base2004"].base_folder, run.Folder("Base2004"));
  EXPECT_FALSE(result.failed);
}

// This test uses real bases and no hooks. Base2004's reason shows that its database does not open
// with this password. Base2005 and Base2002 share one empty folder and are reported by the file
// their storage needs.
TEST(UpdateRun, SkipReasonsNameTheMissingTableOrAWrongPassword) {
  TestBases bases;
  bases.CreateBase("Base2004");
  TempFolder dir;
  UpdateRunOptions options;
  options.registry_path = dir.Write("registry.reg", RegistryText({{"Base2004", bases.base_folder()},
                                                                  {"Base2005", dir / "empty/"},
                                                                  {"Base2002", dir / "empty/"}}));
  std::filesystem::create_directories(dir / "empty");
  options.program_folder = bases.program_folder();
  options.database_password = "271828182";
  options.backup_root = dir / "backups";
  options.end_old_programs = false;
  Recorder recorder;
  const UpdateRunResult result = UpdateRun(options, recorder);
  std::map<std::string, std::string> reasons;
  for (const VersionResult& v : result.versions) reasons[v.version_key] = v.reason;
  EXPECT_EQ(reasons["Base2004"], "wrong password or damaged database " + bases.DatabaseFile());
  EXPECT_EQ(reasons["Base2005"], "database " + dir / "empty/hintvault.edb missing");
  EXPECT_EQ(reasons["Base2002"], "table " + dir / "empty/konsole.mti missing");
  EXPECT_EQ(result.MergedCount(), 0);
  // The trial open created no database where there was none.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "empty"));
}

// Base2005 is third in kMainOrder. The run merges the two versions before it, stops at Base2005
// without failing, and marks every later version kNotReached.
TEST(UpdateRun, ARunningCopyStopsTheRunBeforeItsVersion) {
  StandInRun run(AllKeys());
  run.running = {"Base2005"};
  const UpdateRunResult result = run.Run();
  EXPECT_EQ(run.merged, (std::vector<std::string>{"Base2001", "Base2004"}));
  EXPECT_TRUE(result.stopped_by_running_copy);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.message, RunningCopyMessage("Base2005"));
  EXPECT_EQ(run.recorder.messages, std::vector<std::string>{RunningCopyMessage("Base2005")});
  EXPECT_EQ(result.versions[2].outcome, VersionOutcome::kRunningCopy);
  for (size_t i = 3; i < result.versions.size(); ++i) {
    EXPECT_EQ(result.versions[i].outcome, VersionOutcome::kNotReached) << result.versions[i].version_key;
  }
  // Its tables were never closed.
  EXPECT_EQ(std::count(run.recorder.events.begin(), run.recorder.events.end(), "close Base2005"), 0);
}

// In both windows Base2003 comes after Base2008. When it cannot be opened it is only skipped, and
// the run is not marked as failed.
TEST(UpdateRun, Base2003ComesLastAndItsFailedProbeEndsTheRun) {
  for (const RunForm form : {RunForm::kMainWindow, RunForm::kStartWindow}) {
    StandInRun run({"Base2003", "Base2008"}, form);
    run.unopenable = {"Base2003"};
    const UpdateRunResult result = run.Run();
    EXPECT_EQ(run.merged, std::vector<std::string>{"Base2008"});
    EXPECT_EQ(result.versions.back().version_key, "Base2003");
    EXPECT_EQ(result.versions.back().outcome, VersionOutcome::kSkipped);
    EXPECT_FALSE(result.failed || result.stopped_by_running_copy);
  }
}

// Three cases: one version merged; nothing installed; and versions installed but none opened. Only
// the first may claim success, and the third must name each version with its reason.
TEST(StartWindowEndMessage, SaysSuccessOnlyWhenAVersionWasMerged) {
  StandInRun merged_one({"Base2001"}, RunForm::kStartWindow);
  EXPECT_EQ(StartWindowEndMessage(merged_one.Run()), "Hintvault-DataBase successfully updated");

  StandInRun none_installed({}, RunForm::kStartWindow);
  const std::string nothing = StartWindowEndMessage(none_installed.Run());
  EXPECT_EQ(nothing.find("successfully"), std::string::npos) << nothing;
  EXPECT_NE(nothing.find("No installed version"), std::string::npos) << nothing;

  // Without folders, both versions fail their trial open with "folder ... missing".
  StandInRun none_opened({"Base2004", "Base2007"}, RunForm::kStartWindow, false);
  none_opened.unopenable = {"Base2004", "Base2007"};
  const std::string why = StartWindowEndMessage(none_opened.Run());
  EXPECT_EQ(why.find("successfully"), std::string::npos) << why;
  EXPECT_NE(why.find("could be updated"), std::string::npos) << why;
  EXPECT_NE(why.find("Hintvault-Database 2004: folder " + none_opened.Folder("Base2004") + " missing"),
            std::string::npos)
      << why;
  EXPECT_NE(why.find("Hintvault-Database 2007: folder"), std::string::npos) << why;
}

// ---- A merge that fails leaves its base as it was before the run ----

// Issue cheats of which the third is refused: a unique index that ignores case already holds
// "Fresh", and the main window's run looks "fresh" up with case.
Issue RefusedInTheMiddle() {
  // Four cheats, of which "fresh" is third, so the refusal comes after two cheats have already
  // been appended. A walkthrough and a console follow so that the merge has more tables to write.
  Issue issue;
  for (const char* title : {"Alpha", "Beta", "fresh", "Zulu"}) issue.cheats.push_back({title, 39600});
  issue.walkthroughs.push_back({"Walk", 39600});
  issue.consoles.push_back({"Console", 39600, "text", "PS2"});
  return issue;
}

// Each key gets a base with a case-insensitive unique title index that already holds "Fresh".
// Appending "fresh" must be refused and everything written before it undone.
TEST(UpdateRun, ARefusedAppendInTheMiddleOfTheCheatsLeavesTheBaseAsItWas) {
  for (const std::string key : {"Base20022", "Base2004"}) {
    TestBases bases;
    bases.CreateBase(key, {.unique_titles_without_case = true});
    bases.Add(key, Category::kCheats, {{"Titel", Variant(std::string("Fresh"))}, {"Text", Variant(std::string("old"))}});
    bases.WriteIssue(RefusedInTheMiddle());
    TempFolder dir;
    UpdateRunOptions options;
    options.registry_path =
        dir.Write("registry.reg", RegistryText({{key, bases.base_folder()}, {"Base2008", dir / "later/"}}));
    options.program_folder = bases.program_folder();
    options.database_password = "314159265";
    options.today = TestBases::kToday;
    options.backup_root = dir / "backups";
    options.end_old_programs = false;
    // Taken before the run; an empty Differences list later means the folder matches this state
    // again.
    const FolderPicture before = Picture(bases.base_folder());

    Recorder recorder;
    const UpdateRunResult result = UpdateRun(options, recorder);
    EXPECT_TRUE(result.failed) << key;
    EXPECT_EQ(Differences(before, Picture(bases.base_folder())), std::vector<std::string>{}) << key;
    const VersionResult& failed =
        *std::find_if(result.versions.begin(), result.versions.end(),
                      [&](const VersionResult& v) { return v.version_key == key; });
    EXPECT_EQ(failed.outcome, VersionOutcome::kFailed) << key;
    EXPECT_NE(failed.reason.find("entry \"fresh\""), std::string::npos) << failed.reason;
    EXPECT_NE(failed.reason.find(key), std::string::npos) << failed.reason;
    EXPECT_NE(result.message.find("put back"), std::string::npos) << result.message;
    EXPECT_EQ(recorder.messages, std::vector<std::string>{result.message}) << key;
    // The last event is the reopen of the failed version's tables, after its files were put back.
    EXPECT_EQ(recorder.events.back(), "reopen " + key);
    // The run ends there, and the failed merge's backup is not kept.
    EXPECT_EQ(result.versions.back().outcome, VersionOutcome::kNotReached) << key;
    // No backup is left for the failed version and no interrupted merge is left to recover.
    EXPECT_THROW(RestoreLastBackup(key, options.registry_path, options.backup_root), std::runtime_error);
    EXPECT_TRUE(RecoverInterruptedMerges(options.backup_root).empty());
  }
}

// The merge hook creates a new file, appends to an existing one, deletes a third and then throws.
// The run must undo all three kinds of change.
TEST(UpdateRun, FilesAFailedMergeCreatedAreRemoved) {
  TestBases bases;
  bases.CreateBase("Base2002");
  const FolderPicture before = Picture(bases.base_folder());
  TempFolder dir;
  UpdateRunOptions options;
  options.registry_path = dir.Write("registry.reg", RegistryText({{"Base2002", bases.base_folder()}}));
  options.backup_root = dir / "backups";
  options.end_old_programs = false;
  // The trial open is forced to succeed, so no password is needed to reach the merge.
  options.trial_open = [](const MergeContext&) { return true; };
  options.merge = [&](const MergeContext& c) -> MergeCounts {
    std::ofstream(c.base_folder + "cheat.mb1") << "a new index";
    std::ofstream(c.base_folder + "walk.MTD", std::ios::app) << "half a record";
    std::filesystem::remove(c.base_folder + "konsole.blb");
    throw MergeError(c.version_key, "walk.mti", "Some walk", "disk full");
  };
  Recorder recorder;
  const UpdateRunResult result = UpdateRun(options, recorder);
  ASSERT_TRUE(result.failed);
  // Index 6 is Base2002 in kMainOrder. The reason is the MergeError message followed by the
  // version, table and entry in parentheses.
  EXPECT_EQ(result.versions[6].reason, "disk full (Base2002, table \"walk.mti\", entry \"Some walk\")");
  EXPECT_EQ(Differences(before, Picture(bases.base_folder())), std::vector<std::string>{});
}

// ---- What a successful merge leaves behind ----

TEST(UpdateRun, KeepsTheNewestBackupOfEachVersionForRestore) {
  TestBases bases;
  bases.CreateBase("Base2004");
  bases.WriteIssue(RefusedInTheMiddle());
  TempFolder dir;
  UpdateRunOptions options;
  options.registry_path = dir.Write("registry.reg", RegistryText({{"Base2004", bases.base_folder()}}));
  options.program_folder = bases.program_folder();
  options.database_password = "314159265";
  options.today = TestBases::kToday;
  options.backup_root = dir / "backups";
  options.end_old_programs = false;
  Recorder recorder;

  const FolderPicture original = Picture(bases.base_folder());
  // The first run changes the base. A record is then added by hand, and a second run backs up that
  // edited state, replacing the first backup, so one entry remains.
  ASSERT_EQ(UpdateRun(options, recorder).MergedCount(), 1);
  EXPECT_GT(recorder.progress_ranges, 0);
  const FolderPicture once = Picture(bases.base_folder());
  EXPECT_NE(once, original);
  bases.Add("Base2004", Category::kWalkthroughs, {{"Titel", Variant(std::string("Own walk"))}});
  const FolderPicture edited = Picture(bases.base_folder());
  ASSERT_EQ(UpdateRun(options, recorder).MergedCount(), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "backups/Base2004"),
                          std::filesystem::directory_iterator()),
            1);

  // Restoring goes back to the state before the latest run, the hand-edited one, not to the
  // original.
  RestoreLastBackup("Base2004", options.registry_path, options.backup_root);
  EXPECT_EQ(Differences(edited, Picture(bases.base_folder())), std::vector<std::string>{});
  // Restoring again changes nothing; the backup stays.
  RestoreLastBackup("Base2004", options.registry_path, options.backup_root);
  EXPECT_EQ(Differences(edited, Picture(bases.base_folder())), std::vector<std::string>{});
  // Base2005 was never backed up, so restoring it throws.
  EXPECT_THROW(RestoreLastBackup("Base2005", options.registry_path, options.backup_root), std::runtime_error);
}

// ---- Programs of the oldest versions ----

// A stand-in for a Windows program under Wine: a copy of the shell named like Wine's loader, its
// command line naming the program as while Wine starts it. It blocks on a FIFO.
pid_t StartUnderWine(const TempFolder& dir, const std::string& windows_path) {
  // A copy of /bin/sh with the loader's file name, so the process image is named like Wine's
  // loader.
  const std::string loader = dir / "wine-preloader";
  std::filesystem::copy_file("/bin/sh", loader);
  std::filesystem::permissions(loader, std::filesystem::perms::owner_all);
  const std::string fifo = dir / "wait";
  // The script opens the FIFO read-write. The open itself does not block, but the read waits for
  // data that never comes, so the child stays alive until it is killed.
  mkfifo(fifo.c_str(), 0600);
  const std::string script = dir / "wine64";
  std::ofstream(script) << "read x 0<>" << fifo << "\n";
  // argv[0] is the loader's installed path, and the third argument is the Windows path the run
  // should recognise.
  const std::string argv0 = "/usr/lib/wine/wine-preloader";
  char* argv[] = {const_cast<char*>(argv0.c_str()), const_cast<char*>(script.c_str()),
                  const_cast<char*>(windows_path.c_str()), nullptr};
  pid_t pid = 0;
  // Returns 0 when the spawn fails, which the caller's ASSERT_GT rejects.
  if (posix_spawn(&pid, loader.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
  // Polls /proc for up to 1000 × 5 ms, until the child's first argument reads as argv0. This keeps
  // the run from scanning processes before the child's command line is set. The pid is returned
  // even if the wait times out.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string first;
    if (std::getline(in, first, '\0') && first == argv0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pid;
}

// The registry is empty and end_old_programs keeps its default. The only effect checked is that
// the child dies from SIGKILL, which waitpid collects.
TEST(UpdateRun, EndsTheOldProgramsAlsoUnderWine) {
  TempFolder dir;
  const pid_t pid = StartUnderWine(dir, "C:\\Programme\\Hintvault 2002\\BASE2002.EXE");
  ASSERT_GT(pid, 0);
  UpdateRunOptions options;
  options.registry_path = dir.Write("registry.reg", RegistryText({}));
  options.backup_root = dir / "backups";
  Recorder recorder;
  UpdateRun(options, recorder);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
}  // namespace hv::update_test
