// hvtool edb: list, describe, create, export, import, search, edit and check the tables of a
// single-file database through TVaultTable.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "container/file/vault_file_manage.h"
#include "container/sfs/vsfs_check.h"
#include "database/format.h"
#include "database/table_check.h"
#include "database/vault_engine.h"
#include "database/vault_table.h"
#include "dataset/code_page.h"
#include "platform/file.h"
#include "platform/secret.h"
#include "tools/command.h"
#include "tools/command_args.h"
#include "tools/json.h"
#include "tools/record_commands.h"
#include "tools/schema_json.h"
#include "tools/sql_table.h"
#include "tools/table_source.h"
#include "tools/value_format.h"

namespace hv::tool {
namespace {

using vault::TVaultDatabase;
using vault::TVaultTable;

// Printed to stdout for --help and to stderr, after the message, on every usage error. Run returns
// 0 in the first case and 2 in the second.
constexpr const char* kUsage =
    "usage: hvtool edb SUBCOMMAND DB [TABLE] [ARGS...]\n"
    "\n"
    "  tables DB\n"
    "      the names of the tables in the database file, one per line\n"
    "  schema DB TABLE [--sql sqlite|postgres]\n"
    "      fields, indexes, version, record count, encryption and BLOB compression as JSON;\n"
    "      with --sql, the table as CREATE TABLE and CREATE INDEX statements\n"
    "  count DB TABLE\n"
    "      the number of records\n"
    "  create DB TABLE --schema SCHEMA.json [--blob-compression 0..3] [--encrypt]\n"
    "         [--version V] [--import FILE.jsonl]\n"
    "      write a new, empty table (replacing one of that name); the schema has the form that\n"
    "      `schema` prints: {\"fields\": [{\"name\": \"titel\", \"type\": 1, \"size\": 40,\n"
    "      \"required\": false}, ...], \"indexes\": [{\"name\": \"bytitel\", \"fields\": [\"titel\"],\n"
    "      \"options\": 0, \"descending\": [], \"case_insensitive\": []}, ...],\n"
    "      \"blob_block_size\": 512, \"auto_indexes\": false}; types are codes or names (\"Memo\").\n"
    "      --version writes an older format version (1.0 to 4.5; not 4.49 to 4.499; BLOB fields\n"
    "      from 2.2 on), which a later writable open converts; --import fills the new table in\n"
    "      that version with the records of FILE.jsonl\n"
    "  export DB TABLE [--index NAME] [--format jsonl|csv|sql] [--dates iso|days] [--sql DIALECT]\n"
    "      every record in the index's order (default: by row id), in the forms of `mti export`\n"
    "  import DB TABLE FILE.jsonl\n"
    "      append each JSON object as a new record\n"
    "  locate DB TABLE FIELDS VALUE... [--case-insensitive] [--partial] [--dates iso|days]\n"
    "      FIELDS separated by ';', one VALUE per field; prints the record found or exits 1\n"
    "  update DB TABLE FIELDS VALUE... --set FIELD=VALUE...\n"
    "  delete DB TABLE FIELDS VALUE...\n"
    "      locate exactly, then change and post, or delete\n"
    "  empty DB TABLE\n"
    "      remove every record of the table at once\n"
    "  check DB [TABLE]\n"
    "      verify the container, headers, record tags and values, index lists, BLOB headers and\n"
    "      BLOB space; \"ok\" or one line per fault\n"
    "  repair DB [TABLE] [--no-backup]\n"
    "      rebuild index lists, the BLOB record count, null bits and the free block list from the\n"
    "      records, drop BLOB values that cannot be read, and print what was mended; first copies\n"
    "      the database file to DB.bak (DB.bak1, ... when taken) unless --no-backup\n"
    "\n"
    "The database password comes from --password-file PATH or the environment variable\n"
    "HV_PASSWORD; an encrypted table's password from --table-password-file PATH or\n"
    "HV_TABLE_PASSWORD, else the database password. Passwords are never taken from the command line;\n"
    "they are read as UTF-8 and must be Windows-1252 text.\n";

// Parsed options plus the two passwords. Both passwords are already in Windows-1252 by the time
// ParseArgs returns. The destructor passes both strings to WipeString whenever an Args is
// destroyed, temporaries included.
struct Args : CommandArgs {
  std::string password;
  std::string table_password;
  ~Args() {
    WipeString(password);
    WipeString(table_password);
  }
};

// `valued` and `flags`: the subcommand's own options; the password files go with every one.
Args ParseArgs(const std::vector<std::string>& argv, std::vector<std::string> valued,
               const std::vector<std::string>& flags) {
  // `valued` is taken by value, so adding the two password options here leaves the caller's list
  // unchanged. That list is Run's static subcommand table.
  valued.insert(valued.end(), {"--password-file", "--table-password-file"});
  Args out;
  // Only the CommandArgs part is assigned from the parser. The two password fields start empty and
  // are filled below.
  static_cast<CommandArgs&>(out) = ParseCommandArgs(argv, 1, valued, flags);
  // --password-file wins over HV_PASSWORD. With neither, the database password stays empty.
  if (out.options.count("--password-file")) {
    out.password = ReadPasswordFile(out.options.at("--password-file"));
  } else if (std::optional<std::string> env = PasswordFromEnvironment("HV_PASSWORD")) {
    out.password = std::move(*env);
  }
  if (out.options.count("--table-password-file")) {
    out.table_password = ReadPasswordFile(out.options.at("--table-password-file"));
  } else {
    // With neither --table-password-file nor HV_TABLE_PASSWORD, the table password copies the
    // database password.
    std::optional<std::string> env = PasswordFromEnvironment("HV_TABLE_PASSWORD");
    out.table_password = env ? std::move(*env) : out.password;
  }
  // The conversion runs after the fallback above, so a copied password is converted exactly once,
  // together with its source.
  out.password = PasswordToCp1252(out.password);
  out.table_password = PasswordToCp1252(out.table_password);
  return out;
}

// The database component of one command; the file must exist (opening would create it).
class Database {
 public:
  // The file must already exist, because Open would otherwise create it. Every Table opened later
  // finds this database through `name_`.
  Database(const Args& args, bool writable) {
    const std::string& file = args.positional.at(0);
    if (!Env::Default().Attributes(file).exists) throw std::runtime_error("no database file '" + file + "'");
    // The counter gives each Database in the process its own name. Repair opens two in turn: the
    // first is "hvtool_edb_1", the second "hvtool_edb_2".
    static int counter = 0;
    name_ = "hvtool_edb_" + std::to_string(++counter);
    db_.SetDatabaseName(name_);
    db_.SetDatabaseFileName(file);
    db_.SetPassword(args.password);
    db_.SetReadOnly(!writable);
    db_.Open();
  }
  TVaultDatabase& Get() { return db_; }

