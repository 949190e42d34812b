// Copying whole sources into one SQLite file: what `hvtool sqlite` and `hvtool base sqlite` share.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/sqlite_export.h"
#include "tools/table_source.h"

namespace hv::tool {

struct SqliteCopyOptions {
  bool replace = false;
  bool progress = false;  // a progress line per table on stderr
  SqlTableOptions table;
};

// Every table of every source (a .mti, a .edb or a folder) into `out`, which appears only when
// everything was copied. Raises the engine's or SQLite's error, naming the table.
std::vector<ExportedTable> CopyToSqlite(const std::string& out, const std::vector<std::string>& sources,
                                        const Passwords& passwords, const SqliteCopyOptions& options);

// One line per table: its name in the file, where it came from, its rows, then its notes.
void PrintCopyReport(const std::vector<ExportedTable>& tables, std::ostream& out);

}  // namespace hv::tool
