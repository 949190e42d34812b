/*
 * Checks the value codecs and naming rules against fixed expectations: the 6-byte real encoder and
 * decoder, fractional day counts for date-times and their millisecond form, the file names derived
 * from a table's definition file, and the index geometry chosen by version.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "minitable/format.h"
#include "minitable/table_creator.h"

namespace hv::minitable {
namespace {

TEST(Real48, EncodesAndDecodesKnownValues) {
  struct Case {
    double value;
    Real48 bytes;
  };
  for (const Case& c : {Case{1.5, {0x81, 0, 0, 0, 0, 0x40}}, Case{0.0, {0, 0, 0, 0, 0, 0}},
                        Case{1.0, {0x81, 0, 0, 0, 0, 0}}, Case{-1.5, {0x81, 0, 0, 0, 0, 0xC0}},
                        Case{0.5, {0x80, 0, 0, 0, 0, 0}}, Case{4.0, {0x83, 0, 0, 0, 0, 0}},
                        Case{6.0, {0x83, 0, 0, 0, 0, 0x40}}}) {
    EXPECT_EQ(EncodeReal48(c.value), c.bytes) << c.value;
    EXPECT_EQ(DecodeReal48(c.bytes), c.value) << c.value;
  }
}

// Pi keeps about eleven decimal places through the forty-bit form; 1e-300 falls below the range
// and returns as zero, ±1e300 saturate at ±MaxReal48 (near 1.7e38), and MinReal48 itself
// round-trips exactly.
TEST(Real48, RoundsToFortyBitsAndClampsTheRange) {
  EXPECT_NEAR(DecodeReal48(EncodeReal48(3.14159265358979)), 3.14159265358979, 1e-11);
  EXPECT_EQ(DecodeReal48(EncodeReal48(1e-300)), 0.0);
  EXPECT_EQ(DecodeReal48(EncodeReal48(1e300)), MaxReal48());
  EXPECT_EQ(DecodeReal48(EncodeReal48(-1e300)), -MaxReal48());
  EXPECT_NEAR(MaxReal48(), 1.7e38, 0.01e38);
  EXPECT_EQ(DecodeReal48(EncodeReal48(MinReal48())), MinReal48());
}

TEST(DateTime, DaysSinceTheEpochDay) {
  EXPECT_EQ(EncodeDateTime({2008, 1, 1, 12, 0, 0, 0}), 39448.5);
  EXPECT_EQ(EncodeDateTime({1899, 12, 30}), 0.0);
  EXPECT_EQ(EncodeDateTime({1900, 1, 1}), 2.0);
  // -1.25 is 1899-12-29 06:00: the whole part -1 picks the day before day 0, and the fraction
  // still adds six hours forward from that day's midnight.
  EXPECT_EQ(EncodeDateTime({1899, 12, 29, 6, 0, 0, 0}), -1.25);
  CivilDateTime t;
  ASSERT_TRUE(DecodeDateTime(39448.5, &t));
  EXPECT_EQ(t.year, 2008);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 12);
  ASSERT_TRUE(DecodeDateTime(-1.25, &t));
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 6);
  // Decoding reports failure instead of filling t for NaN and for a count as large as 1e12 days.
  EXPECT_FALSE(DecodeDateTime(NAN, &t));
  EXPECT_FALSE(DecodeDateTime(1e12, &t));
}

TEST(DateTime, MillisecondFormRoundTrips) {
  for (double days : {39448.5, 0.0, 1.75, -1.25, 2958465.0}) {
    EXPECT_NEAR(MSecsToDateTime(DateTimeToMSecs(days)), days, 1e-9) << days;
  }
  EXPECT_EQ(DateTimeToMSecs(0.0), 693594.0 * 86400000.0);
}

TEST(TableFiles, NamesFollowTheDefinitionFile) {
  EXPECT_EQ(RecordFileName("News.mti"), "News.MTD");
  EXPECT_EQ(BlobFileName("News.mti"), "News.blb");
  // Index j gets the letter 'a' + j, so indexes 0, 1 and 25 give a, b and z, followed by 1 for the
  // page file and 2 for the list file; a name with no extension, or a dot only in a directory,
  // gets the suffix appended.
  EXPECT_EQ(IndexPageFileName("/base/cheat.mti", 0), "/base/cheat.ma1");
  EXPECT_EQ(IndexListFileName("/base/cheat.mti", 1), "/base/cheat.mb2");
  EXPECT_EQ(IndexPageFileName("noext", 25), "noext.mz1");
  EXPECT_EQ(RecordFileName("/a.b/table"), "/a.b/table.MTD");
}

TEST(IndexGeometry, VersionChoosesTheVariant) {
  EXPECT_FALSE(IndexGeometry::ForVersion(2.9).large);
  EXPECT_TRUE(IndexGeometry::ForVersion(3.0).large);
  EXPECT_TRUE(IndexGeometry::ForVersion(3.99).large);
  // The version is stored as a 6-byte real; 3.0 must survive the round trip.
  EXPECT_TRUE(IndexGeometry::ForVersion(DecodeReal48(EncodeReal48(3.0))).large);
  EXPECT_FALSE(IndexGeometry::ForVersion(DecodeReal48(EncodeReal48(2.9))).large);
}

}  // namespace
}  // namespace hv::minitable
