// A table as SQL sees it: its columns with the nearest SQL types, its indexes, and one record's
// values in the forms SQL takes. Both table engines describe their tables this way, so that the
// schema statements, the INSERT export and the SQLite writer share one mapping.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "dataset/dataset.h"

namespace hv::tool {

enum class SqlDialect { kSqlite, kPostgres };

// "sqlite" or "postgres"; anything else is a UsageError.
SqlDialect ParseSqlDialect(const std::string& text);

// How a column's values are stored.
enum class SqlKind { kInteger, kBoolean, kReal, kText, kDate, kTime, kDateTime, kBlob };

struct SqlColumn {
  std::string name;  // UTF-8
  SqlKind kind = SqlKind::kText;
  const TField* field = nullptr;  // the field the column reads
  bool day_count = false;         // the day count of a date-time field (a second column)
  bool plain_text = false;        // the text of a rich-text memo as the viewer shows it
};

struct SqlIndex {
  std::string name;  // UTF-8, as the table names it
  std::vector<std::string> columns;
  std::vector<bool> descending;
  std::vector<bool> case_insensitive;
  bool unique = false;
};

struct SqlTableOptions {
  bool day_counts = false;  // a "<field>_days" column beside each date-time column
  bool plain_text = false;  // a "<field>_text" column beside each text memo
};

struct SqlTable {
  std::string name;  // UTF-8
  std::vector<SqlColumn> columns;
  std::vector<SqlIndex> indexes;
};

// The columns of an open dataset's fields (calculated and lookup fields left out).
std::vector<SqlColumn> ColumnsOf(const TDataSet& dataset, const SqlTableOptions& options);

// The type of a column in a dialect ("INTEGER", "TEXT", "BYTEA", ...).
std::string SqlType(SqlKind kind, SqlDialect dialect);
// "name" with embedded quotes doubled.
std::string QuoteIdentifier(const std::string& name);
// 'text' with embedded quotes doubled.
std::string QuoteLiteral(const std::string& text);

std::string CreateTableSql(const SqlTable& table, SqlDialect dialect);
// One CREATE INDEX per index, named "<table>_<index>" because SQL index names are global.
std::vector<std::string> CreateIndexSql(const SqlTable& table, SqlDialect dialect);
// The index's SQL name.
std::string IndexSqlName(const SqlTable& table, size_t index);
std::string CreateIndexSql(const SqlTable& table, size_t index, const std::string& sql_name,
                           SqlDialect dialect, bool unique);
// INSERT of the dataset's current record.
std::string InsertSql(const SqlTable& table, SqlDialect dialect);

// CREATE TABLE and CREATE INDEX statements, one a line.
void PrintSchemaSql(const SqlTable& table, SqlDialect dialect, std::ostream& out);
// An INSERT for every record of the dataset, from its first record in its order.
void PrintInserts(TDataSet& dataset, const std::string& table_name, SqlDialect dialect, std::ostream& out);

// A column's value in the current record: the text form the column stores (UTF-8 text, ISO 8601
// date-times), or the raw bytes of a BLOB column. Only for non-null values of text, date and
// BLOB kinds.
std::string ColumnText(const SqlColumn& column);
// Whether the column is null in the current record.
bool ColumnIsNull(const SqlColumn& column);

}  // namespace hv::tool
