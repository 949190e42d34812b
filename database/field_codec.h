// Field values in a record buffer: the stored encodings of each type and the NULL rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "database/table_schema.h"
#include "dataset/variant.h"

namespace hv::vault {

// Day numbers count days since 1 January of year 1, plus one; 30 December 1899 is day 693594.
inline constexpr int32_t kDayNumberOf1899_12_30 = 693594;
inline constexpr int64_t kMsPerDay = 86400000;
// The last day the format's date values can name: 31 December 9999.
inline constexpr int32_t kMaxDayNumber = 3652059;

struct DayAndMs {
  int32_t day = 0;
  int32_t ms = 0;
};
// True when value lies between 1 January of year 1 and the end of 31 December 9999.
bool DateTimeInRange(TDateTime value);
DayAndMs ToDayAndMs(TDateTime value);  // value must be in range
TDateTime FromDayAndMs(int32_t day, int32_t ms);
// The stored double of an ftDateTime value and back. A stored value outside the days above (a
// damaged one, NaN included) splits into day kBadDay.
inline constexpr int32_t kBadDay = -1;
double ToStoredDateTime(TDateTime value);
DayAndMs SplitStoredDateTime(double stored);

// The UTF-16 code units of a wide string slot of size bytes, up to the first zero unit.
std::u16string LoadWideString(const std::byte* slot, int size);

// The value of a stored field of rec; a null Variant when the field has no value. String values
// are Windows-1252 bytes, wide string values UTF-8; ftBytes and ftBCD give their raw bytes as a
// string. A date, time or date-time that no writer can have stored (a damaged value) raises
// EVaultError.
Variant ReadFieldValue(const TableSchema& schema, const std::byte* rec, int field);

// Writes value into rec, clearing the null bit, or sets the null bit for a null value, an empty
// string and a date or date-time whose day number is 0. Strings are cut to the slot; a wide
// string value is UTF-8. A date, time or date-time outside the days the format can hold raises
// EVaultError, leaving rec unchanged.
void WriteFieldValue(const TableSchema& schema, std::byte* rec, int field, const Variant& value);

}  // namespace hv::vault
