// Key order: full comparison of a search key with a record under an index, the 12-byte key
// prefix of the large index variant, and the prefix comparison that spares record reads.
#pragma once

#include <span>

#include "minitable/format.h"
#include "minitable/table_def.h"

namespace hv::minitable {

// Compares field f of key K and record R: negative, zero or positive. `partial` > 0 limits a
// string comparison to that many characters. Throws EMiniTbDBError for BLOB fields and for
// floating-point differences beyond the range of a 6-byte real.
int CompareField(const FieldDesc& f, std::span<const std::byte> k, std::span<const std::byte> r,
                 bool case_insensitive, int partial = 0);

// Compares K with R under index j: its key fields with its options (negated when descending),
// then, when `with_primary`, index 0's key fields with index 0's options.
int CompareKey(const TableDef& def, int j, std::span<const std::byte> k,
               std::span<const std::byte> r, bool with_primary = true);

// The stored prefix of record R under index j's plan; uncovered bytes and null segments are zero.
KeyPrefix BuildPrefix(const TableDef& def, int j, std::span<const std::byte> r);

// Compares K with a stored prefix under index j's plan. Returns 0 whenever the prefix cannot
// decide (the caller then compares the record in full); a non-zero result always agrees with
// CompareKey. Segments of index 0's appended key use index 0's options.
int ComparePrefix(const TableDef& def, int j, std::span<const std::byte> k,
                  std::span<const std::byte, kPrefixSize> p);

// True when the key fields of index j (and of index 0) hold the same bytes and statuses in both.
bool SameKeyBytes(const TableDef& def, int j, std::span<const std::byte> a,
                  std::span<const std::byte> b);

}  // namespace hv::minitable
