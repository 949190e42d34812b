// The JSON schemas of `hvtool mti create` and `hvtool edb create`, read into the engines' table
// definitions. A schema comes from outside: anything missing or of the wrong type is a JsonError
// naming what is wrong, never a crash.
#pragma once

#include <vector>

#include "database/vault_data_manager.h"
#include "minitable/table_creator.h"
#include "tools/json.h"

namespace hv::tool {

// {"blob_block_size": 512, "fields": [{"name", "type" (one letter), "size", "required",
// "default", "min", "max"}, ...], "indexes": [{"name", "fields": [...], "descending",
// "case_insensitive"}, ...]}
minitable::TableSchema MiniTableSchemaFromJson(const Json& doc);

// {"fields": [{"name", "type" (code or name, "ft" prefix optional), "size", "required"}, ...],
// "indexes": [{"name", "fields", "options", "descending", "case_insensitive"}, ...]}; the name lists
// are arrays of names or one text separated by ';'.
struct VaultSchema {
  std::vector<vault::VaultFieldDef> fields;
  std::vector<vault::VaultIndexDef> indexes;
};
VaultSchema VaultSchemaFromJson(const Json& doc);

// An integral member that must fit in an int (sizes, block sizes, option bits).
int IntMember(const Json& value, const char* what);

}  // namespace hv::tool
