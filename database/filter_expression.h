// Filter texts of a table: a condition on the fields of one record, parsed into a tree and
// evaluated record by record. Nothing in a filter text is ever run as code.
//
//   expression  := conjunction { OR conjunction }
//   conjunction := negation { AND negation }
//   negation    := NOT negation | primary
//   primary     := '(' expression ')' | operand ( compare-op operand | IS [NOT] NULL )
//   compare-op  := '=' | '<>' | '<' | '>' | '<=' | '>='
//   operand     := name | '[' characters except ']' ']' | string | number | TRUE | FALSE | NULL
//   name        := a letter or '_', then letters, digits and '_' (bytes >= 0x80 count as letters)
//   string      := "'" characters "'", with '' standing for one quote
//   number      := [ '+' | '-' ] digits [ '.' digits ] [ ( 'e' | 'E' ) [ '+' | '-' ] digits ]
//
// Keywords (AND OR NOT IS NULL TRUE FALSE) are matched without regard to case; a field whose name
// is a keyword or holds other characters is written in brackets.
//
// Meaning:
// - A name is a field of the table (its hidden row id included); the other operands are values.
//   A value compared with a field is taken in the field's type: text for string, wide string and
//   BLOB fields; a number for integer, float and row-id fields; a date-time for date, time and
//   date-time fields, written as text in the engine's date-time form ("2008-11-30",
//   "30.11.2008 12:00", ...); TRUE, FALSE, a number or text for Boolean fields.
// - Text compares in the engine's string order (the order of index keys); with the case-insensitive
//   filter option letter case is ignored. Unless partial compares are switched off, a text value
//   ending in '*' on one side of '=' or '<>' matches every text beginning with what precedes it.
// - A comparison where either side has no value is false; IS NULL and IS NOT NULL test for that.
//   "= NULL" means IS NULL and "<> NULL" means IS NOT NULL.
// - NOT binds tighter than AND, which binds tighter than OR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/table_schema.h"
#include "dataset/variant.h"

namespace hv::vault {

class FilterExpression {
 public:
  // A field's value in the record being tested: a null Variant when it has none.
  using FieldReader = std::function<Variant(int field)>;
  // Field number (as TableSchema::FieldNo, kFieldRowId for the row id) of a name; raises for an
  // unknown name.
  using FieldResolver = std::function<int(const std::string& name)>;

  // Parses text; a syntax error raises EDatabaseError naming its 1-based character position.
  // options are the dataset's filter options (foCaseInsensitive, foNoPartialCompare).
  FilterExpression(const std::string& text, unsigned options);
  ~FilterExpression();
  FilterExpression(FilterExpression&&) noexcept;
  FilterExpression& operator=(FilterExpression&&) noexcept;

  // Whether the text holds no condition at all (only blanks): every record passes.
  bool Empty() const { return root_ == nullptr; }

  // Resolves the field names against the table and converts every value to the type of the field
  // it is compared with. Raises the resolver's error for an unknown field and EDatabaseError for
  // a value or pair of fields that cannot be compared.
  void Bind(const TableSchema& schema, const FieldResolver& resolve);

  // Whether a record passes. Bind must have been called.
  bool Matches(const FieldReader& read) const;

  struct Node;

 private:
  std::unique_ptr<Node> root_;
  unsigned options_;
};

}  // namespace hv::vault
