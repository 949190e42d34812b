// hvtool mti: create, inspect, export, import and edit MiniTable tables through TMiniTable.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dataset/code_page.h"
#include "minitable/mini_table.h"
#include "minitable/table_check.h"
#include "minitable/table_creator.h"
#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/json.h"
#include "tools/record_commands.h"
#include "tools/sql_table.h"
#include "tools/table_source.h"
#include "tools/value_format.h"

namespace hv::tool {
namespace {

using minitable::TMiniTable;

// Printed to stdout for help, to stderr with exit code 2 when no arguments are given, and after
// the message of every UsageError; the schema shown here uses the same keys that SchemaFromJson
// reads.
constexpr const char* kUsage =
    "usage: hvtool mti SUBCOMMAND TABLE [ARGS...]\n"
    "\n"
    "  create TABLE --schema SCHEMA.json [--version V]\n"
    "      write a new, empty table (replacing existing files) from a JSON schema:\n"
    "      {\"version\": 4.0, \"blob_block_size\": 512,\n"
    "       \"fields\": [{\"name\": \"Titel\", \"type\": \"S\", \"size\": 41, \"required\": false,\n"
    "                   \"default\": \"\", \"min\": \"\", \"max\": \"\"}, ...],\n"
    "       \"indexes\": [{\"name\": \"Primary\", \"fields\": [\"Titel\"], \"descending\": false,\n"
    "                    \"case_insensitive\": false}, ...]}\n"
    "      type codes: A B C D E F G I L M R S; size 0 or absent takes the type's usual size\n"
    "  info TABLE\n"
    "      format version, index variant, fields, indexes and live record count as JSON\n"
    "  schema TABLE [--sql sqlite|postgres]\n"
    "      the table as CREATE TABLE and CREATE INDEX statements (default: sqlite)\n"
    "  count TABLE\n"
    "      the number of records\n"
    "  export TABLE [--index NAME] [--format jsonl|csv|sql] [--dates iso|days] [--sql DIALECT]\n"
    "      every record in the index's order (default: index 0); text in UTF-8, untyped and\n"
    "      graphic BLOBs in base64, date-times as ISO 8601 local time or day counts; sql:\n"
    "      INSERT statements in the dialect of --sql (default: sqlite)\n"
    "  import TABLE FILE.jsonl\n"
    "      append each JSON object as a new record (the forms of export; AutoInc fields are\n"
    "      assigned by the table and skipped)\n"
    "  locate TABLE FIELDS VALUE... [--case-insensitive] [--partial] [--dates iso|days]\n"
    "      FIELDS separated by ';', one VALUE per field; prints the record found or exits 1\n"
    "  update TABLE FIELDS VALUE... --set FIELD=VALUE...\n"
    "      locate exactly, then change the fields and post\n"
    "  delete TABLE FIELDS VALUE...\n"
    "      locate exactly, then delete the record\n"
    "  empty TABLE\n"
    "      delete every record\n"
    "  check TABLE\n"
    "      verify the table's structure; prints \"ok\" or one line per fault and exits 1\n";

using Args = CommandArgs;

// The name, read-only mode and index name are all set before Open, so the table opens with these
// settings. Export passes its --index value, converted to Windows-1252, so records come in that
// index's order; the other subcommands pass an empty index name.
void OpenTable(TMiniTable& table, const std::string& path, bool writable,
               const std::string& index = "") {
  table.SetTableName(path);
  table.SetReadOnly(!writable);
  table.SetIndexName(index);
  table.Open();
}

// Reads the whole file in binary mode, so the bytes reach Json::Parse unchanged. A file that
// cannot be opened throws runtime_error, which Run does not catch, so it passes up to Run's
// caller.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- create

std::optional<std::string> OptionalText(const Json& object, const char* key) {
  const Json* v = object.Find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_number()) return v->Dump();
  if (v->type() == Json::Type::kBool) return std::string(v->AsBool() ? "TRUE" : "FALSE");
  return Utf8ToCp1252(v->AsString());
}

// Only blob_block_size is optional; "fields" and "indexes" must both be present, though either may
// be an empty array. Each field needs a name and a type, and each index needs a name and fields.
// All names are converted to Windows-1252, so an index's key names match field names converted the
// same way. Fields and indexes keep the order of their arrays.
minitable::TableSchema SchemaFromJson(const Json& doc) {
  minitable::TableSchema schema;
  if (const Json* b = doc.Find("blob_block_size")) schema.blob_block_size = static_cast<int>(b->AsInt());
  const Json* fields = doc.Find("fields");
  const Json* indexes = doc.Find("indexes");
  if (fields == nullptr || indexes == nullptr) throw JsonError("a schema needs \"fields\" and \"indexes\"");
  for (const Json& f : fields->AsArray()) {
    minitable::FieldSchema field;
    const Json* name = f.Find("name");
    const Json* type = f.Find("type");
    if (name == nullptr || type == nullptr) throw JsonError("every field needs \"name\" and \"type\"");
    field.name = Utf8ToCp1252(name->AsString());
    // For example, "S" passes, while "" or "ST" is refused. Only the single character is stored as
    // the type code.
    if (type->AsString().size() != 1) throw JsonError("field type must be one character");
    field.type = type->AsString()[0];
    if (const Json* size = f.Find("size")) field.size = static_cast<int>(size->AsInt());
    if (const Json* required = f.Find("required")) field.required = required->AsBool();
    field.default_value = OptionalText(f, "default");
    field.minimum_value = OptionalText(f, "min");
    field.maximum_value = OptionalText(f, "max");
    schema.fields.push_back(std::move(field));
  }
  for (const Json& x : indexes->AsArray()) {
    minitable::IndexSchema index;
    const Json* name = x.Find("name");
    const Json* keys = x.Find("fields");
    if (name == nullptr || keys == nullptr) throw JsonError("every index needs \"name\" and \"fields\"");
    index.name = Utf8ToCp1252(name->AsString());
    for (const Json& k : keys->AsArray()) index.fields.push_back(Utf8ToCp1252(k.AsString()));
    if (const Json* d = x.Find("descending")) index.descending = d->AsBool();
    if (const Json* c = x.Find("case_insensitive")) index.case_insensitive = c->AsBool();
    schema.indexes.push_back(std::move(index));
  }
  return schema;
}

// The format version is chosen in rising priority: the default constant, then the schema's
// "version" member, then the --version option. CreateTable then writes the table at positional[0]
// from the parsed schema.
int Create(const Args& args) {
  const std::string schema_path = args.Option("--schema", "");
  if (schema_path.empty()) throw UsageError("create needs --schema SCHEMA.json");
  const Json doc = Json::Parse(ReadFile(schema_path));
  double version = minitable::kDefaultFormatVersion;
  if (const Json* v = doc.Find("version")) version = v->AsDouble();
  // TextToFloat parses the option's raw text, so --version overrides whatever version the schema
  // file holds.
  if (args.options.count("--version")) version = TextToFloat(args.options.at("--version"));
  minitable::CreateTable(args.positional[0], SchemaFromJson(doc), version);
  return 0;
}

// ---- info

int Info(const Args& args) {
  // Opens the table read-only and prints the engine's table definition and live record count as
  // one JSON line. The required, default, min and max members appear only when the definition
  // carries extras, and default, min and max each appear only when set.
  TMiniTable table;
  OpenTable(table, args.positional[0], false);
  minitable::TmtbDBEng& eng = table.Engine();
  const minitable::TableDef& def = eng.Def();
  Json out;
  out.Set("table", args.positional[0]);
  out.Set("version", def.version);
  out.Set("index_variant", def.geometry.large ? "large" : "small");
  out.Set("record_size", def.record_size);
  out.Set("blob_file", def.has_blob_file);
  Json::Array fields;
  for (const minitable::FieldDesc& f : def.fields) {
    Json field;
    field.Set("name", Cp1252ToUtf8(f.name));
    field.Set("type", std::string(1, f.type));
    field.Set("size", f.size);
    field.Set("offset", f.offset);
    if (def.with_extras()) {
      field.Set("required", f.required);
      if (f.default_text) field.Set("default", Cp1252ToUtf8(*f.default_text));
      if (f.minimum_text) field.Set("min", Cp1252ToUtf8(*f.minimum_text));
      if (f.maximum_text) field.Set("max", Cp1252ToUtf8(*f.maximum_text));
    }
    fields.push_back(std::move(field));
  }
  out.Set("fields", Json(std::move(fields)));
  Json::Array indexes;
  for (const minitable::IndexDesc& x : def.indexes) {
    Json index;
    index.Set("name", Cp1252ToUtf8(x.name));
    Json::Array keys;
    // key_fields holds positions in def.fields, and each position is mapped back to that field's
    // name; for example, key field 2 prints the name of the third field.
    for (int k : x.key_fields) keys.push_back(Json(Cp1252ToUtf8(def.fields[static_cast<size_t>(k)].name)));
    index.Set("fields", Json(std::move(keys)));
    index.Set("primary", x.primary());
    index.Set("descending", x.descending());
    index.Set("case_insensitive", x.case_insensitive());
    indexes.push_back(std::move(index));
  }
  out.Set("indexes", Json(std::move(indexes)));
  // This is the same LiveRecordCount that the count subcommand prints on its own.
  out.Set("records", eng.LiveRecordCount());
  std::cout << out.Dump() << "\n";
  return 0;
}

// ---- export

int Export(const Args& args) {
  // The sql format goes to PrintInserts, using the first name that SourceTableNames gives for the
  // path and the --sql dialect. Every other format goes to ExportRecords, which refuses anything
  // but jsonl and csv with a UsageError.
  const std::string format = args.Option("--format", "jsonl");
  const DateForm dates = args.Dates();
  TMiniTable table;
  OpenTable(table, args.positional[0], false, Utf8ToCp1252(args.Option("--index", "")));
  if (format == "sql") {
    PrintInserts(table, SourceTableNames(args.positional[0], {}).front(),
                 ParseSqlDialect(args.Option("--sql", "sqlite")), std::cout);
  } else {
    ExportRecords(table, format, dates, std::cout);
  }
  return 0;
}

// ---- schema, count

int Schema(const Args& args) {
  // The dialect is parsed before any table is touched. The tables are then reached through
  // ForEachTable rather than TMiniTable, and each SourceTable's CREATE statements are built from
  // its dataset's columns and its indexes.
  const SqlDialect dialect = ParseSqlDialect(args.Option("--sql", "sqlite"));
  ForEachTable(args.positional[0], {}, [&](SourceTable& table) {
    PrintSchemaSql(SqlTable{table.name, ColumnsOf(*table.dataset, {}), table.indexes}, dialect, std::cout);
  });
  return 0;
}

int Count(const Args& args) {
  TMiniTable table;
  OpenTable(table, args.positional[0], false);
  std::cout << table.Engine().LiveRecordCount() << "\n";
  return 0;
}

// ---- import

int Import(const Args& args) {
  // Exactly two positional arguments are required. The input file is opened before the table, so a
  // missing file fails without the table ever being opened for writing. The exit code comes from
  // ImportRecords.
  if (args.positional.size() != 2) throw UsageError("import needs TABLE FILE.jsonl");
  std::ifstream in(args.positional[1], std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + args.positional[1]);
  TMiniTable table;
  OpenTable(table, args.positional[0], true);
  return ImportRecords(table, in, "mti");
}

// ---- locate, update, delete

// Locates FIELDS VALUE... (positional 1 and on); false when nothing matches.
bool LocateArgs(TMiniTable& table, const Args& args, TLocateOptions options) {
  if (args.positional.size() < 3) throw UsageError("needs TABLE FIELDS VALUE...");
  return tool::LocateRecord(table, args.positional[1],
                      {args.positional.begin() + 2, args.positional.end()}, options);
}

// Opens the table read-only and searches with the options set by --case-insensitive and --partial.
// On a match, the current record is printed in the chosen date form; otherwise NotFound gives exit
// code 1.
int Locate(const Args& args) {
  TMiniTable table;
  OpenTable(table, args.positional[0], false);
  if (!LocateArgs(table, args, args.LocateOptions())) return NotFound();
  std::cout << RecordToJson(table, args.Dates()).Dump() << "\n";
  return 0;
}

// --set is checked before the table is opened. The search uses options 0 (exact match), and the
// changed record is always printed with ISO dates, whatever --dates says.
int Update(const Args& args) {
  if (args.sets.empty()) throw UsageError("update needs --set FIELD=VALUE...");
  TMiniTable table;
  OpenTable(table, args.positional[0], true);
  if (!LocateArgs(table, args, 0)) return NotFound();
  // EditRecord cancels and rethrows when any --set fails, so the located record is either fully
  // changed or left as it was.
  EditRecord(table, args.sets);
  std::cout << RecordToJson(table, DateForm::kIso).Dump() << "\n";
  return 0;
}

int Delete(const Args& args) {
  TMiniTable table;
  OpenTable(table, args.positional[0], true);
  // Only the first record that the exact search finds is deleted; other records with the same key
  // stay in the table.
  if (!LocateArgs(table, args, 0)) return NotFound();
  table.Delete();
  return 0;
}

int Empty(const Args& args) {
  TMiniTable table;
  OpenTable(table, args.positional[0], true);
  table.Empty();
  return 0;
}

// Prints "ok" with exit code 0 when CheckTable finds no faults; otherwise it prints one line per
// fault and returns 1.
int Check(const Args& args) {
  const std::string& path = args.positional[0];
  if (!Env::Default().Attributes(path).exists) DatabaseError("File not found: " + path);
  const std::vector<std::string> faults = minitable::CheckTable(path);
  if (faults.empty()) {
    std::cout << "ok\n";
    return 0;
  }
  for (const std::string& fault : faults) std::cout << fault << "\n";
  return 1;
}

// With no arguments, the usage goes to stderr and the exit code is 2. A help request prints the
// usage to stdout and exits 0. A UsageError thrown anywhere, including inside a subcommand, prints
// its message and the usage and exits 2; any other exception passes up to the caller.
int Run(const std::vector<std::string>& argv) {
  if (argv.empty() || WantsHelp(argv)) {
    std::fputs(kUsage, argv.empty() ? stderr : stdout);
    return argv.empty() ? 2 : 0;
  }
  // Each subcommand with the options it knows; any other option is refused.
  struct Subcommand {
    int (*run)(const Args&);
    // Options that take a value, such as --schema PATH.
    std::vector<std::string> valued;
    // Options that take no value.
    std::vector<std::string> flags;
  };
  // ParseCommandArgs refuses any option not listed for the chosen subcommand, so adding an option
  // to a subcommand means adding it here too.
  static const std::map<std::string, Subcommand> kCommands = {
      {"create", {Create, {"--schema", "--version"}, {}}},
      {"info", {Info, {}, {}}},
      {"schema", {Schema, {"--sql"}, {}}},
      {"count", {Count, {}, {}}},
      {"export", {Export, {"--index", "--format", "--dates", "--sql"}, {}}},
      {"import", {Import, {}, {}}},
      {"locate", {Locate, {"--dates"}, {"--case-insensitive", "--partial"}}},
      {"update", {Update, {"--set"}, {}}},
      {"delete", {Delete, {}, {}}},
      {"empty", {Empty, {}, {}}},
      {"check", {Check, {}, {}}},
  };
  // The lookup happens before the try block, but the unknown-name check is inside it, so an
  // unknown subcommand still prints the usage and exits 2.
  const auto it = kCommands.find(argv[0]);
  try {
    if (it == kCommands.end()) throw UsageError("unknown subcommand " + argv[0]);
    const Subcommand& command = it->second;
    // Parsing starts at index 1, which skips the subcommand name itself.
    const Args args = ParseCommandArgs(argv, 1, command.valued, command.flags);
    // Every subcommand depends on this check, since each reads positional[0] as the table path
    // without testing for it.
    if (args.positional.empty()) throw UsageError(argv[0] + " needs TABLE");
    return command.run(args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "hvtool mti: %s\n\n%s", e.what(), kUsage);
    return 2;
  }
}

// Registers Run under the name "mti" during static initialization.
const CommandRegistration kRegistration("mti", "MiniTable tables: create, info, schema, count, export, import, edit, check", Run);

}  // namespace
}  // namespace hv::tool
