/*
 * Helpers shared by the merges and the trial open. One finds a table file whatever its letter
 * case, and one copies an issue record into an IssueEntry. A key search uses the engine's Locate
 * and scans by hand only when Locate misses and some value is empty. The rest close a guard's
 * tables without letting close errors escape, and turn the exception being handled into a
 * MergeError that names the table and entry.
 */
#include "update/merge_support.h"

#include <exception>

#include "platform/collation.h"
#include "platform/file.h"
#include "platform/text.h"

namespace hv::merge {

bool FileExists(const std::string& path) {
  const FileAttributes a = Env::Default().Attributes(path);
  // A directory of that name does not count, so FindFileInFolder never returns a folder's path as
  // a file.
  return a.exists && !a.is_directory;
}

std::string FindFileInFolder(const std::string& folder, const std::string& name) {
  // The folder is joined without a separator, so it must end in one or be empty.
  const std::string exact = folder + name;
  if (FileExists(exact)) return exact;
  std::error_code ec;
  // If the listing fails, the case-insensitive search is skipped and the exact path is returned.
  const std::vector<std::string> entries =
      Env::Default().ListDirectory(folder.empty() ? "." : folder, ec);
  if (!ec) {
    for (const std::string& entry : entries) {
      // The first entry in listing order that matches without case and is a file wins.
      if (EqualIgnoringAsciiCase(entry, name) && FileExists(folder + entry)) return folder + entry;
    }
  }
  // With no match the missing exact path comes back, so the caller's open reports that file.
  return exact;
}

IssueEntry ReadIssueEntry(const TDataSet& issue, IssueFields fields) {
  IssueEntry e;
  e.titel = issue.FieldByName("Titel").AsString();
  e.text = issue.FieldByName("Text").AsString();
  const TField& date = issue.FieldByName("Date");
  e.date = date.AsDateTime().days;
  e.date_text = date.AsString();
  // System and art are read only when asked for, so tables without those fields are never touched
  // there.
  if (fields.console) {
    e.system = issue.FieldByName("System").AsString();
    e.art = issue.FieldByName("art").AsString();
  }
  if (fields.seite) e.seite = issue.FieldByName("Seite").AsString();
  return e;
}

bool FindBaseEntry(TDataSet& table, const std::string& fields,
                   const std::vector<std::string>& values, TLocateOptions options) {
  const std::vector<Variant> wanted(values.begin(), values.end());
  if (table.Locate(fields, wanted, options)) return true;
  bool any_empty = false;
  // Without an empty value, Locate's miss is final and no scan is done.
  for (const std::string& v : values) any_empty = any_empty || v.empty();
  if (!any_empty) return false;

  std::vector<TField*> keys;
  // values must hold one value per field name, in the same order; values[i] is read for each key.
  for (const std::string& name : SplitNameList(fields)) keys.push_back(&table.FieldByName(name));
  const bool case_insensitive = (options & loCaseInsensitive) != 0;
  for (table.First(); !table.Eof(); table.Next()) {
    bool match = true;
    for (size_t i = 0; i < keys.size() && match; ++i) {
      const std::string have = keys[i]->AsString();
      // An empty wanted value matches only a field whose text is empty; other values compare by
      // CompareStringRank with the same case option.
      match = values[i].empty() ? have.empty()
                                : CompareStringRank(have, values[i], case_insensitive) == 0;
    }
    // On a match the table stays on that record; with none it is left at Eof.
    if (match) return true;
  }
  return false;
}

ClosingGuard::~ClosingGuard() {
  for (TDataSet* table : tables_) {
    try {
      table->Close();
    } catch (...) {
      // The error that ended the merge is already on its way.
    }
  }
}

void RaiseMergeError(const std::string& version_key, const MergeSite& site) {
  try {
    // Must be called from inside a catch handler: it rethrows the exception in flight to sort it
    // by type.
    throw;
  } catch (const MergeError&) {
    // A MergeError passes unchanged, so the innermost site that wrapped it is kept.
    throw;
  } catch (const std::exception& e) {
    throw MergeError(version_key, site.table, site.entry, e.what());
  } catch (...) {
    throw MergeError(version_key, site.table, site.entry, "unknown error");
  }
}

}  // namespace hv::merge
