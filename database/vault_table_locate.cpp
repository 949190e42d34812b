// Searching: Locate over one or several key fields (through an index where one fits), the find
// operations, ranges and the master-detail link.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "database/field_codec.h"
#include "database/vault_engine.h"
#include "database/vault_exception.h"
#include "database/vault_table.h"
#include "dataset/db_error.h"
#include "platform/text.h"

namespace hv::vault {
namespace {

std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> out = SplitNameList(names);
  for (std::string& name : out) name = TrimSpaces(name);
  return out;
}

// An index that can drive a search on one field: it starts with that field, has no descending
// part, and for a string field compares with the case-sensitivity asked for.
int UsableIndex(TVaultDataManager& data, int field, bool case_insensitive) {
  for (int i = 0; i < data.IndexCount(); ++i) {
    const TableIndex& ix = data.RawIndex(i);
    if (ix.header.fields.empty() || ix.header.fields[0] != field) continue;
    if (std::any_of(ix.key.begin(), ix.key.end(), [](const KeyPart& p) { return p.descending; })) {
      continue;
    }
    const bool is_string =
        field >= 0 && IsStringType(data.Schema().Fields()[size_t(field)].type);
    if (is_string && ix.key[0].case_insensitive != case_insensitive) continue;
    return i;
  }
  return -1;
}

// Compares records with a search value under one key part, by the record cache's key prefixes
// where they decide: the records a binary search probes are then read whole only for the few
// comparisons that need more of the value.
class KeyProbe {
 public:
  KeyProbe(TVaultDataManager& data, const KeyPart& part, const std::byte* value)
      : data_(data),
        part_(part),
        value_(value),
        by_prefix_(ComparesByPrefix(data.Schema(), {&part_, 1})) {}

  int Compare(int32_t n) const {
    if (by_prefix_) {
      const TvtRecordsArray::KeyPrefix& prefix = data_.RecordKeyPrefix(n, part_.field);
      const int r = ComparePrefix(data_.Schema(), part_, prefix.null, prefix.bytes, value_);
      if (r != kPrefixUndecided) return r;
    }
    return CompareKeys(data_.Schema(), {&part_, 1}, data_.Record(n), value_);
  }

 private:
  TVaultDataManager& data_;
  const KeyPart part_;
  const std::byte* value_;
  const bool by_prefix_;
};

// Positions [first, last) of index i whose records equal value under the key part. Most
// searches match a few records: the end of the run is found by walking along them, a second
// binary search only when there are more.
std::pair<int, int> MatchRange(TVaultDataManager& data, int i, const KeyPart& part,
                               const std::byte* value) {
  constexpr size_t kWalked = 16;
  std::lock_guard guard(data.TableLock());
  const KeyProbe probe(data, part, value);
  const IndexList& list = data.Index(i).list;
  const size_t first = list.PartitionPoint([&](int32_t n) { return probe.Compare(n) < 0; });
  size_t last = first;
  bool more = false;
  list.ForEach(first, list.size(), [&](int32_t n) {
    if (probe.Compare(n) != 0) return false;
    more = last - first == kWalked;
    if (!more) ++last;
    return !more;
  });
  if (!more) return {int(first), int(last)};
  last = list.PartitionPoint([&](int32_t n) { return probe.Compare(n) <= 0; });
  return {int(first), int(last)};
}

}  // namespace

std::vector<std::byte> TVaultTable::PrepareValueBuffer(const std::vector<int>& fields,
                                                       const std::vector<Variant>& values) {
  const TableSchema& schema = data_->Schema();
  std::vector<std::byte> rec = schema.NewRecord(0);
  for (size_t i = 0; i < fields.size(); ++i) {
    const Variant& v = values[i];
    if (fields[i] == kFieldRowId) {
      schema.SetRowId(rec.data(), static_cast<int32_t>(v.IsNull() ? 0 : v.AsInt()));
    } else if (v.IsNull() || (v.kind() == Variant::Kind::kString && v.AsString().empty())) {
      schema.SetNull(rec.data(), fields[i], true);
    } else {
      WriteFieldValue(schema, rec.data(), fields[i], v);
    }
  }
  return rec;
}

