// The tables behind a path given to hvtool's SQL commands: a MiniTable table (.mti), a
// single-file database (.edb, every table in it) or a folder holding either. Every table is
// opened read-only, so a source on read-only media works and is never written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "tools/sql_table.h"

namespace hv::tool {

// The passwords of single-file databases: the database's, and that of encrypted tables.
struct Passwords {
  std::string database;
  std::string table;
};

// From --password-file / HV_PASSWORD and --table-password-file / HV_TABLE_PASSWORD (else the
// database password). Passwords never come from the command line itself.
Passwords ReadPasswords(const std::string& password_file, const std::string& table_password_file);

// One open table of a source.
struct SourceTable {
  std::string name;  // UTF-8: the MiniTable file's stem, or the table's name in its database
  std::string origin;  // the file it lives in
  TDataSet* dataset = nullptr;  // open read-only, on its first record
  std::vector<SqlIndex> indexes;
  // The current record's physical number (its place in the table's files), 0-based.
  std::function<int64_t()> physical_number;
};

// The files a source path stands for: itself, or a folder's .mti and .edb files by name.
std::vector<std::string> SourceFiles(const std::string& path);

// The table names of one source file, without opening more than its directory.
std::vector<std::string> SourceTableNames(const std::string& file, const Passwords& passwords);

// Opens each table of a source file in turn (or only `only` when not empty), calls visit, and
// closes it again. Raises the engine's error when a table cannot be opened.
void ForEachTable(const std::string& file, const Passwords& passwords,
                  const std::function<void(SourceTable&)>& visit, const std::string& only = "");

}  // namespace hv::tool
