/*
 * Reads and writes typed field values in a record buffer, using the field's number as the index of
 * its status byte and its offset and size for its value bytes. Each setter clears the field to
 * zero bytes and null status before storing, so no bytes of an earlier value remain, then marks it
 * as a value. Getters ignore the status and return zero, empty or false when the field is too
 * small for its type.
 */
#include "minitable/record.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace hv::minitable {

uint8_t FieldStatus(std::span<const std::byte> rec, const FieldDesc& f) {
  return std::to_integer<uint8_t>(rec[f.number]);
}

void SetFieldStatus(std::span<std::byte> rec, const FieldDesc& f, uint8_t status) {
  rec[f.number] = std::byte{status};
}

bool FieldIsNull(std::span<const std::byte> rec, const FieldDesc& f) {
  return FieldStatus(rec, f) == kStatusNull;
}

void ClearField(std::span<std::byte> rec, const FieldDesc& f) {
  std::fill_n(rec.begin() + f.offset, f.size, std::byte{0});
  SetFieldStatus(rec, f, kStatusNull);
}

std::string GetString(std::span<const std::byte> rec, const FieldDesc& f) {
  const char* p = reinterpret_cast<const char*>(rec.data() + f.offset);
  const size_t max = f.size > 0 ? static_cast<size_t>(f.size - 1) : 0;
  // At most size - 1 bytes are read, stopping at the first zero byte; a field of size 0 gives an
  // empty text.
  return std::string(p, strnlen(p, max));
}

void SetString(std::span<std::byte> rec, const FieldDesc& f, std::string_view text) {
  ClearField(rec, f);
  const size_t n = std::min(text.size(), f.size > 0 ? static_cast<size_t>(f.size - 1) : 0);
  // Text past size - 1 is cut (size 5 keeps "abcd" of "abcdef"), and storing nothing leaves the
  // field null.
  if (n == 0) return;
  std::memcpy(rec.data() + f.offset, text.data(), n);
  SetFieldStatus(rec, f, kStatusValue);
}

int32_t GetInt(std::span<const std::byte> rec, const FieldDesc& f) {
  return f.size >= 4 ? LoadI32(&rec[f.offset]) : 0;
}

void SetInt(std::span<std::byte> rec, const FieldDesc& f, int32_t value) {
  ClearField(rec, f);
  if (f.size >= 4) StoreI32(&rec[f.offset], value);
  // The status becomes value even when the field is under 4 bytes and its bytes stay zero.
  SetFieldStatus(rec, f, kStatusValue);
}

double GetDouble(std::span<const std::byte> rec, const FieldDesc& f) {
  if (f.type == 'R') {
    return f.size >= 6 ? DecodeReal48(std::span<const std::byte, 6>(&rec[f.offset], 6)) : 0.0;
  }
  return f.size >= 8 ? LoadF64(&rec[f.offset]) : 0.0;
}

void SetDouble(std::span<std::byte> rec, const FieldDesc& f, double value) {
  ClearField(rec, f);
  if (f.type == 'R') {
    if (f.size >= 6) EncodeReal48(value, std::span<std::byte, 6>(&rec[f.offset], 6));
  } else if (f.size >= 8) {
    StoreF64(&rec[f.offset], value);
  }
  SetFieldStatus(rec, f, kStatusValue);
}

bool GetBool(std::span<const std::byte> rec, const FieldDesc& f) {
  return f.size >= 1 && rec[f.offset] != std::byte{0};
}

void SetBool(std::span<std::byte> rec, const FieldDesc& f, bool value) {
  ClearField(rec, f);
  if (f.size >= 1) rec[f.offset] = std::byte{static_cast<uint8_t>(value ? 1 : 0)};
  SetFieldStatus(rec, f, kStatusValue);
}

}  // namespace hv::minitable
