// The value forms hvtool uses for table records in JSON, CSV and on the command line: text in
// UTF-8 (tables store Windows-1252, wide strings UTF-16), integers, booleans, floats, date-times
// as ISO 8601 local time with milliseconds (or the raw day count), untyped and graphic BLOBs as
// base64, null as null.
#pragma once

#include <string>
#include <string_view>

#include "dataset/dataset.h"
#include "tools/json.h"

namespace hv::tool {

enum class DateForm { kIso, kDays };

std::string EncodeBase64(std::string_view bytes);
// Throws JsonError on characters outside the alphabet or a bad length.
std::string DecodeBase64(std::string_view text);

// A field's text between UTF-8 and the dataset's form: wide string values cross the dataset layer
// as UTF-8, every other text as Windows-1252.
std::string TextToDataset(const TField& field, const std::string& utf8);
std::string TextFromDataset(const TField& field, const std::string& text);

// Whether a BLOB field holds binary data (base64) rather than text.
bool IsBinaryField(const TField& field);

Json FieldToJson(const TField& field, DateForm dates);
// Sets the field (the dataset in edit or insert state) from a JSON value in the same forms;
// throws EDatabaseError or JsonError when the value does not fit the field.
void SetFieldFromJson(TField& field, const Json& value);

// Refuses a text longer than a string field holds (the table would cut it).
void CheckFits(const TField& field, const std::string& text);

// One CSV cell: empty for null, quoted when it holds a separator, quote or line break.
std::string FieldToCsv(const TField& field, DateForm dates);
std::string CsvQuote(const std::string& text);

// A value given on the command line (UTF-8), as the field's dataset value; an empty text is NULL
// for every field that does not hold text.
Variant VariantFromText(const TField& field, const std::string& text);

// Every field of the current record as one JSON object keyed by field name.
Json RecordToJson(const TDataSet& dataset, DateForm dates);

}  // namespace hv::tool
