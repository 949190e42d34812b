// hvtool update and hvtool restore, run as the program itself.
#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/wait.h>

#include "tests/update/base_builder.h"
#include "tests/update/run_support.h"

namespace hv::update_test {
namespace {

using test::TempFolder;

// Holds one run's exit code, its standard output split into lines, and its standard error as one
// string.
struct Outcome {
  // Stays -1 when the shell did not exit normally, for example when it was killed by a signal.
  int status = -1;
  std::vector<std::string> lines;  // standard output
  std::string errors;
};

// Runs hvtool with `arguments` (already quoted for the shell) and the environment given.
Outcome Hvtool(const TempFolder& dir, const std::string& arguments, const std::string& env = "") {
  // HV_BUILD_DIR must be set in the environment, since the path to the built tool is made from it.
  const std::string hvtool = std::string(std::getenv("HV_BUILD_DIR")) + "/tools/hvtool";
  // env -u HV_PASSWORD drops any inherited password, so only the test's env or flags supply one.
  // Output goes to files in dir and standard input is empty, so the tool cannot wait for input.
  const std::string command = "env -u HV_PASSWORD " + env + " " + hvtool + " " + arguments + " >" +
                              (dir / "out") + " 2>" + (dir / "err") + " </dev/null";
  const int status = std::system(command.c_str());
  Outcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream out(test::ReadFile(dir / "out"));
  for (std::string line; std::getline(out, line);) outcome.lines.push_back(line);
  outcome.errors = test::ReadFile(dir / "err");
  return outcome;
}

// Single quotes keep the shell from splitting or expanding the paths.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

class HvtoolUpdate : public ::testing::Test {
 protected:
  // The fixture builds two bases: MiniTable Base20022 holding "Known", and single-file Base2004
  // holding "Fresh" with a unique index on titles without case. One issue goes into v1's program
  // folder, and the registry lists both bases.
  HvtoolUpdate() {
    v1.CreateBase("Base20022");
    v1.Add("Base20022", Category::kCheats, {{"Titel", Variant(std::string("Known"))}});
    v2.CreateBase("Base2004", {.unique_titles_without_case = true});
    v2.Add("Base2004", Category::kCheats, {{"Titel", Variant(std::string("Fresh"))}});
    Issue issue;
    issue.cheats = {{"Known", 39600}, {"New one", 39600}};
    issue.walkthroughs = {{"Walk", 39600}};
    issue.consoles = {{"Console", 39600, "text", "PS2"}};
    v1.WriteIssue(issue);
    // Both bases are in the registry; every other version is reported as skipped.
    registry = dir.Write("registry.reg", RegistryText({{"Base20022", v1.base_folder()}, {"Base2004", v2.base_folder()}}));
    dir.Write("password", "314159265\n");
  }
  // Each run gets a fixed --today, so any date the tool stamps does not depend on the clock.
  std::string Update(const std::string& form, const std::string& extra = "") {
    return "update --registry " + Quoted(registry) + " --program-dir " + Quoted(v1.program_folder()) +
           " --run " + form + " --today 2008-11-01 " + extra;
  }
  std::string Env() const { return "HV_DATA_DIR=" + Quoted(dir / "data"); }

