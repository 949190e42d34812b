// The order of index keys: records (or a search value laid out as a record) compared field by
// field under a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "database/format.h"
#include "database/table_schema.h"

namespace hv::vault {

struct KeyPart {
  int32_t field = kRowIdField;  // stored field number, or kRowIdField
  bool descending = false;
  bool case_insensitive = false;
  bool partial = false;  // compare only as many characters as b's value has
};
using KeyDef = std::vector<KeyPart>;

// The key of an index header: descending and case-insensitive bits, and the whole-index bytes.
KeyDef KeyOf(const TableSchema& schema, const IndexHeader& index);

// -1, 0 or 1. NULL sorts before every value in an ascending key.
int CompareKeys(const TableSchema& schema, std::span<const KeyPart> key, const std::byte* a,
                const std::byte* b);

// Searches by one ascending string field compare most records by the field's first bytes alone.
// Whether the key is such a key:
bool ComparesByPrefix(const TableSchema& schema, std::span<const KeyPart> key);
// What CompareKeys gives for such a key when record a is known only by its field's null flag and
// first bytes (as many as the field has, or fewer); kPrefixUndecided when that takes more of a's value.
inline constexpr int kPrefixUndecided = 2;
int ComparePrefix(const TableSchema& schema, const KeyPart& part, bool a_null,
                  std::span<const std::byte> a_prefix, const std::byte* b);

}  // namespace hv::vault
