/*
 * Implements Variant's conversions between null, bool, integer, float, date-time and text, and the
 * text parsers they use. Each parser trims spaces and raises EDatabaseError unless the whole text
 * converts, so setters never store part of a value. Null converts to 0, false, day 0 or an empty
 * string.
 */
#include "dataset/variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "dataset/date_time.h"
#include "dataset/db_error.h"
#include "platform/text.h"

namespace hv {
namespace {

}  // namespace

// Up to 15 significant digits with trailing zeros dropped, e.g. 2.50 gives "2.5"; very large
// magnitudes use exponent form, e.g. "1e+20".
std::string FloatToText(double value) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

std::string DateTimeToText(TDateTime value) { return FormatDateTime(value); }

int64_t TextToInt(const std::string& text) {
  const std::string t = TrimSpaces(text);
  // errno is reset so that only this call's overflow is seen; trailing text such as "12a", or
  // empty text, raises.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  if (t.empty() || *end != '\0' || errno == ERANGE) {
    DatabaseError("'" + text + "' is not a valid integer value");
  }
  return v;
}

double TextToFloat(const std::string& text) {
  std::string t = TrimSpaces(text);
  // The tables were written under a locale with a decimal comma; accept it when unambiguous.
  if (t.find('.') == std::string::npos) {
    const size_t comma = t.find(',');
    // A single comma becomes the point, e.g. "3,5" parses as 3.5; with two commas the text fails.
    if (comma != std::string::npos && t.find(',', comma + 1) == std::string::npos) t[comma] = '.';
  }
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // Infinities, NaN and overflow such as "1e400" are rejected too.
  if (t.empty() || *end != '\0' || !std::isfinite(v)) {
    DatabaseError("'" + text + "' is not a valid floating point value");
  }
  return v;
}

bool TextToBool(const std::string& text) {
  const std::string t = TrimSpaces(text);
  // Case is ignored, so "yes" and "t" are true; any other text, empty included, raises.
  for (const char* yes : {"True", "T", "Yes", "Y", "1"}) {
    if (EqualIgnoringAsciiCase(t, yes)) return true;
  }
  for (const char* no : {"False", "F", "No", "N", "0"}) {
    if (EqualIgnoringAsciiCase(t, no)) return false;
  }
  DatabaseError("'" + text + "' is not a valid boolean value");
}

TDateTime TextToDateTime(const std::string& text) {
  const std::optional<TDateTime> v = ParseDateTime(TrimSpaces(text));
  if (!v) DatabaseError("'" + text + "' is not a valid date and time");
  return *v;
}

bool Variant::AsBool() const {
  switch (kind()) {
    case Kind::kNull: return false;
    case Kind::kBool: return std::get<bool>(value_);
    case Kind::kInt: return std::get<int64_t>(value_) != 0;
    case Kind::kFloat: return std::get<double>(value_) != 0;
    // A date-time is false only at day 0.
    case Kind::kDateTime: return std::get<TDateTime>(value_).days != 0;
    case Kind::kString: return TextToBool(std::get<std::string>(value_));
  }
  return false;
}

int64_t Variant::AsInt() const {
  auto from_double = [](double d) -> int64_t {
    // The negated comparison also rejects NaN; magnitudes of 9.2e18 or more raise.
    if (!(std::fabs(d) < 9.2e18)) DatabaseError("'" + FloatToText(d) + "' is not a valid integer value");
    // Halves round away from zero, e.g. 2.5 gives 3 and -2.5 gives -3.
    return std::llround(d);
  };
  switch (kind()) {
    case Kind::kNull: return 0;
    case Kind::kBool: return std::get<bool>(value_) ? 1 : 0;
    case Kind::kInt: return std::get<int64_t>(value_);
    case Kind::kFloat: return from_double(std::get<double>(value_));
    // Noon of day 1 (1.5) gives 2.
    case Kind::kDateTime: return from_double(std::get<TDateTime>(value_).days);
    case Kind::kString: return TextToInt(std::get<std::string>(value_));
  }
  return 0;
}

double Variant::AsFloat() const {
  switch (kind()) {
    case Kind::kNull: return 0;
    case Kind::kBool: return std::get<bool>(value_) ? 1 : 0;
    case Kind::kInt: return static_cast<double>(std::get<int64_t>(value_));
    case Kind::kFloat: return std::get<double>(value_);
    case Kind::kDateTime: return std::get<TDateTime>(value_).days;
    case Kind::kString: return TextToFloat(std::get<std::string>(value_));
  }
  return 0;
}

TDateTime Variant::AsDateTime() const {
  switch (kind()) {
    case Kind::kDateTime: return std::get<TDateTime>(value_);
    case Kind::kString: return TextToDateTime(std::get<std::string>(value_));
    // Other kinds go through AsFloat, so null gives day 0 and true gives day 1.
    default: return TDateTime{AsFloat()};
  }
}

std::string Variant::AsString() const {
  switch (kind()) {
    case Kind::kNull: return {};
    // "True" and "False" are read back by TextToBool.
    case Kind::kBool: return std::get<bool>(value_) ? "True" : "False";
    case Kind::kInt: return std::to_string(std::get<int64_t>(value_));
    case Kind::kFloat: return FloatToText(std::get<double>(value_));
    case Kind::kDateTime: return DateTimeToText(std::get<TDateTime>(value_));
    case Kind::kString: return std::get<std::string>(value_);
  }
  return {};
}

}  // namespace hv
