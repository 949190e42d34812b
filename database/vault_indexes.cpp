// Indexes of an open table: the ".idx" file, building, searching and the record lists.
#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

#include "container/file/vault_file_manage.h"
#include "database/vault_data_manager.h"
#include "database/vault_exception.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/text.h"

namespace hv::vault {
namespace {

std::vector<std::string> SplitNames(const std::string& names) {
  std::vector<std::string> out;
  for (const std::string& piece : SplitNameList(names)) {
    std::string name = TrimSpaces(piece);
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return EqualIgnoringCase1252(n, name); });
}

// The first piece of the index file read for its headers.
constexpr size_t kIndexHeadersPiece = 4096;

bool IsTemporary(const TableIndex& ix) {
  return !ix.header.name.empty() && ix.header.name[0] == '$';
}

}  // namespace

int TVaultDataManager::FindIndex(const std::string& name) const {
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (EqualIgnoringCase1252(indexes_[i].header.name, name)) return static_cast<int>(i);
  }
  return -1;
}

TableIndex& TVaultDataManager::Index(int i) {
  std::lock_guard guard(lock_);
  TableIndex& ix = indexes_.at(static_cast<size_t>(i));
  if (!ix.valid) MakeValid(ix);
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
  std::vector<int32_t> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  auto rec = [&](int32_t n) { return records.data() + size_t(n) * record_size; };
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return CompareKeys(schema_, index.key, rec(a), rec(b)) < 0;
  });
  index.list.Assign(order);
  index.valid = true;
  index.saved_list_at = -1;
}

void TVaultDataManager::BuildInvalidIndexes() {
  for (TableIndex& ix : indexes_) {
    if (!ix.valid) MakeValid(ix);
  }
}

void TVaultDataManager::MakeValid(TableIndex& index) {
  const int64_t at = std::exchange(index.saved_list_at, -1);
  // A list saved for another change than the table's is not taken: records changed without the
  // waiting lists being read first.
  if (at >= 0 && saved_lists_counter_ == header_.change_counter) {
    std::vector<int32_t> list(static_cast<size_t>(header_.record_count));
    idx_->SetPosition(static_cast<int32_t>(at));
    idx_->ReadBuffer(list.data(), static_cast<int32_t>(list.size() * 4));
    if constexpr (std::endian::native == std::endian::big) {
      for (int32_t& n : list) n = LoadI32(reinterpret_cast<const std::byte*>(&n));
    }
    // A list that does not name every record once is damaged: rebuilt, and saved at the close.
    if (ListComplete(list)) {
      index.list.Assign(list);
      index.valid = true;
      return;
    }
    index_file_stale_ = true;
  }
  BuildIndex(index);
}

void TVaultDataManager::LoadSavedLists() {
  for (TableIndex& ix : indexes_) {
    if (ix.saved_list_at >= 0) MakeValid(ix);
  }
}

bool TVaultDataManager::ListComplete(const std::vector<int32_t>& list) const {
  const int32_t count = header_.record_count;
  if (static_cast<int32_t>(list.size()) != count) return false;
  std::vector<bool> seen(static_cast<size_t>(count), false);
  for (int32_t n : list) {
    if (n < 0 || n >= count || seen[size_t(n)]) return false;
    seen[size_t(n)] = true;
  }
  return true;
}

bool TVaultDataManager::ListInOrder(const std::vector<int32_t>& list, const KeyDef& key,
                                    const std::vector<std::byte>& records) {
  // Key order visits the records at random: each comparison would wait for its records to come
  // from memory, so the record some places ahead is asked for while earlier ones compare.
  constexpr size_t kAhead = 16;
  const size_t record_size = static_cast<size_t>(schema_.RecordSize());
  const size_t size = list.size();
  const std::byte* base = records.data();
  for (size_t i = 1; i < size; ++i) {
    if (i + kAhead < size) {
      const std::byte* ahead = base + size_t(list[i + kAhead]) * record_size;
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + record_size - 1);
    }
    const std::byte* a = base + size_t(list[i - 1]) * record_size;
    const std::byte* b = base + size_t(list[i]) * record_size;
    if (CompareKeys(schema_, key, a, b) > 0) return false;
  }
  return true;
}

int TVaultDataManager::UpperBoundOf(TableIndex& index, const std::byte* rec, int32_t skip) {
  return static_cast<int>(index.list.PartitionPoint([&](int32_t n) {
    return n == skip || CompareKeys(schema_, index.key, cache_->Get(n), rec) <= 0;
  }));
}

int TVaultDataManager::PositionOf(TableIndex& index, int32_t n) {
  if (n < 0 || n >= header_.record_count) return -1;
  const std::vector<std::byte> key_rec = CopyRecord(n);
  const size_t first = index.list.PartitionPoint([&](int32_t m) {
    return CompareKeys(schema_, index.key, cache_->Get(m), key_rec.data()) < 0;
  });
  size_t p = first;
  bool found = false;
  index.list.ForEach(first, index.list.size(), [&](int32_t m) {
    found = m == n;
    if (found || CompareKeys(schema_, index.key, cache_->Get(m), key_rec.data()) != 0) return false;
    ++p;
    return true;
  });
  if (found) return static_cast<int>(p);
  // A list that is out of step with the records: fall back to a scan.
  const size_t at = index.list.Find(n);
  return at == index.list.size() ? -1 : static_cast<int>(at);
}

