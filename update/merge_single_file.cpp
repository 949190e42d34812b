// The merge into the single-file bases of 2003 to 2008: the tables "cheat", "walk" and "konsole"
// of the base's hintvault.edb, and the issue recorded as applied in its table "update".
#include <memory>

#include "database/vault_engine.h"
#include "database/vault_table.h"
#include "minitable/mini_table.h"
#include "update/merge.h"
#include "update/merge_support.h"
#include "update/single_file_base.h"
#include "update/versions.h"

namespace hv {
namespace {

using minitable::TMiniTable;
using merge::IssueEntry;
using merge::SetDate;
using merge::SetFloat;
using merge::SetInt;
using merge::SetText;
using vault::TVaultTable;

// Flag value of entries this merge appends; here it is an integer, not text.
constexpr int kFlagMerged = 2;

// How the titles and the issue name are searched: differs by version and by the window that
// started the run.
struct LocateRules {
  // 0 means an exact locate; RulesFor switches either search to case-insensitive.
  TLocateOptions titles = 0;
  TLocateOptions issue_name = 0;
};

// Examples: Base2003 from the main window locates titles and the issue name exactly; Base2003 from
// another window locates both case-insensitively; Base2005 from the main window locates titles
// case-insensitively and the issue name exactly.
LocateRules RulesFor(const std::string& key, RunForm form) {
  const bool main = form == RunForm::kMainWindow;
  const bool exact_titles = main && (key == "Base2003" || key == "Base2004");
  const bool no_case_issue = !main && (key == "Base2003" || key == "Base2008");
  return {exact_titles ? 0u : unsigned(loCaseInsensitive),
          no_case_issue ? unsigned(loCaseInsensitive) : 0u};
}

// Only 2007 and 2008 stamp UponDate and AponDate with today's date as well as the issue date.
bool StampsToday(const std::string& key) { return key == "Base2007" || key == "Base2008"; }

// The platform names of the issue as the base spells them (exact comparison).
std::string BasePlatformName(const std::string& key, const std::string& system) {
  // Playstation becomes Playstation 1 in every version, and X.Box 360 becomes XBox 360 only in
  // 2007 and 2008; any other name passes unchanged.
  if (system == "Playstation") return "Playstation 1";
  if (system == "X.Box 360" && StampsToday(key)) return "XBox 360";
  return system;
}

// As in the MiniTable merge, but UDate is read as a float: an empty one never stops, and equal
// dates stop.
bool StoppedByUDate(const TDataSet& base, double issue_date) {
  const TField& udate = base.FieldByName("UDate");
  return !udate.AsString().empty() && !(issue_date > udate.AsFloat());
}

// Only appends write ADate, so this compares against the issue that added the entry.
bool NewerThanADate(const TDataSet& base, double issue_date) {
  return issue_date > base.FieldByName("ADate").AsFloat();
}


// Runs one merge into the database. It connects, opens the base tables from the connection and the
// issue tables read-only, and runs the three passes and then RecordIssue. It then closes every
// table and disconnects, keeping site_ on the current table and entry.
class SingleFileMerge {
 public:
  explicit SingleFileMerge(const MergeContext& context)
      : context_(context),
        rules_(RulesFor(context.version_key, context.form)),
        stamps_(StampsToday(context.version_key)),
        database_(context) {}

  // site_ names cheat before Connect, so a failure to connect is reported against that table.
  // Connect must come first, because OpenBase takes its tables from database_.
  MergeCounts Run() {
    site_ = {"cheat", ""};
    database_.Connect();
    // Only the cheat table gets the BDE-like filter; the others keep the default false.
    TVaultTable& cheats = OpenBase(base_cheats_, "cheat", /*bde_like_filter=*/true);
    TMiniTable& news = OpenIssue(issue_cheats_, "news.mti");
    TVaultTable& walk = OpenBase(base_walks_, "walk");
    TMiniTable& walks = OpenIssue(issue_walks_, "walks.mti");
    TVaultTable& konsole = OpenBase(base_consoles_, "konsole");
    TMiniTable& kons = OpenIssue(issue_consoles_, "kons.mti");
    TVaultTable& update = OpenBase(base_update_, "update");

    // RecordIssue runs last, so the issue is marked as applied only after all three passes have
    // succeeded.
    CheatPass(news, cheats);
    WalkthroughPass(walks, walk);
    ConsolePass(kons, konsole);
    RecordIssue(update);

    // Base tables close before the issue tables, and all of them before Disconnect; site_ names
    // each in turn.
    const std::initializer_list<std::pair<TDataSet*, const char*>> order = {
        {&cheats, "cheat"},     {&walk, "walk"},         {&konsole, "konsole"},
        {&update, "update"},    {&news, "news.mti"},     {&walks, "walks.mti"},
        {&kons, "kons.mti"}};
    for (const auto& [table, name] : order) {
      site_ = {name, ""};
      table->Close();
    }
    site_ = {"hintvault.edb", ""};
    database_.Disconnect();
    return counts_;
  }

