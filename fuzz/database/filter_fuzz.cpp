// Parses arbitrary filter texts, binds them to a table of every comparable field type and tests a
// few records. A text either works or fails with an error; it never crashes, hangs or trips a
// sanitizer.
//
// Input: one byte of filter options, then the filter text.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/filter_expression.h"
#include "database/format.h"
#include "database/table_schema.h"

namespace {

using hv::Variant;
using namespace hv::vault;

const TableSchema& Schema() {
  static const TableSchema schema = [] {
    std::vector<FieldHeader> headers;
    const struct { const char* name; int type; int size; } fields[] = {
        {"titel", kFtString, 41}, {"zahl", kFtInteger, 4},   {"preis", kFtFloat, 8},
        {"datum", kFtDateTime, 8}, {"ok", kFtBoolean, 2},    {"text", kFtMemo, 0},
        {"tag", kFtDate, 4},       {"zeit", kFtTime, 4},     {"gross", kFtLargeint, 8},
    };
    for (const auto& f : fields) {
      FieldHeader h;
      h.name = f.name;
      h.type = static_cast<uint8_t>(f.type);
      h.size = f.size;
      headers.push_back(h);
    }
    return TableSchema(headers, "id", 4.5);
  }();
  return schema;
}

// Three records: all null, one of ordinary values, one of extremes.
Variant Value(int record, int field) {
  if (record == 0) return Variant();
  const bool extreme = record == 2;
  switch (field) {
    case kFieldRowId: return Variant(int64_t{extreme ? 2147483647 : 1});
    case 0: return Variant(std::string(extreme ? "\xFF\xC4*'" : "Doom"));
    case 1: return Variant(int64_t{extreme ? -2147483647 - 1 : 42});
    case 2: return Variant(extreme ? 1e308 : 9.99);
    case 3: case 6: case 7: return Variant(hv::TDateTime{extreme ? -693593.0 : 39782.5});
    case 4: return Variant(extreme);
    case 5: return Variant(std::string(extreme ? "" : "memo"));
    case 8: return Variant(int64_t{extreme ? INT64_MIN : 7});
    default: return Variant();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned options = data[0] & 3u;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    FilterExpression filter(text, options);
    filter.Bind(Schema(), [](const std::string& name) {
      const int n = Schema().FieldNo(name);
      if (n == kFieldUnknown) throw std::runtime_error("unknown field");
      return n;
    });
    if (filter.Empty()) return 0;
    for (int record = 0; record < 3; ++record) {
      filter.Matches([record](int field) { return Value(record, field); });
    }
  } catch (const std::exception&) {
  }
  return 0;
}
