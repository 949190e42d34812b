/*
 * Converts field values between Variants and the bytes a record buffer stores, with the date
 * helpers both directions share. Dates are stored as day numbers from 1 January of year 1, times
 * as milliseconds since midnight, and date-times as one double of milliseconds across both.
 * ToDayAndMs and FromDayAndMs move between those and TDateTime's days since 30 December 1899.
 * ReadFieldValue gives a null Variant for a set null bit and raises EVaultError for a stored date
 * no writer could produce. WriteFieldValue checks ranges before touching rec, then clears the
 * slot, stores the value and sets the null bit last.
 */
#include "database/field_codec.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "database/vault_exception.h"
#include "platform/byte_order.h"
#include "platform/utf16.h"

namespace hv::vault {
namespace {

std::string OutOfRangeMessage(const FieldInfo& f) {
  return "Error in TVaultDataSet.GetFieldData - field " + f.name +
         " holds a damaged value: a date outside the days the format can hold.";
}

// The values an integer field of this type holds; a wider value would be stored cut off.
bool IntegerRange(int type, int64_t& low, int64_t& high) {
  // Only the three narrow integer types report a range; every other type, ftLargeint among them,
  // is stored unchecked.
  switch (type) {
    case kFtSmallint: low = INT16_MIN; high = INT16_MAX; return true;
    case kFtWord: low = 0; high = UINT16_MAX; return true;
    case kFtInteger: low = INT32_MIN; high = INT32_MAX; return true;
    default: return false;
  }
}

}  // namespace

// The lower bound sits below day number 1 and the test is strict, so a value whose whole part
// truncates to day 0 passes: -693594.5 truncates to -693594, which is day 0. kEnd is the first
// instant after day kMaxDayNumber, so all of 31 December 9999 passes.
bool DateTimeInRange(TDateTime value) {
  // Day numbers 1 .. kMaxDayNumber, as days since 30 December 1899 (the fraction is the time).
  constexpr double kFirst = 1.0 - kDayNumberOf1899_12_30;
  constexpr double kEnd = double(kMaxDayNumber) + 1.0 - kDayNumberOf1899_12_30;
  // Day number 0 is allowed too: it stands for no value.
  return std::isfinite(value.days) && value.days > kFirst - 2.0 && value.days < kEnd;
}

// Truncates toward zero and keeps the fraction's size as the time, so -1.25 gives whole -1, day
// 693593 and ms 21600000 (six hours).
DayAndMs ToDayAndMs(TDateTime value) {
  const double whole = std::trunc(value.days);
  DayAndMs r;
  r.day = static_cast<int32_t>(whole) + kDayNumberOf1899_12_30;
  r.ms = static_cast<int32_t>(std::llround(std::fabs(value.days - whole) * kMsPerDay));
  return r;
}

// Undoes ToDayAndMs: before 30 December 1899 the time is subtracted, so day 693593 with 21600000
// ms gives back -1.25.
TDateTime FromDayAndMs(int32_t day, int32_t ms) {
  const double d = static_cast<double>(day) - kDayNumberOf1899_12_30;
  const double t = static_cast<double>(ms) / kMsPerDay;
  return TDateTime{d >= 0 ? d + t : d - t};
}

// Day 2 at 5 ms stores as 2 * 86400000 + 5 = 172800005.
double ToStoredDateTime(TDateTime value) {
  const DayAndMs dm = ToDayAndMs(value);
  return static_cast<double>(dm.day) * kMsPerDay + dm.ms;
}

DayAndMs SplitStoredDateTime(double stored) {
  const double day = std::floor(stored / kMsPerDay);
  // floor keeps the milliseconds non-negative, so 172800005 splits back into day 2 and 5 ms; NaN,
  // infinity or a day outside 0 to kMaxDayNumber gives kBadDay.
  if (!std::isfinite(stored) || day < 0 || day > kMaxDayNumber) return DayAndMs{kBadDay, 0};
  return DayAndMs{static_cast<int32_t>(day),
                  static_cast<int32_t>(std::llround(stored - day * kMsPerDay))};
}

std::u16string LoadWideString(const std::byte* slot, int size) {
  std::u16string w;
  // Two bytes per unit; a last odd byte is never read.
  for (int i = 0; i + 1 < size; i += 2) {
    const char16_t c = LoadU16(slot + i);
    if (c == 0) break;
    w.push_back(c);
  }
  return w;
}

Variant ReadFieldValue(const TableSchema& schema, const std::byte* rec, int field) {
  const FieldInfo& f = schema.Fields()[static_cast<size_t>(field)];
  // A set null bit wins over whatever bytes the slot still holds, and BLOB fields give no value
  // here whatever their bit.
  if (schema.IsNull(rec, field) || IsBlobType(f.type)) return Variant();
  const std::byte* p = rec + f.offset;
  switch (f.type) {
    case kFtString: {
      const char* s = reinterpret_cast<const char*>(p);
      // strnlen stops at the slot size, so a slot filled to its end with no zero byte is still
      // read within bounds.
      return Variant(std::string(s, strnlen(s, static_cast<size_t>(f.size))));
    }
    case kFtWideString: return Variant(Utf16ToUtf8(LoadWideString(p, f.size)));
    case kFtSmallint: return Variant(static_cast<int64_t>(LoadI16(p)));
    case kFtWord: return Variant(static_cast<int64_t>(LoadU16(p)));
    case kFtInteger: return Variant(static_cast<int64_t>(LoadI32(p)));
    case kFtLargeint: return Variant(LoadI64(p));
    case kFtBoolean: return Variant(LoadU16(p) != 0);
    case kFtFloat: case kFtCurrency: return Variant(LoadF64(p));
    case kFtDate: {
      const int32_t day = LoadI32(p);
      // Negative day numbers are read as no value, like day 0.
      if (day <= 0) return Variant();
      if (day > kMaxDayNumber) throw EVaultError(OutOfRangeMessage(f));
      return Variant(FromDayAndMs(day, 0));
    }
    case kFtTime: {
      const int32_t ms = LoadI32(p);
      if (ms < 0 || ms >= kMsPerDay) throw EVaultError(OutOfRangeMessage(f));
      return Variant(FromDayAndMs(kDayNumberOf1899_12_30, ms));
    }
    case kFtDateTime: {
      const DayAndMs dm = SplitStoredDateTime(LoadF64(p));
      if (dm.day == 0) return Variant();
      if (dm.day == kBadDay) throw EVaultError(OutOfRangeMessage(f));
      return Variant(FromDayAndMs(dm.day, dm.ms));
    }
    default:  // ftBytes, ftBCD
      return Variant(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(f.size)));
  }
}

