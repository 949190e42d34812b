// Calendar arithmetic for day counts since 30 December 1899 (the date-time value of both table
// engines).
#pragma once

#include <optional>
#include <string>

#include "dataset/variant.h"

namespace hv {

struct CalendarTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Day counts of 1 January of the year 1 and of the day after 31 December 9999: the range of
// date-times that both table engines store.
inline constexpr double kMinDateTimeDays = -693593.0;
inline constexpr double kEndDateTimeDays = 2958466.0;
// True for a finite day count within the years 1 to 9999.
bool IsValidDateTime(TDateTime value);

// Nullopt when a part is out of range (month 13, 30 February, hour 24, ...).
std::optional<TDateTime> EncodeDateTime(const CalendarTime& t);
// Rounds to the nearest millisecond. Negative values count back from 1899; as with the
// platform, the fraction of a negative value is still the time of day after midnight. A value
// outside the years 1 to 9999 (a damaged one, or not a number) raises EDatabaseError, and so do
// the formatting functions below.
CalendarTime DecodeDateTime(TDateTime value);

// "YYYY-MM-DD", or "YYYY-MM-DD hh:mm:ss" when there is a time of day (".zzz" with milliseconds).
std::string FormatDateTime(TDateTime value);
// "YYYY-MM-DDThh:mm:ss.zzz", always with time and milliseconds.
std::string FormatIsoDateTime(TDateTime value);
// Accepts "YYYY-MM-DD", "DD.MM.YYYY", each optionally followed by " hh:mm[:ss[.zzz]]" or
// "Thh:mm[:ss[.zzz]]", and a time "hh:mm[:ss[.zzz]]" alone (day 0).
std::optional<TDateTime> ParseDateTime(const std::string& text);

}  // namespace hv
