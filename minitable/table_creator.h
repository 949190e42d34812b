// Writes a new, empty table: the definition file, an empty record file, the two files of every
// index and, when the schema has BLOB fields, an empty BLOB file. Existing files are replaced.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace hv::minitable {

struct FieldSchema {
  std::string name;                  // at most 64 characters
  char type = 'S';                   // B C D F I R S A L G M E
  int size = 0;                      // bytes in the record; 0 takes the type's usual size
  bool required = false;             // stored from version 2.0 on
  std::optional<std::string> default_value{}, minimum_value{}, maximum_value{};  // 2.0 on
};

struct IndexSchema {
  std::string name;
  std::vector<std::string> fields{};  // key field names in key order (case-insensitive), 1 to 10
  bool descending = false;           // stored from version 4.0 on
  bool case_insensitive = false;     // stored from version 4.0 on
};

struct TableSchema {
  std::vector<FieldSchema> fields;   // 1 to 76
  std::vector<IndexSchema> indexes;  // 1 to 26; the first is the primary index
  int blob_block_size = 512;         // BLOB file block size, 64 and up
};

// Version 4.0 writes index options and large index files; versions from 3.0 large index files
// without options; below 3.0 small index files; below 2.0 no field extras.
inline constexpr double kDefaultFormatVersion = 4.0;

// Validates the schema (names, types, sizes, key fields that are not BLOBs) and writes the table
// named by `path` (the definition file; the other names follow from it). Fields are laid out after
// one status byte per field; the record is at least 8 bytes. Throws EMTBError on an invalid schema
// or a file that cannot be written.
void CreateTable(const std::string& path, const TableSchema& schema,
                 double format_version = kDefaultFormatVersion, Env& env = Env::Default());

// The file names of a table: `TableName` with its extension replaced (appended when it has none).
std::string TableFileName(const std::string& table_name, const std::string& extension);
std::string RecordFileName(const std::string& table_name);        // ".MTD"
std::string BlobFileName(const std::string& table_name);          // ".blb"
std::string IndexPageFileName(const std::string& table_name, int j);  // ".ma1", ".mb1", ...
std::string IndexListFileName(const std::string& table_name, int j);  // ".ma2", ".mb2", ...

}  // namespace hv::minitable