bool TVaultTable::Matches(int32_t physical, int field, const std::vector<std::byte>& value,
                          bool ci, bool partial) {
  return KeyProbe(*data_, KeyPart{field, false, ci, partial}, value.data()).Compare(physical) == 0;
}

std::vector<int32_t> TVaultTable::Candidates(int field, const std::vector<std::byte>& value,
                                             bool ci, bool partial) {
  std::vector<int32_t> out;
  const int index = UsableIndex(*data_, field, ci);
  if (index >= 0) {
    const auto [first, last] = MatchRange(*data_, index, KeyPart{field, false, ci, partial}, value.data());
    data_->Index(index).list.ForEach(size_t(first), size_t(last),
                                     [&](int32_t n) { out.push_back(n); });
    return out;
  }
  for (int32_t n = 0; n < data_->RecordCount(); ++n) {
    if (Matches(n, field, value, ci, partial)) out.push_back(n);
  }
  return out;
}

int32_t TVaultTable::FirstVisibleMatch(int field, const std::vector<std::byte>& value, bool ci,
                                       bool partial, size_t limit, int* position) {
  const IndexList& visible = Visible();
  int32_t found = -1;
  int p = 0;
  visible.ForEach(0, limit, [&](int32_t n) {
    if (Matches(n, field, value, ci, partial)) {
      found = n;
      return false;
    }
    ++p;
    return true;
  });
  if (found >= 0) *position = p;
  return found;
}

int32_t TVaultTable::LocateInCurrentOrder(int field, const std::vector<std::byte>& value, bool ci,
                                          bool partial, int* position) {
  // The current index orders by this field first, so its matches are one run of the visible
  // list: the first of them is found by a binary search.
  const TableSchema& schema = data_->Schema();
  const IndexList& visible = Visible();
  const KeyProbe probe(*data_, KeyPart{field, false, ci, partial}, value.data());
  const size_t p = visible.PartitionPoint([&](int32_t n) { return probe.Compare(n) < 0; });
  if (p >= visible.size() || !Matches(visible[p], field, value, ci, partial)) return -1;
  const int32_t found = visible[p];
  // Among records of an equal current key the general search prefers the order of the index it
  // searched in; where that is another index and such a tie exists, it decides.
  if (UsableIndex(*data_, field, ci) != current_index_ && p + 1 < visible.size()) {
    const std::vector<std::byte> rec = data_->CopyRecord(found);
    const KeyDef& current = data_->Index(current_index_).key;
    if (CompareKeys(schema, current, data_->Record(visible[p + 1]), rec.data()) == 0) {
      return kUndecided;
    }
  }
  *position = int(p);
  return found;
}

int32_t TVaultTable::LocateInOtherOrder(int field, const std::vector<std::byte>& value, bool ci,
                                        bool partial, int* position) {
  // The matches lie all over the visible list. A few are compared by the current key, as the
  // general search does. Without conditions every match is visible, and with more than a few
  // the answer is the first match along the visible list: it is looked for there for as many
  // steps as there are matches (many matches: found early), and else among the matches.
  const int index = UsableIndex(*data_, field, ci);
  const auto [first, last] = MatchRange(*data_, index, KeyPart{field, false, ci, partial}, value.data());
  const size_t matches = size_t(last - first);
  if (matches <= kFewMatches) {
    std::vector<int32_t> kept;
    data_->Index(index).list.ForEach(size_t(first), size_t(last), [&](int32_t n) {
      if (PassesConditions(n)) kept.push_back(n);
    });
    return kept.empty() ? -1 : FirstInCurrentOrder(kept);
  }
  if (HasConditions()) return kUndecided;
  const int32_t found = FirstVisibleMatch(field, value, ci, partial, matches, position);
  if (found >= 0) return found;
  // The match of the least current key, then the first match of that key in the visible order.
  const TableSchema& schema = data_->Schema();
  const KeyDef& current = data_->Index(current_index_).key;
  int32_t best = -1;
  std::vector<std::byte> best_rec;
  data_->Index(index).list.ForEach(size_t(first), size_t(last), [&](int32_t n) {
    if (best < 0 || CompareKeys(schema, current, data_->Record(n), best_rec.data()) < 0) {
      best = n;
      best_rec = data_->CopyRecord(n);
    }
  });
  const IndexList& visible = Visible();
  size_t p = visible.PartitionPoint(
      [&](int32_t n) { return CompareKeys(schema, current, data_->Record(n), best_rec.data()) < 0; });
  for (; p < visible.size(); ++p) {
    const int32_t n = visible[p];
    if (Matches(n, field, value, ci, partial)) {
      *position = int(p);
      return n;
    }
  }
  return kUndecided;  // a list out of step with the records
}