  const merge::MergeSite& Site() const { return site_; }

 private:
  TVaultTable& OpenBase(std::unique_ptr<TVaultTable>& slot, const char* name,
                        bool bde_like_filter = false) {
    site_ = {name, ""};
    slot = database_.NewTable(name);
    slot->SetBDELikeFilter(bde_like_filter);
    closing_.Add(slot.get());
    slot->Open();
    return *slot;
  }

  // The merge only reads the issue.
  TMiniTable& OpenIssue(std::unique_ptr<TMiniTable>& slot, const char* name) {
    site_ = {name, ""};
    slot = std::make_unique<TMiniTable>();
    slot->SetTableName(merge::FindFileInFolder(context_.program_folder, name));
    slot->SetReadOnly(true);
    closing_.Add(slot.get());
    slot->Open();
    return *slot;
  }

  template <typename F>
  void Pass(TMiniTable& issue, const char* issue_name, const char* base_name,
            merge::IssueFields fields, F handle) {
    merge::WalkIssue(issue, issue_name, base_name, fields, context_.observer, site_, handle);
  }

  // Edits write UDate, which stops a second run. Example: ADate 100, an empty UDate and issue 120
  // gives changed, with UDate set to 120; the same issue again is newer than ADate but not past
  // UDate, so unchanged.
  void CheatPass(TMiniTable& news, TVaultTable& cheats) {
    Pass(news, "news.mti", "cheat", {.seite = true}, [&](const IssueEntry& e) {
      if (merge::FindBaseEntry(cheats, "titel", {e.titel}, rules_.titles)) {
        if (StoppedByUDate(cheats, e.date) || !NewerThanADate(cheats, e.date)) {
          ++counts_.cheats.unchanged;
          return;
        }
        cheats.Edit();
        SetText(cheats, "Text", e.text);
        SetFloat(cheats, "UDate", e.date);
        if (stamps_) SetFloat(cheats, "UponDate", context_.today);
        cheats.Post();
        ++counts_.cheats.changed;
        return;
      }
      // Appends write ADate, not UDate, so a new entry has no UDate guard until it is first
      // edited.
      cheats.Append();
      SetText(cheats, "Titel", e.titel);
      SetText(cheats, "Text", e.text);
      SetFloat(cheats, "ADate", e.date);
      if (stamps_) SetFloat(cheats, "AponDate", context_.today);
      SetInt(cheats, "Flag", kFlagMerged);
      SetText(cheats, "NoteFlag", "No");
      SetText(cheats, "FileFlag", "No");
      SetText(cheats, "FileFlag1", "No");
      SetText(cheats, "Graphicflag", "No");
      SetInt(cheats, "wieoft", 0);
      SetInt(cheats, "favorit", 0);
      SetInt(cheats, "rate", 0);
      SetText(cheats, "Seite", e.seite);
      cheats.Post();
      ++counts_.cheats.added;
    });
  }

  // No UDate guard for walkthroughs: only their ADate decides.
  void WalkthroughPass(TMiniTable& walks, TVaultTable& walk) {
    // Edits leave ADate unchanged, so each further run of an issue later than ADate edits the
    // walkthrough again and counts it as changed.
    Pass(walks, "walks.mti", "walk", {.seite = true}, [&](const IssueEntry& e) {
      if (merge::FindBaseEntry(walk, "titel", {e.titel}, rules_.titles)) {
        if (!NewerThanADate(walk, e.date)) {
          ++counts_.walkthroughs.unchanged;
          return;
        }
        walk.Edit();
        SetText(walk, "Text", e.text);
        SetFloat(walk, "UDate", e.date);
        if (stamps_) SetFloat(walk, "UponDate", context_.today);
        walk.Post();
        ++counts_.walkthroughs.changed;
        return;
      }
      walk.Append();
      SetText(walk, "Titel", e.titel);
      SetText(walk, "Text", e.text);
      SetFloat(walk, "ADate", e.date);
      if (stamps_) SetFloat(walk, "AponDate", context_.today);
      SetText(walk, "NoteFlag", "No");
      SetText(walk, "FileFlag", "No");
      SetInt(walk, "Flag", kFlagMerged);
      SetText(walk, "FileFlag1", "No");
      SetText(walk, "Graphicflag", "No");
      SetInt(walk, "rate", 0);
      SetInt(walk, "wieoft", 0);
      SetInt(walk, "favorit", 0);
      SetText(walk, "Seite", e.seite);
      walk.Post();
      ++counts_.walkthroughs.added;
    });
  }

