/*
 * Implements the common dataset behaviour on top of virtual hooks (InternalOpen, GetRecord,
 * InternalPost and others) that a subclass supplies. The current record lives in buffer_; each
 * fetch goes into scratch_ first and is swapped in only when it succeeds. Calculated and lookup
 * values are kept apart in calc_values_, indexed by each field's calc_slot_. Every change reaches
 * the links through ForEachLink, which DisableControls/EnableControls can hold back and merge into
 * one DataSetChanged. Master-detail works through TDataSource: a master move calls MasterChanged,
 * which refetches from First.
 */
#include "dataset/dataset.h"

#include <algorithm>
#include <cstdint>

#include "platform/text.h"

namespace hv {
namespace {

bool IsEditingState(TDataSetState s) {
  return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert;
}

// Whether the ";"-separated list names the field.
bool NamesField(const std::string& names, const std::string& field) {
  const std::vector<std::string> pieces = SplitNameList(names);
  return std::any_of(pieces.begin(), pieces.end(), [&](const std::string& piece) {
    return EqualIgnoringCase1252(TrimSpaces(piece), field);
  });
}

}  // namespace

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  // Clears each link's back pointer so the link's own destructor does not call back into this
  // destroyed dataset.
  for (TDataLink* link : links_) link->dataset_ = nullptr;
  if (master_source_ != nullptr) master_source_->RemoveDetail(this);
  // Lookup fields reading from this dataset (our own among them) forget it before any field goes.
  for (TField* field : lookup_clients_) field->lookup_dataset_ = nullptr;
  lookup_clients_.clear();
}

template <typename F>
void TDataSet::ForEachLink(F f) {
  // While controls are disabled, notifications are only noted; the outermost EnableControls later
  // sends a single DataSetChanged in their place.
  if (disable_count_ > 0) {
    changed_while_disabled_ = true;
    return;
  }
  // A link may detach itself while being told.
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) {
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) f(*link);
  }
}

void TDataSet::NotifyChanged() { ForEachLink([](TDataLink& l) { l.DataSetChanged(); }); }
void TDataSet::NotifyScrolled(int d) { ForEachLink([d](TDataLink& l) { l.DataSetScrolled(d); }); }
void TDataSet::NotifyActive() { ForEachLink([](TDataLink& l) { l.ActiveChanged(); }); }
void TDataSet::NotifyEditing() { ForEachLink([](TDataLink& l) { l.EditingChanged(); }); }

void TDataSet::NotifyFieldChanged(TField& field) {
  if (IsEditingState(state_)) {
    modified_ = true;
    // A change to a data field recalculates the calculated and lookup fields; writing a calculated
    // field does not start another calculation.
    if (auto_calc_fields_ && !field.IsCalculated()) CalculateFields();
  }
  // Filter and search-key buffers are not the current record, so links hear nothing about them.
  if (state_ == TDataSetState::dsFilter || state_ == TDataSetState::dsSetKey) return;
  ForEachLink([&field](TDataLink& l) { l.RecordChanged(&field); });
}

void TDataSet::AddDataLink(TDataLink* link) {
  if (link->dataset_ == this) return;
  // A link belongs to one dataset at a time; adding it here takes it off the previous one.
  if (link->dataset_ != nullptr) link->dataset_->RemoveDataLink(link);
  links_.push_back(link);
  link->dataset_ = this;
}

void TDataSet::RemoveDataLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  if (link->dataset_ == this) link->dataset_ = nullptr;
}

void TDataSet::DisableControls() { ++disable_count_; }

void TDataSet::EnableControls() {
  // An extra EnableControls is ignored. Calls nest: after two DisableControls and one
  // EnableControls, notifications are still held back.
  if (disable_count_ == 0) return;
  if (--disable_count_ == 0 && changed_while_disabled_) {
    changed_while_disabled_ = false;
    NotifyChanged();
  }
}

// --- Opening and closing

