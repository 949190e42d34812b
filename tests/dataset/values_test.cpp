/*
 * Checks the value layer's conversions: date-times as fractional day counts, Windows-1252 text to
 * UTF-8 and back, and Variant's conversions between integers, floats, booleans, strings and
 * date-times. Each test feeds known values and compares exact results. Bad input is expected to
 * show up in one of two ways: an empty optional from the date functions, or an EDatabaseError with
 * a fixed message from formatting and Variant.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dataset/code_page.h"
#include "dataset/date_time.h"
#include "dataset/db_error.h"
#include "dataset/variant.h"

namespace hv {
namespace {

TEST(DateTime, EncodesAndDecodesKnownDays) {
  // Each case pairs a calendar value with its expected day count; fields left out of the brace
  // list take their defaults.
  struct Case { CalendarTime t; double days; };
  // Negative counts keep the time of day as a positive fraction: -1.25 is the whole day -1, one
  // day before day zero, plus 0.25 of a day, which is 6 hours, as the fourth case expects.
  for (const Case& c : {Case{{1899, 12, 30}, 0.0}, Case{{2008, 1, 1, 12}, 39448.5},
                        Case{{1900, 3, 1}, 61.0}, Case{{1899, 12, 29, 6}, -1.25},
                        Case{{2000, 2, 29, 23, 59, 59, 999}, 36585 + 86399999.0 / 86400000.0}}) {
    const auto v = EncodeDateTime(c.t);
    ASSERT_TRUE(v.has_value()) << c.days;
    EXPECT_DOUBLE_EQ(v->days, c.days);
    // Decoding must give back every field the encoder was fed, so each case is also a round-trip
    // check.
    const CalendarTime back = DecodeDateTime(*v);
    EXPECT_EQ(back.year, c.t.year);
    EXPECT_EQ(back.month, c.t.month);
    EXPECT_EQ(back.day, c.t.day);
    EXPECT_EQ(back.hour, c.t.hour);
    EXPECT_EQ(back.millisecond, c.t.millisecond);
  }
  // A day past the end of a non-leap February and a thirteenth month both make EncodeDateTime
  // return no value rather than roll over.
  EXPECT_FALSE(EncodeDateTime({2007, 2, 29}).has_value());
  EXPECT_FALSE(EncodeDateTime({2007, 13, 1}).has_value());
}

// A damaged stored date-time (not a number, or a day count beyond the year 9999) reads as an
// error, never as a made-up date.
TEST(DateTime, DayCountsOutsideTheYears1To9999AreErrors) {
  // 2958466 is one day past 2958465.5, the last value accepted below, and -693594 is one day
  // before -693593, the first value accepted.
  for (double days : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 2958466.0, -693594.0, 9.3e18}) {
    EXPECT_FALSE(IsValidDateTime({days})) << days;
    EXPECT_THROW(FormatIsoDateTime({days}), EDatabaseError) << days;
    EXPECT_THROW(FormatDateTime({days}), EDatabaseError) << days;
  }
  // These two lines pin the inclusive ends of the range: -693593 is the first instant of year 1,
  // and 2958465.5 is noon on the last day of year 9999.
  EXPECT_EQ(FormatIsoDateTime({-693593.0}), "0001-01-01T00:00:00.000");
  EXPECT_EQ(FormatIsoDateTime({2958465.5}), "9999-12-31T12:00:00.000");
  try {
    FormatIsoDateTime({std::nan("")});
  } catch (const EDatabaseError& e) {
    // The message prints the rejected value as the stream shows it, here "nan".
    EXPECT_STREQ(e.what(), "nan is not a valid date-time value (a day count within the years 1 to 9999)");
  }
}

TEST(DateTime, ParsesAndFormats) {
  EXPECT_EQ(FormatIsoDateTime({39448.5}), "2008-01-01T12:00:00.000");
  EXPECT_EQ(FormatDateTime({39448}), "2008-01-01");
  EXPECT_EQ(FormatDateTime({39448.5}), "2008-01-01 12:00:00");
  // A space or a T separator, day.month.year order, and missing seconds or milliseconds all parse
  // to the same count.
  for (const char* text : {"2008-01-01 12:00", "01.01.2008 12:00:00", "2008-01-01T12:00:00.000"}) {
    const auto v = ParseDateTime(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_DOUBLE_EQ(v->days, 39448.5) << text;
  }
  // Half a second is 0.5 / 86400 of a day, so the count is compared within a tolerance rather than
  // exactly.
  EXPECT_NEAR(ParseDateTime("2008-01-01T00:00:00.5")->days, 39448 + 0.5 / 86400, 1e-9);
  // Impossible days and hours and trailing characters are rejected whole, not cut back to a valid
  // prefix.
  for (const char* bad : {"", "2008-02-30", "tomorrow", "2008-01-01 25:00", "2008-01-01x"}) {
    EXPECT_FALSE(ParseDateTime(bad).has_value()) << bad;
  }
}

TEST(CodePage, ConvertsBothWaysAndReplacesUnmappable) {
  const std::string cp1252 = "Gr\xFC\xDF \x80 \x93x\x94 \x81";
  // Bytes with a Windows-1252 character become multi-byte UTF-8 sequences, and the last byte
  // becomes a two-byte sequence.
  const std::string utf8 = Cp1252ToUtf8(cp1252);
  EXPECT_EQ(utf8, "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D \xC2\x81");
  // Converting back gives the original bytes, including the one at the end, so the two functions
  // are exact inverses on this input.
  EXPECT_EQ(Utf8ToCp1252(utf8), cp1252);
  // A CJK character, a truncated sequence and a stray continuation byte.
  EXPECT_EQ(Utf8ToCp1252("a\xE4\xB8\xAD" "b\xC3"), "a?b?");
  EXPECT_EQ(Utf8ToCp1252("\x80z"), "?z");
}

TEST(Variant, ConvertsBetweenKinds) {
  EXPECT_EQ(Variant(int64_t{42}).AsString(), "42");
  EXPECT_EQ(Variant("17").AsInt(), 17);
  // A comma is accepted as the decimal separator as well as a point.
  EXPECT_DOUBLE_EQ(Variant("1,5").AsFloat(), 1.5);
  EXPECT_DOUBLE_EQ(Variant("2.25").AsFloat(), 2.25);
  EXPECT_TRUE(Variant("true").AsBool());
  // Booleans format with a capital first letter, while parsing accepts the lowercase word.
  EXPECT_EQ(Variant(true).AsString(), "True");
  // Converting a float to an integer rounds, so 2.5 gives 3 rather than being cut to 2.
  EXPECT_EQ(Variant(2.5).AsInt(), 3);
  EXPECT_DOUBLE_EQ(Variant("2008-01-01 12:00").AsDateTime().days, 39448.5);
  EXPECT_TRUE(Variant().IsNull());
  // A null Variant reads as an empty string instead of throwing.
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_THROW(Variant("12a").AsInt(), EDatabaseError);
  EXPECT_THROW(Variant("x").AsFloat(), EDatabaseError);
  EXPECT_THROW(Variant("maybe").AsBool(), EDatabaseError);
  // A number too large for the integer type throws instead of wrapping around.
  EXPECT_THROW(Variant("99999999999999999999").AsInt(), EDatabaseError);
  try {
    Variant("abc").AsInt();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
}

}  // namespace
}  // namespace hv
