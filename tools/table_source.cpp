/*
 * Turns a source path into open, read-only tables for hvtool's SQL commands. SourceFiles expands a
 * path to .mti and .edb files, SourceTableNames lists a file's table names, and ForEachTable opens
 * each table in turn. Each open table is wrapped in a SourceTable holding its UTF-8 name, its
 * indexes as SqlIndex lists and a callback for the current record's physical number; the table is
 * handed to the visitor and then closed. A .mti file is one MiniTable table named after its file's
 * stem. A .edb file goes through the local Database class, which opens the container under a fresh
 * alias and opens each table against that alias.
 */
#include "tools/table_source.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>

#include "database/format.h"
#include "database/vault_engine.h"
#include "database/vault_table.h"
#include "dataset/code_page.h"
#include "minitable/mini_table.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tools/command_args.h"

namespace hv::tool {
namespace {

// True only when the path is longer than the extension and its tail matches ignoring ASCII case,
// so "x.MTI" matches ".mti" but a bare ".mti" does not.
bool HasExtension(const std::string& path, const std::string& extension) {
  return path.size() > extension.size() &&
         AsciiLower(path.substr(path.size() - extension.size())) == extension;
}

// Drops any folder part up to the last '/', then everything from the last dot: "data/cheat.v2.mti"
// gives "cheat.v2", and a name without a dot comes back whole.
std::string Stem(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// ---- MiniTable

std::vector<SqlIndex> MiniTableIndexes(minitable::TMiniTable& table) {
  // Each index descriptor becomes one SqlIndex whose columns come from key_fields, which are
  // positions into def.fields; the descending flag belongs to the whole index and is repeated for
  // every column.
  const minitable::TableDef& def = table.Engine().Def();
  std::vector<SqlIndex> out;
  for (size_t j = 0; j < def.indexes.size(); ++j) {
    const minitable::IndexDesc& x = def.indexes[j];
    SqlIndex index;
    index.name = Cp1252ToUtf8(x.name);
    for (int k : x.key_fields) {
      const minitable::FieldDesc& f = def.fields[static_cast<size_t>(k)];
      index.columns.push_back(Cp1252ToUtf8(f.name));
      index.descending.push_back(x.descending());
      // The option folds letter case of text keys only.
      index.case_insensitive.push_back(x.case_insensitive() && f.type == 'S');
    }
    // Every key of the table ends with the primary key, so only index 0's own key is unique.
    index.unique = j == 0;
    out.push_back(std::move(index));
  }
  return out;
}

// The table lives in this stack frame, so the SourceTable's dataset pointer and its
// physical_number lambda, which captures the table by reference, are only usable inside visit.
void VisitMiniTable(const std::string& file, const std::function<void(SourceTable&)>& visit) {
  minitable::TMiniTable table;
  table.SetTableName(file);
  table.SetReadOnly(true);
  table.Open();
  // The empty braces leave physical_number unset until the next statement fills it.
  SourceTable source{Cp1252ToUtf8(Stem(file)), file, &table, MiniTableIndexes(table), {}};
  source.physical_number = [&table] {
    const TBookmark mark = table.GetBookmark();
    // The bookmark's first four bytes, read by LoadI32, are taken as the record number; a bookmark
    // shorter than four bytes gives -1.
    return mark.size() >= 4 ? int64_t{LoadI32(mark.data())} : int64_t{-1};
  };
  visit(source);
  table.Close();
}

// ---- Single-file databases

class Database {
 public:
  Database(const std::string& file, const Passwords& passwords) : passwords_(passwords) {
    // Opening a missing database file would create it.
    if (!Env::Default().Attributes(file).exists) throw std::runtime_error("no database file '" + file + "'");
    // Each Database gets its own alias, hvtool_source_1, hvtool_source_2 and so on, from a counter
    // shared by all instances, so tables opened in Visit find this database by name even when
    // another one is open.
    static int counter = 0;
    name_ = "hvtool_source_" + std::to_string(++counter);
    db_.SetDatabaseName(name_);
    db_.SetDatabaseFileName(file);
    db_.SetPassword(passwords.database);
    db_.SetReadOnly(true);
    db_.Open();
  }

  std::vector<std::string> TableNames() {
    std::vector<std::string> names;
    // The table names are the names with extension .dat in file system 0 of the container, in the
    // order GetFileNames returns them.
    db_.Manager()->FileSystem(0)->GetFileNames(".dat", names);
    return names;
  }

  // Opens the named table against this database's alias with the table password, so the Database
  // must outlive the call; as with VisitMiniTable, the SourceTable is valid only while visit runs.
  void Visit(const std::string& file, const std::string& table_name,
             const std::function<void(SourceTable&)>& visit) {
    vault::TVaultTable table;
    table.SetDatabaseName(name_);
    table.SetTableName(table_name);
    table.SetPassword(passwords_.table);
    table.SetReadOnly(true);
    table.Open();  // no index: the records in their physical order
    SourceTable source{Cp1252ToUtf8(table_name), file, &table, Indexes(table), {}};
    // The number comes from the engine's PhysicalRecNo, the record's place in the table's files
    // rather than its place in an index order.
    source.physical_number = [&table] { return int64_t{table.PhysicalRecNo()}; };
    visit(source);
    table.Close();
  }

 private:
  // Builds one SqlIndex per raw index header; field entries are positions into the schema's
  // fields, except kRowIdField, which stands for the row id.
  static std::vector<SqlIndex> Indexes(vault::TVaultTable& table) {
    vault::TVaultDataManager& dm = *table.DataManager();
    const vault::TableSchema& schema = dm.Schema();
    const bool row_id_visible = dm.HasVisibleAutoInc();
    std::vector<SqlIndex> out;
    for (int i = 0; i < dm.IndexCount(); ++i) {
      const vault::IndexHeader& h = dm.RawIndex(i).header;
      SqlIndex index;
      index.name = Cp1252ToUtf8(h.name);
      for (size_t k = 0; k < h.fields.size(); ++k) {
        std::string name;
        if (h.fields[k] == vault::kRowIdField) {
          // A hidden row id is no column; the rows' own order stands in for it.
          if (!row_id_visible) continue;
          name = schema.RowIdName();
        } else {
          name = schema.Fields()[static_cast<size_t>(h.fields[k])].name;
        }
        index.columns.push_back(Cp1252ToUtf8(name));
        index.descending.push_back(!h.Ascending(k));
        index.case_insensitive.push_back(h.CaseInsensitive(k));
      }
      // An index whose only key was a hidden row id has no columns left and is dropped.
      if (index.columns.empty()) continue;
      // Primary and unique indexes both count as unique.
      index.unique = (h.options & (vault::kIxPrimary | vault::kIxUnique)) != 0;
      out.push_back(std::move(index));
    }
    return out;
  }

  Passwords passwords_;
  std::string name_;
  vault::TVaultDatabase db_;
};

}  // namespace

// Each password comes from its file when one is named, else from its environment variable. The
// table password falls back to the database password before either is converted, so the fallback
// copies the unconverted text and both are converted to Windows-1252 exactly once at the end.
Passwords ReadPasswords(const std::string& password_file, const std::string& table_password_file) {
  Passwords out;
  if (!password_file.empty()) {
    out.database = ReadPasswordFile(password_file);
  } else if (std::optional<std::string> env = PasswordFromEnvironment("HV_PASSWORD")) {
    out.database = std::move(*env);
  }
  if (!table_password_file.empty()) {
    out.table = ReadPasswordFile(table_password_file);
  } else if (std::optional<std::string> env = PasswordFromEnvironment("HV_TABLE_PASSWORD")) {
    out.table = std::move(*env);
  } else {
    out.table = out.database;
  }
  out.database = PasswordToCp1252(out.database);
  out.table = PasswordToCp1252(out.table);
  return out;
}

// A single file must carry a .mti or .edb extension or it is refused. A folder yields its matching
// entries in sorted order; other entries are skipped, and the names are not checked to be files.
std::vector<std::string> SourceFiles(const std::string& path) {
  const FileAttributes attributes = Env::Default().Attributes(path);
  if (!attributes.exists) throw std::runtime_error("no such file or folder '" + path + "'");
  if (!attributes.is_directory) {
    if (!HasExtension(path, ".mti") && !HasExtension(path, ".edb")) {
      throw std::runtime_error("'" + path + "' is neither a MiniTable table (.mti) nor a database (.edb)");
    }
    return {path};
  }
  std::error_code ec;
  std::vector<std::string> names = Env::Default().ListDirectory(path, ec);
  if (ec) throw std::runtime_error("cannot list '" + path + "': " + ec.message());
  // Sorting by name gives the same table order on every run.
  std::sort(names.begin(), names.end());
  std::vector<std::string> files;
  // A separator is added only when the path lacks one, so "db" and "db/" both give "db/x.edb".
  const std::string folder = path.back() == '/' ? path : path + "/";
  for (const std::string& name : names) {
    if (HasExtension(name, ".mti") || HasExtension(name, ".edb")) files.push_back(folder + name);
  }
  return files;
}

std::vector<std::string> SourceTableNames(const std::string& file, const Passwords& passwords) {
  // A MiniTable file holds one table and is not opened to name it.
  if (HasExtension(file, ".mti")) return {Cp1252ToUtf8(Stem(file))};
  Database db(file, passwords);
  std::vector<std::string> names;
  for (const std::string& n : db.TableNames()) names.push_back(Cp1252ToUtf8(n));
  return names;
}

// For a .edb file the database stays open across all its tables and closes when db leaves scope.
void ForEachTable(const std::string& file, const Passwords& passwords,
                  const std::function<void(SourceTable&)>& visit, const std::string& only) {
  if (HasExtension(file, ".mti")) {
    VisitMiniTable(file, visit);
    return;
  }
  Database db(file, passwords);
  for (const std::string& name : db.TableNames()) {
    // The filter compares UTF-8 names ignoring ASCII case only, so "CHEAT" selects "cheat". A .mti
    // file never reaches this filter, and its one table is visited whatever only holds.
    if (!only.empty() && AsciiLower(Cp1252ToUtf8(name)) != AsciiLower(only)) continue;
    db.Visit(file, name, visit);
  }
}

}  // namespace hv::tool
