/*
 * Builds the SQLite file under path + ".partial" and renames it to the final path in Finish. Each
 * Add runs one transaction: it creates the table and inserts every record through one prepared
 * statement, with the record's physical number + 1 as rowid. It then creates the indexes, falling
 * back to a non-unique index when a unique one fails. Table and index names share one
 * case-insensitive list, so a later clash with either gets a numeric suffix.
 */
#include "tools/sqlite_export.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/file.h"
#include "platform/text.h"

namespace hv::tool {
namespace {

class Statement {
 public:
  // A failed prepare throws with SQLite's message, so a constructed Statement holds a prepared
  // statement.
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() { return stmt_; }
  // Any result but SQLITE_DONE throws. The reset readies the statement for the next row, whose
  // bindings then replace the old ones.
  void Step() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db_));
    sqlite3_reset(stmt_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Binds one column of the current record; `text` keeps the bytes alive until the step.
void Bind(sqlite3_stmt* stmt, int slot, const SqlColumn& column, std::string& text) {
  if (ColumnIsNull(column)) {
    sqlite3_bind_null(stmt, slot);
    return;
  }
  const TField& field = *column.field;
  if (column.day_count) {
    sqlite3_bind_double(stmt, slot, field.AsDateTime().days);
    return;
  }
  switch (column.kind) {
    case SqlKind::kInteger: sqlite3_bind_int64(stmt, slot, field.AsInteger()); return;
    case SqlKind::kBoolean: sqlite3_bind_int(stmt, slot, field.AsBoolean() ? 1 : 0); return;
    case SqlKind::kReal: sqlite3_bind_double(stmt, slot, field.AsFloat()); return;
    case SqlKind::kBlob:
      text = ColumnText(column);
      // SQLITE_STATIC makes SQLite use the bytes without copying, so `text` must not change before
      // the step, which is why each column has its own string.
      sqlite3_bind_blob64(stmt, slot, text.data(), text.size(), SQLITE_STATIC);
      return;
    default:
      text = ColumnText(column);
      sqlite3_bind_text64(stmt, slot, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
      return;
  }
}

void ShowProgress(const std::string& name, int64_t done, int64_t total) {
  // The leading carriage return redraws the same line on each call.
  std::fprintf(stderr, "\r%s: %lld / %lld", name.c_str(), static_cast<long long>(done),
               static_cast<long long>(total));
  std::fflush(stderr);
}

}  // namespace

SqliteExport::SqliteExport(std::string path, bool replace, SqlTableOptions options)
    : path_(std::move(path)), options_(options) {
  // An existing target is refused before anything is created.
  if (Env::Default().Attributes(path_).exists && !replace) {
    throw std::runtime_error("'" + path_ + "' exists (--replace overwrites it)");
  }
  temp_path_ = path_ + ".partial";
  std::error_code ec;
  // A leftover .partial file is removed. A failed delete is ignored, and the open below reports
  // any real problem.
  Env::Default().Delete(temp_path_, ec);
  if (sqlite3_open_v2(temp_path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // A null handle means SQLite could not allocate one; otherwise the handle carries the message
    // and must still be closed.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot create '" + temp_path_ + "': " + message);
  }
  // The file is private until Finish, which syncs it before giving it its name.
  Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA encoding='UTF-8';");
}

SqliteExport::~SqliteExport() {
  // A null handle means Finish already closed the database; otherwise the export was not finished
  // and its file is deleted.
  if (db_ == nullptr) return;
  sqlite3_close(db_);
  std::error_code ec;
  Env::Default().Delete(temp_path_, ec);
}

void SqliteExport::Exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("SQLite: " + message);
  }
}

std::string SqliteExport::FreeName(const std::string& wanted) {
  std::string name = wanted;
  // Compares lower-cased names and tries _2, _3 and so on until one is free; e.g. "Orders" with
  // "orders" taken gives "Orders_2".
  for (int n = 2; std::find(taken_.begin(), taken_.end(), AsciiLower(name)) != taken_.end(); ++n) {
    name = wanted + "_" + std::to_string(n);
  }
  taken_.push_back(AsciiLower(name));
  return name;
}

ExportedTable SqliteExport::Add(SourceTable& source, bool progress) {
  ExportedTable report{source.origin, source.name, FreeName(source.name), 0, {}};
  if (report.name != source.name) report.notes.push_back("stored as \"" + report.name + "\": the name was taken");
  TDataSet& dataset = *source.dataset;
  SqlTable table{report.name, ColumnsOf(dataset, options_), source.indexes};

  Exec("BEGIN");
  Exec(CreateTableSql(table, SqlDialect::kSqlite));
  // Row id in slot 1, columns from slot 2; e.g. three columns give INSERT INTO "T" (rowid, "a",
  // "b", "c") VALUES (?, ?, ?, ?).
  std::string insert = "INSERT INTO " + QuoteIdentifier(table.name) + " (rowid";
  for (const SqlColumn& c : table.columns) insert += ", " + QuoteIdentifier(c.name);
  insert += ") VALUES (?";
  for (size_t i = 0; i < table.columns.size(); ++i) insert += ", ?";
  insert += ")";
  Statement statement(db_, insert);
  // One buffer per column keeps each bound text alive until the step.
  std::vector<std::string> texts(table.columns.size());
  const int64_t total = dataset.RecordCount();
  dataset.First();
  for (; !dataset.Eof(); dataset.Next()) {
    sqlite3_bind_int64(statement.get(), 1, source.physical_number() + 1);
    for (size_t i = 0; i < table.columns.size(); ++i) {
      Bind(statement.get(), static_cast<int>(i) + 2, table.columns[i], texts[i]);
    }
    statement.Step();
    ++report.rows;
    // Progress every 4096 rows keeps stderr writes rare; the final count is shown after the
    // commit.
    if (progress && report.rows % 4096 == 0) ShowProgress(report.name, report.rows, total);
  }
  for (size_t i = 0; i < table.indexes.size(); ++i) {
    // Index names go through FreeName too, since SQLite index names share one namespace with table
    // names.
    const std::string index_name = FreeName(IndexSqlName(table, i));
    const bool unique = table.indexes[i].unique;
    // The savepoint lets a failed index be undone inside the open transaction without losing the
    // table and its rows.
    Exec("SAVEPOINT index_build");
    try {
      Exec(CreateIndexSql(table, i, index_name, SqlDialect::kSqlite, unique));
      Exec("RELEASE index_build");
    } catch (const std::runtime_error& e) {
      // SQLite compares keys its own way; rows the table held as distinct may clash here.
      Exec("ROLLBACK TO index_build");
      Exec("RELEASE index_build");
      // Only a unique index is retried, without UNIQUE; any other failure propagates.
      if (!unique) throw;
      Exec(CreateIndexSql(table, i, index_name, SqlDialect::kSqlite, false));
      report.notes.push_back("index \"" + source.indexes[i].name + "\" made non-unique: " + e.what());
    }
  }
  Exec("COMMIT");
  if (progress) {
    ShowProgress(report.name, report.rows, total);
    std::fputc('\n', stderr);
  }
  return report;
}

void SqliteExport::Finish() {
  // db_ is cleared before the result is checked, so the destructor will not close it again.
  const int rc = sqlite3_close(db_);
  db_ = nullptr;
  if (rc != SQLITE_OK) throw std::runtime_error("cannot close '" + temp_path_ + "'");
  std::error_code ec;
  bool synced = false;
  // With synchronous off, nothing has forced the data to disk, so the closed file is reopened and
  // flushed before the rename.
  if (auto file = Env::Default().Open(temp_path_, FileAccess::kReadWrite, FileShare::kDenyNone,
                                      FileCreation::kOpenExisting, ec)) {
    synced = file->Flush(ec);
  }
  // If the flush or the rename fails, the partial file is removed and the error names the final
  // path.
  if (!synced || !Env::Default().Rename(temp_path_, path_, ec) || ec) {
    Env::Default().Delete(temp_path_, ec);
    throw std::runtime_error("cannot write '" + path_ + "'");
  }
}

}  // namespace hv::tool
