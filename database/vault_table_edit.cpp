// Editing through TVaultTable: new records, posting, deleting, BLOB streams and table creation.
#include <algorithm>
#include <cstring>

#include "database/vault_engine.h"
#include "database/vault_exception.h"
#include "database/vault_table.h"
#include "dataset/db_error.h"

namespace hv::vault {
namespace {

// Wraps text in double quotes and doubles each embedded quote, so ab"c becomes "ab""c". The
// key-violation message uses it for the table and index names.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// These are the two states in which the active buffer holds an unposted record. In them, written
// BLOB bytes wait in blob_values_ until InternalPost or until the edit is dropped.
bool Editing(TDataSetState s) { return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert; }

}  // namespace

// The stream over one BLOB field of the current record. Closing a written stream keeps its bytes
// for the next post and sets the field's null bit from its size.
class TVaultTable::BlobStream : public TBufferedBlobStream {
 public:
  // The stream starts from the bytes that InternalCreateBlobStream chose. write decides whether
  // writes are accepted (WriteRefused otherwise), and blob_index picks the slot in blob_values_
  // and blob_written_.
  BlobStream(TVaultTable& table, TField& field, int field_no, int blob_index, bool write,
             std::string data)
      : TBufferedBlobStream(std::move(data), write), table_(table), field_(field),
        field_no_(field_no), blob_index_(blob_index) {}

  // Commits on destruction: only a stream that was written to, while the table is still open,
  // hands its bytes back. A read stream leaves the pending slot untouched.
  ~BlobStream() override {
    if (!written() || table_.data_ == nullptr) return;
    table_.blob_values_[size_t(blob_index_)] = data();
    table_.blob_written_[size_t(blob_index_)] = true;
    // An empty value marks the field null in the active buffer, so writing zero bytes clears the
    // field instead of storing an empty BLOB.
    table_.data_->Schema().SetNull(table_.ActiveBuffer().data(), field_no_, data().empty());
    field_.SetModified(true);
    table_.NotifyFieldChanged(field_);
  }

