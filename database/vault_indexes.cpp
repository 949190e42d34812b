// Indexes of an open table: the ".idx" file, building, searching and the record lists.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "container/file/vault_file_manage.h"
#include "database/vault_data_manager.h"
#include "database/vault_exception.h"
#include "platform/byte_order.h"
#include "platform/collation.h"
#include "platform/file.h"

namespace hv::vault {
namespace {

std::vector<std::string> SplitNames(const std::string& names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= names.size()) {
    const size_t end = std::min(names.find(';', start), names.size());
    std::string name = names.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) out.push_back(name);
    start = end + 1;
  }
  return out;
}

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return SameName(n, name); });
}

bool IsTemporary(const TableIndex& ix) {
  return !ix.header.name.empty() && ix.header.name[0] == '$';
}

}  // namespace

int TVaultDataManager::FindIndex(const std::string& name) const {
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (SameName(indexes_[i].header.name, name)) return static_cast<int>(i);
  }
  return -1;
}

TableIndex& TVaultDataManager::Index(int i) {
  std::lock_guard guard(lock_);
  TableIndex& ix = indexes_.at(static_cast<size_t>(i));
  if (!ix.valid) BuildIndex(ix);
  return ix;
}

bool TVaultDataManager::InsertMaintainsAll() {
  // Small tables filled in a burst leave their indexes to be rebuilt on first use.
  const uint64_t now = env_.TickMs();
  insert_burst_ = (last_insert_ms_ != 0 && now - last_insert_ms_ < 1000) ? insert_burst_ + 1 : 0;
  last_insert_ms_ = now;
  return header_.record_count > 10 || insert_burst_ <= 100;
}

void TVaultDataManager::BuildIndex(TableIndex& index) {
  const int32_t count = header_.record_count;
  const size_t record_size = static_cast<size_t>(schema_.RecordSize());
  std::vector<std::byte> records(static_cast<size_t>(count) * record_size);
  // Read through the cache when it holds the whole table, else in one pass from the files.
  if (cache_->WholeTableMode()) {
    for (int32_t n = 0; n < count; ++n) {
      std::memcpy(records.data() + size_t(n) * record_size, cache_->Get(n), record_size);
    }
  } else if (count > 0) {
    LoadRecords(0, count, records.data());
  }
  index.list.resize(static_cast<size_t>(count));
  std::iota(index.list.begin(), index.list.end(), 0);
  auto rec = [&](int32_t n) { return records.data() + size_t(n) * record_size; };
  std::stable_sort(index.list.begin(), index.list.end(), [&](int32_t a, int32_t b) {
    return CompareKeys(schema_, index.key, rec(a), rec(b)) < 0;
  });
  index.valid = true;
}

void TVaultDataManager::BuildInvalidIndexes() {
  for (TableIndex& ix : indexes_) {
    if (!ix.valid) BuildIndex(ix);
  }
}

bool TVaultDataManager::ListInOrder(const TableIndex& index, const std::vector<std::byte>& records) {
  const int32_t count = header_.record_count;
  if (static_cast<int32_t>(index.list.size()) != count) return false;
  std::vector<bool> seen(static_cast<size_t>(count), false);
  for (int32_t n : index.list) {
    if (n < 0 || n >= count || seen[size_t(n)]) return false;
    seen[size_t(n)] = true;
  }
  // Key order visits the records at random: each comparison would wait for its records to come
  // from memory, so the record some places ahead is asked for while earlier ones compare.
  constexpr size_t kAhead = 16;
  const size_t record_size = static_cast<size_t>(schema_.RecordSize());
  const size_t size = index.list.size();
  const int32_t* list = index.list.data();
  const std::byte* base = records.data();
  for (size_t i = 1; i < size; ++i) {
    if (i + kAhead < size) {
      const std::byte* ahead = base + size_t(list[i + kAhead]) * record_size;
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + record_size - 1);
    }
    const std::byte* a = base + size_t(list[i - 1]) * record_size;
    const std::byte* b = base + size_t(list[i]) * record_size;
    if (CompareKeys(schema_, index.key, a, b) > 0) return false;
  }
  return true;
}

