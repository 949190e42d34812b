/*
 * Exercises the JSON, Base64 and field-format helpers of the tool layer. It covers parsing and
 * dumping documents, rejecting malformed text with a line and column, and turning binary data into
 * Base64 text and back. It also moves values between dataset fields, JSON, CSV and plain text.
 * Results are compared as exact strings, so any change in output formatting shows up here.
 */
#include <gtest/gtest.h>

#include "dataset/memory_dataset.h"
#include "tools/json.h"
#include "tools/value_format.h"

namespace hv::tool {
namespace {

TEST(Json, RoundTripsDocuments) {
  const std::string text =
      R"({"a":1,"b":-2.5,"c":"x\"y\\z\n\u00e4\ud83d\ude00","d":[true,false,null],"e":{},"f":1e3})";
  const Json v = Json::Parse(text);
  EXPECT_EQ(v.Find("a")->AsInt(), 1);
  EXPECT_EQ(v.Find("c")->AsString(), "x\"y\\z\n\xC3\xA4\xF0\x9F\x98\x80");
  EXPECT_DOUBLE_EQ(v.Find("f")->AsDouble(), 1000);
  // Dumping, parsing the dump and dumping again must give the same text, so escapes, empty
  // containers and exponent numbers all survive a round trip.
  EXPECT_EQ(Json::Parse(v.Dump()).Dump(), v.Dump());
  EXPECT_EQ(Json(0.1).Dump(), "0.1");
  // A double with a whole value still dumps with a fractional part, which keeps it apart from an
  // integer.
  EXPECT_EQ(Json(3.0).Dump(), "3.0");
  EXPECT_EQ(Json(std::string("\x01")).Dump(), "\"\\u0001\"");
}

// Among the rejected inputs are a trailing comma, a lone high-surrogate escape, a raw tab inside a
// string and a second value after the first.
TEST(Json, RejectsMalformedTextWithPlace) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "tru", "\"abc", "1 2", "\"\\ud800\"",
                          "01x", "{\"a\":1,}", "\"\t\""}) {
    EXPECT_THROW(Json::Parse(bad), JsonError) << bad;
  }
  try {
    Json::Parse("{\n  \"a\": ?}");
    FAIL();
  } catch (const JsonError& e) {
    EXPECT_STREQ(e.what(), "JSON error at line 2, column 8: unexpected character '?'");
  }
  EXPECT_THROW(Json::Parse(std::string(1000, '[')), JsonError);  // too deep, not a crash
  // Asking for the wrong type also throws JsonError, not only a parse failure.
  EXPECT_THROW(Json::Parse("\"x\"").AsInt(), JsonError);
}

TEST(Base64, EncodesAndDecodes) {
  struct Case { std::string raw, text; };
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{std::string("\x00\x01\x02\xFF", 4), "AAEC/w=="}}) {
    EXPECT_EQ(EncodeBase64(c.raw), c.text);
    EXPECT_EQ(DecodeBase64(c.text), c.raw);
  }
  // Padding must complete a four-character group and may appear only at the end, and characters
  // outside the alphabet are rejected.
  for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "=Zg="}) {
    EXPECT_THROW(DecodeBase64(bad), JsonError) << bad;
  }
}

TEST(ValueFormat, FieldsToJsonAndBack) {
  TMemoryDataSet ds({{"Titel", TFieldType::ftString, 40},
                     {"Bild", TFieldType::ftGraphic},
                     {"Datum", TFieldType::ftDateTime},
                     {"Ok", TFieldType::ftBoolean}});
  ds.Open();
  ds.Append();
  // The field keeps the two-byte UTF-8 sequence as one byte, as the check after Post shows, and
  // RecordToJson turns it back into UTF-8.
  SetFieldFromJson(ds.FieldByName("Titel"), Json("\xC3\x84rger"));
  SetFieldFromJson(ds.FieldByName("Bild"), Json("AAEC/w=="));
  SetFieldFromJson(ds.FieldByName("Datum"), Json("2008-01-01T12:00:00.000"));
  // A boolean field does not accept a JSON integer.
  EXPECT_THROW(SetFieldFromJson(ds.FieldByName("Ok"), Json(1)), JsonError);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Titel").AsString(), "\xC4rger");
  // A field that was never set dumps as null, and the graphic field dumps its bytes as Base64.
  EXPECT_EQ(RecordToJson(ds, DateForm::kIso).Dump(),
            R"({"Titel":"Ärger","Bild":"AAEC/w==","Datum":"2008-01-01T12:00:00.000","Ok":null})");
  // In the kDays form the stored day count is written as a number, and the noon time gives its .5.
  EXPECT_EQ(FieldToJson(ds.FieldByName("Datum"), DateForm::kDays).Dump(), "39448.5");
  EXPECT_EQ(FieldToCsv(ds.FieldByName("Ok"), DateForm::kIso), "");
  // A value containing a comma or a quote is wrapped in quotes, and each inner quote is doubled.
  EXPECT_EQ(CsvQuote("a,\"b\""), "\"a,\"\"b\"\"\"");
  EXPECT_DOUBLE_EQ(VariantFromText(ds.FieldByName("Datum"), "39448.5").AsFloat(), 39448.5);
}

}  // namespace
}  // namespace hv::tool
