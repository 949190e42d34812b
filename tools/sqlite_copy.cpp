/*
 * Expands every source into its table files and copies each table of each file, in that order,
 * into one SqliteExport. The output takes its name only after the last table is added, and
 * PrintCopyReport then lists what was written. A failure is rethrown naming the file and, once one
 * is open, the table, and the unfinished export is thrown away.
 */
#include "tools/sqlite_copy.h"

#include <ostream>
#include <stdexcept>

namespace hv::tool {

std::vector<ExportedTable> CopyToSqlite(const std::string& out, const std::vector<std::string>& sources,
                                        const Passwords& passwords, const SqliteCopyOptions& options) {
  std::vector<std::string> files;
  for (const std::string& source : sources) {
    for (std::string& file : SourceFiles(source)) files.push_back(std::move(file));
  }
  // Checked before the export is created, so no output file is started.
  if (files.empty()) throw std::runtime_error("no tables found in the sources given");
  SqliteExport sqlite(out, options.replace, options.table);
  std::vector<ExportedTable> report;
  for (const std::string& file : files) {
    // Starts as the file alone, so an error while opening it names just the file.
    std::string current = file;
    try {
      ForEachTable(file, passwords, [&](SourceTable& table) {
        current = file + " (table " + table.name + ")";
        report.push_back(sqlite.Add(table, options.progress));
      });
    } catch (const std::exception& e) {
      throw std::runtime_error(current + ": " + e.what());
    }
  }
  // Reached only when every table was added; an earlier exception leaves the export to its
  // destructor, which deletes the partial file.
  sqlite.Finish();
  return report;
}

void PrintCopyReport(const std::vector<ExportedTable>& tables, std::ostream& out) {
  for (const ExportedTable& t : tables) {
    out << t.name << ": " << t.rows << (t.rows == 1 ? " row" : " rows") << " from " << t.origin;
    // The names differ only when FreeName gave the table a suffix; e.g. "Orders_2: 1 row from
    // a.mti (table Orders)".
    if (t.source != t.name) out << " (table " << t.source << ")";
    out << "\n";
    for (const std::string& note : t.notes) out << "  " << note << "\n";
  }
}

}  // namespace hv::tool