void TDataSet::Open() {
  if (Active()) return;
  try {
    InternalOpen();
  } catch (...) {
    // After a failed InternalOpen, default fields are removed so the next Open starts clean.
    DestroyFields();
    throw;
  }
  try {
    CheckLookupFields();
  } catch (...) {
    // Lookup fields that are missing information undo the whole open.
    InternalClose();
    DestroyFields();
    throw;
  }
  size_t calc_count = 0;
  for (const auto& f : fields_) calc_count += f->IsCalculated() ? 1 : 0;
  // One slot per calculated or lookup field, in the order AddField gave out their calc_slot_
  // values.
  calc_values_.assign(calc_count, Variant());
  buffer_.assign(RecordBufferSize(), std::byte{0});
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  // Links hear ActiveChanged before First sends the first DataSetChanged.
  NotifyActive();
  First();
}

void TDataSet::Close() {
  if (!Active()) return;
  // The state goes inactive before InternalClose, so nothing that runs during the close sees an
  // open dataset.
  state_ = TDataSetState::dsInactive;
  modified_ = false;
  InternalClose();
  DestroyFields();
  buffer_.clear();
  scratch_.clear();
  calc_values_.clear();
  bof_ = eof_ = true;
  NotifyActive();
}

void TDataSet::CreateFields() {
  if (!fields_.empty()) {
    // Fields that already exist came from AddField; they are bound to the table's definitions
    // instead of being created again.
    if (!default_fields_) BindFields();
    return;
  }
  for (const TFieldDef& def : field_defs_) fields_.push_back(std::make_unique<TField>(this, def));
  default_fields_ = true;
}

void TDataSet::DestroyFields() {
  if (default_fields_) {
    fields_.clear();
    default_fields_ = false;
    return;
  }
  // Fields added with AddField survive a close; only their binding to a table column is cleared,
  // ready for BindFields on the next open.
  for (const auto& f : fields_) {
    if (!f->IsCalculated()) f->field_no_ = 0;
  }
}

TField& TDataSet::AddField(const std::string& name, TFieldType type, TFieldKind kind, int size) {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  if (TrimSpaces(name).empty()) FieldError("Field name missing");
  if (FindField(name) != nullptr) FieldError("Duplicate field name '" + name + "'");
  const bool calculated = kind != TFieldKind::fkData;
  if (calculated && IsBlobType(type)) {
    FieldError("Field '" + name + "': a calculated or lookup field cannot be of type " +
               FieldTypeName(type));
  }
  int slot = 0;
  // The new field's slot equals the number of calculated fields before it; with two already
  // present, the next calculated field gets slot 2.
  for (const auto& f : fields_) slot += f->IsCalculated() ? 1 : 0;
  TFieldDef def;
  def.name = name;
  def.data_type = type;
  def.size = size;
  fields_.push_back(std::make_unique<TField>(this, def, kind));
  if (calculated) fields_.back()->calc_slot_ = slot;
  return *fields_.back();
}

void TDataSet::BindFields() {
  for (const auto& f : fields_) {
    if (f->IsCalculated()) continue;
    const auto def = std::find_if(field_defs_.begin(), field_defs_.end(),
                                  [&](const TFieldDef& d) { return EqualIgnoringCase1252(d.name, f->name_); });
    if (def == field_defs_.end()) FieldError("Field '" + f->name_ + "' not found");
    if (def->data_type != f->data_type_) {
      FieldError("Type mismatch for field '" + f->name_ + "', expecting: " +
                 FieldTypeName(f->data_type_) + " actual: " + FieldTypeName(def->data_type));
    }
    // A size of 0 means "take the table's size"; any other size must match the table exactly.
    if (f->size_ == 0) {
      f->size_ = def->size;
    } else if (f->size_ != def->size) {
      FieldError("Size mismatch for field '" + f->name_ + "', expecting: " +
                 std::to_string(f->size_) + " actual: " + std::to_string(def->size));
    }
    f->field_no_ = def->field_no;
    // AutoInc columns are always read-only, whatever the definition says.
    if (def->read_only || def->data_type == TFieldType::ftAutoInc) f->read_only_ = true;
    if (def->required) f->required_ = true;
  }
}

