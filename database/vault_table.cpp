// Opening, closing, navigation and field access of TVaultTable.
#include "database/vault_table.h"

#include <algorithm>
#include <cstring>

#include "database/field_codec.h"
#include "database/vault_engine.h"
#include "database/vault_exception.h"
#include "dataset/db_error.h"
#include "platform/byte_order.h"
#include "platform/collation.h"

namespace hv::vault {
namespace {

// The record buffer: the record, then the 4-byte bookmark (the row id) and a flag byte.
constexpr size_t kBufferExtra = 8;

TFieldType FieldTypeOf(int code) { return static_cast<TFieldType>(code); }

}  // namespace

TVaultTable::TVaultTable() = default;

TVaultTable::~TVaultTable() {
  try {
    Close();
  } catch (const std::exception&) {
    // A destructor cannot report; the table was released as far as possible.
  }
}

void TVaultTable::CheckClosed() const {
  if (Active()) throw EVaultException(kErrOpenDatabase, {}, name_);
}

void TVaultTable::SetTableName(const std::string& v) {
  CheckClosed();
  table_name_ = v;
}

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

bool TVaultTable::Encrypted() const { return data_ != nullptr ? data_->Encrypted() : encrypted_; }

bool TVaultTable::AutoIndexes() const {
  if (data_ == nullptr) return auto_indexes_;
  int at = 0;
  for (int i = 0; i < data_->IndexCount(); ++i) {
    const std::string& n = data_->RawIndex(i).header.name;
    if (!n.empty() && n[0] == '@') ++at;
  }
  return at > 1;
}

void TVaultTable::SetIndexName(const std::string& v) {
  index_name_ = v;
  if (!v.empty()) index_field_names_.clear();
  if (Active()) {
    SelectOrder();
    stamp_valid_ = false;
    ResyncAndNotify();
  }
}

void TVaultTable::SetIndexFieldNames(const std::string& v) {
  index_field_names_ = v;
  if (!v.empty()) index_name_.clear();
  if (Active()) {
    SelectOrder();
    stamp_valid_ = false;
    ResyncAndNotify();
  }
}

// --- Opening and closing

bool TVaultTable::Exists() {
  std::lock_guard guard(SessionLock());
  TVaultSession& session = TVaultSession::Find(session_name_);
  TVaultDatabase& db = session.DatabaseFor(database_name_, database_file_name_);
  db.Open();
  TAbstractPlainFileSystem* fs = db.Manager()->FileSystem(in_memory_ ? 3 : 0);
  return fs != nullptr && TVaultDataManager::TableExists(fs, table_name_);
}

void TVaultTable::InternalOpen() {
  std::lock_guard guard(SessionLock());
  TVaultSession& session = TVaultSession::Find(session_name_);
  TVaultDatabase& db = session.DatabaseFor(database_name_, database_file_name_);
  db.Open();
  TVaultDatabaseManager* manager = db.Manager();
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
    result = ConnectDataset(*shared, this, request, &read_only);
  } catch (...) {
    if (shared != nullptr && shared->datasets.empty()) DisconnectDataset(*shared, this);
    unregister();
    throw;
  }
  if (result != kOpenOk) {
    if (shared->datasets.empty()) DisconnectDataset(*shared, this);
    unregister();
    throw EVaultError(OpenResultMessage(result, table_name_));
  }
  database_ = &db;
  shared_ = shared;
  data_ = shared->data.get();
  read_only_ = read_only;
  stamp_valid_ = false;
  position_ = -1;
  has_current_ = false;
  blob_values_.assign(size_t(data_->Schema().BlobFieldCount()), std::nullopt);
  blob_written_.assign(blob_values_.size(), false);
  try {
    InternalInitFieldDefs();
    CreateFields();
    SelectOrder();
  } catch (...) {
    InternalClose();
    throw;
  }
}

void TVaultTable::InternalClose() {
  std::lock_guard guard(SessionLock());
  if (data_ == nullptr) return;
  DropBlobStreams();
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
  filtered_list_.clear();
  use_filtered_list_ = false;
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
    d.size = f.type == kFtString ? f.size - 1
             : f.type == kFtWideString ? f.size - 2
             : f.type == kFtBytes ? f.size : 0;
    d.field_no = i + 1;
    d.required = f.required;
    defs.push_back(d);
  }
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
    for (size_t k = 0; k < h.fields.size(); ++k) {
      if (k > 0) d.fields += ";";
      d.fields += h.fields[k] == kRowIdField ? schema.RowIdName()
                                             : schema.Fields()[size_t(h.fields[k])].name;
    }
    if (h.case_insensitive_all) d.options |= ixCaseInsensitive;
    if (h.descending_all) d.options |= ixDescending;
    if (h.options & kIxPrimary) d.options |= ixPrimary;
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