bool TVaultTable::Locate(const std::string& fields, const std::vector<Variant>& values,
                         TLocateOptions options) {
  CheckBrowseMode();
  std::lock_guard guard(SessionLock());
  const std::vector<std::string> names = SplitFieldNames(fields);
  // Calculated and lookup fields are refused; the table's own names (the hidden row id among
  // them) are checked by the engine below.
  for (const std::string& name : names) {
    const TField* field = FindField(name);
    if (field != nullptr && field->IsCalculated()) {
      DatabaseError(field->FieldName() + " is not a valid locate field.");
    }
  }
  if (data_->RecordCount() <= 0) return false;
  const bool ci = (options & loCaseInsensitive) != 0;
  const bool partial = (options & loPartialKey) != 0;
  std::vector<int> nos;
  for (const std::string& name : names) nos.push_back(data_->FieldNo(name, true));
  if (values.size() != nos.size()) DatabaseError("Wrong number of values for " + fields);
  const std::vector<std::byte> value = PrepareValueBuffer(nos, values);
  const TableSchema& schema = data_->Schema();
  if (nos.back() != kFieldRowId && schema.IsNull(value.data(), nos.back())) return false;
  const IndexList& visible = Visible();
  if (visible.empty()) return false;

  // The record found is the first match in the visible order; on one field the ways below
  // find that record without looking at every match.
  int32_t result = kUndecided;
  int position = -1;
  if (nos.size() == 1 && UsableIndex(*data_, nos[0], ci) < 0) {
    result = FirstVisibleMatch(nos[0], value, ci, partial, visible.size(), &position);
  } else if (nos.size() == 1 && CurrentIndexFits(nos[0], ci)) {
    result = LocateInCurrentOrder(nos[0], value, ci, partial, &position);
  } else if (nos.size() == 1) {
    result = LocateInOtherOrder(nos[0], value, ci, partial, &position);
  }
  if (result == kUndecided) {
    result = LocateByCandidates(nos, value, ci, partial);
    position = -1;
  }
  if (result < 0) return false;
  const int32_t row_id = schema.RowId(data_->Record(result));
  if (position < 0) {
    // A table appended to in row-id order and never deleted from holds every record at its own
    // number in that order: where the visible list shows that, no search by key is needed.
    const IndexList& shown = Visible();
    const bool in_place = size_t(result) < shown.size() && shown[size_t(result)] == result;
    position = in_place ? int(result) : PositionOfPhysical(result);
  }
  if (position < 0) return false;
  position_ = position;
  current_row_id_ = row_id;
  has_current_ = true;
  ResyncAndNotify();
  return true;
}

bool TVaultTable::CurrentIndexFits(int field, bool case_insensitive) {
  const TableIndex& ix = data_->RawIndex(current_index_);
  if (ix.header.fields.empty() || ix.header.fields[0] != field) return false;
  if (std::any_of(ix.key.begin(), ix.key.end(), [](const KeyPart& p) { return p.descending; })) {
    return false;
  }
  const bool is_string = field >= 0 && IsStringType(data_->Schema().Fields()[size_t(field)].type);
  return !is_string || ix.key[0].case_insensitive == case_insensitive;
}