int TVaultDataManager::UpperBoundOf(TableIndex& index, const std::byte* rec, int32_t skip) {
  int lo = 0, hi = static_cast<int>(index.list.size());
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const int32_t n = index.list[size_t(mid)];
    const int c = n == skip ? 0 : CompareKeys(schema_, index.key, cache_->Get(n), rec);
    if (c <= 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

int TVaultDataManager::PositionOf(TableIndex& index, int32_t n) {
  if (n < 0 || n >= header_.record_count) return -1;
  const std::vector<std::byte> key_rec = CopyRecord(n);
  int lo = 0, hi = static_cast<int>(index.list.size());
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (CompareKeys(schema_, index.key, cache_->Get(index.list[size_t(mid)]), key_rec.data()) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  for (int p = lo; p < static_cast<int>(index.list.size()); ++p) {
    const int32_t m = index.list[size_t(p)];
    if (m == n) return p;
    if (CompareKeys(schema_, index.key, cache_->Get(m), key_rec.data()) != 0) break;
  }
  // A list that is out of step with the records: fall back to a scan.
  const auto it = std::find(index.list.begin(), index.list.end(), n);
  return it == index.list.end() ? -1 : static_cast<int>(it - index.list.begin());
}

int TVaultDataManager::LowerBound(int i, const KeyDef& key, const std::byte* value) {
  std::lock_guard guard(lock_);
  TableIndex& ix = Index(i);
  int lo = 0, hi = static_cast<int>(ix.list.size());
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (CompareKeys(schema_, key, cache_->Get(ix.list[size_t(mid)]), value) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

std::pair<int, int> TVaultDataManager::EqualRange(int i, const KeyDef& key, const std::byte* value) {
  std::lock_guard guard(lock_);
  TableIndex& ix = Index(i);
  const int first = LowerBound(i, key, value);
  int lo = first, hi = static_cast<int>(ix.list.size());
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (CompareKeys(schema_, key, cache_->Get(ix.list[size_t(mid)]), value) <= 0) lo = mid + 1;
    else hi = mid;
  }
  return {first, lo};
}

std::vector<int> TVaultDataManager::FieldNumbers(const std::string& names, bool index_error) const {
  std::vector<int> out;
  for (const std::string& name : SplitNames(names)) {
    const int n = schema_.FieldNo(name);
    if (n == kFieldUnknown) {
      if (index_error) throw EVaultException(kErrIndexFieldNotFound, {name});
      throw EVaultError("Error in TVaultDataManager.InternalGetFieldNo - field \"" + name +
                        "\" not found!");
    }
    out.push_back(n);
  }
  return out;
}

int TVaultDataManager::AddIndexHeader(const VaultIndexDef& def) {
  const size_t max_name = header_.version <= 4.499 ? 20 : 255;
  if (def.name.empty()) {
    throw EVaultError("Error in TVaultDataManager.InternalAddIndex - name is empty.");
  }
  if (def.name.size() > max_name) {
    throw EVaultError("Error in TVaultDataManager.InternalAddIndex - name length > .253");
  }
  if (SplitNames(def.fields).empty()) {
    throw EVaultError("Error in TVaultDataManager.InternalAddIndex - empty field name list");
  }
  if (FindIndex(def.name) >= 0) {
    throw EVaultError("Error in TVaultDataManager.InternalAddIndex - index \"" + def.name +
                      "\" already exists!");
  }
  const std::vector<int> fields = FieldNumbers(def.fields, true);
  const std::vector<std::string> names = SplitNames(def.fields);
  const std::vector<std::string> descending = SplitNames(def.descending_fields);
  const std::vector<std::string> case_insensitive = SplitNames(def.case_insensitive_fields);
  IndexHeader h = IndexHeader::WithFields(def.name, std::vector<int32_t>(fields.begin(), fields.end()),
                                          def.options);
  for (size_t i = 0; i < fields.size(); ++i) {
    const bool is_string =
        fields[i] >= 0 && IsStringType(schema_.Fields()[size_t(fields[i])].type);
    if (fields[i] >= 0 && !IsKeyType(schema_.Fields()[size_t(fields[i])].type)) {
      throw EVaultError("Error in TVaultDataManager.InternalAddIndex - unsupported field type!");
    }
    h.SetAscending(i, !(def.options & kIxDescending) && !Listed(descending, names[i]));
    h.SetCaseInsensitive(i, ((def.options & kIxCaseInsensitive) || Listed(case_insensitive, names[i])) &&
                                is_string);
  }
  h.descending_all = (def.options & kIxDescending) ? 1 : 0;
  h.case_insensitive_all = (def.options & kIxCaseInsensitive) ? 1 : 0;
  TableIndex ix;
  ix.key = KeyOf(schema_, h);
  ix.header = std::move(h);
  indexes_.push_back(std::move(ix));
  return IndexCount() - 1;
}

int TVaultDataManager::AddIndex(const VaultIndexDef& def, bool defer_save) {
  std::lock_guard guard(lock_);
  const int i = AddIndexHeader(def);
  BuildIndex(indexes_[size_t(i)]);
  if (!defer_save) SaveIndexFile();
  return i;
}

int TVaultDataManager::CreateTemporaryIndex(VaultIndexDef def) {
  std::lock_guard guard(lock_);
  do {
    def.name = "$_IDX_" + RandomNameDigits();
  } while (FindIndex(def.name) >= 0);
  // Temporary indexes never reach the index file, so there is nothing to save.
  return AddIndex(def, true);
}

void TVaultDataManager::DeleteIndex(const std::string& name) {
  std::lock_guard guard(lock_);
  if (!open_) throw EVaultError("Error in TVaultDataManager.DeleteIndex - table is not opened.");
  if (name.empty()) throw EVaultError("Error in TVaultDataManager.DeleteIndex - name is empty.");
  const int i = FindIndex(name);
  if (i < 0) {
    throw EVaultError("Error in TVaultDataManager.DeleteIndex - index \"" + name +
                      "\" doesn't exist!");
  }
  indexes_.erase(indexes_.begin() + i);
  SaveIndexFile();
}

void TVaultDataManager::CreateDefaultIndexes(bool per_field) {
  AddIndexHeader(VaultIndexDef{"@" + header_.autoinc_field_name, header_.autoinc_field_name,
                               kIxUnique, "", ""});
  if (!per_field) return;
  for (const FieldInfo& f : schema_.Fields()) {
    if (IsBlobType(f.type) || f.type == kFtBytes) continue;
    if (IsStringType(f.type)) {
      AddIndexHeader(VaultIndexDef{"@@" + f.name, f.name, kIxCaseInsensitive, "", ""});
    }
    AddIndexHeader(VaultIndexDef{"@" + f.name, f.name, 0, "", ""});
  }
}

void TVaultDataManager::LoadIndexes() {
  indexes_.clear();
  const int32_t size = idx_->Size();
  std::vector<TableIndex> loaded;
  bool complete = false;
  int at_names = 0;
  std::vector<std::byte> file;
  size_t pos = IndexFileHeader::kSize;
  IndexFileHeader fh;
  if (size >= static_cast<int32_t>(IndexFileHeader::kSize)) {
    file.resize(static_cast<size_t>(size));
    idx_->SetPosition(0);
    idx_->ReadBuffer(file.data(), size);
    fh = IndexFileHeader::DecodeFrom(std::span(file).first<IndexFileHeader::kSize>());
    if (fh.index_count > 0) {
      const TableLayout layout = TableLayout::ForVersion(header_.version);
      const int64_t max_keys = int64_t{header_.field_count + 1} * (header_.field_count + 1) * 10;
      complete = true;
      for (int32_t k = 0; k < fh.index_count; ++k) {
        TableIndex ix;
        if (!IndexHeader::DecodeFrom(file, &pos, layout, header_.version > 2.199, max_keys,
                                     &ix.header)) {
          complete = false;
          break;
        }
        // A key field that the table does not have means the file belongs to another layout.
        const bool fields_ok = std::all_of(
            ix.header.fields.begin(), ix.header.fields.end(),
            [&](int32_t f) { return f == kRowIdField || (f >= 0 && f < header_.field_count); });
        if (!fields_ok) {
          complete = false;
          break;
        }
        if (!ix.header.name.empty() && ix.header.name[0] == '@') ++at_names;
        ix.key = KeyOf(schema_, ix.header);
        loaded.push_back(std::move(ix));
      }
    }
  }
  if (!complete) {
    CreateDefaultIndexes(at_names > 1);
    BuildInvalidIndexes();
    if (!read_only_) SaveIndexFile();
    return;
  }
  indexes_ = std::move(loaded);
  const size_t list_bytes = size_t(header_.record_count) * 4;
  if (header_.record_count == 0) {
    for (TableIndex& ix : indexes_) ix.valid = true;
    return;
  }
  bool lists_ok = fh.change_counter == header_.change_counter;
  for (TableIndex& ix : indexes_) {
    if (!lists_ok) break;
    if (file.size() - pos < list_bytes) {
      lists_ok = false;
      break;
    }
    ix.list.resize(size_t(header_.record_count));
    for (int32_t& n : ix.list) {
      n = LoadI32(file.data() + pos);
      pos += 4;
    }
  }
  if (!lists_ok) {
    for (TableIndex& ix : indexes_) ix.valid = false;
    BuildInvalidIndexes();
    return;
  }
  // A list written under another collation, or damaged, is rebuilt like an outdated one.
  std::vector<std::byte> records(size_t(header_.record_count) * size_t(schema_.RecordSize()));
  LoadRecords(0, header_.record_count, records.data());
  for (TableIndex& ix : indexes_) {
    ix.valid = ListInOrder(ix, records);
    if (!ix.valid) {
      BuildIndex(ix);
      index_file_stale_ = true;
    }
  }
  if (Encrypted()) decoded_.Adopt(std::move(records), header_.record_count);
}

void TVaultDataManager::SaveIndexFile() {
  std::lock_guard guard(lock_);
  if (read_only_ || idx_ == nullptr) return;
  const TableLayout layout = TableLayout::ForVersion(header_.version);
  std::vector<std::byte> out(IndexFileHeader::kSize);
  IndexFileHeader fh;
  fh.change_counter = header_.change_counter;
  fh.index_count = static_cast<int32_t>(
      std::count_if(indexes_.begin(), indexes_.end(), [](const TableIndex& ix) { return !IsTemporary(ix); }));
  fh.version = header_.version;
  fh.EncodeTo(std::span(out).first<IndexFileHeader::kSize>());
  for (const TableIndex& ix : indexes_) {
    if (!IsTemporary(ix)) ix.header.EncodeTo(out, layout);
  }
  if (header_.record_count > 0) {
    for (TableIndex& ix : indexes_) {
      if (IsTemporary(ix)) continue;
      if (!ix.valid) BuildIndex(ix);
      const size_t at = out.size();
      out.resize(at + ix.list.size() * 4);
      for (size_t k = 0; k < ix.list.size(); ++k) StoreI32(out.data() + at + 4 * k, ix.list[k]);
    }
  }
  WriteFiles([&] {
    idx_->SetPosition(0);
    idx_->WriteBuffer(out.data(), static_cast<int32_t>(out.size()));
    idx_->SetSize(static_cast<int32_t>(out.size()));
  });
  index_file_stale_ = false;
}

}  // namespace hv::vault
