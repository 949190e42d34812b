// What the two merges and the trial open share: finding a table file whatever its letter case,
// one issue entry as read, the search of a base entry by its key, and the place a merge is at
// (for the error that names it).
#pragma once

#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "update/merge.h"

namespace hv::merge {

// folder + name, where the folder's entry of that name may differ in letter case (the bases and
// issues come from a platform whose file names are not case-sensitive). An exact match wins; when
// there is none at all, folder + name as given. An empty folder is the working folder.
std::string FindFileInFolder(const std::string& folder, const std::string& name);
bool FileExists(const std::string& path);

// One record of an issue table, read field by field in one go.
struct IssueEntry {
  std::string titel;
  std::string text;
  double date = 0;         // the entry's Date as a day count (null reads as 0)
  std::string date_text;   // the Date's text form
  std::string system;      // console cheats
  std::string art;         // console cheats
  std::string seite;       // read only by the single-file merge
};

struct IssueFields {
  bool console = false;  // System and art
  bool seite = false;
};
IssueEntry ReadIssueEntry(const TDataSet& issue, IssueFields fields);

// Moves `table` to the base entry whose fields (names separated by ";") hold `values`. The
// engine's own Locate decides first; when it finds nothing and a value is empty, a scan in table
// order takes an empty (null) field as equal to the empty value and compares the others with the
// same options. An empty key then finds the entry a previous update appended for it.
bool FindBaseEntry(TDataSet& table, const std::string& fields,
                   const std::vector<std::string>& values, TLocateOptions options);

// Where a merge is: the table it works on and the issue entry (its title), for MergeError.
struct MergeSite {
  std::string table;
  std::string entry;
};

// The run's progress bar for one pass over `count` records.
class PassProgress {
 public:
  PassProgress(UpdateObserver* observer, int count) : observer_(observer) {
    if (observer_ != nullptr) observer_->ProgressRange(0, count - 1);
  }
  void At(int position) {
    if (observer_ != nullptr) observer_->ProgressPosition(position);
  }

 private:
  UpdateObserver* observer_;
};

// Closes every table it was given, in the order given, when it goes out of scope (also while an
// error leaves the merge), so the caller can put the base's files back. Errors of the close are
// dropped there: the first error is the one the user needs.
class ClosingGuard {
 public:
  ClosingGuard() = default;
  ClosingGuard(const ClosingGuard&) = delete;
  ClosingGuard& operator=(const ClosingGuard&) = delete;
  ~ClosingGuard();
  void Add(TDataSet* table) { tables_.push_back(table); }

 private:
  std::vector<TDataSet*> tables_;
};

// Walks an issue table from its first record to its end: sets the progress range, and for each
// record its position, reads the entry and hands it to `handle`, keeping `site` on the table in
// use and the entry's title.
template <typename F>
void WalkIssue(TDataSet& issue, const char* issue_name, const char* base_name, IssueFields fields,
               UpdateObserver* observer, MergeSite& site, F handle) {
  site = {issue_name, ""};
  issue.First();
  PassProgress progress(observer, issue.RecordCount());
  for (int i = 0; !issue.Eof(); ++i) {
    progress.At(i);
    site = {issue_name, ""};
    const IssueEntry entry = ReadIssueEntry(issue, fields);
    site = {base_name, entry.titel};
    handle(entry);
    site = {issue_name, entry.titel};
    issue.Next();
  }
}

// Field writes of the merges, by the access the base tables are written with.
inline void SetText(TDataSet& t, const char* field, const std::string& value) {
  t.FieldByName(field).SetAsString(value);
}
inline void SetInt(TDataSet& t, const char* field, int64_t value) {
  t.FieldByName(field).SetAsInteger(value);
}
inline void SetFloat(TDataSet& t, const char* field, double days) {
  t.FieldByName(field).SetAsFloat(days);
}
inline void SetDate(TDataSet& t, const char* field, double days) {
  t.FieldByName(field).SetAsDateTime(TDateTime{days});
}

// Raises MergeError for the exception being handled, named by its site.
[[noreturn]] void RaiseMergeError(const std::string& version_key, const MergeSite& site);

}  // namespace hv::merge
