// Issue tables on disk for the browser's tests and benchmarks, laid out like the demo issue's:
// Titel, Text (memo), Date, Seite and, for console cheats, System and art; index 0 on the title
// (title and platform for consoles) and a case-insensitive index on the title for the search.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "minitable/mini_table.h"
#include "minitable/table_creator.h"

namespace hv::browser::testing {

struct IssueRow {
  std::string title;
  std::string text;
  std::string system;  // console tables only
};

inline minitable::TableSchema IssueSchema(bool console) {
  minitable::TableSchema s;
  s.fields = {{"Titel", 'S', 101}, {"Text", 'M'}, {"Date", 'D'}, {"Seite", 'S', 11}};
  if (console) {
    s.fields.insert(s.fields.begin() + 1, {{"System", 'S', 31}, {"art", 'S', 31}});
    s.indexes = {{"TitelSystem", {"Titel", "System"}}, {"TitelNoCase", {"Titel"}, false, true}};
  } else {
    s.indexes = {{"Titel", {"Titel"}}, {"TitelNoCase", {"Titel"}, false, true}};
  }
  return s;
}

// Creates the table `path` with `rows` and returns it open.
inline std::unique_ptr<minitable::TMiniTable> MakeIssueTable(const std::string& path, bool console,
                                                             const std::vector<IssueRow>& rows) {
  minitable::CreateTable(path, IssueSchema(console));
  auto table = std::make_unique<minitable::TMiniTable>();
  table->SetTableName(path);
  table->Open();
  table->DisableControls();
  for (const IssueRow& r : rows) {
    table->Append();
    table->FieldByName("Titel").SetAsString(r.title);
    table->FieldByName("Text").SetAsString(r.text);
    table->FieldByName("Date").SetAsDateTime(TDateTime{39722.0});  // 1 October 2008
    if (console) table->FieldByName("System").SetAsString(r.system);
    table->Post();
  }
  table->EnableControls();
  table->First();
  return table;
}

}  // namespace hv::browser::testing
