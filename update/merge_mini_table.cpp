// The merge into the MiniTable bases of 2001, 2002 v1.0 and 2002 v2.0. All locates are exact
// (no options); every edit and append is posted before the next issue entry.
#include <memory>

#include "minitable/mini_table.h"
#include "update/merge.h"
#include "update/merge_support.h"

namespace hv {
namespace {

using minitable::TMiniTable;
using merge::IssueEntry;
using merge::SetDate;
using merge::SetFloat;
using merge::SetInt;
using merge::SetText;

constexpr const char* kFlagMerged = "2";
// "1" marks entries an earlier merge flagged "2"; ResetFlags turns each "2" into "1" before the
// 2001 cheat pass, so afterwards only this issue's entries carry "2".
constexpr const char* kFlagOld = "1";

// The base's UDate stops an entry when it is set and the issue's date is not past it.
bool StoppedByUDate(const TDataSet& base, double issue_date) {
  // An empty UDate never stops an entry; otherwise equal dates stop too. With UDate at day 37000,
  // an issue of day 37000 is stopped and one of day 37001 is not.
  const TField& udate = base.FieldByName("UDate");
  return !udate.AsString().empty() && !(issue_date > udate.AsDateTime().days);
}

// Strictly later: an issue dated the same day as the base field counts as not newer.
bool NewerThan(const TDataSet& base, const char* field, double issue_date) {
  return issue_date > base.FieldByName(field).AsDateTime().days;
}


// Runs one merge. It opens the issue tables read-only and the base tables for writing, walks each
// issue table once and counts every entry as added, changed or unchanged. site_ holds the table
// and entry being worked on, so a failure can name them.
class MiniTableMerge {
 public:
  // v2_ is true only for 2002 v2.0 (Base20022); Base2001 and Base2002 take the other branches.
  explicit MiniTableMerge(const MergeContext& context)
      : context_(context), v2_(context.version_key == "Base20022") {}

  // ResetFlags must run before the cheat pass, or old flags and this merge's "2" would mix; the
  // new list is built last from the same issue table.
  MergeCounts Run2001() {
    TMiniTable& cheats = OpenBase(base_cheats_, "cheat.mti");
    TMiniTable& news = OpenIssue(issue_cheats_, "news.mti");
    TMiniTable& new_list = OpenBase(base_new_, "new.mti");
    ResetFlags(cheats);
    CheatPass2001(news, cheats);
    NewListPass(news, new_list);
    Close({{base_cheats_.get(), "cheat.mti"}, {issue_cheats_.get(), "news.mti"},
           {base_new_.get(), "new.mti"}});
    return counts_;
  }

  // 2002 versions keep their flags: there is no reset, and the walkthrough and console tables are
  // merged as well.
  MergeCounts Run2002() {
    TMiniTable& cheats = OpenBase(base_cheats_, "cheat.mti");
    TMiniTable& news = OpenIssue(issue_cheats_, "news.mti");
    TMiniTable& walks = OpenIssue(issue_walks_, "walks.mti");
    TMiniTable& kons = OpenIssue(issue_consoles_, "kons.mti");
    TMiniTable& walk = OpenBase(base_walks_, "walk.mti");
    TMiniTable& konsole = OpenBase(base_consoles_, "konsole.mti");
    CheatPass2002(news, cheats);
    WalkthroughPass(walks, walk);
    ConsolePass(kons, konsole);
    Close({{base_cheats_.get(), "cheat.mti"}, {issue_cheats_.get(), "news.mti"},
           {issue_walks_.get(), "walks.mti"}, {issue_consoles_.get(), "kons.mti"},
           {base_walks_.get(), "walk.mti"}, {base_consoles_.get(), "konsole.mti"}});
    return counts_;
  }

  const merge::MergeSite& Site() const { return site_; }

 private:
  struct Named {
    TMiniTable* table;
    const char* name;
  };

  // site_ is set first, so a failure while finding or opening the file names the table. The table
  // joins closing_ before Open, so it is in the guard even when Open throws.
  TMiniTable& Open(std::unique_ptr<TMiniTable>& slot, const std::string& folder, const char* name,
                   bool read_only) {
    site_ = {name, ""};
    slot = std::make_unique<TMiniTable>();
    slot->SetTableName(merge::FindFileInFolder(folder, name));
    slot->SetReadOnly(read_only);
    closing_.Add(slot.get());
    slot->Open();
    return *slot;
  }
  TMiniTable& OpenBase(std::unique_ptr<TMiniTable>& slot, const char* name) {
    return Open(slot, context_.base_folder, name, false);
  }
  // The merge only reads the issue.
  TMiniTable& OpenIssue(std::unique_ptr<TMiniTable>& slot, const char* name) {
    return Open(slot, context_.program_folder, name, true);
  }

