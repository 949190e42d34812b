// A small tagged value: what a field holds, what Locate searches for, what Lookup returns.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace hv {

// Days since 30 December 1899; the fraction is the time of day. A distinct type so a variant
// knows a date-time from a plain number.
struct TDateTime {
  double days = 0;
  friend bool operator==(const TDateTime&, const TDateTime&) = default;
};

class Variant {
 public:
  enum class Kind { kNull, kBool, kInt, kFloat, kDateTime, kString };

  Variant() = default;
  Variant(bool v) : value_(v) {}
  Variant(int v) : value_(static_cast<int64_t>(v)) {}
  Variant(int64_t v) : value_(v) {}
  Variant(double v) : value_(v) {}
  Variant(TDateTime v) : value_(v) {}
  // Strings are Windows-1252 bytes, like every text of the dataset layer (UTF-8 for the values
  // of wide string fields, see dataset.h).
  Variant(std::string v) : value_(std::move(v)) {}
  Variant(const char* v) : value_(std::string(v)) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool IsNull() const { return kind() == Kind::kNull; }

  bool AsBool() const;            // strings "True"/"False" (any case), numbers non-zero
  int64_t AsInt() const;          // floats round to nearest
  double AsFloat() const;         // date-times give their day count
  TDateTime AsDateTime() const;   // numbers are day counts, strings are parsed
  std::string AsString() const;   // null gives ""

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  std::variant<std::monostate, bool, int64_t, double, TDateTime, std::string> value_;
};

// Text forms shared by fields and variants (failures raise EDatabaseError with the platform's
// conversion messages).
std::string FloatToText(double value);
std::string DateTimeToText(TDateTime value);
int64_t TextToInt(const std::string& text);
double TextToFloat(const std::string& text);
bool TextToBool(const std::string& text);
TDateTime TextToDateTime(const std::string& text);

}  // namespace hv
