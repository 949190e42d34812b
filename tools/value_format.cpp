/*
 * Converts single field values between a table's dataset form and hvtool's outside forms: JSON,
 * CSV cells and command-line text. Outside, text is UTF-8; inside, it is Windows-1252, except in
 * wide string fields, which carry UTF-8 through. Binary fields travel as base64, and date-times
 * become ISO text or raw day counts as DateForm picks. FieldToCsv and RecordToJson build on
 * FieldToJson, while SetFieldFromJson and VariantFromText go the other way and check string length
 * and date range before a value is set.
 */
#include "tools/value_format.h"

#include <array>
#include <cmath>

#include "container/crypto/vault_cipher.h"
#include "dataset/code_page.h"
#include "dataset/date_time.h"
#include "platform/utf16.h"

namespace hv::tool {
namespace {

// Day counts of 0001-01-01 and of the day after 9999-12-31: the dates a date-time can show.
constexpr double kFirstDay = -693593.0;
// The range is half-open: kDayAfterLast itself is refused, while kFirstDay is accepted.
constexpr double kDayAfterLast = 2958466.0;

// A day count from outside, refused (before anything is written) when no date can show it.
TDateTime CheckedDays(const TField& field, double days) {
  // The test is written as a negated range check, so a NaN, which fails every comparison, is
  // refused too.
  if (!(days >= kFirstDay && days < kDayAfterLast)) {
    DatabaseError("Date-time " + Json(days).Dump() + " for field '" + field.FieldName() +
                  "' is outside 0001-01-01 to 9999-12-31");
  }
  return TDateTime{days};
}

Json DateToJson(TDateTime value, DateForm dates) {
  if (dates == DateForm::kDays) return Json(value.days);
  return Json(FormatIsoDateTime(value));
}

bool IsWideField(const TField& field) { return field.DataType() == TFieldType::ftWideString; }

}  // namespace

std::string TextToDataset(const TField& field, const std::string& utf8) {
  return IsWideField(field) ? utf8 : Utf8ToCp1252(utf8);
}

std::string TextFromDataset(const TField& field, const std::string& text) {
  return IsWideField(field) ? text : Cp1252ToUtf8(text);
}

void CheckFits(const TField& field, const std::string& text) {
  // Fields that are not strings, and fields without a positive size, are not checked; memo text of
  // class kBlob therefore passes unchecked.
  if (field.ValueClass() != TValueClass::kString || field.Size() <= 0) return;
  // A wide string field's size counts bytes of UTF-16, two per code unit.
  const size_t length = IsWideField(field) ? Utf8ToUtf16(text).size() : text.size();
  // For example, a wide field of Size 20 takes at most 10 UTF-16 units.
  const size_t room = static_cast<size_t>(IsWideField(field) ? field.Size() / 2 : field.Size());
  if (length > room) {
    DatabaseError("Value of " + std::to_string(length) + " characters is too long for field '" +
                  field.FieldName() + "' (at most " + std::to_string(room) + ")");
  }
}

std::string EncodeBase64(std::string_view bytes) {
  return FormatBytes(std::as_bytes(std::span(bytes.data(), bytes.size())), kTextBase64);
}

std::string DecodeBase64(std::string_view text) {
  try {
    // A coding error from ParseFormatted becomes a JsonError, so callers see the same error type
    // as for other bad JSON values.
    const std::vector<std::byte> bytes = ParseFormatted(text, kTextBase64);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } catch (const ETextCodingError&) {
    throw JsonError("invalid base64 text");
  }
}

// Blob and graphic fields, byte fields and fields with no value class all count as binary; a memo
// of class kBlob counts only when its type is ftBlob or ftGraphic.
bool IsBinaryField(const TField& field) {
  return field.DataType() == TFieldType::ftBlob || field.DataType() == TFieldType::ftGraphic ||
         field.ValueClass() == TValueClass::kBytes || field.ValueClass() == TValueClass::kNone;
}

Json FieldToJson(const TField& field, DateForm dates) {
  // Null is tested first, so a null binary field gives JSON null rather than empty base64.
  if (field.IsNull()) return Json();
  if (IsBinaryField(field)) return Json(EncodeBase64(field.AsString()));
  switch (field.ValueClass()) {
    case TValueClass::kString:
    // Memo text goes through the same code page conversion as string text.
    case TValueClass::kBlob: return Json(TextFromDataset(field, field.AsString()));
    case TValueClass::kInteger: return Json(field.AsInteger());
    case TValueClass::kBoolean: return Json(field.AsBoolean());
    case TValueClass::kFloat: return Json(field.AsFloat());
    case TValueClass::kDateTime: return DateToJson(field.AsDateTime(), dates);
    default: return Json();
  }
}

void SetFieldFromJson(TField& field, const Json& value) {
  if (value.is_null()) {
    field.Clear();
    return;
  }
  if (IsBinaryField(field)) {
    field.SetAsString(DecodeBase64(value.AsString()));
    return;
  }
  switch (field.ValueClass()) {
    case TValueClass::kString:
    case TValueClass::kBlob: {
      const std::string text = TextToDataset(field, value.AsString());
      // The length is checked on the converted text, so it measures what the dataset will store.
      CheckFits(field, text);
      field.SetAsString(text);
      return;
    }
    case TValueClass::kInteger: field.SetAsInteger(value.AsInt()); return;
    case TValueClass::kBoolean: field.SetAsBoolean(value.AsBool()); return;
    case TValueClass::kFloat: field.SetAsFloat(value.AsDouble()); return;
    case TValueClass::kDateTime:
      // A number is taken as a day count and checked against the date range; any other value is
      // parsed as date-time text.
      if (value.is_number()) {
        field.SetAsDateTime(CheckedDays(field, value.AsDouble()));
      } else {
        field.SetAsDateTime(TextToDateTime(value.AsString()));
      }
      return;
    default: DatabaseError("Field '" + field.FieldName() + "' cannot be written by hvtool");
  }
}

std::string CsvQuote(const std::string& text) {
  // Quotes are added only for a comma, quote, CR or LF; inside the quotes each quote is doubled,
  // so a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string FieldToCsv(const TField& field, DateForm dates) {
  const Json v = FieldToJson(field, dates);
  switch (v.type()) {
    // Null gives an empty cell, while numbers and booleans use their JSON text, such as true or
    // 1.5.
    case Json::Type::kNull: return {};
    case Json::Type::kString: return CsvQuote(v.AsString());
    default: return v.Dump();
  }
}

Variant VariantFromText(const TField& field, const std::string& text) {
  const TValueClass kind = field.ValueClass();
  // Text fields keep an empty string as an empty value, not as NULL.
  if (kind == TValueClass::kString || kind == TValueClass::kBlob) {
    return Variant(TextToDataset(field, text));
  }
  // An empty value of any other type is NULL; for Locate, a search for NULL.
  if (text.empty()) return Variant();
  if (kind == TValueClass::kDateTime) {
    // A day count, or a date-time text.
    if (const auto parsed = ParseDateTime(text)) return Variant(*parsed);
    return Variant(CheckedDays(field, TextToFloat(text)));
  }
  // Other types pass the raw text on, for the dataset to convert.
  return Variant(text);
}

Json RecordToJson(const TDataSet& dataset, DateForm dates) {
  Json out = Json(Json::Object{});
  for (int k = 0; k < dataset.FieldCount(); ++k) {
    const TField& field = dataset.Fields(k);
    // Keys are field names converted to UTF-8, in field order.
    out.Set(Cp1252ToUtf8(field.FieldName()), FieldToJson(field, dates));
  }
  return out;
}

}  // namespace hv::tool