void TDataSet::CheckLookupFields() const {
  for (const auto& f : fields_) {
    if (f->FieldKind() != TFieldKind::fkLookup) continue;
    if (f->lookup_dataset_ == nullptr || TrimSpaces(f->key_fields_).empty() ||
        TrimSpaces(f->lookup_key_fields_).empty() || TrimSpaces(f->lookup_result_field_).empty()) {
      FieldError("Lookup information for field '" + f->name_ + "' is incomplete");
    }
    // Called only for its error: it raises if a key field named in the list does not exist.
    FieldsByNames(f->key_fields_);
  }
}

void TDataSet::FieldError(const std::string& message) const {
  DatabaseError(name_.empty() ? message : name_ + ": " + message);
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
}

TField* TDataSet::FindField(const std::string& name) const {
  for (const auto& f : fields_) {
    if (EqualIgnoringCase1252(f->FieldName(), name)) return f.get();
  }
  return nullptr;
}

TField& TDataSet::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (f == nullptr) FieldError("Field '" + name + "' not found");
  return *f;
}

std::vector<TField*> TDataSet::FieldsByNames(const std::string& names) const {
  std::vector<TField*> out;
  const std::vector<std::string> pieces = SplitNameList(names);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string name = TrimSpaces(pieces[i]);
    // A trailing ";" (or an empty list) names no further field.
    if (!name.empty() || i + 1 < pieces.size()) out.push_back(&FieldByName(name));
  }
  return out;
}

std::vector<TField*> TDataSet::LocateFields(const std::string& names) const {
  std::vector<TField*> fields = FieldsByNames(names);
  for (const TField* f : fields) {
    if (f->IsCalculated()) DatabaseError(f->FieldName() + " is not a valid locate field.");
  }
  return fields;
}

// --- Field values

bool TDataSet::ReadField(const TField& field, Variant& value) {
  if (!field.IsCalculated()) return GetFieldData(field, value);
  // The search and filter buffers carry no calculated area.
  if (state_ == TDataSetState::dsSetKey || state_ == TDataSetState::dsFilter) return false;
  const auto slot = static_cast<size_t>(field.calc_slot_);
  // A slot outside the array means the dataset is closed or the field was never given a slot, and
  // it reads as null.
  if (field.calc_slot_ < 0 || slot >= calc_values_.size()) return false;
  value = calc_values_[slot];
  return !value.IsNull();
}

void TDataSet::WriteField(TField& field, const Variant& value) {
  if (!field.IsCalculated()) {
    SetFieldData(field, value);
    return;
  }
  const auto slot = static_cast<size_t>(field.calc_slot_);
  if (field.calc_slot_ < 0 || slot >= calc_values_.size()) {
    DatabaseError("Dataset not in edit or insert mode");
  }
  Variant stored = value;
  // A string longer than the field's Size is cut; with Size 5, "abcdefg" is stored as "abcde".
  if (field.ValueClass() == TValueClass::kString && field.Size() > 0 && !value.IsNull() &&
      value.AsString().size() > static_cast<size_t>(field.Size())) {
    stored = Variant(value.AsString().substr(0, static_cast<size_t>(field.Size())));
  }
  calc_values_[slot] = std::move(stored);
}

void TDataSet::ClearCalcFields() { std::fill(calc_values_.begin(), calc_values_.end(), Variant()); }

void TDataSet::CalculateFields() {
  if (calc_values_.empty()) return;
  // Calculated fields accept values only while the state is dsCalcFields; see CheckEditable.
  TempState calc(*this, TDataSetState::dsCalcFields);
  ClearCalcFields();
  for (const auto& f : fields_) {
    if (f->FieldKind() != TFieldKind::fkLookup) continue;
    TDataSet* source = f->lookup_dataset_;
    if (source == nullptr || !source->Active()) continue;
    std::vector<Variant> keys;
    // Key values are read from this dataset's current record, and the search runs in the lookup
    // dataset, which moves and then returns to its own bookmark.
    for (const TField* key : FieldsByNames(f->key_fields_)) keys.push_back(key->AsVariant());
    // A record without a key has no lookup value.
    if (std::any_of(keys.begin(), keys.end(), [](const Variant& v) { return v.IsNull(); })) {
      continue;
    }
    const std::vector<Variant> result =
        source->Lookup(f->lookup_key_fields_, keys, f->lookup_result_field_);
    // Only the first result is used, converted to this field's own type.
    if (!result.empty()) WriteField(*f, f->ToNative(result.front()));
  }
  if (OnCalcFields) OnCalcFields(*this);
}