int32_t TVaultTable::LocateByCandidates(const std::vector<int>& nos,
                                        const std::vector<std::byte>& value, bool ci,
                                        bool partial) {
  // The field with the fewest candidates drives the search.
  size_t driving = 0;
  std::vector<int32_t> candidates;
  const size_t enough = size_t(data_->RecordCount() / 20);
  for (size_t k = 0; k < nos.size(); ++k) {
    std::vector<int32_t> c = Candidates(nos[k], value, ci, partial);
    if (k == 0 || c.size() < candidates.size()) {
      driving = k;
      candidates = std::move(c);
    }
    if (candidates.size() <= enough) break;
  }
  std::vector<int32_t> kept;
  for (int32_t n : candidates) {
    bool ok = true;
    for (size_t k = 0; k < nos.size() && ok; ++k) {
      if (k != driving) ok = Matches(n, nos[k], value, ci, partial);
    }
    if (ok) ok = PassesConditions(n);
    if (ok) kept.push_back(n);
  }
  if (kept.empty()) return -1;
  int32_t result = -1;
  if (kept.size() > kFewMatches) {
    const std::unordered_set<int32_t> set(kept.begin(), kept.end());
    Visible().ForEach([&](int32_t n) {
      if (set.count(n) == 0) return true;
      result = n;
      return false;
    });
  } else {
    result = FirstInCurrentOrder(kept);
  }
  return result;
}

int32_t TVaultTable::FirstInCurrentOrder(const std::vector<int32_t>& kept) {
  const TableSchema& schema = data_->Schema();
  const KeyDef& key = data_->Index(current_index_).key;
  int32_t result = kept[0];
  for (size_t k = 1; k < kept.size(); ++k) {
    const std::vector<std::byte> best = data_->CopyRecord(result);
    if (CompareKeys(schema, key, data_->Record(kept[k]), best.data()) < 0) result = kept[k];
  }
  return result;
}

}  // namespace hv::vault

