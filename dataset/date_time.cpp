/*
 * Converts between TDateTime, a day count from 1899-12-30 whose fraction is the time of day, and
 * calendar fields; it also formats and parses text. EncodeDateTime and DecodeDateTime go through
 * the file-local day-number routines, which count days from 1970-01-01, and subtract or add
 * kEpochOffset. The format and parse functions work only through these two, so they keep the same
 * range checks and rounding.
 */
#include "dataset/date_time.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dataset/db_error.h"

namespace hv {
namespace {

// The time of day is stored as milliseconds divided by this.
constexpr int64_t kMsPerDay = 86400000;

// Days since 1 January 1970 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March so that a leap day falls at the end of a year. Example: 1970-01-01
  // gives y=1969, era=4, yoe=369, doy=306, doe=135080, and 584388+135080-719468=0.
  y -= m <= 2;
  // An era is a 400-year cycle of 146097 days; negative years round down to the earlier era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// The day number of TDateTime's day 0, which is -25569, so a TDateTime date is DaysFromCivil minus
// this.
const int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Parses "hh:mm[:ss[.zzz]]" from text at pos to its end.
bool ParseTime(const std::string& text, size_t pos, CalendarTime& t) {
  int h = 0, mi = 0, s = 0, ms = 0, n = 0;
  const char* p = text.c_str() + pos;
  const size_t rest = text.size() - pos;
  // %2d reads at most two digits per part, and %n records how many characters were used so the
  // rest can be checked.
  if (std::sscanf(p, "%2d:%2d%n", &h, &mi, &n) != 2) return false;
  size_t used = static_cast<size_t>(n);
  if (used < rest && p[used] == ':') {
    int n2 = 0;
    if (std::sscanf(p + used, ":%2d%n", &s, &n2) != 1) return false;
    used += static_cast<size_t>(n2);
    if (used < rest && p[used] == '.') {
      int n3 = 0;
      if (std::sscanf(p + used, ".%3d%n", &ms, &n3) != 1) return false;
      // ".5" means 500 ms.
      for (int digits = n3 - 1; digits < 3; ++digits) ms *= 10;
      used += static_cast<size_t>(n3);
    }
  }
  // Any character left after the time makes the whole text invalid.
  if (used != rest) return false;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.millisecond = ms;
  return true;
}

}  // namespace

std::optional<TDateTime> EncodeDateTime(const CalendarTime& t) {
  // Only month, day and time parts are range-checked here; the year goes into the day count
  // unchecked.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return {};
  if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 ||
      t.second > 59 || t.millisecond < 0 || t.millisecond > 999) {
    return {};
  }
  const double date = static_cast<double>(DaysFromCivil(t.year, t.month, t.day) - kEpochOffset);
  const double time =
      static_cast<double>(((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond) /
      static_cast<double>(kMsPerDay);
  // Before the epoch the time of day still counts forward from midnight.
  return TDateTime{date < 0 ? date - time : date + time};
}

bool IsValidDateTime(TDateTime value) {
  return std::isfinite(value.days) && value.days >= kMinDateTimeDays && value.days < kEndDateTimeDays;
}

CalendarTime DecodeDateTime(TDateTime value) {
  if (!IsValidDateTime(value)) {
    char days[32];
    std::snprintf(days, sizeof days, "%.16g", value.days);
    DatabaseError(std::string(days) + " is not a valid date-time value (a day count within the years 1 to 9999)");
  }
  double whole = std::trunc(value.days);
  // The fraction is rounded to whole milliseconds. A fraction within half a millisecond of the
  // next day gives kMsPerDay and moves whole one day away from zero.
  int64_t ms = std::llround(std::fabs(value.days - whole) * static_cast<double>(kMsPerDay));
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    whole += value.days < 0 ? -1 : 1;
  }
  CalendarTime t;
  CivilFromDays(static_cast<int64_t>(whole) + kEpochOffset, t.year, t.month, t.day);
  t.millisecond = static_cast<int>(ms % 1000);
  t.second = static_cast<int>(ms / 1000 % 60);
  t.minute = static_cast<int>(ms / 60000 % 60);
  t.hour = static_cast<int>(ms / 3600000);
  return t;
}

std::string FormatDateTime(TDateTime value) {
  const CalendarTime t = DecodeDateTime(value);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  // The time is left out entirely at midnight, and the milliseconds are left out when they are
  // zero.
  if (t.hour != 0 || t.minute != 0 || t.second != 0 || t.millisecond != 0) {
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " %02d:%02d:%02d", t.hour,
                       t.minute, t.second);
    if (t.millisecond != 0) {
      std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%03d", t.millisecond);
    }
  }
  return buf;
}

std::string FormatIsoDateTime(TDateTime value) {
  const CalendarTime t = DecodeDateTime(value);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return buf;
}

std::optional<TDateTime> ParseDateTime(const std::string& text) {
  CalendarTime t;
  int n = 0;
  size_t pos = 0;
  // Text with no '-' or '.' is a time alone, dated on day 0 so that the result is just the
  // fraction.
  if (text.find_first_of("-.") == std::string::npos) {
    // A time of day alone.
    if (!ParseTime(text, 0, t)) return {};
    t.year = 1899;
    t.month = 12;
    t.day = 30;
    return EncodeDateTime(t);
  }
  // The year-month-day form must use at least 8 characters; otherwise the day.month.year form is
  // tried.
  if (std::sscanf(text.c_str(), "%5d-%2d-%2d%n", &t.year, &t.month, &t.day, &n) == 3 &&
      n >= 8) {
    pos = static_cast<size_t>(n);
  } else if (std::sscanf(text.c_str(), "%2d.%2d.%5d%n", &t.day, &t.month, &t.year, &n) == 3) {
    pos = static_cast<size_t>(n);
  } else {
    return {};
  }
  if (pos < text.size()) {
    // A date may be followed only by a space or 'T' and a time that fills the rest of the text.
    if (text[pos] != ' ' && text[pos] != 'T') return {};
    if (!ParseTime(text, pos + 1, t)) return {};
  }
  return EncodeDateTime(t);
}

}  // namespace hv
