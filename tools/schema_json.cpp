/*
 * Reads the JSON schemas of the two table engines into their table definitions: MiniTable schemas
 * with one-letter type codes, and vault schemas with numeric or named field types. An absent
 * required member or a member of the wrong type raises JsonError, and IntMember refuses integers
 * that do not fit in an int. All names are converted from UTF-8 to Windows-1252.
 */
#include "tools/schema_json.h"

#include <climits>
#include <optional>
#include <string>

#include "dataset/code_page.h"
#include "dataset/field_defs.h"

namespace hv::tool {
namespace {

// Returns the required member, or throws JsonError naming both the owner and the key, such as:
// every field needs "name".
const Json& Member(const Json& object, const char* key, const char* owner) {
  const Json* v = object.Find(key);
  if (v == nullptr) throw JsonError(std::string(owner) + " needs \"" + key + "\"");
  return *v;
}

std::optional<std::string> OptionalText(const Json& object, const char* key) {
  const Json* v = object.Find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_number()) return v->Dump();
  if (v->type() == Json::Type::kBool) return std::string(v->AsBool() ? "TRUE" : "FALSE");
  return Utf8ToCp1252(v->AsString());
}

// A number is taken as the type code after the int range check, but it is not compared with the
// named codes. A name loses a leading "ft", so "ftX" and "X" give the same result. The name is
// then matched against FieldTypeName for codes 0 through 25.
int TypeCode(const Json& type) {
  if (type.is_number()) return IntMember(type, "a field type");
  std::string name = type.AsString();
  if (name.rfind("ft", 0) == 0) name = name.substr(2);
  for (int code = 0; code <= 25; ++code) {
    if (name == FieldTypeName(static_cast<TFieldType>(code))) return code;
  }
  throw JsonError("unknown field type " + name);
}

// An absent list gives an empty text. A string is taken as an already ';'-separated list, and an
// array of names is joined with ';', so ["A","B"] gives "A;B".
std::string Joined(const Json* list) {
  if (list == nullptr) return "";
  if (list->type() == Json::Type::kString) return Utf8ToCp1252(list->AsString());
  std::string out;
  for (const Json& n : list->AsArray()) out += (out.empty() ? "" : ";") + Utf8ToCp1252(n.AsString());
  return out;
}

}  // namespace

// AsInt refuses non-integral numbers first; a value such as 3000000000 then fails the range check,
// and the error message names the value.
int IntMember(const Json& value, const char* what) {
  const int64_t v = value.AsInt();
  if (v < INT_MIN || v > INT_MAX) throw JsonError(std::string(what) + " " + value.Dump() + " is out of range");
  return static_cast<int>(v);
}

// Unlike the vault reader, this one requires "fields" and "indexes" and takes the type as one
// character.
minitable::TableSchema MiniTableSchemaFromJson(const Json& doc) {
  minitable::TableSchema schema;
  if (const Json* b = doc.Find("blob_block_size")) schema.blob_block_size = IntMember(*b, "blob_block_size");
  const Json* fields = doc.Find("fields");
  const Json* indexes = doc.Find("indexes");
  if (fields == nullptr || indexes == nullptr) throw JsonError("a schema needs \"fields\" and \"indexes\"");
  for (const Json& f : fields->AsArray()) {
    minitable::FieldSchema field;
    const Json* name = f.Find("name");
    const Json* type = f.Find("type");
    if (name == nullptr || type == nullptr) throw JsonError("every field needs \"name\" and \"type\"");
    field.name = Utf8ToCp1252(name->AsString());
    if (type->AsString().size() != 1) throw JsonError("field type must be one character");
    field.type = type->AsString()[0];
    if (const Json* size = f.Find("size")) field.size = IntMember(*size, "field size");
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

// Here "fields" and "indexes" may be absent, and each then reads as an empty array.
VaultSchema VaultSchemaFromJson(const Json& doc) {
  VaultSchema schema;
  const Json* fields = doc.Find("fields");
  for (const Json& f : fields != nullptr ? fields->AsArray() : Json::Array{}) {
    vault::VaultFieldDef def;
    def.name = Utf8ToCp1252(Member(f, "name", "every field").AsString());
    def.type = TypeCode(Member(f, "type", "every field"));
    if (const Json* size = f.Find("size")) def.size = IntMember(*size, "field size");
    if (const Json* required = f.Find("required")) def.required = required->AsBool();
    schema.fields.push_back(def);
  }
  const Json* indexes = doc.Find("indexes");
  for (const Json& ix : indexes != nullptr ? indexes->AsArray() : Json::Array{}) {
    vault::VaultIndexDef def;
    def.name = Utf8ToCp1252(Member(ix, "name", "every index").AsString());
    def.fields = Joined(ix.Find("fields"));
    if (const Json* options = ix.Find("options")) {
      const int64_t bits = options->AsInt();
      // The option bits must fit in one byte; for example, 256 or -1 raises JsonError.
      if (bits < 0 || bits > UINT8_MAX) throw JsonError("index options " + options->Dump() + " are out of range");
      def.options = static_cast<uint8_t>(bits);
    }
    def.descending_fields = Joined(ix.Find("descending"));
    def.case_insensitive_fields = Joined(ix.Find("case_insensitive"));
    schema.indexes.push_back(def);
  }
  return schema;
}

}  // namespace hv::tool
