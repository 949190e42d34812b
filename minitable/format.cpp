/*
 * Converts field values and the fixed layouts of the table's files between memory and bytes:
 * 6-byte reals, day-based date-times, length-prefixed short strings, and the definition,
 * table-state, index-page, free-record and BLOB block headers. Each layout has a DecodeFrom and an
 * EncodeTo that read and write its fields at named offsets through the byte-order helpers, so the
 * two must agree on every offset. Decoders for index blocks and pages return false when a stored
 * count is out of range instead of reading past it; the other decoders take the bytes as they are.
 */
#include "minitable/format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/byte_order.h"

namespace hv::minitable {

// ---- 6-byte real ----

double DecodeReal48(std::span<const std::byte, 6> in) {
  // Byte 0 is the biased exponent, and 0 means zero whatever the other bytes hold. Bytes 1 to 5
  // form a 40-bit little-endian field whose top bit is the sign and whose low 39 bits are the
  // fraction.
  const int e = std::to_integer<int>(in[0]);
  if (e == 0) return 0.0;
  uint64_t field = 0;
  for (int i = 5; i >= 1; --i) field = (field << 8) | std::to_integer<uint64_t>(in[i]);
  const bool negative = (field >> 39) & 1;
  const uint64_t fraction = field & ((uint64_t{1} << 39) - 1);
  // The value is (1 + fraction / 2^39) * 2^(e - 129), so the bytes 129, 0, 0, 0, 0, 0 decode to
  // 1.0.
  const double mantissa = 1.0 + std::ldexp(static_cast<double>(fraction), -39);
  const double value = std::ldexp(mantissa, e - 129);
  return negative ? -value : value;
}

double DecodeReal48(const Real48& in) {
  std::array<std::byte, 6> b;
  // Real48 holds plain byte values, which are copied into a std::byte array for the span overload.
  for (size_t i = 0; i < 6; ++i) b[i] = std::byte{in[i]};
  return DecodeReal48(std::span<const std::byte, 6>(b));
}

void EncodeReal48(double value, std::span<std::byte, 6> out) {
  // Zero and NaN both encode as six zero bytes.
  std::fill(out.begin(), out.end(), std::byte{0});
  if (value == 0.0 || std::isnan(value)) return;
  const bool negative = value < 0;
  int exp = 0;
  const double m = std::frexp(std::fabs(value), &exp);  // |value| = m * 2^exp, m in [0.5, 1)
  // Because m lies in [0.5, 1), 2m - 1 is the fraction in [0, 1) and the bias becomes 128 instead
  // of 129. For 1.0, m is 0.5 and exp is 1, giving e 129 and fraction 0.
  int e = exp + 128;
  uint64_t fraction = 0;
  if (std::isinf(value)) {
    // Infinity is pushed past the top exponent so that the clamp below stores the largest
    // magnitude.
    e = 256;
  } else {
    fraction = static_cast<uint64_t>(std::llround(std::ldexp(2 * m - 1, 39)));
    // A fraction that rounds up to 2^39 means the mantissa reached 2, so the fraction wraps to 0
    // and the exponent grows by one.
    if (fraction == (uint64_t{1} << 39)) {
      fraction = 0;
      ++e;
    }
  }
  if (e < 1) return;  // below the smallest 6-byte real
  // Too large a magnitude, infinity included, saturates to exponent 255 with every fraction bit
  // set and keeps its sign.
  if (e > 255) {
    e = 255;
    fraction = (uint64_t{1} << 39) - 1;
  }
  const uint64_t field = fraction | (negative ? uint64_t{1} << 39 : 0);
  out[0] = static_cast<std::byte>(e);
  // The field is stored low byte first in bytes 1 to 5, mirroring the decoder.
  for (int i = 1; i <= 5; ++i) out[i] = static_cast<std::byte>(field >> (8 * (i - 1)));
}

Real48 EncodeReal48(double value) {
  std::array<std::byte, 6> b;
  EncodeReal48(value, std::span<std::byte, 6>(b));
  Real48 r;
  for (size_t i = 0; i < 6; ++i) r[i] = std::to_integer<uint8_t>(b[i]);
  return r;
}

// The largest magnitude is exponent 255 with all fraction bits set, (2 - 2^-39) * 2^126. The
// smallest nonzero is exponent 1 with fraction 0, which is 2^-128.
double MaxReal48() { return std::ldexp(2.0 - std::ldexp(1.0, -39), 126); }
double MinReal48() { return std::ldexp(1.0, -128); }

// ---- Date-time ----

namespace {

constexpr double kMSecsPerDay = 86400000.0;
constexpr int64_t kDateDelta = 693594;  // days from 1 January 0001 (day 1) to 30 December 1899

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year is shifted to start in March so that a leap day falls at its end, and a 400-year era
  // holds 146097 days. For 1970-01-01, y becomes 1969, era is 4, yoe 369, doy 306 and doe 135080,
  // so the result is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  // This is the inverse of DaysFromCivil, so 0 gives 1970-01-01; the era division rounds toward
  // minus infinity for days before the shifted start.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

// Day zero of the date-time values, 1899-12-30, counted in days from 1970-01-01.
const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

}  // namespace

double EncodeDateTime(const CivilDateTime& t) {
  // Whole days count from 1899-12-30 and the time of day is a fraction of a day, so 1899-12-29
  // 06:00 becomes -1 - 0.25 = -1.25.
  const double date = static_cast<double>(DaysFromCivil(t.year, t.month, t.day) - kEpochDays);
  const double time =
      (((t.hour * 60.0 + t.minute) * 60.0 + t.second) * 1000.0 + t.millisecond) / kMSecsPerDay;
  // Before the epoch the time of day still counts forward from midnight of the day.
  return date < 0 ? date - time : date + time;
}

bool DecodeDateTime(double days, CivilDateTime* t) {
  // A value that is not finite or falls outside the accepted day range returns false and leaves t
  // untouched.
  if (!std::isfinite(days) || days < -693593.0 || days >= 2958466.0) return false;
  double date = std::trunc(days);
  // Milliseconds are rounded. A time that rounds up to a full day moves the date one day away from
  // zero, keeping the encoder's sign convention.
  int64_t ms = std::llround(std::fabs(days - date) * kMSecsPerDay);
  if (ms >= static_cast<int64_t>(kMSecsPerDay)) {
    ms -= static_cast<int64_t>(kMSecsPerDay);
    date += days < 0 ? -1 : 1;
  }
  // For -1.25, truncation gives day -1 with 21600000 ms, which decodes to 1899-12-29 06:00:00.000.
  CivilFromDays(static_cast<int64_t>(date) + kEpochDays, &t->year, &t->month, &t->day);
  t->millisecond = static_cast<int>(ms % 1000);
  t->second = static_cast<int>(ms / 1000 % 60);
  t->minute = static_cast<int>(ms / 60000 % 60);
  t->hour = static_cast<int>(ms / 3600000);
  return true;
}

double DateTimeToMSecs(double days) {
  const double date = std::trunc(days);
  const double time = std::round(std::fabs(days - date) * kMSecsPerDay);
  // Whole days are shifted by kDateDelta and the time of day, taken as a magnitude, is added
  // forward, so 0.5 becomes 693594 * 86400000 + 43200000.
  return (date + static_cast<double>(kDateDelta)) * kMSecsPerDay + time;
}

double MSecsToDateTime(double msecs) {
  // This is the inverse of DateTimeToMSecs: floor splits whole days from the time of day, and
  // dates before 1899-12-30 take the time as a negative fraction again.
  const double day = std::floor(msecs / kMSecsPerDay);
  const double time = (msecs - day * kMSecsPerDay) / kMSecsPerDay;
  const double date = day - static_cast<double>(kDateDelta);
  return date < 0 ? date - time : date + time;
}

// ---- Short strings ----

std::string DecodeShortString(std::span<const std::byte> slot) {
  if (slot.empty()) return {};
  // The first byte is the length, clamped to the bytes the slot actually holds after it.
  const size_t len = std::min<size_t>(std::to_integer<size_t>(slot[0]), slot.size() - 1);
  return std::string(reinterpret_cast<const char*>(slot.data() + 1), len);
}

void EncodeShortString(const std::string& text, std::span<std::byte> slot) {
  std::fill(slot.begin(), slot.end(), std::byte{0});
  if (slot.empty()) return;
  // The slot is zero-filled, and the text is cut to fit both the slot after its length byte and
  // the 255 that a length byte can hold.
  const size_t len = std::min({text.size(), slot.size() - 1, size_t{255}});
  slot[0] = static_cast<std::byte>(len);
  std::memcpy(slot.data() + 1, text.data(), len);
}

// ---- Definition file ----

DefHeader DefHeader::DecodeFrom(std::span<const std::byte, kSize> in) {
  DefHeader h;
  // The counts and flags are raw 32-bit integers with no range check; only the version is a 6-byte
  // real.
  h.field_count = LoadI32(&in[kFieldCount]);
  h.index_count = LoadI32(&in[kIndexCount]);
  h.record_size = LoadI32(&in[kRecordSize]);
  h.blob_flag = LoadI32(&in[kBlobFlag]);
  h.version = DecodeReal48(in.subspan<kVersion, 6>());
  return h;
}

void DefHeader::EncodeTo(std::span<std::byte, kSize> out) const {
  StoreI32(&out[kFieldCount], field_count);
  StoreI32(&out[kIndexCount], index_count);
  StoreI32(&out[kRecordSize], record_size);
  StoreI32(&out[kBlobFlag], blob_flag);
  EncodeReal48(version, out.subspan<kVersion, 6>());
}

FieldBlock FieldBlock::DecodeFrom(std::span<const std::byte, kSize> in, bool with_extras) {
  FieldBlock f;
  // Without with_extras, only the name, type, size and offset are read, and the text and flag
  // members keep their defaults.
  f.name = DecodeShortString(in.subspan(kName, kNameSlot));
  f.type = static_cast<char>(in[kType]);
  f.size = LoadI32(&in[kFieldSize]);
  f.offset = LoadI32(&in[kOffset]);
  if (with_extras) {
    f.default_text = DecodeShortString(in.subspan(kDefault, kTextSlot));
    f.minimum_text = DecodeShortString(in.subspan(kMinimum, kTextSlot));
    f.maximum_text = DecodeShortString(in.subspan(kMaximum, kTextSlot));
    f.noted = LoadI32(&in[kNoted]);
    f.required = LoadI32(&in[kRequired]);
    f.has_default = LoadI32(&in[kHasDefault]);
    f.has_minimum = LoadI32(&in[kHasMinimum]);
    f.has_maximum = LoadI32(&in[kHasMaximum]);
  }
  return f;
}

void FieldBlock::EncodeTo(std::span<std::byte, kSize> out, bool with_extras) const {
  // Without with_extras, the bytes for the default, limits and flags are left in out as they were.
  EncodeShortString(name, out.subspan(kName, kNameSlot));
  out[kType] = static_cast<std::byte>(type);
  StoreI32(&out[kFieldSize], size);
  StoreI32(&out[kOffset], offset);
  if (with_extras) {
    EncodeShortString(default_text, out.subspan(kDefault, kTextSlot));
    EncodeShortString(minimum_text, out.subspan(kMinimum, kTextSlot));
    EncodeShortString(maximum_text, out.subspan(kMaximum, kTextSlot));
    StoreI32(&out[kNoted], noted);
    StoreI32(&out[kRequired], required);
    StoreI32(&out[kHasDefault], has_default);
    StoreI32(&out[kHasMinimum], has_minimum);
    StoreI32(&out[kHasMaximum], has_maximum);
  }
}

bool IndexBlock::DecodeFrom(std::span<const std::byte, kSize> in, bool with_options,
                            IndexBlock* out) {
  out->name = DecodeShortString(in.subspan(kName, kNameSlot));
  const int32_t n = LoadI32(&in[kKeyCount]);
  // A key count outside 0 to kMaxKeyFields fails before any key is read, so key offsets stay
  // within the block.
  if (n < 0 || n > kMaxKeyFields) return false;
  out->key_fields.clear();
  for (int i = 0; i < n; ++i) out->key_fields.push_back(LoadU16(&in[kKeyFields + 4 * i]));
  out->options = 0;
  if (with_options) {
    const double v = DecodeReal48(in.subspan<kOptions, 6>());
    // The options, stored as a 6-byte real, become 0 when not finite or not below 2147483647 in
    // magnitude; otherwise they are truncated toward zero.
    out->options = (std::isfinite(v) && std::fabs(v) < 2147483647.0) ? static_cast<int32_t>(v) : 0;
  }
  return true;
}

void IndexBlock::EncodeTo(std::span<std::byte, kSize> out, bool with_options) const {
  EncodeShortString(name, out.subspan(kName, kNameSlot));
  StoreI32(&out[kKeyCount], static_cast<int32_t>(key_fields.size()));
  for (size_t i = 0; i < key_fields.size(); ++i) StoreI32(&out[kKeyFields + 4 * i], key_fields[i]);
  if (with_options) EncodeReal48(options, out.subspan<kOptions, 6>());
}

// ---- Table state ----

TableState TableState::DecodeFrom(std::span<const std::byte, kSize> in) {
  TableState s;
  s.free_count = LoadI32(&in[kFreeCount]);
  s.first_free = LoadI32(&in[kFirstFree]);
  s.next_autoinc = LoadI32(&in[kNextAutoInc]);
  s.change_counter = LoadI32(&in[kChangeCounter]);
  s.reserved = LoadI32(&in[kReserved]);
  return s;
}

void TableState::EncodeTo(std::span<std::byte, kSize> out) const {
  StoreI32(&out[kFreeCount], free_count);
  StoreI32(&out[kFirstFree], first_free);
  StoreI32(&out[kNextAutoInc], next_autoinc);
  StoreI32(&out[kChangeCounter], change_counter);
  StoreI32(&out[kReserved], reserved);
}

// ---- Index pages ----

IndexGeometry IndexGeometry::ForVersion(double version) {
  const double tenfold = version * 10.0;
  // Versions from 3.0 up use the large geometry: 3.0 gives 30 and Large, 2.9 gives 29 and Small,
  // and a non-finite version gives Small.
  return (std::isfinite(tenfold) && std::trunc(tenfold) >= 30) ? Large() : Small();
}

bool IndexPage::DecodeFrom(std::span<const std::byte> in, const IndexGeometry& g, IndexPage* out) {
  const int32_t n = LoadI32(&in[kCount]);
  // A count outside 0 to the geometry's capacity fails before any record is read; prefixes are
  // filled only for the large geometry and cleared otherwise.
  if (n < 0 || n > g.capacity) return false;
  out->count = n;
  out->records.resize(n);
  for (int i = 0; i < n; ++i) out->records[i] = LoadI32(&in[kRecords + 4 * i]);
  out->prefixes.clear();
  if (g.large) {
    out->prefixes.resize(n);
    for (int i = 0; i < n; ++i) {
      std::memcpy(out->prefixes[i].data(), &in[kPrefixes + kPrefixSize * i], kPrefixSize);
    }
  }
  return true;
}

void IndexPage::EncodeTo(std::span<std::byte> out, const IndexGeometry& g) const {
  // Bytes past count are zeroed, so unused slots never keep old records.
  std::fill(out.begin(), out.end(), std::byte{0});
  StoreI32(&out[kCount], count);
  for (int i = 0; i < count; ++i) StoreI32(&out[kRecords + 4 * i], records[i]);
  if (g.large) {
    for (int i = 0; i < count; ++i) {
      std::memcpy(&out[kPrefixes + kPrefixSize * i], prefixes[i].data(), kPrefixSize);
    }
  }
}

void IndexPage::EncodeFree(std::span<std::byte> out, const IndexGeometry& g, int32_t next_free) {
  // Record slots of a free page hold -1 beyond the link.
  std::fill(out.begin(), out.end(), std::byte{0});
  StoreI32(&out[kCount], 0);
  // The -1 fill comes before the link, so wherever the link shares bytes with a record slot, the
  // link is what remains.
  for (int i = 0; i < g.capacity; ++i) StoreI32(&out[kRecords + 4 * i], -1);
  StoreI32(&out[kNextFree], next_free);
}

PageListEntry PageListEntry::DecodeFrom(std::span<const std::byte> in, bool large) {
  PageListEntry e;
  e.page = LoadI32(&in[kPage]);
  e.first_record = LoadI32(&in[kFirstRecord]);
  // The prefix exists only in the large layout; otherwise e.prefix keeps its default.
  if (large) std::memcpy(e.prefix.data(), &in[kPrefix], e.prefix.size());
  return e;
}

void PageListEntry::EncodeTo(std::span<std::byte> out, bool large) const {
  StoreI32(&out[kPage], page);
  StoreI32(&out[kFirstRecord], first_record);
  if (large) std::memcpy(&out[kPrefix], prefix.data(), prefix.size());
}

// ---- Records and BLOB blocks ----

void FreeRecord::EncodeTo(std::span<std::byte> record, int32_t next) {
  std::fill(record.begin(), record.end(), std::byte{0});
  // A free record is zeroed, marked with kMark in its first byte, and carries the offset of the
  // next free record at kNext.
  record[0] = kMark;
  StoreI32(&record[kNext], next);
}

int32_t FreeRecord::NextOf(std::span<const std::byte> record) { return LoadI32(&record[kNext]); }

BlobBlockHeader BlobBlockHeader::DecodeFrom(std::span<const std::byte, kSize> in) {
  BlobBlockHeader h;
  // The six header fields are 32-bit integers taken as stored, and range checks are left to the
  // callers.
  h.next = LoadI32(&in[kNext]);
  h.prev = LoadI32(&in[kPrev]);
  h.used = LoadI32(&in[kUsed]);
  h.owner = LoadI32(&in[kOwner]);
  h.total = LoadI32(&in[kTotal]);
  h.field = LoadI32(&in[kField]);
  return h;
}

void BlobBlockHeader::EncodeTo(std::span<std::byte, kSize> out) const {
  StoreI32(&out[kNext], next);
  StoreI32(&out[kPrev], prev);
  StoreI32(&out[kUsed], used);
  StoreI32(&out[kOwner], owner);
  StoreI32(&out[kTotal], total);
  StoreI32(&out[kField], field);
}

}  // namespace hv::minitable
