// Opening, closing, navigation and field access of TVaultTable.
#include "database/vault_table.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "database/field_codec.h"
#include "database/vault_engine.h"
#include "database/vault_exception.h"
#include "dataset/code_page.h"
#include "dataset/db_error.h"
#include "platform/byte_order.h"
#include "platform/text.h"

namespace hv::vault {
namespace {

// The record buffer: the record, then the bookmark slot (the row id) and a flag byte.
constexpr size_t kBookmarkSize = 4;
// Eight bytes hold the four-byte row id slot and the flag byte with room to spare.
// RecordBufferSize adds them even while no table is open, so a closed dataset's buffer is these 8
// bytes alone.
constexpr size_t kBufferExtra = 8;

// A plain cast with no mapping or range check: each engine type code becomes the TFieldType of the
// same number.
TFieldType FieldTypeOf(int code) { return static_cast<TFieldType>(code); }

}  // namespace

TVaultTable::TVaultTable() = default;

// Closing here detaches the dataset from its shared table and its database before the members are
// destroyed; only exceptions derived from std::exception are caught.
TVaultTable::~TVaultTable() {
  try {
    Close();
  } catch (const std::exception&) {
    // A destructor cannot report; the table was released as far as possible.
  }
}

// Every property that shapes how the table is opened calls this first, so changing one on an open
// dataset throws with the dataset's name instead of taking effect.
void TVaultTable::CheckClosed() const {
  if (Active()) throw EVaultException(kErrOpenDatabase, {}, Name());
}

void TVaultTable::SetTableName(const std::string& v) {
  CheckClosed();
  table_name_ = v;
}

// The database name and the database file name exclude each other: a non-empty value clears the
// other one, while an empty value leaves the other as it is.
void TVaultTable::SetDatabaseName(const std::string& v) {
  CheckClosed();
  database_name_ = v;
  if (!v.empty()) database_file_name_.clear();
}

void TVaultTable::SetDatabaseFileName(const std::string& v) {
  CheckClosed();
  database_file_name_ = v;
  if (!v.empty()) database_name_.clear();
}

void TVaultTable::SetSessionName(const std::string& v) {
  CheckClosed();
  session_name_ = v;
}

void TVaultTable::SetReadOnly(bool v) {
  CheckClosed();
  read_only_ = v;
}

void TVaultTable::SetInMemory(bool v) {
  CheckClosed();
  in_memory_ = v;
}

// While open this reports the table header's flag through the data manager; while closed it
// reports the stored value that CreateTable uses.
bool TVaultTable::Encrypted() const { return data_ != nullptr ? data_->Encrypted() : encrypted_; }

// Open, this counts the indexes whose name starts with '@' and reports true only when there are
// two or more; one such index gives false. Closed, it returns the stored setting.
bool TVaultTable::AutoIndexes() const {
  if (data_ == nullptr) return auto_indexes_;
  int at = 0;
  for (int i = 0; i < data_->IndexCount(); ++i) {
    const std::string& n = data_->RawIndex(i).header.name;
    if (!n.empty() && n[0] == '@') ++at;
  }
  return at > 1;
}

// A non-empty name clears IndexFieldNames. While open, the order is chosen again (SelectOrder
// throws for an unknown name), the range is cancelled, and the stamp is dropped so the next
// Visible call rebuilds the list.
void TVaultTable::SetIndexName(const std::string& v) {
  index_name_ = v;
  if (!v.empty()) index_field_names_.clear();
  if (Active()) {
    SelectOrder();
    ResetRange();
    stamp_valid_ = false;
    ResyncAndNotify();
  }
}

// Mirror of SetIndexName: a non-empty field list clears IndexName, and an open dataset reselects
// its order, cancels the range and marks the view out of date.
void TVaultTable::SetIndexFieldNames(const std::string& v) {
  index_field_names_ = v;
  if (!v.empty()) index_name_.clear();
  if (Active()) {
    SelectOrder();
    ResetRange();
    stamp_valid_ = false;
    ResyncAndNotify();
  }
}

// --- Opening and closing

bool TVaultTable::Exists() {
  // The session lock covers the session and database lookup. Opening the database here is a side
  // effect that outlasts the call.
  std::lock_guard guard(SessionLock());
  TVaultSession& session = TVaultSession::Find(session_name_);
  TVaultDatabase& db = session.DatabaseFor(database_name_, database_file_name_);
  db.Open();
  TAbstractPlainFileSystem* fs =
      db.Manager()->FileSystem(in_memory_ ? kTableStoreMemory : kTableStoreNormal);
  return fs != nullptr && TVaultDataManager::TableExists(fs, table_name_);
}

void TVaultTable::InternalOpen() {
  std::lock_guard guard(SessionLock());
  TVaultSession& session = TVaultSession::Find(session_name_);
  TVaultDatabase& db = session.DatabaseFor(database_name_, database_file_name_);
  db.Open();
  TVaultDatabaseManager* manager = db.Manager();
  // The dataset is registered with the database and with the manager before connecting. The
  // unregister lambda undoes both in reverse order and lets the manager be released when nothing
  // else uses it.
  db.AddDataset(this);
  manager->Datasets().push_back(this);
  bool read_only = read_only_ || manager->ReadOnly();
  auto unregister = [&] {
    auto& list = manager->Datasets();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    db.RemoveDataset(this);
    TVaultDatabaseManager::ReleaseIfUnused(manager);
  };
  SharedTable* shared = nullptr;
  int result = kOpenOk;
  try {
    shared = &vtGetDataManager(table_name_, manager);
    DatasetOpenRequest request;
    request.password = password_;
    request.cache_size = cache_size_;
    request.cache_disabled = !cache_enabled_;
    request.read_only = read_only;
    request.in_memory = in_memory_;
    request.repair = repair_;
    request.keep_version = keep_version_;
    result = ConnectDataset(*shared, this, request, &read_only);
  } catch (...) {
    // On an exception the shared table is disconnected only when its dataset list is empty; then
    // the registration is undone and the original exception is rethrown.
    if (shared != nullptr && shared->datasets.empty()) DisconnectDataset(*shared, this);
    unregister();
    throw;
  }
  // Cleared before the result is checked, so a successful open leaves it empty and a failed one
  // carries the table's own reason when the shared data exists.
  last_open_error_.clear();
  if (result != kOpenOk) {
    if (shared->data) last_open_error_ = shared->data->LastOpenError();
    if (shared->datasets.empty()) DisconnectDataset(*shared, this);
    unregister();
    // The message names the kind of failure from the result code and the table name. LastOpenError
    // keeps the detail.
    throw EVaultError(OpenResultMessage(result, table_name_));
  }
  database_ = &db;
  shared_ = shared;
  data_ = shared->data.get();
  read_only_ = read_only;
  stamp_valid_ = false;
  // With position -1 and no current record, the first GetRecord(gmNext) lands on position 0.
  position_ = -1;
  has_current_ = false;
  filter_expression_.reset();
  ResetRange();
  // One slot per BLOB field, each empty and marked not written, so no stream value carries over
  // from an earlier open.
  blob_values_.assign(size_t(data_->Schema().BlobFieldCount()), std::nullopt);
  blob_written_.assign(blob_values_.size(), false);
  try {
    InternalInitFieldDefs();
    CreateFields();
    SelectOrder();
  } catch (...) {
    // If the field definitions, the fields or the order cannot be set up (for example an unknown
    // IndexName), the half-open table is closed again before the exception goes on.
    InternalClose();
    throw;
  }
  // A set-key state that a close interrupted ends here, as Open turns to browse state anyway.
  EndKeyEdit();
}

// Returns at once when nothing is open, so a second call does nothing.
void TVaultTable::InternalClose() {
  std::lock_guard guard(SessionLock());
  if (data_ == nullptr) return;
  DropBlobStreams();
  // The locals keep the shared table and the database reachable after the members are cleared and
  // the dataset no longer counts as open.
  SharedTable* shared = shared_;
  TVaultDatabase* db = database_;
  data_ = nullptr;
  shared_ = nullptr;
  database_ = nullptr;
  DisconnectDataset(*shared, this);
  TVaultDatabaseManager* manager = db->Manager();
  if (manager != nullptr) {
    auto& list = manager->Datasets();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  db->RemoveDataset(this);
  filtered_list_.Clear();
  use_filtered_list_ = false;
  filter_expression_.reset();
  ResetRange();
  DestroyFields();
  // The last dataset of a database that keeps no connection disconnects it.
  if (db->DatasetCount() == 0 && !db->KeepConnection()) db->Close();
}

std::vector<TFieldDef> TVaultTable::FieldDefsOf(const TableSchema& schema) const {
  std::vector<TFieldDef> defs;
  for (int i = 0; i < schema.FieldCount(); ++i) {
    const FieldInfo& f = schema.Fields()[size_t(i)];
    TFieldDef d;
    d.name = f.name;
    d.data_type = FieldTypeOf(f.type);
    // Worked example: a string field stored in 21 bytes is defined with size 20, and a wide string
    // stored in 42 bytes with size 40. Bytes fields keep their stored size, and every other type
    // gets 0.
    d.size = f.type == kFtString ? f.size - 1
             : f.type == kFtWideString ? f.size - 2
             : f.type == kFtBytes ? f.size : 0;
    // Field numbers are 1-based. GetFieldData and SetFieldData subtract one to get back to the
    // schema's field index.
    d.field_no = i + 1;
    d.required = f.required;
    defs.push_back(d);
  }
  // The row id appears as a read-only auto-increment field after the schema fields only when the
  // table makes it visible. Its number, FieldCount()+1, is the one GetFieldData answers with the
  // row id.
  if (data_ != nullptr && data_->HasVisibleAutoInc()) {
    TFieldDef d;
    d.name = schema.RowIdName();
    d.data_type = TFieldType::ftAutoInc;
    d.field_no = schema.FieldCount() + 1;
    d.read_only = true;
    defs.push_back(d);
  }
  return defs;
}

std::vector<TIndexDef> TVaultTable::IndexDefsOf() const {
  std::vector<TIndexDef> defs;
  const TableSchema& schema = data_->Schema();
  for (int i = 0; i < data_->IndexCount(); ++i) {
    const IndexHeader& h = data_->RawIndex(i).header;
    TIndexDef d;
    d.name = h.name;
    std::vector<std::string> names;
    for (const int32_t field : h.fields) {
      // kRowIdField in an index's field list stands for the row id column, which is named by the
      // schema's row id name.
      names.push_back(field == kRowIdField ? schema.RowIdName() : schema.Fields()[size_t(field)].name);
    }
    d.fields = JoinNameList(names);
    if (h.case_insensitive_all) d.options |= ixCaseInsensitive;
    if (h.descending_all) d.options |= ixDescending;
    if (h.options & kIxPrimary) d.options |= ixPrimary;
    // Uniqueness is reported unless the index starts with the row id and the row id is hidden.
    if ((h.options & kIxUnique) && (data_->HasVisibleAutoInc() || h.fields[0] != kRowIdField)) {
      d.options |= ixUnique;
    }
    defs.push_back(d);
  }
  return defs;
}

void TVaultTable::InternalInitFieldDefs() {
  if (data_ == nullptr) return;
  SetFieldDefs(FieldDefsOf(data_->Schema()));
  SetIndexDefs(IndexDefsOf());
}

// Closed: only the extra bytes, because there is no record layout.
size_t TVaultTable::RecordBufferSize() const {
  return data_ == nullptr ? kBufferExtra : size_t(data_->Schema().RecordSize()) + kBufferExtra;
}

// The slot starts right after the record, at offset RecordSize, which is also where
// GetBookmarkData cuts the bookmark.
int32_t TVaultTable::BufferRowId(const std::byte* buffer) const {
  return LoadI32(buffer + data_->Schema().RecordSize());
}

void TVaultTable::SetBufferRowId(std::byte* buffer, int32_t row_id) const {
  StoreI32(buffer + data_->Schema().RecordSize(), row_id);
}

// Index 0 is the order when neither IndexName nor IndexFieldNames is set. IndexName is checked
// first.
void TVaultTable::SelectOrder() {
  current_index_ = 0;
  if (!index_name_.empty()) {
    const int i = data_->FindIndex(index_name_);
    if (i < 0) {
      throw EVaultError("TVaultDataSet.InternalOpen - Invalid index name '" + index_name_ + "'");
    }
    current_index_ = i;
  } else if (!index_field_names_.empty()) {
    const TableSchema& schema = data_->Schema();
    std::vector<int32_t> wanted;
    for (const std::string& name : SplitNameList(index_field_names_)) {
      const int n = schema.FieldNo(name);
      // An unknown name is recorded as -99, so the list keeps its length and order. The search
      // below then finds no exact match and throws.
      if (n == kFieldUnknown) wanted.push_back(-99);
      else wanted.push_back(n);
    }
    int found = -1;
    for (int i = 0; i < data_->IndexCount() && found < 0; ++i) {
      // The fields must match exactly in count and order. A list that is only a prefix of a longer
      // index does not select it.
      if (data_->RawIndex(i).header.fields == wanted) found = i;
    }
    if (found < 0) {
      throw EVaultError("TVaultDataSet.InternalOpen - Invalid index field names '" +
                        index_field_names_ + "'");
    }
    current_index_ = found;
  }
}

// --- The visible records list

TVaultTable::ViewConditions TVaultTable::CurrentConditions() const {
  // This snapshot is compared with view_conditions_ to tell whether the list must be rebuilt.
  // Filter settings are taken only while filtering, so editing the filter text of an unfiltered
  // dataset forces no rebuild.
  ViewConditions c;
  c.filtered = Filtered();
  if (c.filtered) {
    c.filter = Filter();
    c.filter_options = FilterOptions();
    c.filter_event = static_cast<bool>(OnFilterRecord);
  }
  c.master_link = HasMasterLink();
  if (c.master_link) c.master_values = MasterValues();
  return c;
}

bool TVaultTable::HasConditions() const {
  const ViewConditions& c = view_conditions_;
  // A filter made only of blanks, tabs and line breaks counts as no filter text.
  const bool filter_text = c.filtered && c.filter.find_first_not_of(" \t\r\n") != std::string::npos;
  return filter_text || c.filter_event || c.master_link || range_applied_;
}

const FilterExpression& TVaultTable::CompiledFilter() {
  // The compiled filter is cached and rebuilt only when the text or the options differ from those
  // it was compiled with. Names are bound through data_->FieldNo with its second argument true.
  if (!filter_expression_ || filter_expression_text_ != Filter() ||
      filter_expression_options_ != FilterOptions()) {
    FilterExpression e(Filter(), FilterOptions());
    e.Bind(data_->Schema(), [this](const std::string& name) { return data_->FieldNo(name, true); });
    filter_expression_.emplace(std::move(e));
    filter_expression_text_ = Filter();
    filter_expression_options_ = FilterOptions();
  }
  return *filter_expression_;
}

Variant TVaultTable::FilterFieldValue(int32_t physical, int field) {
  const TableSchema& schema = data_->Schema();
  const std::byte* rec = data_->Record(physical);
  // The row id is handed to the filter as a 64-bit integer.
  if (field == kFieldRowId) return Variant(static_cast<int64_t>(schema.RowId(rec)));
  const FieldInfo& f = schema.Fields()[size_t(field)];
  // A filter text is Windows-1252, so a wide string is compared in that code page.
  if (f.type == kFtWideString) {
    const Variant v = ReadFieldValue(schema, rec, field);
    return v.IsNull() ? v : Variant(Utf8ToCp1252(v.AsString()));
  }
  // Non-BLOB fields are decoded from the record itself. A BLOB field is null by its null bit, or
  // else its content is read from the table's BLOB data.
  if (f.blob_index < 0) return ReadFieldValue(schema, rec, field);
  if (schema.IsNull(rec, field)) return Variant();
  std::string value;
  data_->ReadBLOBValue(field, physical, value);
  return Variant(std::move(value));
}

bool TVaultTable::PassesFilterText(int32_t physical) {
  const FilterExpression& filter = CompiledFilter();
  if (filter.Empty()) return true;
  return filter.Matches([&](int field) { return FilterFieldValue(physical, field); });
}

bool TVaultTable::PassesFilterEvent(int32_t physical) {
  if (!OnFilterRecord) return true;
  // The record is copied and padded to a full buffer. While the dsFilter state is held,
  // BufferForState hands field reads this copy, and the previous state comes back when the
  // TempState goes out of scope.
  filter_buffer_ = data_->CopyRecord(physical);
  filter_buffer_.resize(RecordBufferSize());
  TempState state(*this, TDataSetState::dsFilter);
  return OnFilterRecord(*this);
}

bool TVaultTable::PassesFilter(int32_t physical) {
  if (!Filtered()) return true;
  // The filter text is tested first, so the record-filter event runs only for records that pass
  // it.
  return PassesFilterText(physical) && PassesFilterEvent(physical);
}

KeyDef TVaultTable::KeyPrefix(size_t k) {
  const KeyDef& key = data_->Index(current_index_).key;
  // k is clamped to the key length, so asking for more parts than the key has gives the whole key.
  return KeyDef(key.begin(), key.begin() + long(std::min(k, key.size())));
}

std::vector<std::byte> TVaultTable::MasterProbe(size_t* key_fields) {
  const std::vector<Variant> values = MasterValues();
  const std::vector<int32_t>& fields = data_->RawIndex(current_index_).header.fields;
  *key_fields = std::min(values.size(), fields.size());
  std::vector<int> nos(fields.begin(), fields.begin() + long(*key_fields));
  for (int& n : nos) {
    // The index's row id marker is turned into the field-number code that PrepareValueBuffer
    // expects.
    if (n == kRowIdField) n = kFieldRowId;
  }
  return PrepareValueBuffer(nos, std::vector<Variant>(values.begin(),
                                                      values.begin() + long(*key_fields)));
}

std::pair<int, int> TVaultTable::IndexWindow() {
  int first = 0;
  int last = int(data_->Index(current_index_).list.size());
  if (view_conditions_.master_link) {
    size_t k = 0;
    const std::vector<std::byte> probe = MasterProbe(&k);
    if (k > 0) {
      // The master link narrows the window to the run of records whose leading key fields equal
      // the master's values.
      const auto [a, b] = data_->EqualRange(current_index_, KeyPrefix(k), probe.data());
      first = std::max(first, a);
      last = std::min(last, b);
    }
  }
  if (range_applied_) {
    if (applied_start_.used && applied_start_.KeyFields() > 0) {
      const KeyDef key = KeyPrefix(size_t(applied_start_.KeyFields()));
      const std::byte* bound = applied_start_.rec.data();
      // Start bound: an exclusive bound skips past the records equal to it (the end of the equal
      // range), and an inclusive one starts at the first of them. The end bound does the opposite
      // just below.
      first = std::max(first, applied_start_.exclusive
                                  ? data_->EqualRange(current_index_, key, bound).second
                                  : data_->LowerBound(current_index_, key, bound));
    }
    if (applied_end_.used && applied_end_.KeyFields() > 0) {
      const KeyDef key = KeyPrefix(size_t(applied_end_.KeyFields()));
      const std::byte* bound = applied_end_.rec.data();
      last = std::min(last, applied_end_.exclusive
                                ? data_->LowerBound(current_index_, key, bound)
                                : data_->EqualRange(current_index_, key, bound).second);
    }
  }
  // When the bounds cross, the window is empty instead of reversed: first 7 and last 3 give {7,
  // 7}.
  return {first, std::max(first, last)};
}

bool TVaultTable::PassesConditions(int32_t physical) {
  const TableSchema& schema = data_->Schema();
  const std::vector<std::byte> rec = data_->CopyRecord(physical);
  if (view_conditions_.master_link) {
    size_t k = 0;
    const std::vector<std::byte> probe = MasterProbe(&k);
    if (k > 0 && CompareKeys(schema, KeyPrefix(k), rec.data(), probe.data()) != 0) return false;
  }
  if (range_applied_) {
    for (const RangeKey* bound : {&applied_start_, &applied_end_}) {
      if (!bound->used || bound->KeyFields() == 0) continue;
      const int c = CompareKeys(schema, KeyPrefix(size_t(bound->KeyFields())), rec.data(),
                                bound->rec.data());
      // The sign is flipped for the start bound so that "outside" is positive for both. For
      // example, a record below the start gives c < 0, so outside > 0 and the record is rejected.
      // A record equal to an exclusive bound is rejected as well.
      const int outside = bound == &applied_start_ ? -c : c;
      if (outside > 0 || (c == 0 && bound->exclusive)) return false;
    }
  }
  return PassesFilter(physical);
}

void TVaultTable::RefreshVisible() {
  ViewConditions conditions = CurrentConditions();
  // No rebuild is needed when the stamp is valid, the table's change counter has not moved and the
  // conditions are unchanged.
  if (stamp_valid_ && view_stamp_ == data_->ChangeCounter() && conditions == view_conditions_) {
    return;
  }
  // A filter text that does not parse leaves the view as it was.
  if (conditions.filtered) CompiledFilter();
  view_conditions_ = std::move(conditions);
  // With no narrowing condition, Visible returns the current index's list directly and nothing is
  // copied.
  use_filtered_list_ = HasConditions();
  if (use_filtered_list_) {
    const auto [first, last] = IndexWindow();
    // The window is copied first: the record-filter event may use the dataset.
    std::vector<int32_t> window;
    data_->Index(current_index_).list.ForEach(size_t(first), size_t(last),
                                              [&](int32_t n) { window.push_back(n); });
    std::vector<int32_t> passing;
    for (int32_t n : window) {
      // Only the filter text and event are tested here, because the window has already applied the
      // master link and the range.
      if (PassesFilter(n)) passing.push_back(n);
    }
    filtered_list_.Assign(passing);
  }
  view_stamp_ = data_->ChangeCounter();
  stamp_valid_ = true;
  // The position is found again from the current row id. It becomes -1 when that record is no
  // longer visible.
  position_ = has_current_ ? PositionOfRowId(current_row_id_) : -1;
}

void TVaultTable::InternalRefresh() {
  // The stamp is dropped so the next Visible call rebuilds the list.
  stamp_valid_ = false;
  // A current record that left the view gives its place to the first one.
  if (!Visible().empty() && position_ < 0) position_ = 0;
}

const IndexList& TVaultTable::Visible() {
  RefreshVisible();
  return use_filtered_list_ ? filtered_list_ : data_->Index(current_index_).list;
}

// The binary search finds where the record's key would go in the filtered list, and end is the
// place past the records with an equal key. With no equal keys, or no index position given, the
// record goes at end.
int TVaultTable::VisiblePlace(int32_t physical, int index_position) {
  const TableSchema& schema = data_->Schema();
  const TableIndex& index = data_->Index(current_index_);
  const std::vector<std::byte> rec = data_->CopyRecord(physical);
  auto compare_at = [&](int p) {
    return CompareKeys(schema, index.key, data_->Record(filtered_list_[size_t(p)]), rec.data());
  };
  const int lo = int(filtered_list_.PartitionPoint([&](int32_t n) {
    return CompareKeys(schema, index.key, data_->Record(n), rec.data()) < 0;
  }));
  int end = lo;
  while (end < int(filtered_list_.size()) && compare_at(end) == 0) ++end;
  if (end == lo || index_position < 0) return end;
  // Among equal keys the visible list keeps the index's order: the equal-key records that come
  // before this one in the index come before it here.
  std::unordered_set<int32_t> before;
  const size_t equal_from = index.list.PartitionPoint([&](int32_t n) {
    return CompareKeys(schema, index.key, data_->Record(n), rec.data()) < 0;
  });
  // These are the equal-key records that come before this one in the index, from the start of the
  // equal run up to index_position; the loop below skips past those that are visible.
  index.list.ForEach(equal_from, size_t(index_position), [&](int32_t n) { before.insert(n); });
  int at = lo;
  while (at < end && before.count(filtered_list_[size_t(at)]) != 0) ++at;
  return at;
}

int32_t TVaultTable::PhysicalOfRowId(int32_t row_id) {
  const TableSchema& schema = data_->Schema();
  std::vector<std::byte> probe(size_t(schema.RecordSize()));
  schema.SetRowId(probe.data(), row_id);
  // Searches index 0 with a key of the row id alone, ascending, and takes the first match.
  const KeyDef key{KeyPart{kRowIdField, false, false, false}};
  const auto [first, last] = data_->EqualRange(0, key, probe.data());
  if (first >= last) return -1;
  return data_->Index(0).list[size_t(first)];
}

int32_t TVaultTable::PhysicalOfCurrent(int32_t row_id) {
  const IndexList& list = Visible();
  // Fast path: the record at the current position is used when its row id matches, so no search is
  // needed.
  if (position_ >= 0 && position_ < int(list.size())) {
    const int32_t physical = list[size_t(position_)];
    if (data_->Schema().RowId(data_->Record(physical)) == row_id) return physical;
  }
  return PhysicalOfRowId(row_id);
}

int TVaultTable::PositionOfRowId(int32_t row_id) {
  return PositionOfPhysical(PhysicalOfRowId(row_id));
}

int TVaultTable::PositionOfPhysical(int32_t physical) {
  if (physical < 0) return -1;
  // The list is taken as last built, with no call to Visible. The bookmark methods call Visible
  // before they get here.
  const IndexList& list = use_filtered_list_ ? filtered_list_ : data_->Index(current_index_).list;
  const TableSchema& schema = data_->Schema();
  const KeyDef& key = data_->Index(current_index_).key;
  const std::vector<std::byte> rec = data_->CopyRecord(physical);
  // Binary search by the current key, then along the records of an equal key.
  int p = int(list.PartitionPoint(
      [&](int32_t n) { return CompareKeys(schema, key, data_->Record(n), rec.data()) < 0; }));
  bool found = false;
  // p advances once for each equal-key record before the target. The walk returns false at the
  // target or at the first record with a different key, and only reaching the target gives a
  // position.
  list.ForEach(size_t(p), list.size(), [&](int32_t n) {
    found = n == physical;
    if (found || CompareKeys(schema, key, data_->Record(n), rec.data()) != 0) return false;
    ++p;
    return true;
  });
  return found ? p : -1;
}

// --- Navigation

TGetResult TVaultTable::GetRecord(TRecordBuffer& buffer, TGetMode mode) {
  std::lock_guard guard(SessionLock());
  if (data_ == nullptr) throw EVaultError("Error in TVaultDataSet.GetRecord - no table was opened.");
  const IndexList& list = Visible();
  const int count = int(list.size());
  // An empty view leaves no current position.
  if (count == 0) {
    position_ = -1;
    return TGetResult::grEOF;
  }
  switch (mode) {
    case TGetMode::gmNext:
      // At the last record, gmNext reports EOF without moving.
      if (position_ + 1 >= count) return TGetResult::grEOF;
      ++position_;
      break;
    case TGetMode::gmPrior:
      if (position_ <= 0) return TGetResult::grBOF;
      // After InternalLast the position is count, so the prior step lands on count-1: with 5
      // records, position 5 becomes 4.
      position_ = std::min(position_, count) - 1;
      break;
    case TGetMode::gmCurrent:
      // gmCurrent fails when there is no valid position, for example right after InternalFirst.
      if (position_ < 0 || position_ >= count) return TGetResult::grError;
      break;
  }
  const int32_t physical = list[size_t(position_)];
  const std::byte* rec = data_->Record(physical);
  const size_t size = size_t(data_->Schema().RecordSize());
  // The buffer is zeroed, then filled with the record and the row id in its slot, so the flag byte
  // stays zero.
  buffer.assign(RecordBufferSize(), std::byte{0});
  std::memcpy(buffer.data(), rec, size);
  SetBufferRowId(buffer.data(), data_->Schema().RowId(rec));
  current_row_id_ = data_->Schema().RowId(rec);
  has_current_ = true;
  return TGetResult::grOK;
}

void TVaultTable::InternalFirst() {
  std::lock_guard guard(SessionLock());
  // An outdated view is rebuilt first: the rebuild puts the position on the current record.
  Visible();
  // Position -1 makes the next gmNext land on the first record.
  position_ = -1;
}

void TVaultTable::InternalLast() {
  std::lock_guard guard(SessionLock());
  // One past the last record, so the next gmPrior lands on the last one.
  position_ = int(Visible().size());
}

int TVaultTable::GetRecordCount() {
  std::lock_guard guard(SessionLock());
  if (data_ == nullptr) {
    throw EVaultError("Error in TVaultDataSet.GetRecordCount - no table was opened.");
  }
  return int(Visible().size());
}

int TVaultTable::GetRecNo() {
  std::lock_guard guard(SessionLock());
  if (data_ == nullptr) throw EVaultError("Error in TVaultDataSet.GetRecNo - no table was opened.");
  const IndexList& list = Visible();
  // While inserting, the new record counts as one past the visible records.
  if (State() == TDataSetState::dsInsert) return int(list.size()) + 1;
  if (list.empty() || IsEmpty()) return 0;
  // Position_ is trusted only when the record there has the active buffer's row id; otherwise the
  // row id is searched for.
  if (position_ >= 0 && position_ < int(list.size()) &&
      data_->Schema().RowId(data_->Record(list[size_t(position_)])) ==
          BufferRowId(ActiveBuffer().data())) {
    return position_ + 1;
  }
  const int p = PositionOfRowId(BufferRowId(ActiveBuffer().data()));
  return p < 0 ? 0 : p + 1;
}

void TVaultTable::InternalSetRecNo(int value) {
  std::lock_guard guard(SessionLock());
  if (data_ == nullptr) throw EVaultError("Error in TVaultDataSet.SetRecNo - no table was opened.");
  const int count = int(Visible().size());
  // A record number outside 1..count is ignored without an error.
  if (value < 1 || value > count) return;
  position_ = value - 1;
}

int32_t TVaultTable::PhysicalRecNo() {
  std::lock_guard guard(SessionLock());
  if (data_ == nullptr || IsEmpty()) return -1;
  return PhysicalOfCurrent(BufferRowId(ActiveBuffer().data()));
}

// --- Bookmarks

TBookmark TVaultTable::GetBookmarkData(const TRecordBuffer& buffer) {
  const size_t at = size_t(data_->Schema().RecordSize());
  return TBookmark(buffer.begin() + long(at), buffer.begin() + long(at + kBookmarkSize));
}

void TVaultTable::InternalGotoBookmark(const TBookmark& bookmark) {
  std::lock_guard guard(SessionLock());
  // A bookmark is exactly the 4-byte row id. Any other size is ignored.
  if (bookmark.size() != kBookmarkSize) return;
  Visible();
  const int p = PositionOfRowId(LoadI32(bookmark.data()));
  if (p < 0) {
    throw EVaultError("TVaultDataSet.SetTablePositionByPhysRecNo - record not found, physRecNo = " +
                      std::to_string(PhysicalOfRowId(LoadI32(bookmark.data()))) +
                      ", result = " + std::to_string(p) +
                      ", recCount = " + std::to_string(Visible().size()));
  }
  position_ = p;
}

bool TVaultTable::InternalBookmarkValid(const TBookmark& bookmark) {
  std::lock_guard guard(SessionLock());
  if (bookmark.size() != kBookmarkSize) return false;
  Visible();
  return PositionOfRowId(LoadI32(bookmark.data())) >= 0;
}

int TVaultTable::InternalCompareBookmarks(const TBookmark& a, const TBookmark& b) {
  std::lock_guard guard(SessionLock());
  if (a.size() != kBookmarkSize || b.size() != kBookmarkSize) return 0;
  Visible();
  const int pa = PositionOfRowId(LoadI32(a.data()));
  const int pb = PositionOfRowId(LoadI32(b.data()));
  // A bookmark that is not visible gets -1, so it sorts before every visible one, and two such
  // bookmarks compare equal.
  return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

// --- Fields

std::byte* TVaultTable::BufferForState() {
  switch (State()) {
    case TDataSetState::dsFilter: return filter_buffer_.data();
    // In set-key state, field reads and writes go to the bound being edited.
    case TDataSetState::dsSetKey: return EditedKey().rec.data();
    default: return ActiveBuffer().data();
  }
}

bool TVaultTable::GetFieldData(const TField& field, Variant& value) {
  std::lock_guard guard(SessionLock());
  if (data_ == nullptr) return false;
  const TableSchema& schema = data_->Schema();
  const int no = field.FieldNo() - 1;
  // A number equal to FieldCount is allowed: it is the visible row id field.
  if (no < 0 || no > schema.FieldCount()) return false;
  std::byte* rec = BufferForState();
  // An empty table in browse state has no field data.
  if (rec == nullptr || (IsEmpty() && State() == TDataSetState::dsBrowse)) return false;
  if (no == schema.FieldCount()) {
    value = Variant(static_cast<int64_t>(schema.RowId(rec)));
    return true;
  }
  const FieldInfo& f = schema.Fields()[size_t(no)];
  // BLOB values travel through BLOB streams; the null bit tells whether there is one.
  if (f.blob_index >= 0) return !schema.IsNull(rec, no);
  value = ReadFieldValue(schema, rec, no);
  return !value.IsNull();
}

void TVaultTable::SetFieldData(TField& field, const Variant& value) {
  std::lock_guard guard(SessionLock());
  const TableSchema& schema = data_->Schema();
  const int no = field.FieldNo() - 1;
  if (no > schema.FieldCount()) throw EVaultError("Error in TVaultDataSet.SetFieldData - FieldNo > fieldCount.");
  if (no < 0) {
    throw EVaultError("Error in TVaultDataSet.SetFieldData - FieldNo=." +
                      std::to_string(field.FieldNo()) + " 0 pointer!");
  }
  std::byte* rec = BufferForState();
  if (State() == TDataSetState::dsSetKey) {
    // A range bound holds index fields only; the row id is one of them in the row-id index.
    const std::vector<int32_t>& key = data_->RawIndex(current_index_).header.fields;
    // The visible row id field number is mapped to the marker that index field lists use.
    const int32_t key_field = no == schema.FieldCount() ? kRowIdField : no;
    const auto at = std::find(key.begin(), key.end(), key_field);
    if (at == key.end()) throw EVaultException(kErrNotIndexed, {field.FieldName()}, Name());
    RangeKey& bound = EditedKey();
    // fields_set keeps the furthest key position set so far: setting only the second index field
    // gives 2.
    bound.fields_set = std::max(bound.fields_set, int(at - key.begin()) + 1);
    if (key_field == kRowIdField) {
      // A null row id is stored as 0.
      schema.SetRowId(rec, static_cast<int32_t>(value.IsNull() ? 0 : value.AsInt()));
    } else {
      WriteFieldValue(schema, rec, no, value);
    }
    NotifyFieldChanged(field);
    return;
  }
  // Outside set-key state, writes to the row id field are ignored silently.
  if (no == schema.FieldCount()) return;  // the row id is the engine's
  const FieldInfo& f = schema.Fields()[size_t(no)];
  if (f.blob_index >= 0) return;  // BLOB values are written through BLOB streams
  WriteFieldValue(schema, rec, no, value);
  NotifyFieldChanged(field);
}

}  // namespace hv::vault