// --- Navigation

void TDataSet::Resync() {
  scratch_.assign(RecordBufferSize(), std::byte{0});
  // Fetching into scratch_ keeps buffer_ untouched until a record actually arrives.
  if (GetRecord(scratch_, TGetMode::gmCurrent) == TGetResult::grOK) {
    buffer_.swap(scratch_);
    bof_ = eof_ = false;
  } else {
    std::fill(buffer_.begin(), buffer_.end(), std::byte{0});
    bof_ = eof_ = true;
  }
  ResetBlobModified();
  RecordFetched();
}

void TDataSet::ResyncAndNotify() {
  Resync();
  NotifyChanged();
}

void TDataSet::RecordFetched() {
  if (IsEmpty()) {
    ClearCalcFields();
  } else {
    CalculateFields();
  }
}

void TDataSet::ResetBlobModified() {
  for (const auto& f : fields_) f->SetModified(false);
}

void TDataSet::First() {
  CheckBrowseMode();
  InternalFirst();
  scratch_.assign(RecordBufferSize(), std::byte{0});
  if (GetRecord(scratch_, TGetMode::gmNext) == TGetResult::grOK) {
    buffer_.swap(scratch_);
    // After First, bof is set but eof is not, so a Next that follows can move.
    bof_ = true;
    eof_ = false;
  } else {
    std::fill(buffer_.begin(), buffer_.end(), std::byte{0});
    bof_ = eof_ = true;
  }
  ResetBlobModified();
  RecordFetched();
  NotifyChanged();
}

void TDataSet::Last() {
  CheckBrowseMode();
  InternalLast();
  scratch_.assign(RecordBufferSize(), std::byte{0});
  if (GetRecord(scratch_, TGetMode::gmPrior) == TGetResult::grOK) {
    buffer_.swap(scratch_);
    bof_ = false;
    eof_ = true;
  } else {
    std::fill(buffer_.begin(), buffer_.end(), std::byte{0});
    bof_ = eof_ = true;
  }
  ResetBlobModified();
  RecordFetched();
  NotifyChanged();
}

// Moves one record per step and stops at the first failed fetch; from the second-to-last record,
// MoveBy(3) moves 1, sets eof and returns 1. From a record where eof is already set, it returns 0
// at once.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  while (distance != 0) {
    const bool forward = distance > 0;
    if (forward ? eof_ : bof_) break;
    scratch_.assign(RecordBufferSize(), std::byte{0});
    const TGetResult r = GetRecord(scratch_, forward ? TGetMode::gmNext : TGetMode::gmPrior);
    if (r != TGetResult::grOK) {
      (forward ? eof_ : bof_) = true;
      break;
    }
    buffer_.swap(scratch_);
    (forward ? bof_ : eof_) = false;
    moved += forward ? 1 : -1;
    distance += forward ? -1 : 1;
    // Each record passed is calculated in turn, so OnCalcFields runs for the intermediate records
    // too.
    RecordFetched();
  }
  if (moved != 0) {
    ResetBlobModified();
    NotifyScrolled(moved);
  }
  return moved;
}

void TDataSet::Next() { MoveBy(1); }
void TDataSet::Prior() { MoveBy(-1); }

int TDataSet::RecordCount() {
  CheckActive();
  return GetRecordCount();
}

int TDataSet::RecNo() {
  if (!Active()) return -1;
  return GetRecNo();
}

void TDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  InternalSetRecNo(value);
  Resync();
  NotifyChanged();
}

// --- Bookmarks

TBookmark TDataSet::GetBookmark() {
  CheckActive();
  // An empty dataset has no bookmark unless a new record is being inserted.
  if (IsEmpty() && state_ != TDataSetState::dsInsert) return {};
  return GetBookmarkData(buffer_);
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  InternalGotoBookmark(bookmark);
  Resync();
  NotifyChanged();
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) {
  return Active() && !bookmark.empty() && InternalBookmarkValid(bookmark);
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Empty bookmarks sort before all others, and two empty ones are equal.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  return InternalCompareBookmarks(a, b);
}