void WriteFieldValue(const TableSchema& schema, std::byte* rec, int field, const Variant& value) {
  const FieldInfo& f = schema.Fields()[static_cast<size_t>(field)];
  std::byte* p = rec + f.offset;
  bool null = value.IsNull();
  // These checks run before the memset below, so a rejected value leaves rec unchanged.
  if (!null && (f.type == kFtDate || f.type == kFtTime || f.type == kFtDateTime) &&
      !DateTimeInRange(value.AsDateTime())) {
    throw EVaultError("Error in TVaultDataSet.SetFieldData - the value of field " + f.name +
                      " lies outside the dates from 1 January 1 to 31 December 9999.");
  }
  int64_t low = 0, high = 0;
  if (!null && IntegerRange(f.type, low, high)) {
    const int64_t v = value.AsInt();
    if (v < low || v > high) {
      throw EVaultError("Error in TVaultDataSet.SetFieldData - the value " + std::to_string(v) +
                        " lies outside the range of field " + f.name + " (" + std::to_string(low) + " to " +
                        std::to_string(high) + ").");
    }
  }
  if (!null && !IsBlobType(f.type)) {
    // Clearing first supplies the zero terminator of a cut string and zero padding after shorter
    // byte values.
    std::memset(p, 0, static_cast<size_t>(f.size));
    switch (f.type) {
      case kFtString: {
        const std::string s = value.AsString();
        // One byte is kept for the terminator: a 10-byte slot holds at most 9 characters.
        const size_t n = std::min(s.size(), static_cast<size_t>(f.size - 1));
        std::memcpy(p, s.data(), n);
        // An empty string is stored as null.
        null = s.empty();
        break;
      }
      case kFtWideString: {
        const std::u16string w = Utf8ToUtf16(value.AsString());
        // Two bytes are kept for a zero unit: a 10-byte slot holds at most 4 UTF-16 units.
        const size_t n = std::min(w.size(), static_cast<size_t>((f.size - 2) / 2));
        for (size_t i = 0; i < n; ++i) StoreU16(p + 2 * i, w[i]);
        null = w.empty();
        break;
      }
      case kFtSmallint: StoreI16(p, static_cast<int16_t>(value.AsInt())); break;
      case kFtWord: StoreU16(p, static_cast<uint16_t>(value.AsInt())); break;
      case kFtInteger: StoreI32(p, static_cast<int32_t>(value.AsInt())); break;
      case kFtLargeint: StoreI64(p, value.AsInt()); break;
      case kFtBoolean: StoreU16(p, value.AsBool() ? 1 : 0); break;
      case kFtFloat: case kFtCurrency: StoreF64(p, value.AsFloat()); break;
      case kFtDate: {
        const DayAndMs dm = ToDayAndMs(value.AsDateTime());
        StoreI32(p, dm.day);
        // A value whose day number comes out as 0 is stored as null.
        null = dm.day == 0;
        break;
      }
      case kFtTime: StoreI32(p, ToDayAndMs(value.AsDateTime()).ms); break;
      case kFtDateTime: {
        const TDateTime dt = value.AsDateTime();
        StoreF64(p, ToStoredDateTime(dt));
        null = ToDayAndMs(dt).day == 0;
        break;
      }
      default: {  // ftBytes, ftBCD
        const std::string s = value.AsString();
        std::memcpy(p, s.data(), std::min(s.size(), static_cast<size_t>(f.size)));
        break;
      }
    }
  }
  // Reached on every path, BLOB fields included; a null value only sets the bit and leaves the old
  // slot bytes in place.
  schema.SetNull(rec, field, null);
}

}  // namespace hv::vault