 private:
  // Called by the buffered base stream when a stream opened for reading is written to.
  void WriteRefused() override {
    throw EVaultError("Error in TVaultBlobStream.Write - blob stream is read only!");
  }
  TVaultTable& table_;
  TField& field_;
  int field_no_;
  int blob_index_;
};

// Chooses the stream's starting bytes. bmWrite starts empty, and a BLOB already written during
// this edit or insert resumes from its pending bytes. Otherwise a stored record's BLOB is read
// from the engine, and an insert with nothing written starts empty.
std::unique_ptr<TBlobStream> TVaultTable::InternalCreateBlobStream(TField& field,
                                                                   TBlobStreamMode mode) {
  std::lock_guard guard(SessionLock());
  const bool write = mode != TBlobStreamMode::bmRead;
  if (write && read_only_) {
    throw EVaultError("Error in TVaultDataset.CreateBlobStream - Dataset is read only!");
  }
  if (data_ == nullptr) {
    throw EVaultError("Error in TVaultDataSet.InternalCreateBLOBStream - table is not opened.");
  }
  const TableSchema& schema = data_->Schema();
  // FieldNo is one-based, while schema fields and BLOB reads use zero-based numbers.
  const int no = field.FieldNo() - 1;
  // Non-BLOB fields carry a negative blob_index (WriteBlobStreams skips b < 0). Converted to
  // size_t, it makes blob_values_.at throw std::out_of_range.
  const int blob_index = schema.Fields().at(size_t(no)).blob_index;
  std::optional<std::string>& slot = blob_values_.at(size_t(blob_index));
  std::string content;
  if (mode == TBlobStreamMode::bmWrite) {
    content.clear();
  } else if (Editing(State()) && blob_written_[size_t(blob_index)]) {
    content = *slot;
  } else if (State() != TDataSetState::dsInsert && !IsEmpty()) {
    // The buffer's row id is mapped to the record's physical slot. A negative result leaves
    // content empty.
    const int32_t physical = PhysicalOfCurrent(BufferRowId(ActiveBuffer().data()));
    if (physical >= 0) data_->ReadBLOBValue(no, physical, content);
  }
  return std::make_unique<BlobStream>(*this, field, no, blob_index, write, std::move(content));
}

// Forgets all pending BLOB bytes. It is called whenever an edit starts, is cancelled or is posted,
// so bytes written for one record never reach another record's post.
void TVaultTable::DropBlobStreams() {
  std::fill(blob_values_.begin(), blob_values_.end(), std::nullopt);
  std::fill(blob_written_.begin(), blob_written_.end(), false);
}

// The new record's row id is one past the header's last autoinc value: with 41 stored there, the
// record gets 42. The buffer is zero-filled to RecordBufferSize first, so bytes past the schema
// record start clean.
void TVaultTable::InternalInitRecord(TRecordBuffer& buffer) {
  std::lock_guard guard(SessionLock());
  const TableSchema& schema = data_->Schema();
  const int32_t row_id = data_->Header().last_autoinc_value + 1;
  std::vector<std::byte> rec = schema.NewRecord(row_id);
  buffer.assign(RecordBufferSize(), std::byte{0});
  std::memcpy(buffer.data(), rec.data(), rec.size());
  SetBufferRowId(buffer.data(), row_id);
  DropBlobStreams();
}

void TVaultTable::InternalEdit() { DropBlobStreams(); }

void TVaultTable::InternalCancel() { DropBlobStreams(); }

// For every unique or primary index, finds the stored records whose key equals rec's. A match with
// a different row id is a key violation. An index over the row id alone is treated apart: on
// insert a clash renumbers rec to last autoinc + 1, and on edit it is skipped.
void TVaultTable::CheckUniqueKeys(std::byte* rec, bool inserting) {
  const TableSchema& schema = data_->Schema();
  for (int i = 0; i < data_->IndexCount(); ++i) {
    const IndexHeader& h = data_->RawIndex(i).header;
    if (!(h.options & (kIxUnique | kIxPrimary))) continue;
    const KeyDef key = data_->Index(i).key;
    const auto [first, last] = data_->EqualRange(i, key, rec);
    if (first == last) continue;
    if (h.fields.size() == 1 && h.fields[0] == kRowIdField) {
      if (inserting) schema.SetRowId(rec, data_->Header().last_autoinc_value + 1);
      continue;
    }
    // An edit finds its own stored record in the range, and the row-id comparison lets that one
    // match pass.
    for (int p = first; p < last; ++p) {
      const int32_t other = data_->Index(i).list[size_t(p)];
      if (schema.RowId(data_->Record(other)) != schema.RowId(rec)) {
        throw EDatabaseError("TVaultDataSet.InternalPost - key violation.\r\nTable name = " +
                             Quoted(table_name_) + ".\r\nUnique index name = " + Quoted(h.name) +
                             ".");
      }
    }
  }
}

// Writes only BLOBs whose streams were written during this edit, so untouched BLOBs keep their
// stored value. Each field's null bit is set from the byte count again, as the stream's destructor
// does.
void TVaultTable::WriteBlobStreams(int32_t physical, std::byte* rec) {
  const TableSchema& schema = data_->Schema();
  for (int f = 0; f < schema.FieldCount(); ++f) {
    const int b = schema.Fields()[size_t(f)].blob_index;
    if (b < 0 || !blob_written_[size_t(b)]) continue;
    const std::string& v = *blob_values_[size_t(b)];
    data_->WriteBLOBValue(f, physical,
                          std::span(reinterpret_cast<const std::byte*>(v.data()), v.size()));
    schema.SetNull(rec, f, v.empty());
  }
}

// Required fields and unique keys are checked before anything changes, so those failures leave the
// table as it was. Auto flush is suspended around the change, so record and BLOB writes are
// flushed together by ResumeAutoFlush.
void TVaultTable::InternalPost() {
  std::lock_guard guard(SessionLock());
  if (read_only_) throw EVaultError("Error in TVaultDataSet.InternalPost - table is read only.");
  if (data_ == nullptr) throw EVaultError("Error in TVaultDataSet.InternalPost - table is not open.");
  if (!Editing(State())) throw EVaultError("Error in TVaultDataSet.InternalPost - invalid state.");
  std::byte* rec = ActiveBuffer().data();
  const TableSchema& schema = data_->Schema();
  Visible();
  for (int f = 0; f < schema.FieldCount(); ++f) {
    const FieldInfo& info = schema.Fields()[size_t(f)];
    if (info.required && schema.IsNull(rec, f)) {
      DatabaseError("Field '" + info.name + "' must have a value");
    }
  }
  const bool inserting = State() == TDataSetState::dsInsert;
  CheckUniqueKeys(rec, inserting);
  const std::span<const std::byte> record(rec, size_t(schema.RecordSize()));
  int position = -1;
  int32_t physical = -1;
  int visible_before = -1;  // the edited record's place in a maintained visible list
  bool changing = false;  // the table in memory may be changed from here on
  // If the engine reloaded the table while failing, its memory already matches the files, and
  // DiscardChanges is skipped.
  const uint64_t reloads = data_->Reloads();
  data_->SuspendAutoFlush();
  try {
    if (inserting) {
      changing = true;
      if (schema.HasBlobs()) {
        data_->AddBLOBRecord();
        // The BLOB record is added before the record and addressed by the record count taken
        // before the insert, which is the physical slot the new record takes. With 10 records, the
        // BLOBs go to slot 10 and the record becomes physical 10.
        WriteBlobStreams(data_->RecordCount(), rec);
      }
      position = data_->InsertRecord(record, current_index_);
      physical = data_->RecordCount() - 1;
    } else {
      physical = PhysicalOfCurrent(schema.RowId(rec));
      if (physical < 0) {
        throw EVaultError("Error in TVaultDataSet.vtWriteBLOBValue - error while detecting "
                          "physical position, tPos = " + std::to_string(physical));
      }
      if (use_filtered_list_) visible_before = PositionOfPhysical(physical);
      changing = true;
      WriteBlobStreams(physical, rec);
      position = data_->UpdateRecord(physical, record, current_index_);
    }
  } catch (...) {
    // A change that failed half way is dropped whole: the table returns to what its files hold,
    // so no half-made record (a BLOB record without its record, say) is ever written.
    if (changing && data_->Reloads() == reloads) {
      data_->DiscardChanges();
      stamp_valid_ = false;
    } else {
      // Nothing in memory was changed (or it was reloaded), so only the suspended flush is
      // resumed.
      data_->ResumeAutoFlush();
    }
    throw;
  }
  try {
    data_->ResumeAutoFlush();
  } catch (...) {
    stamp_valid_ = false;  // the failed flush reloaded the table
    throw;
  }
  // CheckUniqueKeys may have renumbered an inserted record, so the buffer and cursor take the row
  // id from rec after posting.
  SetBufferRowId(rec, schema.RowId(rec));
  current_row_id_ = schema.RowId(rec);
  has_current_ = true;
  if (use_filtered_list_) {
    // The list was current before this change: take the record out and put it back where it
    // belongs if it still passes the conditions.
    if (visible_before >= 0) filtered_list_.Erase(size_t(visible_before));
    if (PassesConditions(physical)) {
      position_ = VisiblePlace(physical, position);
      filtered_list_.Insert(size_t(position_), physical);
    } else {
      // The record no longer passes, so the cursor keeps its old place, clamped to the list's end.
      // Editing visible record 4 of 5 out of view leaves position min(4, 3) = 3.
      if (visible_before >= 0) position_ = std::min(visible_before, int(filtered_list_.size()) - 1);
      has_current_ = position_ >= 0 && position_ < int(filtered_list_.size());
      if (has_current_) current_row_id_ = schema.RowId(data_->Record(filtered_list_[size_t(position_)]));
    }
  } else {
    // Without a filtered list, the position the engine returned in the current index becomes the
    // cursor position.
    position_ = position;
  }
  // Marks the view as matching this change count, so the list updated in place above is not
  // rebuilt.
  view_stamp_ = data_->ChangeCounter();
  stamp_valid_ = true;
  DropBlobStreams();
}

void TVaultTable::InternalDelete() {
  std::lock_guard guard(SessionLock());
  if (read_only_) throw EVaultError("Error in TVaultDataSet.InternalDelete - table is read only.");
  if (data_ == nullptr) {
    throw EVaultError("Error in TVaultDataSet.InternalDelete - table is not open.");
  }
  if (Visible().empty()) {
    throw EVaultError("Error in TVaultDataSet.InternalDelete - no records in table.");
  }
  const TableSchema& schema = data_->Schema();
  const int32_t physical = PhysicalOfCurrent(BufferRowId(ActiveBuffer().data()));
  if (physical < 0) throw EVaultError("Error in TVaultDataSet.InternalDelete - no records in table.");
  // The deleted record's place in the view is taken before the delete and clamped afterwards.
  const int position = use_filtered_list_ ? PositionOfPhysical(physical) : position_;
  const int32_t last = data_->RecordCount() - 1;
  const uint64_t reloads = data_->Reloads();
  try {
    // The BLOB record goes before the record. A failure in either step discards the whole change
    // when no reload happened.
    if (schema.HasBlobs()) data_->DeleteBLOBRecord(physical);
    data_->DeleteRecord(physical);
  } catch (...) {
    // As for a post: a delete that failed half way is dropped whole.
    if (data_->Reloads() == reloads) data_->DiscardChanges();
    stamp_valid_ = false;
    has_current_ = false;
    throw;
  }
  has_current_ = false;
  if (use_filtered_list_) {
    // The table's last record moved into the freed slot.
    if (position >= 0) filtered_list_.Erase(size_t(position));
    if (const size_t moved = filtered_list_.Find(last); moved < filtered_list_.size()) {
      filtered_list_.Set(moved, physical);
    }
    view_stamp_ = data_->ChangeCounter();
  } else {
    // Without a filtered list the view is marked stale and rebuilt on next use.
    stamp_valid_ = false;
  }
  const int count = int(Visible().size());
  // The cursor stays where the deleted record was, clamped to the new end. Deleting position 4 of
  // 5 leaves 3, and deleting the only record leaves -1.
  position_ = std::min(position, count - 1);
  DropBlobStreams();
}

// Clears every record and resets the cursor to no position. The view is rebuilt on next use.
void TVaultTable::EmptyTable() {
  std::lock_guard guard(SessionLock());
  if (read_only_) throw EVaultError("Error in TVaultDataSet.EmptyTable - table is read only.");
  if (data_ == nullptr) throw EVaultError("Error in TVaultDataSet.EmptyTable - table is not open.");
  data_->EmptyTable();
  has_current_ = false;
  stamp_valid_ = false;
  position_ = -1;
  DropBlobStreams();
}

// Does nothing while the table is closed.
void TVaultTable::FlushBuffers() {
  std::lock_guard guard(SessionLock());
  if (data_ != nullptr) data_->FlushBuffers();
}

// Requires a closed dataset and a BLOB block size of at least 1, and opens the database before
// checking that the table is not in use. The file system is picked by in_memory_, and the
// dataset's own properties fill in the creation parameters.
void TVaultTable::CreateTable(const std::vector<VaultFieldDef>& fields,
                              const std::vector<VaultIndexDef>& indexes) {
  std::lock_guard guard(SessionLock());
  if (Active()) {
    throw EVaultError(
        "TVaultDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
  }
  if (blob_block_size_ < 1) {
    throw EVaultError("TVaultDataSet.InternalCreateTable - BlobBlockSize must be > 0");
  }
  TVaultDatabase& db = TVaultSession::Find(session_name_).DatabaseFor(database_name_,
                                                                       database_file_name_);
  db.Open();
  if (TableInUse(table_name_, db.Manager())) {
    throw EVaultError("TVaultDataSet.InternalCreateTable - Table is busy, table " + table_name_);
  }
  TAbstractPlainFileSystem* fs = db.Manager()->FileSystem(in_memory_ ? 3 : 0);
  if (fs == nullptr) throw EVaultError("TVaultDataSet.InternalCreateTable - no file system.");
  TableCreateParams params;
  params.fields = fields;
  params.indexes = indexes;
  params.blob_compression = blob_compression_;
  params.blob_block_size = blob_block_size_;
  params.encrypted = encrypted_;
  params.password = password_;
  params.auto_indexes = auto_indexes_;
  params.version = table_version_;
  TVaultDataManager::CreateTable(fs, table_name_, params, TPFSManager::Instance().env());
}

}  // namespace hv::vault