// --- Searching

bool TDataSet::ValuesMatch(const Variant& field_value, const Variant& wanted, TFieldType type,
                           bool case_insensitive, bool partial) {
  // A null value matches only another null.
  if (field_value.IsNull() || wanted.IsNull()) return field_value.IsNull() && wanted.IsNull();
  try {
    switch (ValueClassOf(type)) {
      case TValueClass::kString:
      case TValueClass::kBytes:
      case TValueClass::kBlob: {
        const std::string have = field_value.AsString();
        const std::string want = wanted.AsString();
        // With partial, the field only has to start with the wanted text; "Smithers" matches
        // "Smi". The case rule folds ASCII letters only.
        if (partial ? have.size() < want.size() : have.size() != want.size()) return false;
        for (size_t i = 0; i < want.size(); ++i) {
          const char x = case_insensitive ? AsciiUpper(have[i]) : have[i];
          const char y = case_insensitive ? AsciiUpper(want[i]) : want[i];
          if (x != y) return false;
        }
        return true;
      }
      case TValueClass::kInteger: return field_value.AsInt() == wanted.AsInt();
      case TValueClass::kBoolean: return field_value.AsBool() == wanted.AsBool();
      case TValueClass::kFloat:
      case TValueClass::kDateTime: return field_value.AsFloat() == wanted.AsFloat();
      case TValueClass::kNone: break;
    }
  } catch (const EDatabaseError&) {
    // A search value that does not convert to the field's type matches nothing.
  }
  return false;
}

bool TDataSet::Locate(const std::string& fields, const std::vector<Variant>& values,
                      TLocateOptions options) {
  CheckBrowseMode();
  const std::vector<TField*> keys = LocateFields(fields);
  if (keys.size() != values.size()) DatabaseError("Wrong number of values for " + fields);
  const TBookmark start = GetBookmark();
  DisableControls();
  bool found = false;
  try {
    for (First(); !eof_ && !found; Next()) {
      found = true;
      for (size_t i = 0; i < keys.size() && found; ++i) {
        // Partial matching applies only to the last key field.
        const bool partial = (options & loPartialKey) != 0 && i + 1 == keys.size();
        found = ValuesMatch(keys[i]->AsVariant(), values[i], keys[i]->DataType(),
                            (options & loCaseInsensitive) != 0, partial);
      }
      if (found) break;
    }
    // If nothing matches, the dataset goes back to where it was; the movement still leaves one
    // DataSetChanged for EnableControls to send.
    if (!found && !start.empty()) GotoBookmark(start);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  return found;
}

std::vector<Variant> TDataSet::Lookup(const std::string& key_fields,
                                      const std::vector<Variant>& key_values,
                                      const std::string& result_fields) {
  CheckBrowseMode();
  const std::vector<TField*> results = FieldsByNames(result_fields);
  std::vector<Variant> out(results.size());
  const TBookmark start = GetBookmark();
  // The pending-change flag is restored, so a lookup that ends where it started does not make
  // links refresh, unless a change was already pending.
  const bool had_changes = changed_while_disabled_;
  DisableControls();
  try {
    if (Locate(key_fields, key_values, 0)) {
      for (size_t i = 0; i < results.size(); ++i) out[i] = results[i]->AsVariant();
    }
    if (!start.empty()) GotoBookmark(start);
  } catch (...) {
    EnableControls();
    throw;
  }
  changed_while_disabled_ = had_changes;
  EnableControls();
  return out;
}

// --- Editing

bool TDataSet::CanModify() { return Active() && InternalCanModify(); }

void TDataSet::SetState(TDataSetState state) {
  if (state_ == state) return;
  const bool was_editing = IsEditingState(state_);
  state_ = state;
  // EditingChanged fires only when the dataset enters or leaves edit/insert, not on every state
  // change.
  if (was_editing != IsEditingState(state_)) NotifyEditing();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (!IsEditingState(state_)) return;
  // Leaving edit mode implicitly posts a modified record and cancels an unmodified one.
  if (modified_) {
    Post();
  } else {
    Cancel();
  }
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  InternalRefresh();
  ResyncAndNotify();
}

void TDataSet::Edit() {
  CheckActive();
  if (IsEditingState(state_)) return;
  // Editing an empty dataset starts a new record instead.
  if (IsEmpty()) {
    Append();
    return;
  }
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  InternalEdit();
  modified_ = false;
  SetState(TDataSetState::dsEdit);
}

void TDataSet::Append() {
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  buffer_.assign(RecordBufferSize(), std::byte{0});
  InternalInitRecord(buffer_);
  ResetBlobModified();
  ClearCalcFields();
  bof_ = eof_ = false;
  SetState(TDataSetState::dsInsert);
  // Runs after the state becomes dsInsert, because CheckEditable accepts values only in a write
  // state.
  CopyMasterValues();
  modified_ = false;  // a record holding only its link values is not a change
  if (OnNewRecord) OnNewRecord(*this);
  NotifyChanged();
}

void TDataSet::Insert() { Append(); }

void TDataSet::CheckRequiredFields() {
  for (const auto& f : fields_) {
    // Read-only, calculated and lookup fields are never demanded, since the user cannot fill them.
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == TFieldKind::fkData && f->IsNull()) {
      DatabaseError("Field '" + f->FieldName() + "' must have a value");
    }
  }
}

