// Locate: the search over one or several key fields, through an index where one fits.
#include <algorithm>
#include <unordered_set>

#include "database/field_codec.h"
#include "database/vault_engine.h"
#include "database/vault_exception.h"
#include "database/vault_table.h"
#include "dataset/db_error.h"

namespace hv::vault {
namespace {

std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= names.size()) {
    const size_t end = std::min(names.find(';', start), names.size());
    std::string name = names.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    out.push_back(name);
    start = end + 1;
  }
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
  const KeyDef key{KeyPart{field, false, ci, partial}};
  return CompareKeys(data_->Schema(), key, data_->Record(physical), value.data()) == 0;
}

std::vector<int32_t> TVaultTable::Candidates(int field, const std::vector<std::byte>& value,
                                             bool ci, bool partial) {
  std::vector<int32_t> out;
  const int index = UsableIndex(*data_, field, ci);
  if (index >= 0) {
    const KeyDef key{KeyPart{field, false, ci, partial}};
    const auto [first, last] = data_->EqualRange(index, key, value.data());
    const std::vector<int32_t>& list = data_->Index(index).list;
    out.assign(list.begin() + first, list.begin() + last);
    return out;
  }
  for (int32_t n = 0; n < data_->RecordCount(); ++n) {
    if (Matches(n, field, value, ci, partial)) out.push_back(n);
  }
  return out;
}

bool TVaultTable::Locate(const std::string& fields, const std::vector<Variant>& values,
                         TLocateOptions options) {
  CheckBrowseMode();
  std::lock_guard guard(SessionLock());
  if (data_->RecordCount() <= 0) return false;
  const bool ci = (options & loCaseInsensitive) != 0;
  const bool partial = (options & loPartialKey) != 0;
  const std::vector<std::string> names = SplitFieldNames(fields);
  std::vector<int> nos;
  for (const std::string& name : names) nos.push_back(data_->FieldNo(name, true));
  if (values.size() != nos.size()) DatabaseError("Wrong number of values for " + fields);
  const std::vector<std::byte> value = PrepareValueBuffer(nos, values);
  const TableSchema& schema = data_->Schema();
  if (nos.back() != kFieldRowId && schema.IsNull(value.data(), nos.back())) return false;
  const std::vector<int32_t>& visible = Visible();
  if (visible.empty()) return false;

  int32_t result = -1;
  if (nos.size() == 1 && UsableIndex(*data_, nos[0], ci) < 0) {
    for (int32_t n : visible) {
      if (Matches(n, nos[0], value, ci, partial)) {
        result = n;
        break;
      }
    }
  } else {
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
      if (ok && Filtered()) ok = PassesFilter(n);
      if (ok) kept.push_back(n);
    }
    if (kept.empty()) return false;
    if (kept.size() > 9) {
      const std::unordered_set<int32_t> set(kept.begin(), kept.end());
      for (int32_t n : Visible()) {
        if (set.count(n) != 0) {
          result = n;
          break;
        }
      }
    } else {
      const KeyDef& key = data_->Index(current_index_).key;
      result = kept[0];
      for (size_t k = 1; k < kept.size(); ++k) {
        const std::vector<std::byte> best = data_->CopyRecord(result);
        if (CompareKeys(schema, key, data_->Record(kept[k]), best.data()) < 0) result = kept[k];
      }
    }
  }
  if (result < 0) return false;
  const int32_t row_id = schema.RowId(data_->Record(result));
  const int position = PositionOfPhysical(result);
  if (position < 0) return false;
  position_ = position;
  current_row_id_ = row_id;
  has_current_ = true;
  ResyncAndNotify();
  return true;
}

}  // namespace hv::vault