namespace hv::vault {

// --- Find operations

bool TVaultTable::FindRecord(bool restart, bool go_forward) {
  CheckBrowseMode();
  std::lock_guard guard(SessionLock());
  const int step = go_forward ? 1 : -1;
  int p = go_forward ? 0 : int(Visible().size()) - 1;
  if (!restart) {
    if (IsEmpty()) return false;
    const int current =
        PositionOfRowId(BufferRowId(ActiveBuffer().data()));
    p = (current < 0 ? position_ : current) + step;
  }
  // A filtered view holds only records that pass; with BDELikeFilter an unfiltered one too.
  const bool evaluate = !Filtered() && !bde_like_filter_;
  // The list is asked for again at every step: the record-filter event may use the dataset.
  for (; p >= 0 && p < int(Visible().size()); p += step) {
    const int32_t n = Visible()[size_t(p)];
    if (evaluate && !(PassesFilterText(n) && PassesFilterEvent(n))) continue;
    position_ = p;
    current_row_id_ = data_->Schema().RowId(data_->Record(n));
    has_current_ = true;
    ResyncAndNotify();
    return true;
  }
  return false;
}

// --- Master-detail link

std::vector<TField*> TVaultTable::DetailLinkFields() {
  std::vector<TField*> out;
  if (data_ == nullptr) return out;
  const size_t wanted = SplitFieldNames(MasterFields()).size();
  const TableSchema& schema = data_->Schema();
  const std::vector<int32_t>& key = data_->RawIndex(current_index_).header.fields;
  for (size_t i = 0; i < wanted && i < key.size(); ++i) {
    const std::string& name =
        key[i] == kRowIdField ? schema.RowIdName() : schema.Fields()[size_t(key[i])].name;
    TField* field = FindField(name);
    if (field == nullptr) break;
    out.push_back(field);
  }
  return out;
}

void TVaultTable::MasterChanged() {
  stamp_valid_ = false;
  TDataSet::MasterChanged();
}

// --- Ranges

TVaultTable::RangeKey& TVaultTable::EditedKey() const {
  if (edited_key_ == nullptr || State() != TDataSetState::dsSetKey) {
    DatabaseError("Dataset not in edit or insert mode");
  }
  return *edited_key_;
}

void TVaultTable::BeginKeyEdit(RangeKey& key, bool clear) {
  CheckBrowseMode();
  if (clear || key.rec.empty()) {
    key = RangeKey{};
    key.rec = data_->Schema().NewRecord(0);
  }
  key.used = true;
  edited_key_ = &key;
  if (!set_key_state_) set_key_state_.emplace(*this, TDataSetState::dsSetKey);
}

void TVaultTable::EndKeyEdit() {
  edited_key_ = nullptr;
  set_key_state_.reset();
}

void TVaultTable::ResetRange() {
  range_start_ = RangeKey{};
  range_end_ = RangeKey{};
  applied_start_ = RangeKey{};
  applied_end_ = RangeKey{};
  range_applied_ = false;
}

void TVaultTable::SetRangeStart() { BeginKeyEdit(range_start_, true); }
void TVaultTable::SetRangeEnd() { BeginKeyEdit(range_end_, true); }
void TVaultTable::EditRangeStart() { BeginKeyEdit(range_start_, false); }
void TVaultTable::EditRangeEnd() { BeginKeyEdit(range_end_, false); }

bool TVaultTable::KeyExclusive() const { return EditedKey().exclusive; }
void TVaultTable::SetKeyExclusive(bool v) { EditedKey().exclusive = v; }
int TVaultTable::KeyFieldCount() const { return EditedKey().field_count; }

void TVaultTable::SetKeyFieldCount(int v) {
  const int fields = int(data_->RawIndex(current_index_).header.fields.size());
  if (v < 0 || v > fields) {
    DatabaseError("KeyFieldCount " + std::to_string(v) + " is out of range: the index has " +
                  std::to_string(fields) + " fields");
  }
  EditedKey().field_count = v;
}

void TVaultTable::ApplyRange() {
  EndKeyEdit();
  CheckBrowseMode();
  applied_start_ = range_start_;
  applied_end_ = range_end_;
  range_applied_ = true;
  stamp_valid_ = false;
  First();
}

void TVaultTable::CancelRange() {
  EndKeyEdit();
  CheckBrowseMode();
  ResetRange();
  stamp_valid_ = false;
  // The current record stays current: a range only ever hides records.
  {
    std::lock_guard guard(SessionLock());
    RefreshVisible();
  }
  if (position_ < 0) {
    First();
  } else {
    ResyncAndNotify();
  }
}

void TVaultTable::SetRange(const std::vector<Variant>& start_values,
                           const std::vector<Variant>& end_values) {
  EndKeyEdit();
  CheckBrowseMode();
  std::lock_guard guard(SessionLock());
  const std::vector<int32_t>& key = data_->RawIndex(current_index_).header.fields;
  for (const std::vector<Variant>* values : {&start_values, &end_values}) {
    if (values->size() > key.size()) {
      DatabaseError("SetRange: " + std::to_string(values->size()) + " values for an index of " +
                    std::to_string(key.size()) + " fields");
    }
  }
  auto fill = [&](RangeKey& bound, const std::vector<Variant>& values) {
    bound = RangeKey{};
    bound.used = true;
    std::vector<int> fields(key.begin(), key.begin() + long(values.size()));
    for (int& f : fields) {
      if (f == kRowIdField) f = kFieldRowId;
    }
    bound.rec = PrepareValueBuffer(fields, values);
    bound.fields_set = int(values.size());
  };
  fill(range_start_, start_values);
  fill(range_end_, end_values);
  ApplyRange();
}

}  // namespace hv::vault