void TDataSet::Post() {
  CheckActive();
  if (!IsEditingState(state_)) return;
  // Runs before InternalPost, so a missing value leaves the record unposted and the dataset still
  // in edit mode.
  CheckRequiredFields();
  InternalPost();
  modified_ = false;
  SetState(TDataSetState::dsBrowse);
  Resync();
  NotifyChanged();
}

void TDataSet::Cancel() {
  CheckActive();
  if (!IsEditingState(state_)) return;
  InternalCancel();
  modified_ = false;
  SetState(TDataSetState::dsBrowse);
  Resync();
  NotifyChanged();
}

void TDataSet::Delete() {
  CheckActive();
  // Deleting an unposted insert just discards it.
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (IsEmpty()) DatabaseError("Cannot perform this operation on an empty dataset");
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  InternalDelete();
  modified_ = false;
  SetState(TDataSetState::dsBrowse);
  Resync();
  NotifyChanged();
}

void TDataSet::CheckEditable(const TField& field) const {
  static constexpr TDataSetState kWriteModes[] = {
      TDataSetState::dsEdit,       TDataSetState::dsInsert,   TDataSetState::dsSetKey,
      TDataSetState::dsCalcFields, TDataSetState::dsFilter,   TDataSetState::dsNewValue,
      TDataSetState::dsInternalCalc};
  if (std::find(std::begin(kWriteModes), std::end(kWriteModes), state_) == std::end(kWriteModes)) {
    DatabaseError("Dataset not in edit or insert mode");
  }
  // While calculating only calculated fields take values; at other times only table fields.
  const bool calculating =
      state_ == TDataSetState::dsCalcFields || state_ == TDataSetState::dsInternalCalc;
  // For example, writing a data field during OnCalcFields is refused, and so is writing a
  // calculated field during Edit.
  if (field.IsCalculated() != calculating) {
    FieldError("Field '" + field.FieldName() + "' cannot be modified");
  }
  // Read-only fields can still hold search keys, filter values and calculated results.
  if (field.ReadOnly() && state_ != TDataSetState::dsSetKey && state_ != TDataSetState::dsFilter &&
      state_ != TDataSetState::dsCalcFields && state_ != TDataSetState::dsInternalCalc) {
    DatabaseError("Field '" + field.FieldName() + "' cannot be modified");
  }
}

std::unique_ptr<TBlobStream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  CheckActive();
  if (!field.IsBlob()) DatabaseError("Field '" + field.FieldName() + "' is not a BLOB field");
  // A field already changed through an earlier stream may be opened for writing again without a
  // new editability check.
  if (mode != TBlobStreamMode::bmRead && !field.Modified()) CheckEditable(field);
  return InternalCreateBlobStream(field, mode);
}

// --- Find operations

