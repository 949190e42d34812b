// Writes tables into one SQLite database through the SQLite library: a table per source table,
// its fields as columns, every record in the source's physical order (the row id is the
// record's physical number + 1), then its indexes. The file is built under a temporary name and
// takes its own name only when complete, so an interrupted export leaves no half-written file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sql_table.h"
#include "tools/table_source.h"

struct sqlite3;

namespace hv::tool {

struct ExportedTable {
  std::string origin;    // the source file
  std::string source;    // the table's own name
  std::string name;      // its name in the SQLite file (a suffix when the name was taken)
  int64_t rows = 0;
  std::vector<std::string> notes;  // what could not be kept as it was
};

class SqliteExport {
 public:
  // An existing `path` is refused unless `replace`.
  SqliteExport(std::string path, bool replace, SqlTableOptions options);
  ~SqliteExport();  // an export not finished is thrown away
  SqliteExport(const SqliteExport&) = delete;
  SqliteExport& operator=(const SqliteExport&) = delete;

  // Copies one open table, in one transaction; progress on stderr when `progress`.
  ExportedTable Add(SourceTable& table, bool progress);
  // Flushes the file to disk and gives it its name.
  void Finish();

 private:
  void Exec(const std::string& sql);
  std::string FreeName(const std::string& wanted);

  std::string path_;
  std::string temp_path_;
  SqlTableOptions options_;
  sqlite3* db_ = nullptr;
  std::vector<std::string> taken_;  // table and index names in use, lower case
};

}  // namespace hv::tool