  // Opens one table of this database by its Windows-1252 name. An empty `index` leaves the default
  // record order, which is by row id. `repair` is true only when Repair calls. In every subcommand
  // the table is declared after its Database, so it is destroyed first.
  std::unique_ptr<TVaultTable> Table(const Args& args, const std::string& table_name, bool writable,
                                     const std::string& index = "", bool repair = false) {
    auto t = std::make_unique<TVaultTable>();
    t->SetRepair(repair);
    t->SetDatabaseName(name_);
    t->SetTableName(table_name);
    t->SetPassword(args.table_password);
    t->SetReadOnly(!writable);
    if (!index.empty()) t->SetIndexName(index);
    t->Open();
    return t;
  }

  // Table names are the file names ending in ".dat" on the manager's file system 0. They come back
  // in Windows-1252 and are converted for printing.
  std::vector<std::string> TableNames() {
    std::vector<std::string> names;
    db_.Manager()->FileSystem(0)->GetFileNames(".dat", names);
    return names;
  }

 private:
  std::string name_;
  TVaultDatabase db_;
};

// Only checks that a TABLE positional is present. The name is converted from UTF-8 to
// Windows-1252, the form the database uses; Tables converts it back for output.
std::string NeedTable(const Args& args) {
  if (args.positional.size() < 2) throw UsageError("needs DB TABLE");
  return Utf8ToCp1252(args.positional[1]);
}

// ---- tables, schema

int Tables(const Args& args) {
  Database db(args, false);
  for (const std::string& name : db.TableNames()) std::cout << Cp1252ToUtf8(name) << "\n";
  return 0;
}

// A JSON array of the names, each converted to UTF-8.
Json NameList(const std::vector<std::string>& names) {
  Json::Array out;
  for (const std::string& n : names) out.emplace_back(Cp1252ToUtf8(n));
  return Json(out);
}

// Goes through ForEachTable rather than Database and passes both passwords. The filter takes the
// UTF-8 name, so the name NeedTable converted is converted back. If the callback never runs,
// `found` stays false and the error quotes the name as typed.
int SchemaSql(const Args& args) {
  const SqlDialect dialect = ParseSqlDialect(args.Option("--sql", "sqlite"));
  const std::string table_name = NeedTable(args);
  bool found = false;
  ForEachTable(args.positional[0], Passwords{args.password, args.table_password}, [&](SourceTable& table) {
    PrintSchemaSql(SqlTable{table.name, ColumnsOf(*table.dataset, {}), table.indexes}, dialect, std::cout);
    found = true;
  }, Cp1252ToUtf8(table_name));
  if (!found) throw std::runtime_error("no table '" + args.positional[1] + "'");
  return 0;
}

int Count(const Args& args) {
  Database db(args, false);
  auto t = db.Table(args, NeedTable(args), false);
  std::cout << t->RecordCount() << "\n";
  return 0;
}

// Any --sql option sends the request to SchemaSql before the database is opened. Otherwise the
// header, fields and indexes are written as one JSON document.
int Schema(const Args& args) {
  if (args.options.count("--sql")) return SchemaSql(args);
  Database db(args, false);
  auto t = db.Table(args, NeedTable(args), false);
  vault::TVaultDataManager& dm = *t->DataManager();
  const vault::TableSchema& schema = dm.Schema();
  Json doc;
  doc.Set("version", Json(dm.Header().version));
  doc.Set("record_count", Json(int64_t{dm.RecordCount()}));
  doc.Set("encrypted", Json(dm.Encrypted()));
  doc.Set("blob_compression", Json(int64_t{dm.Header().blob_compression_level}));
  // blob_block_size is written only for tables with BLOB fields. Create reads it only when the key
  // is present.
  if (schema.HasBlobs()) doc.Set("blob_block_size", Json(int64_t{dm.Blobs().BlockSize()}));
  doc.Set("row_id", Json(Cp1252ToUtf8(schema.RowIdName())));
  doc.Set("row_id_visible", Json(dm.HasVisibleAutoInc()));
  Json::Array fields;
  for (const vault::FieldInfo& f : schema.Fields()) {
    Json field;
    field.Set("name", Json(Cp1252ToUtf8(f.name)));
    field.Set("type", Json(int64_t{f.type}));
    field.Set("type_name", Json(FieldTypeName(static_cast<TFieldType>(f.type))));
    // The reported size is the stored size minus 1 for strings and minus 2 for wide strings; bytes
    // fields keep their size and other types report 0. For example, a string field stored with
    // size 41 reports 40.
    const int declared = f.type == vault::kFtString ? f.size - 1
                         : f.type == vault::kFtWideString ? f.size - 2
                         : f.type == vault::kFtBytes ? f.size : 0;
    field.Set("size", Json(int64_t{declared}));
    field.Set("required", Json(f.required));
    fields.push_back(field);
  }
  doc.Set("fields", Json(fields));
  Json::Array indexes;
  for (int i = 0; i < dm.IndexCount(); ++i) {
    const vault::IndexHeader& h = dm.RawIndex(i).header;
    std::vector<std::string> names, descending, case_insensitive;
    for (size_t k = 0; k < h.fields.size(); ++k) {
      // An index part equal to kRowIdField names the row id. Every other part is a position in
      // schema.Fields().
      const std::string n = h.fields[k] == vault::kRowIdField ? schema.RowIdName()
                                                             : schema.Fields()[size_t(h.fields[k])].name;
      names.push_back(n);
      // Names go into `descending` and `case_insensitive` only for parts flagged that way, so a
      // plain ascending index prints two empty lists.
      if (!h.Ascending(k)) descending.push_back(n);
      if (h.CaseInsensitive(k)) case_insensitive.push_back(n);
    }
    Json index;
    index.Set("name", Json(Cp1252ToUtf8(h.name)));
    index.Set("fields", NameList(names));
    index.Set("options", Json(int64_t{h.options}));
    index.Set("descending", NameList(descending));
    index.Set("case_insensitive", NameList(case_insensitive));
    indexes.push_back(index);
  }
  doc.Set("indexes", Json(indexes));
  std::cout << doc.Dump() << "\n";
  return 0;
}

// ---- create

double TableVersion(const Args& args) {
  // The whole text must be one number, defaulting to "4.5". "2.1" is accepted. "2.1x" stops with
  // `used` = 3 of 4 characters and is refused. "abc" makes stod throw, `used` becomes 0, and it is
  // refused too.
  const std::string text = args.Option("--version", "4.5");
  size_t used = 0;
  double version = 0;
  try {
    version = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size()) throw UsageError("--version must be a number such as 2.1");
  return version;
}

// The database is opened here directly rather than through Database, so there is no existence
// check and Open may create the file. All table settings must be made before CreateTable; the
// table is opened only for --import.
int Create(const Args& args) {
  const std::string table_name = NeedTable(args);
  const std::string schema_path = args.Option("--schema", "");
  if (schema_path.empty()) throw UsageError("create needs --schema SCHEMA.json");
  std::ifstream in(schema_path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + schema_path);
  std::stringstream text;
  text << in.rdbuf();
  const Json doc = Json::Parse(text.str());
  const VaultSchema schema = VaultSchemaFromJson(doc);
  const std::string& file = args.positional.at(0);
  TVaultDatabase db;
  db.SetDatabaseName("hvtool_edb_create");
  db.SetDatabaseFileName(file);
  db.SetPassword(args.password);
  db.Open();
  TVaultTable t;
  t.SetDatabaseName("hvtool_edb_create");
  t.SetTableName(table_name);
  // Accepts levels 0 to 3 only. Anything else is a usage error.
  const int level = std::stoi(args.Option("--blob-compression", "0"));
  if (level < 0 || level > 3) throw UsageError("--blob-compression must be 0, 1, 2 or 3");
  t.SetBLOBCompression(level);
  if (const Json* block = doc.Find("blob_block_size")) t.SetBLOBBlockSize(IntMember(*block, "blob_block_size"));
  if (const Json* autoidx = doc.Find("auto_indexes")) t.SetAutoIndexes(autoidx->AsBool());
  t.SetEncrypted(args.Flag("--encrypt"));
  // A table password is set only for --encrypt, and an empty one is refused.
  if (args.Flag("--encrypt")) {
    if (args.table_password.empty()) throw UsageError("--encrypt needs a table password");
    t.SetPassword(args.table_password);
  }
  t.SetTableVersion(TableVersion(args));
  t.CreateTable(schema.fields, schema.indexes);
  // Without --import the new table is left unopened and the command succeeds.
  if (!args.options.count("--import")) return 0;
  std::ifstream records(args.options.at("--import"), std::ios::binary);
  if (!records) throw std::runtime_error("cannot read " + args.options.at("--import"));
  // Filled in its own version: any later writable open converts an old table first.
  t.SetKeepVersion(true);
  t.Open();
  return ImportRecords(t, records, "edb");
}

// ---- export, import

int Export(const Args& args) {
  // With an empty --index the table is read in row id order. The index name is converted to
  // Windows-1252 like the table name.
  const std::string format = args.Option("--format", "jsonl");
  const DateForm dates = args.Dates();
  Database db(args, false);
  auto t = db.Table(args, NeedTable(args), false, Utf8ToCp1252(args.Option("--index", "")));
  if (format == "sql") {
    // The SQL form names the table with the positional exactly as typed in UTF-8, not with the
    // converted name.
    PrintInserts(*t, args.positional[1], ParseSqlDialect(args.Option("--sql", "sqlite")), std::cout);
  } else {
    ExportRecords(*t, format, dates, std::cout);
  }
  return 0;
}

int Import(const Args& args) {
  // Exactly three positionals are required. The input file is opened before the database, so an
  // unreadable file fails before any writable open.
  if (args.positional.size() != 3) throw UsageError("import needs DB TABLE FILE.jsonl");
  std::ifstream in(args.positional[2], std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + args.positional[2]);
  Database db(args, true);
  auto t = db.Table(args, NeedTable(args), true);
  return ImportRecords(*t, in, "edb");
}

// ---- locate, update, delete

// Locates FIELDS VALUE... (positional 2 and on); false when nothing matches.
bool LocateArgs(TVaultTable& t, const Args& args, TLocateOptions options) {
  // Positional 2 is the ';'-separated FIELDS list, and every positional after it is a VALUE. At
  // least one VALUE is required.
  if (args.positional.size() < 4) throw UsageError("needs DB TABLE FIELDS VALUE...");
  return tool::LocateRecord(t, args.positional[2], {args.positional.begin() + 3, args.positional.end()},
                      options);
}

int Locate(const Args& args) {
  Database db(args, false);
  auto t = db.Table(args, NeedTable(args), false);
  // No match returns NotFound() and prints nothing. The usage text says this exits 1.
  if (!LocateArgs(*t, args, args.LocateOptions())) return NotFound();
  std::cout << RecordToJson(*t, args.Dates()).Dump() << "\n";
  return 0;
}

int Update(const Args& args) {
  if (args.sets.empty()) throw UsageError("update needs --set FIELD=VALUE...");
  Database db(args, true);
  auto t = db.Table(args, NeedTable(args), true);
  // Options 0 asks for an exact match, as update and delete require. The edited record is then
  // printed with ISO dates, since update takes no --dates option.
  if (!LocateArgs(*t, args, 0)) return NotFound();
  EditRecord(*t, args.sets);
  std::cout << RecordToJson(*t, DateForm::kIso).Dump() << "\n";
  return 0;
}

int Delete(const Args& args) {
  Database db(args, true);
  auto t = db.Table(args, NeedTable(args), true);
  // The located record is the current one, and Delete removes it.
  if (!LocateArgs(*t, args, 0)) return NotFound();
  t->Delete();
  return 0;
}

int Empty(const Args& args) {
  Database db(args, true);
  auto t = db.Table(args, NeedTable(args), true);
  t->EmptyTable();
  return 0;
}

// ---- check, repair

std::vector<std::string> TablesOf(Database& db, const Args& args) {
  // A named table gives a one-element list. Without a name, every ".dat" table in the database is
  // used.
  if (args.positional.size() >= 2) return {Utf8ToCp1252(args.positional[1])};
  return db.TableNames();
}

// The database is opened read-only. The container is checked only when file system 0 is a
// TVSFSPlainFileSystem. A table that fails to open counts as one fault and the loop goes on. Any
// fault prints its line and exits 1; otherwise the output is "ok".
int Check(const Args& args) {
  Database db(args, false);
  const std::vector<std::string> tables = TablesOf(db, args);
  int faults = 0;
  if (auto* vsfs = dynamic_cast<TVSFSPlainFileSystem*>(db.Get().Manager()->FileSystem(0))) {
    for (const std::string& fault : CheckContainer(vsfs->Container())) {
      std::cout << "container: " << fault << "\n";
      ++faults;
    }
  }
  for (const std::string& name : tables) {
    std::unique_ptr<TVaultTable> t;
    try {
      t = db.Table(args, name, false);
    } catch (const std::exception& e) {
      std::cout << Cp1252ToUtf8(name) << ": " << e.what() << "\n";
      ++faults;
      continue;
    }
    for (const std::string& fault : vault::CheckTable(*t->DataManager())) {
      std::cout << Cp1252ToUtf8(name) << ": " << fault << "\n";
      ++faults;
    }
  }
  if (faults > 0) return 1;
  std::cout << "ok\n";
  return 0;
}

// A copy of the database file beside it: DB.bak, or DB.bak1, DB.bak2, ... when taken.
std::string BackUp(const std::string& file) {
  // Probes DB.bak, then DB.bak1, DB.bak2 and so on, and uses the first name that does not exist.
  // The source is opened with FileShare::kDenyWrite while it is copied.
  Env& env = Env::Default();
  std::string target = file + ".bak";
  for (int k = 1; env.Attributes(target).exists; ++k) target = file + ".bak" + std::to_string(k);
  std::error_code ec;
  std::unique_ptr<File> in = env.Open(file, FileAccess::kRead, FileShare::kDenyWrite, FileCreation::kOpenExisting, ec);
  if (!in) throw std::runtime_error("cannot read " + file + ": " + ec.message());
  std::unique_ptr<File> out = env.Open(target, FileAccess::kWrite, FileShare::kExclusive, FileCreation::kCreateNew, ec);
  if (!out) throw std::runtime_error("cannot create " + target + ": " + ec.message());
  // Copies in chunks of 1 MiB (1,048,576 bytes) at growing offsets until a read returns 0. A 2.5
  // MiB file takes three reads that return data, then one that returns 0.
  std::vector<std::byte> chunk(1 << 20);
  for (uint64_t at = 0;;) {
    const size_t got = in->ReadAt(at, chunk, ec);
    if (ec) throw std::runtime_error("cannot read " + file + ": " + ec.message());
    if (got == 0) break;
    if (!out->WriteAt(at, std::span(chunk.data(), got), ec)) {
      throw std::runtime_error("cannot write " + target + ": " + ec.message());
    }
    at += got;
  }
  // Flushes before the path is returned, so the copy is written out before Repair reopens the
  // database for writing.
  if (!out->Flush(ec)) throw std::runtime_error("cannot write " + target + ": " + ec.message());
  return target;
}

// Steps run in order: a read-only open that is closed again, an optional backup, then a writable
// open with each table opened in repair mode. Each line from DataManager()->Repair() counts as one
// mend. A table that throws counts as failed, and the rest are still tried. The exit code is 1
// only if some table failed.
int Repair(const Args& args) {
  const std::string& file = args.positional.at(0);
  {
    // A read-only open first rolls back a change that a killed process left unfinished, so the
    // copy shows the database as its last finished change left it.
    Database settle(args, false);
  }
  // The backup is taken only after the settling open above has closed.
  if (!args.Flag("--no-backup")) std::cout << "copy of the database: " << BackUp(file) << "\n";
  Database db(args, true);
  int mended = 0;
  int failed = 0;
  for (const std::string& name : TablesOf(db, args)) {
    try {
      auto t = db.Table(args, name, true, "", true);
      for (const std::string& line : t->DataManager()->Repair()) {
        std::cout << Cp1252ToUtf8(name) << ": " << line << "\n";
        ++mended;
      }
    } catch (const std::exception& e) {
      std::cout << Cp1252ToUtf8(name) << ": cannot be repaired: " << e.what() << "\n";
      ++failed;
    }
  }
  if (mended == 0 && failed == 0) std::cout << "nothing to mend\n";
  return failed > 0 ? 1 : 0;
}

// An empty argument list prints the usage to stderr and exits 2. --help or -h anywhere prints it
// to stdout and exits 0, even after a subcommand, as in `edb export DB T --help`.
int Run(const std::vector<std::string>& argv) {
  if (argv.empty() || WantsHelp(argv)) {
    std::fputs(kUsage, argv.empty() ? stderr : stdout);
    return argv.empty() ? 2 : 0;
  }
  // Each subcommand with the options it knows; any other option is refused.
  struct Subcommand {
    int (*run)(const Args&);
    std::vector<std::string> valued;
    std::vector<std::string> flags;
  };
  // Built once, on the first call. The `valued` and `flags` lists are the only options ParseArgs
  // accepts for that subcommand.
  static const std::map<std::string, Subcommand> kCommands = {
      {"tables", {Tables, {}, {}}},
      {"schema", {Schema, {"--sql"}, {}}},
      {"count", {Count, {}, {}}},
      {"create", {Create, {"--schema", "--blob-compression", "--version", "--import"}, {"--encrypt"}}},
      {"export", {Export, {"--index", "--format", "--dates", "--sql"}, {}}},
      {"import", {Import, {}, {}}},
      {"locate", {Locate, {"--dates"}, {"--case-insensitive", "--partial"}}},
      {"update", {Update, {"--set"}, {}}},
      {"delete", {Delete, {}, {}}},
      {"empty", {Empty, {}, {}}},
      {"check", {Check, {}, {}}},
      {"repair", {Repair, {}, {"--no-backup"}}},
  };
  const auto it = kCommands.find(argv[0]);
  try {
    if (it == kCommands.end()) throw UsageError("unknown subcommand " + argv[0]);
    const Subcommand& command = it->second;
    const Args args = ParseArgs(argv, command.valued, command.flags);
    // Every subcommand needs at least the DB positional. Each one checks for TABLE and later
    // positionals itself.
    if (args.positional.empty()) throw UsageError(argv[0] + " needs DB");
    return command.run(args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "hvtool edb: %s\n\n%s", e.what(), kUsage);
    return 2;
  }
}

// A namespace-scope object, so its constructor adds "edb" to the command registry during static
// initialization, before main runs.
const CommandRegistration kRegistration(
    "edb", "single-file database tables: tables, schema, count, create, export, import, edit, empty, check, repair",
    Run);

}  // namespace
}  // namespace hv::tool
