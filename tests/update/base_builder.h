// Small installed bases and issues for the merge tests, written with our own engines: the issue
// tables (News.mti, walks.mti, kons.mti) in a program folder, and a base of any of the nine
// versions in a base folder, with the tables and fields its merge uses.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/format.h"
#include "database/vault_engine.h"
#include "database/vault_table.h"
#include "dataset/dataset.h"
#include "minitable/mini_table.h"
#include "minitable/table_creator.h"
#include "tests/platform/temp_folder.h"
#include "update/merge.h"
#include "update/versions.h"

namespace hv::update_test {

// Each category maps to one base table per version through BaseTableName and to one issue table
// through WriteIssue.
enum class Category { kCheats, kWalkthroughs, kConsoles };

// One issue entry.
struct IssueEntry {
  std::string titel;
  // A day count. WriteIssue writes it through TDateTime into the issue's Date field, so 0 when a
  // test gives no date.
  double date = 0;
  std::string text = "issue text";
  // Written only into kons.mti, where Titel and System together form the index; the cheat and
  // walkthrough issue tables have no such field.
  std::string system = "";  // consoles
  // art is written only for consoles; Seite is written for every category.
  std::string art = "Code";
  std::string seite = "12";
};

// WriteIssue writes cheats to News.mti, walkthroughs to walks.mti and consoles to kons.mti. An
// empty list still creates its table with no records.
struct Issue {
  std::vector<IssueEntry> cheats, walkthroughs, consoles;
};

// Field values of one record, set in this order (a Variant of double goes to date and float
// fields as a day count).
using Values = std::vector<std::pair<std::string, Variant>>;

// One record as read back: every field's text form, and its number where it has one.
struct Cell {
  // Starts true, so a default Cell reads as null; Rows overwrites it from the field.
  bool null = true;
  std::string text;
  // Stays 0 for null, string and blob fields; otherwise it is the field's AsFloat, so date fields
  // read back as their day count.
  double number = 0;
};
using Row = std::map<std::string, Cell>;  // field names in lower case

// Row keys pass through this, so row["titel"] works however the schema spelled the field. tolower
// takes the char as unsigned char, because a negative value other than EOF is out of its range.
inline std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The key must be one FindBaseVersion finds, because its result is dereferenced without a check.
inline bool IsSingleFile(const std::string& key) { return FindBaseVersion(key)->single_file; }
// Only this key counts as 2002 v2.0. It selects table version 4.0 and the extra date, favorit and
// rate fields in CreateMiniTableBase.
inline bool IsV2(const std::string& key) { return key == "Base20022"; }

// The base table of a category: its file (MiniTable) or its table name (single-file).
inline std::string BaseTableName(const std::string& key, Category c) {
  const bool sf = IsSingleFile(key);
  switch (c) {
    case Category::kCheats: return sf ? "cheat" : "cheat.mti";
    case Category::kWalkthroughs: return sf ? "walk" : "walk.mti";
    case Category::kConsoles: return sf ? "konsole" : "konsole.mti";
  }
  // Reached only for a value outside the three enumerators; the empty name then fails when a table
  // is opened by it.
  return "";
}

// What a test may leave out of a base to see the merge fail.
struct BaseOptions {
  // CreateBase stores these options. Access and Context then use this password, so reads and
  // merges open the base with the password it was created with.
  std::string password = "314159265";
  // Compared by exact name: both creation paths drop a field of this name from every table they
  // create.
  std::string missing_field;  // left out of every table that has it
  // Compared with the file name for MiniTable bases and with the table name for single-file bases,
  // so the spelling must match the version's kind.
  std::string missing_table;  // "walk", "walk.mti", ...
  // The cheats' titles are unique without regard to case (needs table version 4.0: 2002 v2.0).
  bool unique_titles_without_case = false;
};

class TestBases {
 public:
  // Both folders exist from construction on, before any base or issue is written into them.
  TestBases() {
    std::filesystem::create_directories(program_folder());
    std::filesystem::create_directories(base_folder());
  }