bool TDataSet::FindFirst() { return found_ = FindRecord(true, true); }
bool TDataSet::FindNext() { return found_ = FindRecord(false, true); }
bool TDataSet::FindLast() { return found_ = FindRecord(true, false); }
bool TDataSet::FindPrior() { return found_ = FindRecord(false, false); }

bool TDataSet::FindRecord(bool restart, bool go_forward) {
  CheckBrowseMode();
  const int step = go_forward ? 1 : -1;
  const TBookmark start = GetBookmark();
  const bool had_changes = changed_while_disabled_;
  DisableControls();
  bool found = false;
  try {
    bool on_record;
    if (restart) {
      // With restart, the search begins on the first or last record itself; otherwise it first
      // steps once away from the current record.
      go_forward ? First() : Last();
      on_record = !IsEmpty();
    } else {
      on_record = !IsEmpty() && MoveBy(step) != 0;
    }
    while (on_record && !found) {
      // With no OnFilterRecord set, the first record reached counts as found.
      found = !OnFilterRecord || OnFilterRecord(*this);
      if (!found) on_record = MoveBy(step) != 0;
    }
    if (!found) {
      if (!start.empty()) GotoBookmark(start);
      // A failed search leaves no trace; a successful one keeps the change flag, so links refresh
      // on the record found.
      changed_while_disabled_ = had_changes;
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  return found;
}

// --- Master-detail link

void TDataSet::SetMasterSource(TDataSource* source) {
  if (source == master_source_) return;
  // For example, if A is B's master, pointing A at a source over B is refused, because B's chain
  // already reaches A.
  if (source != nullptr && source->DataSet() != nullptr &&
      (source->DataSet() == this || source->DataSet()->MasterLinkReaches(this))) {
    DatabaseError("Circular datalinks are not allowed");
  }
  if (master_source_ != nullptr) master_source_->RemoveDetail(this);
  master_source_ = source;
  if (source != nullptr) source->AddDetail(this);
  if (Active()) MasterChanged();
}

void TDataSet::SetMasterFields(std::string fields) {
  master_fields_ = std::move(fields);
  if (Active()) MasterChanged();
}

bool TDataSet::MasterLinkReaches(const TDataSet* target) const {
  // The links never form a cycle (SetMasterSource and TDataSource::SetDataSet refuse one), so
  // the walk ends.
  for (const TDataSet* ds = this; ds->master_source_ != nullptr;) {
    ds = ds->master_source_->DataSet();
    // A source with no dataset ends the chain.
    if (ds == nullptr) return false;
    if (ds == target) return true;
  }
  return false;
}

bool TDataSet::HasMasterLink() const {
  // Blank master_fields_ or an inactive master means no link, so detail rows are not tied to any
  // master values.
  return master_source_ != nullptr && master_source_->DataSet() != nullptr &&
         master_source_->DataSet()->Active() && !TrimSpaces(master_fields_).empty();
}

std::vector<Variant> TDataSet::MasterValues() const {
  std::vector<Variant> values;
  if (!HasMasterLink()) return values;
  for (const TField* f : master_source_->DataSet()->FieldsByNames(master_fields_)) {
    values.push_back(f->AsVariant());
  }
  return values;
}

// The base class names no detail fields, so CopyMasterValues copies nothing here.
std::vector<TField*> TDataSet::DetailLinkFields() { return {}; }

void TDataSet::MasterChanged() {
  // Refetching from the first record picks up the rows that match the master's new current record.
  if (Active()) First();
}

void TDataSet::MasterRecordChanged(const TField* field) {
  if (!Active()) return;
  // A change to a master field not named in master_fields_ cannot affect the link and is ignored.
  if (field != nullptr && !NamesField(master_fields_, field->FieldName())) return;
  MasterChanged();
}

void TDataSet::MasterSourceDestroyed() { master_source_ = nullptr; }

void TDataSet::CopyMasterValues() {
  if (!HasMasterLink()) return;
  const std::vector<Variant> values = MasterValues();
  const std::vector<TField*> fields = DetailLinkFields();
  // Master and detail fields pair by position; any extra fields on either side are left alone.
  for (size_t i = 0; i < values.size() && i < fields.size(); ++i) {
    fields[i]->SetAsVariant(values[i]);
  }
}

}  // namespace hv