  void Close(std::initializer_list<Named> tables) {
    for (const Named& t : tables) {
      site_ = {t.name, ""};
      t.table->Close();
    }
  }

  template <typename F>
  void Pass(TMiniTable& issue, const char* issue_name, const char* base_name,
            merge::IssueFields fields, F handle) {
    merge::WalkIssue(issue, issue_name, base_name, fields, context_.observer, site_, handle);
  }

  // The cheats marked by the previous update become old ones.
  void ResetFlags(TMiniTable& cheats) {
    site_ = {"cheat.mti", ""};
    cheats.First();
    merge::PassProgress progress(context_.observer, cheats.RecordCount());
    for (int i = 0; !cheats.Eof(); ++i) {
      progress.At(i);
      if (cheats.FieldByName("Flag").AsString() == kFlagMerged) {
        cheats.Edit();
        SetText(cheats, "Flag", kFlagOld);
        cheats.Post();
      }
      cheats.Next();
    }
  }

  // 2001 keeps a found title only when the issue's date is not later than its Date; otherwise the
  // whole record is overwritten, Flag included. Example: base Date 36900 with issue 36950 gives
  // changed; an issue of 36900 gives unchanged.
  void CheatPass2001(TMiniTable& news, TMiniTable& cheats) {
    Pass(news, "news.mti", "cheat.mti", {}, [&](const IssueEntry& e) {
      const bool found = merge::FindBaseEntry(cheats, "titel", {e.titel}, 0);
      if (found && !NewerThan(cheats, "Date", e.date)) {
        ++counts_.cheats.unchanged;
        return;
      }
      found ? cheats.Edit() : cheats.Append();
      SetText(cheats, "Titel", e.titel);
      SetText(cheats, "Text", e.text);
      // The 2001 table takes the issue's date as text; the 2002 passes set it as a date.
      SetText(cheats, "Date", e.date_text);
      SetText(cheats, "Flag", kFlagMerged);
      cheats.Post();
      ++(found ? counts_.cheats.changed : counts_.cheats.added);
    });
  }

  // The new list holds exactly this issue's PC cheats.
  void NewListPass(TMiniTable& news, TMiniTable& new_list) {
    site_ = {"new.mti", ""};
    // Empty clears the list, so a run leaves only this issue's entries, with no lookup or date
    // check.
    new_list.Empty();
    site_ = {"news.mti", ""};
    for (news.First(); !news.Eof(); news.Next()) {
      // site_ switches between the issue record being read and the new-list record being written,
      // so an error names the right side and title.
      site_ = {"news.mti", ""};
      const std::string titel = news.FieldByName("Titel").AsString();
      const std::string text = news.FieldByName("Text").AsString();
      site_ = {"new.mti", titel};
      new_list.Append();
      SetText(new_list, "Titel", titel);
      SetText(new_list, "Text", text);
      new_list.Post();
    }
  }

  // Either guard keeps a found entry: UDate not passed, or Date not passed. Example: Date 37000,
  // UDate 37100 and issue 37050 is newer than Date but stopped by UDate, so unchanged.
  void CheatPass2002(TMiniTable& news, TMiniTable& cheats) {
    Pass(news, "news.mti", "cheat.mti", {}, [&](const IssueEntry& e) {
      if (merge::FindBaseEntry(cheats, "titel", {e.titel}, 0)) {
        if (StoppedByUDate(cheats, e.date) || !NewerThan(cheats, "Date", e.date)) {
          ++counts_.cheats.unchanged;
          return;
        }
        cheats.Edit();
        SetText(cheats, "Text", e.text);
        // An edit leaves Date as it was and moves UDate to the issue date, which stops a second
        // run of the same issue.
        SetDate(cheats, "UDate", e.date);
        if (v2_) {
          SetFloat(cheats, "FUDate", e.date);
        } else {
          SetText(cheats, "Flag", kFlagMerged);
        }
        cheats.Post();
        ++counts_.cheats.changed;
        return;
      }
      // A new cheat is flagged "2" in every 2002 version, and its counters and flags start at zero
      // and "No".
      cheats.Append();
      SetText(cheats, "Titel", e.titel);
      SetText(cheats, "Text", e.text);
      SetDate(cheats, "Date", e.date);
      if (v2_) SetFloat(cheats, "FDate", e.date);
      SetText(cheats, "Flag", kFlagMerged);
      SetText(cheats, "NoteFlag", "No");
      SetText(cheats, "FileFlag", "No");
      SetText(cheats, "Graphicflag", "No");
      SetInt(cheats, "wieoft", 0);
      if (v2_) {
        SetInt(cheats, "favorit", 0);
        SetInt(cheats, "rate", 0);
      }
      cheats.Post();
      ++counts_.cheats.added;
    });
  }