  // Both folder paths end in a separator, so callers append a bare file name.
  std::string program_folder() const { return dir_ / "prog/"; }
  std::string base_folder() const { return dir_ / "base/"; }
  const std::string& root() const { return dir_.path(); }

  // The merge context for one version: today is fixed at kToday and the password is the one the
  // current base was created with.
  MergeContext Context(const std::string& key, RunForm form = RunForm::kMainWindow) const {
    MergeContext c;
    c.version_key = key;
    c.base_folder = base_folder();
    c.program_folder = program_folder();
    c.form = form;
    c.today = kToday;
    c.database_password = options_.password;
    return c;
  }

  // A fixed day count, so the stamp fields a merge sets to today can be compared with an exact
  // number.
  static constexpr double kToday = 39770;

  // --- The issue
  void WriteIssue(const Issue& issue) {
    using minitable::FieldSchema;
    using minitable::TableSchema;
    // One schema serves both News.mti and walks.mti; only the consoles table has System and art.
    TableSchema pc;
    pc.fields = {{"Titel", 'S', 101}, {"Text", 'M'}, {"Date", 'D'}, {"Seite", 'S', 11}};
    pc.indexes = {{"Titel", {"Titel"}}};
    TableSchema kons;
    kons.fields = {{"Titel", 'S', 101}, {"System", 'S', 31}, {"art", 'S', 31},
                   {"Text", 'M'},       {"Date", 'D'},       {"Seite", 'S', 11}};
    kons.indexes = {{"TitelSystem", {"Titel", "System"}}};
    // The issue's own spelling; the merge asks for "news.mti".
    WriteIssueTable("News.mti", pc, issue.cheats, false);
    WriteIssueTable("walks.mti", pc, issue.walkthroughs, false);
    WriteIssueTable("kons.mti", kons, issue.consoles, true);
  }

  // --- The base
  void CreateBase(const std::string& key, BaseOptions options = {}) {
    // Stored before creating, because the creation helpers and every later Access read options_.
    options_ = std::move(options);
    if (IsSingleFile(key)) {
      CreateSingleFileBase();
    } else {
      CreateMiniTableBase(key);
    }
  }

  // Appends one record to a base table ("cheat.mti", "new.mti", "update", ...).
  void AddRecord(const std::string& key, const std::string& table, const Values& values) {
    // The table stays open for writing while this scope lasts; Access's destructor closes it after
    // Post.
    Access access(*this, key, table, false);
    TDataSet& t = access.table();
    t.Append();
    // Fields are set in Values order; Set picks the setter from the Variant's kind and the field's
    // class.
    for (const auto& [field, value] : values) Set(t, field, value);
    t.Post();
  }
  void Add(const std::string& key, Category c, const Values& values) {
    AddRecord(key, BaseTableName(key, c), values);
  }

