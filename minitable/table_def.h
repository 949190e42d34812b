// The in-memory description of a table: field and index descriptors read from the definition
// file, and each index's key prefix plan.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "minitable/format.h"
#include "platform/file.h"

namespace hv::minitable {

struct FieldDesc {
  int number = 0;          // 0-based position in the definition file
  std::string name;
  char type = 'X';         // type code: X B C D F I R S A L G M E
  int size = 0;            // bytes in the record
  int offset = 0;          // from the start of the record
  // Extras (files of version 2.0 and later).
  bool required = false;
  std::optional<std::string> default_text{}, minimum_text{}, maximum_text{};
  int32_t noted = 0;
  bool IsBlob() const { return type == 'E' || type == 'G' || type == 'L' || type == 'M'; }
};

enum class FieldExtraKind { kRequired, kDefault, kMinimum, kMaximum };

// One segment of an index's 12-byte key prefix.
struct PrefixSegment {
  int field = 0;
  int length = 0;
  int offset = 0;            // within the prefix
  bool from_primary = false; // the field comes from index 0's key appended to a secondary key
};

struct IndexDesc {
  std::string name;
  std::vector<int> key_fields;  // in key order
  int options = 0;              // kIndexPrimary | kIndexDescending | kIndexCaseInsensitive
  std::vector<PrefixSegment> plan{};
  bool primary() const { return options & kIndexPrimary; }
  bool descending() const { return options & kIndexDescending; }
  bool case_insensitive() const { return options & kIndexCaseInsensitive; }
};

struct TableDef {
  double version = 0;
  int record_size = 0;
  bool has_blob_file = false;
  IndexGeometry geometry;
  std::vector<FieldDesc> fields;
  std::vector<IndexDesc> indexes;
  int autoinc_field = -1;       // the last "A" field, or -1
  bool with_extras() const { return version >= 2.0; }
  bool with_index_options() const { return version >= 4.0; }
};

// The usual size in a record of each type code; 0 for unknown codes.
int UsualFieldSize(char type);
// The type's name as the engine's field type table gives it ("String", "Memo", ...).
const char* FieldTypeName(char type);

// Builds the prefix plan of index j (index 0's key appended for j > 0).
std::vector<PrefixSegment> PlanKeyPrefix(const TableDef& def, int j);

// Reads and validates the definition file. Throws EMTBError with the engine's messages for too
// many fields or indexes, and for blocks that cannot be read or describe an impossible layout.
TableDef ReadTableDef(File& file);

}  // namespace hv::minitable
