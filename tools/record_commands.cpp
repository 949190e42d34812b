/*
 * Shares the record verbs of the mti and edb commands across any TDataSet: export as JSON Lines or
 * CSV, import from JSON Lines, locate by field values and edit the current record. Each verb moves
 * the dataset's cursor, so after LocateRecord returns true the caller reads, edits or deletes the
 * current record. Field names arrive from the command line in UTF-8 and are converted to
 * Windows-1252 before lookup.
 */
#include "tools/record_commands.h"

#include <cstdio>
#include <iostream>

#include "dataset/code_page.h"
#include "platform/text.h"
#include "tools/json.h"

namespace hv::tool {

DateForm ParseDateForm(const std::string& text) {
  if (text == "iso") return DateForm::kIso;
  if (text == "days") return DateForm::kDays;
  throw UsageError("--dates must be iso or days");
}

// The format is checked before anything is written, so a bad --format produces no output. CSV
// starts with a header of field names, and CSV lines end in CRLF while JSON Lines end in LF.
void ExportRecords(TDataSet& dataset, const std::string& format, DateForm dates, std::ostream& out) {
  if (format != "jsonl" && format != "csv") throw UsageError("--format must be jsonl or csv");
  std::string line;
  if (format == "csv") {
    for (int k = 0; k < dataset.FieldCount(); ++k) {
      if (k > 0) line.push_back(',');
      line += CsvQuote(Cp1252ToUtf8(dataset.Fields(k).FieldName()));
    }
    out << line << "\r\n";
  }
  for (dataset.First(); !dataset.Eof(); dataset.Next()) {
    if (format == "jsonl") {
      out << RecordToJson(dataset, dates).Dump() << "\n";
      continue;
    }
    line.clear();
    for (int k = 0; k < dataset.FieldCount(); ++k) {
      if (k > 0) line.push_back(',');
      line += FieldToCsv(dataset.Fields(k), dates);
    }
    out << line << "\r\n";
  }
}

// Blank lines are skipped but still counted, so the reported line number matches the file. The
// first failing line cancels its pending append and returns 1, while records posted before it stay
// in the table. AutoInc fields in the input are skipped.
int ImportRecords(TDataSet& dataset, std::istream& in, const std::string& command) {
  std::string line;
  int number = 0, imported = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      const Json record = Json::Parse(line);
      dataset.Append();
      for (const auto& [name, value] : record.AsObject()) {
        TField& field = dataset.FieldByName(Utf8ToCp1252(name));
        if (field.DataType() == TFieldType::ftAutoInc) continue;
        SetFieldFromJson(field, value);
      }
      dataset.Post();
      ++imported;
    } catch (const std::exception& e) {
      if (dataset.Active()) dataset.Cancel();
      std::fprintf(stderr, "hvtool %s import: line %d: %s (%d records imported)\n", command.c_str(),
                   number, e.what(), imported);
      return 1;
    }
  }
  std::cout << imported << " records imported\n";
  return 0;
}

// The number of names must equal the number of values; for example, "A;B" with one value is a
// UsageError. First is called before Locate so the search starts from the first record.
bool LocateRecord(TDataSet& dataset, const std::string& fields_utf8,
                  const std::vector<std::string>& values, TLocateOptions options) {
  const std::string fields = Utf8ToCp1252(fields_utf8);
  std::vector<TField*> named;
  for (const std::string& name : SplitNameList(fields)) named.push_back(&dataset.FieldByName(name));
  if (named.size() != values.size()) {
    throw UsageError("give one value per field (" + std::to_string(named.size()) + " fields)");
  }
  std::vector<Variant> key;
  for (size_t i = 0; i < named.size(); ++i) key.push_back(VariantFromText(*named[i], values[i]));
  dataset.First();
  return dataset.Locate(fields, key, options);
}

// Every --set is applied within one Edit. CheckFits tests each value's text form against the field
// before it is assigned, and any failure cancels the whole edit.
void EditRecord(TDataSet& dataset, const std::vector<std::string>& sets) {
  if (sets.empty()) throw UsageError("update needs --set FIELD=VALUE...");
  dataset.Edit();
  try {
    for (const std::string& set : sets) {
      const size_t eq = set.find('=');
      if (eq == std::string::npos) throw UsageError("--set needs FIELD=VALUE, not " + set);
      TField& field = dataset.FieldByName(Utf8ToCp1252(set.substr(0, eq)));
      const Variant value = VariantFromText(field, set.substr(eq + 1));
      CheckFits(field, value.AsString());
      field.SetAsVariant(value);
    }
    dataset.Post();
  } catch (...) {
    dataset.Cancel();
    throw;
  }
}

int NotFound() {
  std::fprintf(stderr, "not found\n");
  return 1;
}

}  // namespace hv::tool
