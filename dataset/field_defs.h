// Field and index definitions: what a table declares, before any field object exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hv {

// Field types of the data-access layer; the ordinals are the ones stored in single-file tables.
enum class TFieldType : int {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
};

// How a field's value travels through the layer (see TField).
enum class TValueClass { kNone, kString, kInteger, kBoolean, kFloat, kDateTime, kBytes, kBlob };
TValueClass ValueClassOf(TFieldType type);
bool IsBlobType(TFieldType type);
const char* FieldTypeName(TFieldType type);

struct TFieldDef {
  std::string name;
  TFieldType data_type = TFieldType::ftUnknown;
  int size = 0;        // characters for string fields, bytes for byte fields, else 0
  int field_no = 0;    // 1-based position in the table's fields
  bool required = false;
  bool read_only = false;
};

enum TIndexOption : unsigned {
  ixPrimary = 1u << 0,
  ixUnique = 1u << 1,
  ixDescending = 1u << 2,
  ixCaseInsensitive = 1u << 3,
};

struct TIndexDef {
  std::string name;
  std::string fields;    // key field names joined by ";"
  unsigned options = 0;  // TIndexOption bits
};

}  // namespace hv
