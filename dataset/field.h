// Field objects: one per field of an open dataset, the way callers read and write values.
//
// Every read of a data field goes to the dataset's GetFieldData hook and every write to
// SetFieldData; which record buffer that touches depends on the dataset's state (browse, edit,
// set-key, filter, ...). Calculated and lookup fields hold their values in the dataset's
// calculated area instead: they are set only while the dataset calculates (dsCalcFields).
// Text values are Windows-1252 bytes as the tables store them (see dataset/code_page.h); wide
// string fields (ftWideString) take and give UTF-8 (see dataset.h).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dataset/blob_stream.h"
#include "dataset/field_defs.h"
#include "dataset/variant.h"

namespace hv {

class TDataSet;

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

class TField {
 public:
  TField(TDataSet* dataset, const TFieldDef& def, TFieldKind kind = TFieldKind::fkData);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;
  ~TField();

  TDataSet* DataSet() const { return dataset_; }
  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return data_type_; }
  TValueClass ValueClass() const { return ValueClassOf(data_type_); }
  int Size() const { return size_; }
  int FieldNo() const { return field_no_; }  // 1-based table field number, 0 when not a table field
  TFieldKind FieldKind() const { return kind_; }
  bool IsBlob() const { return IsBlobType(data_type_); }
  // Calculated, lookup and internal-calculated fields: values in the dataset's calculated area.
  bool IsCalculated() const { return kind_ != TFieldKind::fkData; }

  // --- Lookup fields: the value is LookupDataSet->Lookup(LookupKeyFields, values of KeyFields,
  // LookupResultField). The link is dropped when the lookup dataset is destroyed first.
  TDataSet* LookupDataSet() const { return lookup_dataset_; }
  void SetLookupDataSet(TDataSet* dataset);
  const std::string& KeyFields() const { return key_fields_; }
  void SetKeyFields(std::string v) { key_fields_ = std::move(v); }
  const std::string& LookupKeyFields() const { return lookup_key_fields_; }
  void SetLookupKeyFields(std::string v) { lookup_key_fields_ = std::move(v); }
  const std::string& LookupResultField() const { return lookup_result_field_; }
  void SetLookupResultField(std::string v) { lookup_result_field_ = std::move(v); }

  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v) { read_only_ = v; }
  bool Required() const { return required_; }
  void SetRequired(bool v) { required_ = v; }
  const std::string& DefaultExpression() const { return default_expression_; }
  void SetDefaultExpression(std::string v) { default_expression_ = std::move(v); }
  // Range checked when a value is set (integer and float fields); nullopt: no limit.
  void SetMinValue(std::optional<double> v) { min_value_ = v; }
  void SetMaxValue(std::optional<double> v) { max_value_ = v; }
  std::optional<double> MinValue() const { return min_value_; }
  std::optional<double> MaxValue() const { return max_value_; }

  bool IsNull() const;
  std::string AsString() const;  // null gives ""; BLOB fields give their whole content
  int64_t AsInteger() const;     // null gives 0
  double AsFloat() const;        // null gives 0
  bool AsBoolean() const;        // null gives false
  TDateTime AsDateTime() const;  // null gives day 0
  Variant AsVariant() const;     // the field's own kind, or null

  // Setters convert to the field's kind; a text that does not convert raises EDatabaseError.
  void SetAsString(const std::string& value);
  void SetAsInteger(int64_t value);
  void SetAsFloat(double value);
  void SetAsBoolean(bool value);
  void SetAsDateTime(TDateTime value);
  void SetAsVariant(const Variant& value);
  void Clear();  // makes the field null

  // BLOB fields only: set when a written BLOB stream is released, cleared when the record changes.
  bool Modified() const { return modified_; }
  void SetModified(bool v) { modified_ = v; }

 private:
  Variant Native() const;
  void Store(const Variant& native);
  Variant ToNative(const Variant& value) const;
  void CheckRange(double value) const;

  friend class TDataSet;
  TDataSet* dataset_;
  std::string name_;
  TFieldType data_type_;
  int size_;
  int field_no_;
  TFieldKind kind_;
  bool read_only_;
  bool required_;
  bool modified_ = false;
  std::string default_expression_;
  std::optional<double> min_value_, max_value_;
  int calc_slot_ = -1;  // index into the dataset's calculated area (calculated kinds only)
  TDataSet* lookup_dataset_ = nullptr;
  std::string key_fields_;
  std::string lookup_key_fields_;
  std::string lookup_result_field_;
};

}  // namespace hv
