// The record verbs that `hvtool mti` and `hvtool edb` share. They work on any open dataset, so
// both table engines export, import, search and edit records in exactly the same forms.
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "tools/value_format.h"

namespace hv::tool {

// A command line that does not say what it means: the command prints its usage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "iso" or "days".
DateForm ParseDateForm(const std::string& text);

// Every record in the dataset's order as JSON Lines ("jsonl") or CSV with a header ("csv").
void ExportRecords(TDataSet& dataset, const std::string& format, DateForm dates, std::ostream& out);

// Appends one record per JSON object line of `in`; returns the exit code. The first line that
// cannot be posted stops the import with a message on stderr naming `command` and the line.
int ImportRecords(TDataSet& dataset, std::istream& in, const std::string& command);

// Locate from the first record: `fields` (UTF-8, separated by ';') with one command-line value
// each.
bool LocateRecord(TDataSet& dataset, const std::string& fields, const std::vector<std::string>& values,
                  TLocateOptions options);

// Edits the current record: each of `sets` is FIELD=VALUE; posts, or cancels and rethrows.
void EditRecord(TDataSet& dataset, const std::vector<std::string>& sets);

// Prints "not found" and returns the exit code for it.
int NotFound();

}  // namespace hv::tool
