// Reading and writing field values in a record buffer (status bytes first, then each field at its
// offset). A record-shaped buffer is also a search key: status 0 null, 1 value, 2 above all values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "minitable/table_def.h"

namespace hv::minitable {

inline constexpr uint8_t kStatusNull = 0;
inline constexpr uint8_t kStatusValue = 1;
inline constexpr uint8_t kStatusHigh = 2;

uint8_t FieldStatus(std::span<const std::byte> rec, const FieldDesc& f);
void SetFieldStatus(std::span<std::byte> rec, const FieldDesc& f, uint8_t status);
bool FieldIsNull(std::span<const std::byte> rec, const FieldDesc& f);
// Zeroes the field's bytes and sets its status to null.
void ClearField(std::span<std::byte> rec, const FieldDesc& f);

// "S": the text up to its terminator, at most size - 1 characters. An empty text stores null.
std::string GetString(std::span<const std::byte> rec, const FieldDesc& f);
void SetString(std::span<std::byte> rec, const FieldDesc& f, std::string_view text);
// "A", "I", and the first-block offset of BLOB fields.
int32_t GetInt(std::span<const std::byte> rec, const FieldDesc& f);
void SetInt(std::span<std::byte> rec, const FieldDesc& f, int32_t value);
// "C", "D", "F" as stored doubles; "R" converted from and to the 6-byte real.
double GetDouble(std::span<const std::byte> rec, const FieldDesc& f);
void SetDouble(std::span<std::byte> rec, const FieldDesc& f, double value);
// "B".
bool GetBool(std::span<const std::byte> rec, const FieldDesc& f);
void SetBool(std::span<std::byte> rec, const FieldDesc& f, bool value);

}  // namespace hv::minitable