  void ConsolePass(TMiniTable& kons, TVaultTable& konsole) {
    Pass(kons, "kons.mti", "konsole", {.console = true, .seite = true}, [&](const IssueEntry& e) {
      // The platform is mapped once, and the base's spelling is used for the lookup and written to
      // System on both edit and append.
      const std::string system = BasePlatformName(context_.version_key, e.system);
      if (merge::FindBaseEntry(konsole, "titel;system", {e.titel, system}, rules_.titles)) {
        if (StoppedByUDate(konsole, e.date) || !NewerThanADate(konsole, e.date)) {
          ++counts_.consoles.unchanged;
          return;
        }
        konsole.Edit();
        SetText(konsole, "Text", e.text);
        SetFloat(konsole, "UDate", e.date);
        if (stamps_) SetFloat(konsole, "UponDate", context_.today);
        // Edits also write Datumup as a date; appends write Datum instead.
        SetDate(konsole, "Datumup", e.date);
        SetText(konsole, "System", system);
        konsole.Post();
        ++counts_.consoles.changed;
        return;
      }
      konsole.Append();
      SetText(konsole, "Titel", e.titel);
      SetText(konsole, "Text", e.text);
      SetText(konsole, "System", system);
      SetText(konsole, "art", e.art);
      SetFloat(konsole, "ADate", e.date);
      if (stamps_) SetFloat(konsole, "AponDate", context_.today);
      SetDate(konsole, "Datum", e.date);
      SetInt(konsole, "Flag", kFlagMerged);
      SetText(konsole, "NoteFlag", "No");
      SetText(konsole, "FileFlag", "No");
      SetText(konsole, "FileFlag1", "No");
      SetText(konsole, "Graphicflag", "No");
      SetInt(konsole, "rate", 0);
      SetInt(konsole, "wieoft", 0);
      SetInt(konsole, "favorit", 0);
      SetText(konsole, "Seite", e.seite);
      konsole.Post();
      ++counts_.consoles.added;
    });
  }

  // The base remembers which issues it holds.
  void RecordIssue(TVaultTable& update) {
    // An existing row for the issue is edited, so running the same issue twice leaves one row;
    // either way Ok becomes Yes.
    const std::string issue(kIssueName);
    site_ = {"update", issue};
    // Whether the issue name is matched case-insensitively depends on the version and the window
    // (RulesFor).
    if (update.Locate("Issue", {Variant(issue)}, rules_.issue_name)) {
      update.Edit();
    } else {
      update.Append();
      SetText(update, "Issue", issue);
    }
    SetText(update, "Ok", "Yes");
    update.Post();
  }

  const MergeContext& context_;
  const LocateRules rules_;
  const bool stamps_;
  MergeCounts counts_;
  merge::MergeSite site_;
  // database_ comes before the table slots, so it is destroyed only after the tables made by its
  // NewTable.
  merge::SingleFileBase database_;
  std::unique_ptr<TVaultTable> base_cheats_, base_walks_, base_consoles_, base_update_;
  std::unique_ptr<TMiniTable> issue_cheats_, issue_walks_, issue_consoles_;
  // Declared last: closes the tables above before they go.
  merge::ClosingGuard closing_;
};

}  // namespace

MergeCounts MergeSingleFileBase(const MergeContext& context) {
  const BaseVersion* version = FindBaseVersion(context.version_key);
  // Versions unknown to FindBaseVersion, or not single-file, are rejected before anything is
  // opened.
  if (version == nullptr || !version->single_file) {
    throw MergeError(context.version_key, "", "", "not a version with a single-file database");
  }
  merge::MergeSite site;
  try {
    SingleFileMerge merge(context);
    // As in the MiniTable merge: the site is copied while merge lives, then every failure,
    // constructor ones included, goes to RaiseMergeError.
    try {
      return merge.Run();
    } catch (...) {
      site = merge.Site();
      throw;
    }
  } catch (...) {
    merge::RaiseMergeError(context.version_key, site);
  }
}

}  // namespace hv