int TVaultDataManager::LowerBound(int i, const KeyDef& key, const std::byte* value) {
  std::lock_guard guard(lock_);
  TableIndex& ix = Index(i);
  return static_cast<int>(ix.list.PartitionPoint(
      [&](int32_t n) { return CompareKeys(schema_, key, cache_->Get(n), value) < 0; }));
}

std::pair<int, int> TVaultDataManager::EqualRange(int i, const KeyDef& key, const std::byte* value) {
  std::lock_guard guard(lock_);
  TableIndex& ix = Index(i);
  const int first = LowerBound(i, key, value);
  const int last = static_cast<int>(ix.list.PartitionPoint(
      [&](int32_t n) { return CompareKeys(schema_, key, cache_->Get(n), value) <= 0; }));
  return {first, std::max(first, last)};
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
  size_t pos = IndexFileHeader::kSize;
  IndexFileHeader fh;
  if (size >= static_cast<int32_t>(IndexFileHeader::kSize)) {
    // The index headers come first; only they are read now, a growing piece of the file until
    // they are whole (or the file ends), and the lists behind them when they are needed.
    std::vector<std::byte> file;
    size_t piece = std::min<size_t>(size_t(size), kIndexHeadersPiece);
    while (true) {
      file.resize(piece);
      idx_->SetPosition(0);
      idx_->ReadBuffer(file.data(), static_cast<int32_t>(piece));
      fh = IndexFileHeader::DecodeFrom(std::span(file).first<IndexFileHeader::kSize>());
      complete = DecodeIndexHeaders(file, fh, &pos, &loaded, &at_names);
      if (complete || fh.index_count <= 0 || piece == size_t(size)) break;
      piece = std::min<size_t>(size_t(size), piece * 8);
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
  // Every list must be there, whole, for any of them to be taken.
  const bool lists_ok = fh.change_counter == header_.change_counter &&
                        size_t(size) - pos >= indexes_.size() * list_bytes;
  if (!lists_ok) {
    for (TableIndex& ix : indexes_) ix.valid = false;
    BuildInvalidIndexes();
    return;
  }
  // The counters match, so the lists are those saved with the records. A list that does not
  // name every record once is damaged and rebuilt. Their order is checked against the records
  // (the whole table read) only where it may be another's: a table of an older version, whose
  // lists were sorted under the comparisons of its time, and an open that repairs; these read
  // every list now. Elsewhere a list is read when its index is first needed, and a list out of
  // order (damage) is found by the check.
  for (size_t k = 0; k < indexes_.size(); ++k) {
    indexes_[k].valid = false;
    indexes_[k].saved_list_at = int64_t(pos + k * list_bytes);
  }
  saved_lists_counter_ = header_.change_counter;
  const bool check_order = repair_ || header_.version < kFormatVersion;
  if (!check_order) return;
  std::vector<std::byte> records(size_t(header_.record_count) * size_t(schema_.RecordSize()));
  LoadRecords(0, header_.record_count, records.data());
  for (TableIndex& ix : indexes_) {
    MakeValid(ix);
    if (ix.valid && !ListInOrder(ix.list.ToVector(), ix.key, records)) {
      ix.valid = false;
      BuildIndex(ix);
      index_file_stale_ = true;
    }
  }
}

bool TVaultDataManager::DecodeIndexHeaders(std::span<const std::byte> file, const IndexFileHeader& fh,
                                           size_t* pos, std::vector<TableIndex>* loaded,
                                           int* at_names) {
  *pos = IndexFileHeader::kSize;
  loaded->clear();
  *at_names = 0;
  if (fh.index_count <= 0) return false;
  const TableLayout layout = TableLayout::ForVersion(header_.version);
  const int64_t max_keys = int64_t{header_.field_count + 1} * (header_.field_count + 1) * 10;
  for (int32_t k = 0; k < fh.index_count; ++k) {
    TableIndex ix;
    if (!IndexHeader::DecodeFrom(file, pos, layout, header_.version > 2.199, max_keys,
                                 &ix.header)) {
      return false;
    }
    // A key field that the table does not have means the file belongs to another layout.
    const bool fields_ok = std::all_of(
        ix.header.fields.begin(), ix.header.fields.end(),
        [&](int32_t f) { return f == kRowIdField || (f >= 0 && f < header_.field_count); });
    if (!fields_ok) return false;
    if (!ix.header.name.empty() && ix.header.name[0] == '@') ++*at_names;
    ix.key = KeyOf(schema_, ix.header);
    loaded->push_back(std::move(ix));
  }
  return true;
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
      if (!ix.valid) MakeValid(ix);
      size_t at = out.size();
      out.resize(at + ix.list.size() * 4);
      ix.list.ForEach([&](int32_t n) {
        StoreI32(out.data() + at, n);
        at += 4;
      });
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