size_t TVaultTable::RecordBufferSize() const {
  return data_ == nullptr ? kBufferExtra : size_t(data_->Schema().RecordSize()) + kBufferExtra;
}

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
    size_t start = 0;
    while (start <= index_field_names_.size()) {
      const size_t end = std::min(index_field_names_.find(';', start), index_field_names_.size());
      const int n = schema.FieldNo(index_field_names_.substr(start, end - start));
      if (n == kFieldUnknown) wanted.push_back(-99);
      else wanted.push_back(n);
      start = end + 1;
    }
    int found = -1;
    for (int i = 0; i < data_->IndexCount() && found < 0; ++i) {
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

bool TVaultTable::PassesFilter(int32_t physical) {
  if (!Filtered()) return true;
  if (!Filter().empty()) {
    throw EVaultError("TVaultDataSet - filter expressions are not supported; use OnFilterRecord.");
  }
  if (!OnFilterRecord) return true;
  filter_buffer_ = data_->CopyRecord(physical);
  filter_buffer_.resize(RecordBufferSize());
  TempState state(*this, TDataSetState::dsFilter);
  return OnFilterRecord(*this);
}

void TVaultTable::RefreshVisible() {
  if (stamp_valid_ && view_stamp_ == data_->ChangeCounter()) return;
  const std::vector<int32_t>& order = data_->Index(current_index_).list;
  use_filtered_list_ = Filtered();
  if (use_filtered_list_) {
    filtered_list_.clear();
    for (int32_t n : order) {
      if (PassesFilter(n)) filtered_list_.push_back(n);
    }
  }
  view_stamp_ = data_->ChangeCounter();
  stamp_valid_ = true;
  position_ = has_current_ ? PositionOfRowId(current_row_id_) : -1;
}

const std::vector<int32_t>& TVaultTable::Visible() {
  RefreshVisible();
  return use_filtered_list_ ? filtered_list_ : data_->Index(current_index_).list;
}

int32_t TVaultTable::PhysicalOfRowId(int32_t row_id) {
  const TableSchema& schema = data_->Schema();
  std::vector<std::byte> probe(size_t(schema.RecordSize()));
  schema.SetRowId(probe.data(), row_id);
  const KeyDef key{KeyPart{kRowIdField, false, false, false}};
  const auto [first, last] = data_->EqualRange(0, key, probe.data());
  if (first >= last) return -1;
  return data_->Index(0).list[size_t(first)];
}

int32_t TVaultTable::PhysicalOfCurrent(int32_t row_id) {
  const std::vector<int32_t>& list = Visible();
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
  const std::vector<int32_t>& list =
      use_filtered_list_ ? filtered_list_ : data_->Index(current_index_).list;
  if (!use_filtered_list_) {
    if (current_index_ == 0) {
      const std::vector<std::byte> rec = data_->CopyRecord(physical);
      const KeyDef key{KeyPart{kRowIdField, false, false, false}};
      const int p = data_->LowerBound(0, key, rec.data());
      if (p < int(list.size()) && list[size_t(p)] == physical) return p;
    } else {
      const std::vector<std::byte> rec = data_->CopyRecord(physical);
      const KeyDef& key = data_->Index(current_index_).key;
      int p = data_->LowerBound(current_index_, key, rec.data());
      for (; p < int(list.size()); ++p) {
        if (list[size_t(p)] == physical) return p;
        if (CompareKeys(data_->Schema(), key, data_->Record(list[size_t(p)]), rec.data()) != 0) {
          break;
        }
      }
    }
  }
  const auto it = std::find(list.begin(), list.end(), physical);
  return it == list.end() ? -1 : int(it - list.begin());
}

// --- Navigation

TGetResult TVaultTable::GetRecord(TRecordBuffer& buffer, TGetMode mode) {
  std::lock_guard guard(SessionLock());
  if (data_ == nullptr) throw EVaultError("Error in TVaultDataSet.GetRecord - no table was opened.");
  const std::vector<int32_t>& list = Visible();
  const int count = int(list.size());
  if (count == 0) {
    position_ = -1;
    return TGetResult::grEOF;
  }
  switch (mode) {
    case TGetMode::gmNext:
      if (position_ + 1 >= count) return TGetResult::grEOF;
      ++position_;
      break;
    case TGetMode::gmPrior:
      if (position_ <= 0) return TGetResult::grBOF;
      position_ = std::min(position_, count) - 1;
      break;
    case TGetMode::gmCurrent:
      if (position_ < 0 || position_ >= count) return TGetResult::grError;
      break;
  }
  const int32_t physical = list[size_t(position_)];
  const std::byte* rec = data_->Record(physical);
  const size_t size = size_t(data_->Schema().RecordSize());
  buffer.assign(RecordBufferSize(), std::byte{0});
  std::memcpy(buffer.data(), rec, size);
  StoreI32(buffer.data() + size, data_->Schema().RowId(rec));
  current_row_id_ = data_->Schema().RowId(rec);
  has_current_ = true;
  return TGetResult::grOK;
}

void TVaultTable::InternalFirst() { position_ = -1; }

void TVaultTable::InternalLast() {
  std::lock_guard guard(SessionLock());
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
  const std::vector<int32_t>& list = Visible();
  if (State() == TDataSetState::dsInsert) return data_->RecordCount() + 1;
  if (list.empty() || IsEmpty()) return 0;
  if (position_ >= 0 && position_ < int(list.size()) &&
      data_->Schema().RowId(data_->Record(list[size_t(position_)])) ==
          LoadI32(ActiveBuffer().data() + data_->Schema().RecordSize())) {
    return position_ + 1;
  }
  const int p = PositionOfRowId(LoadI32(ActiveBuffer().data() + data_->Schema().RecordSize()));
  return p < 0 ? 0 : p + 1;
}

void TVaultTable::InternalSetRecNo(int value) {
  std::lock_guard guard(SessionLock());
  if (data_ == nullptr) throw EVaultError("Error in TVaultDataSet.SetRecNo - no table was opened.");
  const int count = int(Visible().size());
  if (value < 1 || value > count) return;
  position_ = value - 1;
}

int32_t TVaultTable::PhysicalRecNo() {
  std::lock_guard guard(SessionLock());
  if (data_ == nullptr || IsEmpty()) return -1;
  return PhysicalOfCurrent(LoadI32(ActiveBuffer().data() + data_->Schema().RecordSize()));
}

// --- Bookmarks

TBookmark TVaultTable::GetBookmarkData(const TRecordBuffer& buffer) {
  const size_t at = size_t(data_->Schema().RecordSize());
  return TBookmark(buffer.begin() + long(at), buffer.begin() + long(at) + 4);
}

void TVaultTable::InternalGotoBookmark(const TBookmark& bookmark) {
  std::lock_guard guard(SessionLock());
  if (bookmark.size() != 4) return;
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
  if (bookmark.size() != 4) return false;
  Visible();
  return PositionOfRowId(LoadI32(bookmark.data())) >= 0;
}

int TVaultTable::InternalCompareBookmarks(const TBookmark& a, const TBookmark& b) {
  std::lock_guard guard(SessionLock());
  if (a.size() != 4 || b.size() != 4) return 0;
  Visible();
  const int pa = PositionOfRowId(LoadI32(a.data()));
  const int pb = PositionOfRowId(LoadI32(b.data()));
  return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

// --- Fields

std::byte* TVaultTable::BufferForState() {
  switch (State()) {
    case TDataSetState::dsFilter: return filter_buffer_.data();
    case TDataSetState::dsSetKey: return search_buffer_.data();
    default: return ActiveBuffer().data();
  }
}

bool TVaultTable::GetFieldData(const TField& field, Variant& value) {
  std::lock_guard guard(SessionLock());
  if (data_ == nullptr) return false;
  const TableSchema& schema = data_->Schema();
  const int no = field.FieldNo() - 1;
  if (no < 0 || no > schema.FieldCount()) return false;
  std::byte* rec = BufferForState();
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
  if (no == schema.FieldCount()) return;  // the row id is the engine's
  std::byte* rec = BufferForState();
  const FieldInfo& f = schema.Fields()[size_t(no)];
  if (f.blob_index >= 0) return;  // BLOB values are written through BLOB streams
  WriteFieldValue(schema, rec, no, value);
  NotifyFieldChanged(field);
}

}  // namespace hv::vault
