// The JSON that hvtool reads from files: documents, table schemas and import lines. Any text must
// parse to a value or end in an error; a parsed value must write back to text that parses to the
// same value; a schema either makes a table or is refused; an import line either becomes a record
// or is refused. Never a crash, a hang or a sanitizer report.
//
// Input: one byte choosing what the text is (document, MiniTable schema, database schema, import
// lines), then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "database/vault_engine.h"
#include "database/vault_table.h"
#include "dataset/code_page.h"
#include "minitable/mini_table.h"
#include "minitable/table_check.h"
#include "minitable/table_creator.h"
#include "platform/mem_env.h"
#include "platform/message_box.h"
#include "tools/json.h"
#include "tools/schema_json.h"
#include "tools/value_format.h"

namespace {

using hv::tool::Json;

void RoundTrip(const std::string& text) {
  const Json value = Json::Parse(text);
  const std::string once = value.Dump();
  if (Json::Parse(once).Dump() != once) std::abort();
  for (const Json* v : {value.Find("fields"), value.Find("version")}) {
    if (v == nullptr) continue;
    try {
      (void)v->AsInt();
    } catch (const hv::tool::JsonError&) {
    }
    try {
      (void)v->AsDouble();
    } catch (const hv::tool::JsonError&) {
    }
  }
}

void MiniTableSchema(const std::string& text) {
  const Json doc = Json::Parse(text);
  const hv::minitable::TableSchema schema = hv::tool::MiniTableSchemaFromJson(doc);
  double version = hv::minitable::kDefaultFormatVersion;
  if (const Json* v = doc.Find("version")) version = v->AsDouble();
  hv::MemEnv env;
  env.SetLimits(16 << 20, 16 << 20);
  hv::minitable::CreateTable("/s/t.mti", schema, version, env);
  hv::minitable::TMiniTable table(env);
  table.SetTableName("/s/t.mti");
  table.Open();
  table.Close();
  if (!hv::minitable::CheckTable("/s/t.mti", env).empty()) std::abort();
}

hv::vault::TVaultDatabase& Database() {
  static hv::vault::TVaultDatabase* db = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "hv-fuzz-json-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    auto* d = new hv::vault::TVaultDatabase();
    d->SetDatabaseName("fuzzjson");
    d->SetDatabaseFileName(dir + "/fuzz.edb");
    d->Open();
    hv::SetErrorMessageHandler([](const std::string&) {});
    return d;
  }();
  return *db;
}

void DatabaseSchema(const std::string& text) {
  const Json doc = Json::Parse(text);
  const hv::tool::VaultSchema schema = hv::tool::VaultSchemaFromJson(doc);
  Database();
  hv::vault::TVaultTable t;
  t.SetDatabaseName("fuzzjson");
  t.SetTableName("s");
  t.CreateTable(schema.fields, schema.indexes);
  t.Open();
  t.Close();
}

// A table with a field of every type hvtool writes.
void ImportLines(const std::string& text) {
  using namespace hv::minitable;
  TableSchema schema;
  schema.fields = {{"Nr", 'A'}, {"Ja", 'B'}, {"Preis", 'C'}, {"Datum", 'D'}, {"Wert", 'F'},
                   {"Bild", 'G'}, {"Zahl", 'I'},  {"Text", 'M'},  {"Real", 'R'},  {"Titel", 'S', 20}};
  schema.indexes = {{"Primary", {"Nr"}}, {"ByTitel", {"Titel", "Zahl"}}};
  hv::MemEnv env;
  env.SetLimits(16 << 20, 16 << 20);
  CreateTable("/i/t.mti", schema, kDefaultFormatVersion, env);
  TMiniTable table(env);
  table.SetTableName("/i/t.mti");
  table.Open();
  std::istringstream in(text);
  std::string line;
  for (int n = 0; n < 64 && std::getline(in, line); ++n) {
    try {
      const Json record = Json::Parse(line);
      table.Append();
      for (const auto& [name, value] : record.AsObject()) {
        hv::TField& field = table.FieldByName(hv::Utf8ToCp1252(name));
        if (field.DataType() == hv::TFieldType::ftAutoInc) continue;
        hv::tool::SetFieldFromJson(field, value);
      }
      table.Post();
      (void)hv::tool::RecordToJson(table, hv::tool::DateForm::kIso).Dump();
    } catch (const std::exception&) {
      if (table.Active()) table.Cancel();
    }
  }
  table.Close();
  if (!CheckTable("/i/t.mti", env).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (data[0] % 4) {
      case 0: RoundTrip(text); break;
      case 1: MiniTableSchema(text); break;
      case 2: DatabaseSchema(text); break;
      case 3: ImportLines(text); break;
    }
  } catch (const std::exception&) {
    // A refused text ends in an error.
  }
  return 0;
}