  // 2002 v1.0 replaces every walkthrough it finds, whatever its date.
  void WalkthroughPass(TMiniTable& walks, TMiniTable& walk) {
    Pass(walks, "walks.mti", "walk.mti", {}, [&](const IssueEntry& e) {
      if (merge::FindBaseEntry(walk, "titel", {e.titel}, 0)) {
        // v1.0 counts every found walkthrough as changed, also on a second run of the same issue,
        // and never writes Date.
        if (v2_ && !NewerThan(walk, "Date", e.date)) {
          ++counts_.walkthroughs.unchanged;
          return;
        }
        walk.Edit();
        SetText(walk, "Text", e.text);
        if (v2_) SetDate(walk, "Date", e.date);
        walk.Post();
        ++counts_.walkthroughs.changed;
        return;
      }
      walk.Append();
      SetText(walk, "Titel", e.titel);
      SetText(walk, "Text", e.text);
      if (v2_) SetDate(walk, "Date", e.date);
      SetText(walk, "NoteFlag", "No");
      SetText(walk, "FileFlag", "No");
      SetText(walk, "Graphicflag", "No");
      SetInt(walk, "wieoft", 0);
      if (v2_) SetInt(walk, "favorit", 0);
      walk.Post();
      ++counts_.walkthroughs.added;
    });
  }

  // Keyed by title and platform, the platform name as the issue has it.
  void ConsolePass(TMiniTable& kons, TMiniTable& konsole) {
    Pass(kons, "kons.mti", "konsole.mti", {.console = true}, [&](const IssueEntry& e) {
      if (merge::FindBaseEntry(konsole, "titel;system", {e.titel, e.system}, 0)) {
        // v1.0 checks only Date, with no UDate guard; v2.0 checks both.
        if ((v2_ && StoppedByUDate(konsole, e.date)) || !NewerThan(konsole, "Date", e.date)) {
          ++counts_.consoles.unchanged;
          return;
        }
        konsole.Edit();
        SetText(konsole, "Text", e.text);
        // v2.0 moves Date forward and records FUDate. v1.0 leaves Date and writes EDate, so in
        // v1.0 each later issue is still compared against the first Date.
        if (v2_) {
          SetDate(konsole, "Date", e.date);
          SetFloat(konsole, "FUDate", e.date);
        } else {
          SetDate(konsole, "EDate", e.date);
        }
        konsole.Post();
        ++counts_.consoles.changed;
        return;
      }
      konsole.Append();
      SetText(konsole, "Titel", e.titel);
      SetText(konsole, "Text", e.text);
      SetText(konsole, "System", e.system);
      SetText(konsole, "art", e.art);
      SetDate(konsole, "Date", e.date);
      if (v2_) SetFloat(konsole, "FDate", e.date);
      SetText(konsole, "NoteFlag", "No");
      SetText(konsole, "FileFlag", "No");
      SetText(konsole, "Graphicflag", "No");
      if (v2_) {
        SetInt(konsole, "rate", 0);
        SetInt(konsole, "wieoft", 0);
        SetInt(konsole, "favorit", 0);
      } else {
        SetInt(konsole, "wieoft", 0);
      }
      konsole.Post();
      ++counts_.consoles.added;
    });
  }

  // context_ is a reference: the MergeContext must outlive the merge.
  const MergeContext& context_;
  const bool v2_;
  MergeCounts counts_;
  merge::MergeSite site_;
  std::unique_ptr<TMiniTable> base_cheats_, issue_cheats_, base_new_, issue_walks_,
      issue_consoles_, base_walks_, base_consoles_;
  // Declared last: closes the tables above before they go.
  merge::ClosingGuard closing_;
};

}  // namespace

MergeCounts MergeMiniTableBase(const MergeContext& context) {
  const std::string& key = context.version_key;
  // Other versions are rejected before any table is opened, with a MergeError that names no table.
  if (key != "Base2001" && key != "Base2002" && key != "Base20022") {
    throw MergeError(key, "", "", "not a version with MiniTable tables");
  }
  merge::MergeSite site;
  try {
    MiniTableMerge merge(context);
    // The inner handler copies the site while merge still lives. Leaving the outer try destroys
    // merge, whose guard closes the tables, before the outer handler runs.
    try {
      return key == "Base2001" ? merge.Run2001() : merge.Run2002();
    } catch (...) {
      site = merge.Site();
      throw;
    }
  } catch (...) {
    // Every failure, including one in the constructor (the site then empty), is handed to
    // RaiseMergeError with the saved site.
    merge::RaiseMergeError(key, site);
  }
}

}  // namespace hv