  // Every record of a base table, in table order.
  std::vector<Row> Rows(const std::string& key, const std::string& table) {
    // Opened read-only, so reading back rows does not open the table for writing.
    Access access(*this, key, table, true);
    TDataSet& t = access.table();
    std::vector<Row> rows;
    for (t.First(); !t.Eof(); t.Next()) {
      Row row;
      for (int i = 0; i < t.FieldCount(); ++i) {
        const TField& f = t.Fields(i);
        Cell cell;
        cell.null = f.IsNull();
        cell.text = f.AsString();
        const TValueClass vc = f.ValueClass();
        // Strings and blobs get no number; every other non-null field stores its AsFloat, dates
        // included.
        if (!cell.null && vc != TValueClass::kString && vc != TValueClass::kBlob) {
          cell.number = f.AsFloat();
        }
        // Keyed by the lower-cased name, so a later field whose name differs only in case replaces
        // an earlier one.
        row[Lower(f.FieldName())] = cell;
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }
  std::vector<Row> Rows(const std::string& key, Category c) {
    return Rows(key, BaseTableName(key, c));
  }

  // The record of that title (and platform), when there is exactly one.
  std::optional<Row> Find(const std::string& key, Category c, const std::string& titel,
                          const std::string& system = "") {
    // Scans every row of the category: no match gives nullopt, and a second match throws rather
    // than picking one. For consoles an empty system matches only rows whose system text is empty.
    std::optional<Row> found;
    for (Row& row : Rows(key, c)) {
      if (row["titel"].text != titel) continue;
      if (c == Category::kConsoles && row["system"].text != system) continue;
      if (found) throw std::runtime_error("two records titled " + titel);
      found = row;
    }
    return found;
  }

  std::string DatabaseFile() const { return base_folder() + "hintvault.edb"; }

 private:
  // One base table open through its engine, closed again at the end.
  class Access {
   public:
    // Single-file tables open through a database registered under an alias. MiniTable tables open
    // directly by path inside the base folder.
    Access(TestBases& bases, const std::string& key, const std::string& table, bool read_only) {
      if (IsSingleFile(key)) {
        // The counter only grows, so each Access in the process registers a database name no
        // earlier Access used.
        static int counter = 0;
        const std::string alias = "test-base-" + std::to_string(++counter);
        db_ = std::make_unique<vault::TVaultDatabase>();
        db_->SetDatabaseName(alias);
        db_->SetDatabaseFileName(bases.DatabaseFile());
        db_->SetPassword(bases.options_.password);
        auto t = std::make_unique<vault::TVaultTable>();
        t->SetDatabaseName(alias);
        t->SetTableName(table);
        t->SetPassword(bases.options_.password);
        t->SetReadOnly(read_only);
        table_ = std::move(t);
      } else {
        auto t = std::make_unique<minitable::TMiniTable>();
        t->SetTableName(bases.base_folder() + table);
        t->SetReadOnly(read_only);
        table_ = std::move(t);
      }
      // The table's settings and, for single-file bases, the database settings are all made before
      // this one Open.
      table_->Open();
    }
    // Closes the table before the database it was opened through; MiniTable access has no db_.
    ~Access() {
      table_->Close();
      table_.reset();
      if (db_) db_->Close();
    }
    TDataSet& table() { return *table_; }

   private:
    std::unique_ptr<vault::TVaultDatabase> db_;
    std::unique_ptr<TDataSet> table_;
  };

  // A null Variant clears the field. A float goes to SetAsDateTime for date-time fields and to
  // SetAsFloat otherwise, so Values can give dates as day counts. Every other kind goes through
  // SetAsVariant.
  static void Set(TDataSet& t, const std::string& field, const Variant& value) {
    TField& f = t.FieldByName(field);
    if (value.IsNull()) {
      f.Clear();
    } else if (value.kind() == Variant::Kind::kFloat) {
      if (f.ValueClass() == TValueClass::kDateTime) {
        f.SetAsDateTime(TDateTime{value.AsFloat()});
      } else {
        f.SetAsFloat(value.AsFloat());
      }
    } else {
      f.SetAsVariant(value);
    }
  }

  // Creates the table at program_folder() + file from the schema, then appends one record per
  // entry. console adds System and art, which only the kons schema has.
  void WriteIssueTable(const std::string& file, const minitable::TableSchema& schema,
                       const std::vector<IssueEntry>& entries, bool console) {
    const std::string path = program_folder() + file;
    minitable::CreateTable(path, schema);
    minitable::TMiniTable t;
    t.SetTableName(path);
    t.Open();
    for (const IssueEntry& e : entries) {
      t.Append();
      t.FieldByName("Titel").SetAsString(e.titel);
      if (console) {
        t.FieldByName("System").SetAsString(e.system);
        t.FieldByName("art").SetAsString(e.art);
      }
      t.FieldByName("Text").SetAsString(e.text);
      t.FieldByName("Date").SetAsDateTime(TDateTime{e.date});
      t.FieldByName("Seite").SetAsString(e.seite);
      t.Post();
    }
    t.Close();
  }

  // Takes the fields by value and returns the filtered copy, so the caller's list is left
  // unchanged.
  std::vector<minitable::FieldSchema> Without(std::vector<minitable::FieldSchema> fields) const {
    std::erase_if(fields, [&](const auto& f) { return f.name == options_.missing_field; });
    return fields;
  }

  void CreateMiniTable(const std::string& file, std::vector<minitable::FieldSchema> fields,
                       std::vector<minitable::IndexSchema> indexes, double version) {
    // A missing table is simply never created, so a merge or trial open meets its absence.
    if (file == options_.missing_table) return;
    minitable::TableSchema s;
    s.fields = Without(std::move(fields));
    s.indexes = std::move(indexes);
    minitable::CreateTable(base_folder() + file, s, version);
  }

  // 2001 and 2002 v1.0 at table version 2.5, 2002 v2.0 at 4.0.
  void CreateMiniTableBase(const std::string& key) {
    const bool v2 = IsV2(key);
    const double version = v2 ? 4.0 : 2.5;
    // The primary key decides what is a duplicate.
    std::vector<minitable::IndexSchema> by_title = {
        {"Titel", {"Titel"}, false, options_.unique_titles_without_case}};
    // 2001 has only the cheat table and the new-list table, and its cheats lack UDate and wieoft;
    // it returns before the other tables are made.
    if (key == "Base2001") {
      CreateMiniTable("cheat.mti", {{"Titel", 'S', 101}, {"Text", 'M'}, {"Date", 'D'}, {"Flag", 'S', 3}},
                      by_title, version);
      CreateMiniTable("new.mti", {{"Titel", 'S', 101}, {"Text", 'M'}}, {{"Titel", {"Titel"}}}, version);
      return;
    }
    std::vector<minitable::FieldSchema> cheat = {
        {"Titel", 'S', 101},    {"Text", 'M'},          {"Date", 'D'},
        {"UDate", 'D'},         {"Flag", 'S', 3},       {"NoteFlag", 'S', 4},
        {"FileFlag", 'S', 4},   {"Graphicflag", 'S', 4}, {"wieoft", 'I'}};
    std::vector<minitable::FieldSchema> walk = {
        {"Titel", 'S', 101}, {"Text", 'M'}, {"NoteFlag", 'S', 4}, {"FileFlag", 'S', 4},
        {"Graphicflag", 'S', 4}, {"wieoft", 'I'}};
    std::vector<minitable::FieldSchema> konsole = {
        {"Titel", 'S', 101},  {"Text", 'M'},         {"System", 'S', 31},     {"art", 'S', 31},
        {"Date", 'D'},        {"EDate", 'D'},        {"NoteFlag", 'S', 4},    {"FileFlag", 'S', 4},
        {"Graphicflag", 'S', 4}, {"wieoft", 'I'}};
    // 2002 v2.0 adds float date fields, favorit and rate to the cheats and Date and favorit to the
    // walkthroughs. It replaces the console field list outright, with UDate in place of EDate.
    if (v2) {
      cheat.insert(cheat.end(), {{"FDate", 'F'}, {"FUDate", 'F'}, {"favorit", 'I'}, {"rate", 'I'}});
      walk.insert(walk.end(), {{"Date", 'D'}, {"favorit", 'I'}});
      konsole = {{"Titel", 'S', 101},      {"Text", 'M'},        {"System", 'S', 31},
                 {"art", 'S', 31},         {"Date", 'D'},        {"UDate", 'D'},
                 {"FDate", 'F'},           {"FUDate", 'F'},      {"NoteFlag", 'S', 4},
                 {"FileFlag", 'S', 4},     {"Graphicflag", 'S', 4}, {"rate", 'I'},
                 {"wieoft", 'I'},          {"favorit", 'I'}};
    }
    CreateMiniTable("cheat.mti", cheat, by_title, version);
    CreateMiniTable("walk.mti", walk, {{"Titel", {"Titel"}}}, version);
    CreateMiniTable("konsole.mti", konsole, {{"TitelSystem", {"Titel", "System"}}}, version);
  }

  // The cheats encrypted with compressed texts, the consoles' texts compressed.
  void CreateSingleFileBase() {
    using vault::VaultFieldDef;
    using vault::VaultIndexDef;
    // The tables below bind to this database through its name, so it must be configured before the
    // loop and closed only after it.
    vault::TVaultDatabase db;
    db.SetDatabaseName("test-create-base");
    db.SetDatabaseFileName(DatabaseFile());
    db.SetPassword(options_.password);
    const std::vector<VaultFieldDef> flags = {
        {"UDate", vault::kFtFloat},       {"ADate", vault::kFtFloat},
        {"UponDate", vault::kFtFloat},    {"AponDate", vault::kFtFloat},
        {"Flag", vault::kFtInteger},      {"NoteFlag", vault::kFtString, 4},
        {"FileFlag", vault::kFtString, 4}, {"FileFlag1", vault::kFtString, 4},
        {"Graphicflag", vault::kFtString, 4}, {"wieoft", vault::kFtInteger},
        {"favorit", vault::kFtInteger},   {"rate", vault::kFtInteger},
        {"Seite", vault::kFtString, 10}};
    // Joins the two field lists, then drops options_.missing_field from the result.
    auto with = [&](std::vector<VaultFieldDef> head, std::vector<VaultFieldDef> tail) {
      head.insert(head.end(), tail.begin(), tail.end());
      std::erase_if(head, [&](const auto& f) { return f.name == options_.missing_field; });
      return head;
    };
    std::vector<VaultIndexDef> cheat_indexes = {{"ByTitel", "Titel"}};
    // An extra unique index on Titel, so that the merge's append of a title differing only in case
    // is refused.
    if (options_.unique_titles_without_case) {
      cheat_indexes.push_back({"TitelNoCase", "Titel", vault::kIxUnique, "", "Titel"});
    }
    struct Spec {
      std::string name;
      std::vector<VaultFieldDef> fields;
      std::vector<VaultIndexDef> indexes;
      bool encrypted;
      int compression;
    };
    // Only cheat is encrypted; the compression numbers go to SetBLOBCompression as they stand.
    const std::vector<Spec> tables = {
        {"cheat", with({{"Titel", vault::kFtString, 100}, {"Text", vault::kFtMemo}}, flags),
         cheat_indexes, true, 1},
        {"walk", with({{"Titel", vault::kFtString, 100}, {"Text", vault::kFtMemo}}, flags),
         {{"ByTitel", "Titel"}}, false, 0},
        {"konsole",
         with({{"Titel", vault::kFtString, 100}, {"Text", vault::kFtMemo},
               {"System", vault::kFtString, 30}, {"art", vault::kFtString, 30},
               {"Datum", vault::kFtDateTime}, {"Datumup", vault::kFtDateTime}},
              flags),
         {{"ByTitelSystem", "Titel;System"}}, false, 3},
        {"update", with({{"Issue", vault::kFtString, 40}, {"Ok", vault::kFtString, 5}}, {}),
         {{"ByIssue", "Issue"}}, false, 0},
    };
    for (const Spec& spec : tables) {
      // A missing table is skipped, leaving the database without it.
      if (spec.name == options_.missing_table) continue;
      vault::TVaultTable t;
      t.SetDatabaseName("test-create-base");
      t.SetTableName(spec.name);
      t.SetEncrypted(spec.encrypted);
      t.SetPassword(options_.password);
      t.SetBLOBCompression(spec.compression);
      t.CreateTable(spec.fields, spec.indexes);
    }
    db.Close();
  }

  // The temporary folder that holds prog/ and base/.
  hv::test::TempFolder dir_;
  // Replaced on each CreateBase, so a second base built by the same object uses the latest
  // options.
  BaseOptions options_;
};

}  // namespace hv::update_test
