/*
 * Implements field objects, which carry values both ways between callers and the dataset. Reads go
 * through Native, which takes the stored value from ReadField, or the whole content of a read
 * stream for BLOB fields; the typed getters then apply Variant's conversions to it. Writes go
 * through ToNative, which converts the value to the field's value class, and then Store, which
 * checks editability and range before calling WriteField or writing a BLOB stream. A field with a
 * lookup dataset is listed in that dataset's lookup_clients_.
 */
#include "dataset/field.h"

#include <algorithm>

#include "dataset/dataset.h"
#include "dataset/db_error.h"

namespace hv {

// Only data fields keep the table's field number; calculated kinds get 0. AutoInc fields start
// read-only whatever the definition says.
TField::TField(TDataSet* dataset, const TFieldDef& def, TFieldKind kind)
    : dataset_(dataset),
      name_(def.name),
      data_type_(def.data_type),
      size_(def.size),
      field_no_(kind == TFieldKind::fkData ? def.field_no : 0),
      kind_(kind),
      read_only_(def.read_only || def.data_type == TFieldType::ftAutoInc),
      required_(def.required) {}

// Leaves the lookup dataset's client list, so that list holds no pointer to a destroyed field.
TField::~TField() {
  if (lookup_dataset_ != nullptr) {
    auto& clients = lookup_dataset_->lookup_clients_;
    clients.erase(std::remove(clients.begin(), clients.end(), this), clients.end());
  }
}

void TField::SetLookupDataSet(TDataSet* dataset) {
  // Setting the same dataset again does nothing, so the field is never listed twice.
  if (dataset == lookup_dataset_) return;
  // A lookup into its own dataset would move the cursor while the record is calculated.
  if (dataset != nullptr && dataset == dataset_) DatabaseError("Circular datalinks are not allowed");
  // Leaves the old client list before joining the new one; nullptr only drops the link.
  if (lookup_dataset_ != nullptr) {
    auto& clients = lookup_dataset_->lookup_clients_;
    clients.erase(std::remove(clients.begin(), clients.end(), this), clients.end());
  }
  lookup_dataset_ = dataset;
  if (dataset != nullptr) dataset->lookup_clients_.push_back(this);
}

Variant TField::Native() const {
  Variant v;
  // A null BLOB gives an empty Variant without reading content through a stream.
  if (IsBlob()) {
    if (IsNull()) return v;
    return Variant(dataset_->CreateBlobStream(const_cast<TField&>(*this), TBlobStreamMode::bmRead)
                       ->ReadAll());
  }
  // A false result means null, whatever was written into v.
  if (!dataset_->ReadField(*this, v)) return Variant();
  return v;
}

bool TField::IsNull() const {
  // For a BLOB changed in this record, null means its stream content is empty.
  if (IsBlob() && modified_) {
    return dataset_->CreateBlobStream(const_cast<TField&>(*this), TBlobStreamMode::bmRead)
               ->Size() == 0;
  }
  Variant v;
  return !dataset_->ReadField(*this, v);
}

std::string TField::AsString() const { return Native().AsString(); }
int64_t TField::AsInteger() const { return Native().AsInt(); }
double TField::AsFloat() const { return Native().AsFloat(); }
bool TField::AsBoolean() const { return Native().AsBool(); }
TDateTime TField::AsDateTime() const { return Native().AsDateTime(); }
Variant TField::AsVariant() const { return Native(); }

Variant TField::ToNative(const Variant& value) const {
  // Null passes through unchanged for every class, so Clear reaches Store as null.
  if (value.IsNull()) return value;
  switch (ValueClass()) {
    case TValueClass::kString:
    case TValueClass::kBytes:
    case TValueClass::kBlob:
      // Text, byte and BLOB values travel as strings, e.g. integer 42 becomes "42".
      return Variant(value.AsString());
    case TValueClass::kInteger:
      // An empty text clears a non-text field.
      if (value.kind() == Variant::Kind::kString && value.AsString().empty()) return Variant();
      return Variant(value.AsInt());
    case TValueClass::kBoolean:
      if (value.kind() == Variant::Kind::kString && value.AsString().empty()) return Variant();
      return Variant(value.AsBool());
    case TValueClass::kFloat:
      if (value.kind() == Variant::Kind::kString && value.AsString().empty()) return Variant();
      return Variant(value.AsFloat());
    case TValueClass::kDateTime:
      if (value.kind() == Variant::Kind::kString && value.AsString().empty()) return Variant();
      return Variant(value.AsDateTime());
    case TValueClass::kNone:
      break;
  }
  // Reached only for kNone, which ftUnknown and unlisted types map to.
  DatabaseError("Field '" + name_ + "' is of an unknown type");
}

void TField::CheckRange(double value) const {
  // An absent bound never fails the check; the message shows the value itself in its place.
  if ((min_value_ && value < *min_value_) || (max_value_ && value > *max_value_)) {
    DatabaseError(FloatToText(value) + " is not a valid value for field '" + name_ +
                  "'. The allowed range is " + FloatToText(min_value_.value_or(value)) + " to " +
                  FloatToText(max_value_.value_or(value)));
  }
}

void TField::Store(const Variant& native) {
  // Editability is checked first, so nothing is read, streamed or written when it fails.
  dataset_->CheckEditable(*this);
  if (IsBlob()) {
    auto stream = dataset_->CreateBlobStream(*this, TBlobStreamMode::bmWrite);
    if (!native.IsNull()) stream->WriteAll(native.AsString());
    return;
  }
  // The range is compared as a double, including for integer fields.
  if (!native.IsNull() &&
      (ValueClass() == TValueClass::kInteger || ValueClass() == TValueClass::kFloat)) {
    CheckRange(native.AsFloat());
  }
  dataset_->WriteField(*this, native);
}

// Conversion happens before Store, so a text that does not convert raises before the editability
// check.
void TField::SetAsString(const std::string& value) { Store(ToNative(Variant(value))); }
void TField::SetAsInteger(int64_t value) { Store(ToNative(Variant(value))); }
void TField::SetAsFloat(double value) { Store(ToNative(Variant(value))); }
void TField::SetAsBoolean(bool value) { Store(ToNative(Variant(value))); }
void TField::SetAsDateTime(TDateTime value) { Store(ToNative(Variant(value))); }
void TField::SetAsVariant(const Variant& value) { Store(ToNative(value)); }
void TField::Clear() { Store(Variant()); }

}  // namespace hv