  TempFolder dir;
  TestBases v1, v2;
  std::string registry;
};

TEST_F(HvtoolUpdate, PrintsOneLinePerVersionInRunOrder) {
  const Outcome o = Hvtool(dir, Update("start", "--password-file " + Quoted(dir / "password")), Env());
  EXPECT_EQ(o.status, 0) << o.errors;
  // Every version appears in run order. Base20022 counts "Known" as changed and "New one" as
  // added, while Base2004 adds both issue cheats.
  EXPECT_EQ(o.lines, (std::vector<std::string>{
                         "Base2001: skipped (not in the registry)",
                         "Base2002: skipped (not in the registry)",
                         "Base20022: merged: cheats 1 added, 1 changed, 0 left alone; walkthroughs 1 added, 0 "
                         "changed, 0 left alone; consoles 1 added, 0 changed, 0 left alone",
                         "Base2004: merged: cheats 2 added, 0 changed, 0 left alone; walkthroughs 1 added, 0 "
                         "changed, 0 left alone; consoles 1 added, 0 changed, 0 left alone",
                         "Base2005: skipped (not in the registry)",
                         "Base2006: skipped (not in the registry)",
                         "Base2007: skipped (not in the registry)",
                         "Base2008: skipped (not in the registry)",
                         "Base2003: skipped (not in the registry)",
                     }));
  // No progress bar where standard error is no terminal.
  EXPECT_EQ(o.errors, "");
}

TEST_F(HvtoolUpdate, AFailedMergeExitsWithOneAndLeavesItsBaseAsItWas) {
  // The main window's run looks "fresh" up with case; the base's unique index refuses it.
  Issue issue;
  issue.cheats = {{"New one", 39600}, {"fresh", 39600}};
  TestBases failing;
  failing.WriteIssue(issue);
  const FolderPicture before = Picture(v2.base_folder());
  // No --today and no password file: the password comes through HV_PASSWORD in the environment.
  const std::string args = "update --registry " + Quoted(registry) + " --program-dir " +
                           Quoted(failing.program_folder()) + " --run main";
  const Outcome o = Hvtool(dir, args, Env() + " HV_PASSWORD=314159265");
  EXPECT_EQ(o.status, 1) << o.errors;
  // After the first failure the run goes no further. Base2001 is skipped, Base2004 fails and is
  // put back, and the remaining seven lines read "not reached".
  ASSERT_EQ(o.lines.size(), 9u);
  EXPECT_EQ(o.lines[0], "Base2001: skipped (not in the registry)");
  EXPECT_EQ(o.lines[1].rfind("Base2004: failed: ", 0), 0u) << o.lines[1];
  EXPECT_NE(o.lines[1].find("table \"cheat\", entry \"fresh\""), std::string::npos) << o.lines[1];
  EXPECT_NE(o.lines[1].find("put back"), std::string::npos) << o.lines[1];
  // Compares only what follows the version name.
  for (size_t i = 2; i < 9; ++i) EXPECT_EQ(o.lines[i].substr(o.lines[i].find(':')), ": not reached");
  EXPECT_EQ(Differences(before, Picture(v2.base_folder())), std::vector<std::string>{});
}

TEST_F(HvtoolUpdate, AWrongPasswordSkipsTheSingleFileBases) {
  dir.Write("wrong", "271828182\n");
  const Outcome o = Hvtool(dir, Update("main", "--password-file " + Quoted(dir / "wrong")), Env());
  EXPECT_EQ(o.status, 0) << o.errors;
  ASSERT_EQ(o.lines.size(), 9u);
  // In the main window's run Base2004 comes second. A wrong password turns its merge into a skip,
  // not a failure, so the exit code stays 0.
  EXPECT_EQ(o.lines[1], "Base2004: skipped (wrong password or damaged database " + v2.DatabaseFile() + ")");
  // The MiniTable base needs no password and is still merged.
  EXPECT_EQ(o.lines[7].rfind("Base20022: merged", 0), 0u) << o.lines[7];
}

TEST_F(HvtoolUpdate, BadArgumentsExitWithTwo) {
  // In turn: no options, an unknown run form, a password given on the command line, no
  // --program-dir, month 13, an extra argument, and an unknown version for restore.
  for (const std::string& args :
       {std::string("update"), Update("sideways"), Update("main", "--password 314159265"),
        "update --registry " + Quoted(registry) + " --run main", Update("main", "--today 2008-13-01"),
        Update("main", "extra"), std::string("restore --registry x --version Base1999")}) {
    const Outcome o = Hvtool(dir, args, Env());
    EXPECT_EQ(o.status, 2) << args << "\n" << o.errors;
    EXPECT_TRUE(o.lines.empty()) << args;
  }
}

TEST_F(HvtoolUpdate, RestorePutsTheBaseBackAsItWasBeforeTheUpdate) {
  const FolderPicture before = Picture(v1.base_folder());
  // A real update first changes the base, so the restore has something to undo.
  ASSERT_EQ(Hvtool(dir, Update("main", "--password-file " + Quoted(dir / "password")), Env()).status, 0);
  ASSERT_NE(Picture(v1.base_folder()), before);
  const Outcome o = Hvtool(dir, "restore --registry " + Quoted(registry) + " --version Base20022", Env());
  EXPECT_EQ(o.status, 0) << o.errors;
  EXPECT_EQ(o.lines, std::vector<std::string>{"Base20022: restored as it was before its last update"});
  EXPECT_EQ(Differences(before, Picture(v1.base_folder())), std::vector<std::string>{});
  // A version missing from the registry exits with 1 and says so on standard error.
  const Outcome none = Hvtool(dir, "restore --registry " + Quoted(registry) + " --version Base2005", Env());
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.errors.find("not in the registry"), std::string::npos) << none.errors;
}

}  // namespace
}  // namespace hv::update_test
