/*
 * Turns an open dataset's fields into SQL columns and renders SQL text for them: CREATE TABLE and
 * CREATE INDEX statements, and an INSERT of the dataset's current record. ColumnsOf fixes each
 * column's kind once. SqlType maps that kind to a type name per dialect, and ValueLiteral reads
 * the column's field in the current record and writes it as a literal of that kind. CreateTableSql
 * and InsertSql walk the same column list in the same order, so the INSERT names no columns and
 * relies on that order. ColumnText and ColumnIsNull read values for callers that bind them instead
 * of writing literals.
 */
#include "tools/sql_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "browser/rtf_parser.h"
#include "dataset/code_page.h"
#include "dataset/date_time.h"
#include "tools/record_commands.h"
#include "tools/value_format.h"

namespace hv::tool {
namespace {

// Binary fields are checked first, so they become BLOB whatever their value class. Date, time and
// date-time types then get their own kinds before the value class decides the rest, and anything
// unmatched is stored as text.
SqlKind KindOf(const TField& field) {
  if (IsBinaryField(field)) return SqlKind::kBlob;
  switch (field.DataType()) {
    case TFieldType::ftDate: return SqlKind::kDate;
    case TFieldType::ftTime: return SqlKind::kTime;
    case TFieldType::ftDateTime: return SqlKind::kDateTime;
    default: break;
  }
  switch (field.ValueClass()) {
    case TValueClass::kInteger: return SqlKind::kInteger;
    case TValueClass::kBoolean: return SqlKind::kBoolean;
    case TValueClass::kFloat: return SqlKind::kReal;
    case TValueClass::kDateTime: return SqlKind::kDateTime;
    default: return SqlKind::kText;
  }
}

bool IsDateKind(SqlKind kind) {
  return kind == SqlKind::kDate || kind == SqlKind::kTime || kind == SqlKind::kDateTime;
}

// Two uppercase hex digits per byte, high nibble first; e.g. bytes 0x0A 0xFF give "0AFF".
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// A float as SQL reads it back to the same double.
std::string RealLiteral(double value) {
  // NaN and infinities have no SQL literal, so they are written as NULL.
  if (!std::isfinite(value)) return "NULL";
  char text[32];
  // Seventeen significant digits; e.g. 0.1 is written as 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A text literal that survives any reader of SQL scripts: carriage returns and other control
// characters, which script readers may drop or change, go as escapes.
std::string TextLiteral(const std::string& text, SqlDialect dialect) {
  // Newline and tab count as plain; any other byte below 0x20 forces an escaped form.
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t';
  });
  if (plain) return QuoteLiteral(text);
  // SQLite string literals have no escapes, so the whole text goes as hex bytes cast back to TEXT.
  if (dialect == SqlDialect::kSqlite) return "CAST(X'" + Hex(text) + "' AS TEXT)";
  // Postgres E'' strings take backslash escapes, so quotes and backslashes get a backslash and
  // control bytes become \xNN; e.g. a carriage return becomes \x0D.
  std::string out = "E'";
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", b);
      out += escape;
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

std::string ValueLiteral(const SqlColumn& column, SqlDialect dialect) {
  // Null is checked before any accessor, so a null field never reaches AsInteger or AsDateTime.
  if (ColumnIsNull(column)) return "NULL";
  const TField& field = *column.field;
  // Day-count columns have kind kReal but must read the date-time's day count rather than AsFloat,
  // so they are handled before the switch.
  if (column.day_count) return RealLiteral(field.AsDateTime().days);
  switch (column.kind) {
    case SqlKind::kInteger: return std::to_string(field.AsInteger());
    case SqlKind::kBoolean:
      // Postgres declares this kind BOOLEAN, while SQLite stores it as INTEGER, hence 1 and 0.
      if (dialect == SqlDialect::kPostgres) return field.AsBoolean() ? "TRUE" : "FALSE";
      return field.AsBoolean() ? "1" : "0";
    case SqlKind::kReal: return RealLiteral(field.AsFloat());
    case SqlKind::kBlob:
      // Postgres bytea takes the '\x' hex input form; SQLite takes X'' blob literals.
      if (dialect == SqlDialect::kPostgres) return "'\\x" + Hex(field.AsString()) + "'";
      return "X'" + Hex(field.AsString()) + "'";
    // Text, date, time and date-time kinds all go through ColumnText, so dates are written as ISO
    // 8601 text in both dialects.
    default: return TextLiteral(ColumnText(column), dialect);
  }
}

}  // namespace

SqlDialect ParseSqlDialect(const std::string& text) {
  if (text == "sqlite") return SqlDialect::kSqlite;
  if (text == "postgres") return SqlDialect::kPostgres;
  throw UsageError("--sql must be sqlite or postgres");
}

// Calculated fields are skipped. Each remaining field gives one column, named after the field
// converted from code page 1252 to UTF-8, followed by its _days column for date kinds and its
// _text column for memos when the options ask. Every extra column points at the same field; e.g. a
// date field "Due" with day_counts on gives "Due" then "Due_days".
std::vector<SqlColumn> ColumnsOf(const TDataSet& dataset, const SqlTableOptions& options) {
  std::vector<SqlColumn> columns;
  for (int i = 0; i < dataset.FieldCount(); ++i) {
    const TField& field = dataset.Fields(i);
    if (field.IsCalculated()) continue;
    SqlColumn column{Cp1252ToUtf8(field.FieldName()), KindOf(field), &field};
    columns.push_back(column);
    if (options.day_counts && IsDateKind(column.kind)) {
      columns.push_back(SqlColumn{column.name + "_days", SqlKind::kReal, &field, true, false});
    }
    // Both plain and formatted memos qualify for the _text column.
    const bool memo = field.DataType() == TFieldType::ftMemo || field.DataType() == TFieldType::ftFmtMemo;
    if (options.plain_text && memo) {
      columns.push_back(SqlColumn{column.name + "_text", SqlKind::kText, &field, false, true});
    }
  }
  return columns;
}

std::string SqlType(SqlKind kind, SqlDialect dialect) {
  const bool pg = dialect == SqlDialect::kPostgres;
  switch (kind) {
    case SqlKind::kInteger: return pg ? "BIGINT" : "INTEGER";
    case SqlKind::kBoolean: return pg ? "BOOLEAN" : "INTEGER";
    case SqlKind::kReal: return pg ? "DOUBLE PRECISION" : "REAL";
    case SqlKind::kText: return "TEXT";
    case SqlKind::kDate: return pg ? "DATE" : "TEXT";
    case SqlKind::kTime: return pg ? "TIME" : "TEXT";
    case SqlKind::kDateTime: return pg ? "TIMESTAMP" : "TEXT";
    case SqlKind::kBlob: return pg ? "BYTEA" : "BLOB";
  }
  // Reached only for a value outside the enumerators.
  return "TEXT";
}

// Wraps the name in double quotes and doubles embedded ones; e.g. a"b becomes "a""b".
std::string QuoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

// Single quotes are doubled; e.g. it's becomes 'it''s'. Backslashes and control bytes pass
// unchanged.
std::string QuoteLiteral(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

std::string CreateTableSql(const SqlTable& table, SqlDialect dialect) {
  std::string sql = "CREATE TABLE " + QuoteIdentifier(table.name) + " (";
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const SqlColumn& c = table.columns[i];
    sql += (i ? ", " : "") + QuoteIdentifier(c.name) + " " + SqlType(c.kind, dialect);
  }
  return sql + ");";
}

// An unnamed index takes its position as its name; e.g. for table Orders, unnamed index 0 gives
// "Orders_index0" and an index named ByDate gives "Orders_ByDate".
std::string IndexSqlName(const SqlTable& table, size_t index) {
  const std::string& own = table.indexes[index].name;
  return table.name + "_" + (own.empty() ? "index" + std::to_string(index) : own);
}

std::string CreateIndexSql(const SqlTable& table, size_t index, const std::string& sql_name,
                           SqlDialect dialect, bool unique) {
  // descending and case_insensitive are read at each column position, so they must be at least as
  // long as columns.
  const SqlIndex& x = table.indexes[index];
  std::string sql = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " +
                    QuoteIdentifier(sql_name) + " ON " + QuoteIdentifier(table.name) + " (";
  for (size_t k = 0; k < x.columns.size(); ++k) {
    std::string key = QuoteIdentifier(x.columns[k]);
    if (x.case_insensitive[k]) {
      // Postgres has no case-folding collation by default; an expression index does the same.
      key = dialect == SqlDialect::kSqlite ? key + " COLLATE NOCASE" : "lower(" + key + ")";
    }
    // DESC follows the collation or lower() wrapper, so it orders the folded key.
    sql += (k ? ", " : "") + key + (x.descending[k] ? " DESC" : "");
  }
  return sql + ");";
}

std::vector<std::string> CreateIndexSql(const SqlTable& table, SqlDialect dialect) {
  std::vector<std::string> out;
  for (size_t i = 0; i < table.indexes.size(); ++i) {
    // Each index keeps its own unique flag here; the five-argument form lets a caller choose
    // another name or drop uniqueness.
    out.push_back(CreateIndexSql(table, i, IndexSqlName(table, i), dialect, table.indexes[i].unique));
  }
  return out;
}

// No column list: the values follow table.columns, which must match the CREATE TABLE the statement
// targets.
std::string InsertSql(const SqlTable& table, SqlDialect dialect) {
  std::string sql = "INSERT INTO " + QuoteIdentifier(table.name) + " VALUES (";
  for (size_t i = 0; i < table.columns.size(); ++i) {
    sql += (i ? ", " : "") + ValueLiteral(table.columns[i], dialect);
  }
  return sql + ");";
}

void PrintSchemaSql(const SqlTable& table, SqlDialect dialect, std::ostream& out) {
  out << CreateTableSql(table, dialect) << "\n";
  for (const std::string& index : CreateIndexSql(table, dialect)) out << index << "\n";
}

void PrintInserts(TDataSet& dataset, const std::string& table_name, SqlDialect dialect, std::ostream& out) {
  // Default options and no indexes: only the plain field columns, without _days or _text extras,
  // so they match a CREATE TABLE built the same way.
  const SqlTable table{table_name, ColumnsOf(dataset, {}), {}};
  // Rewinds the dataset and writes one INSERT per record until Eof, leaving the dataset at its
  // end.
  for (dataset.First(); !dataset.Eof(); dataset.Next()) out << InsertSql(table, dialect) << "\n";
}

bool ColumnIsNull(const SqlColumn& column) { return column.field->IsNull(); }

std::string ColumnText(const SqlColumn& column) {
  const TField& field = *column.field;
  // The plain_text flag wins over the kind, since a _text column is kText like any text field but
  // reads its memo through MemoPlainText.
  if (column.plain_text) return browser::MemoPlainText(field.AsString());
  switch (column.kind) {
    // Raw field bytes, not hex, for callers that bind them as a blob.
    case SqlKind::kBlob: return field.AsString();
    case SqlKind::kDate:
    case SqlKind::kTime:
    case SqlKind::kDateTime: return FormatIsoDateTime(field.AsDateTime());
    default: return TextFromDataset(field, field.AsString());
  }
}

}  // namespace hv::tool
