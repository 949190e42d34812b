// Opening, creating, flushing and closing a table.
#include "database/vault_data_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "container/compress/vault_compress.h"
#include "container/file/vault_file_manage.h"
#include "database/record_codec.h"
#include "database/vault_exception.h"
#include "dataset/variant.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/random.h"
#include "platform/text.h"

namespace hv::vault {
namespace {

// The data, index and two BLOB files; CreateTable deletes all four before writing a new table.
constexpr const char* kExtensions[] = {".dat", ".idx", ".bif", ".bdf"};

// Limits no table of this format comes near (string fields hold at most a few thousand
// characters); a header beyond them is damage, and trusting it would allocate gigabytes per
// record buffer.
constexpr int32_t kMaxFieldSize = 1 << 16;
// Caps the sum of non-BLOB field sizes at 16777216 bytes per record.
constexpr int64_t kMaxDataSize = int64_t{1} << 24;

std::string Fixed2(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

bool ValidName(const std::string& name) {
  // Rejects an empty name, a leading or trailing space, a period, either bracket, and any byte
  // below 0x20.
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  for (char c : name) {
    if (c == '.' || c == '[' || c == ']' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string InvalidNameMessage(const char* what, const std::string& name) {
  return std::string("Invalid ") + what + " name \"" + name + "\". " +
         "Make sure that the name doen't contain a period (.)," +
         "bracket ([]) leading or trailing space, or non-printable " +
         "character such as a carriage return";
}

std::string UnsupportedFormatMessage(double version) {
  return "Error in TVaultDataManager.ConvertToCurrentTable - this table format is not supported, "
         "version = " + Fixed2(version) +
         "\nPlease contact the maintainers of Hintvault for a conversion.";
}

}  // namespace

std::string OpenResultMessage(int result, const std::string& table_name) {
  const std::string quoted = "\"" + table_name + "\"";
  // Codes without a case here, kOpenDamaged among them, get the generic text.
  switch (result) {
    case kOpenMissing: return "TVaultDataset.OpenTable - table " + quoted + " does not exist.";
    case kOpenNoPassword: return "TVaultDataset.OpenTable - no password specified.";
    case kOpenBadPassword: return "TVaultDataset.OpenTable - invalid password.";
    case kOpenFilesFailed:
      return "TVaultDataset.OpenTable - table " + quoted +
             " does not exist or some files of table are missed or locked.";
    case kOpenBadBlobHeaders:
      return "TVaultDataset.OpenTable - table " + quoted + " has a corrupted blob headers.";
    default: return "TVaultDataset.OpenTable - error.";
  }
}

TVaultDataManager::TVaultDataManager(std::string table_name, TAbstractPlainFileSystem* file_system,
                                     Env& env)
    : table_name_(std::move(table_name)), file_system_(file_system), env_(env) {}

TVaultDataManager::~TVaultDataManager() { CloseTable(); }

bool TVaultDataManager::TableExists(TAbstractPlainFileSystem* file_system,
                                    const std::string& table_name) {
  // Existence is judged by the data file alone.
  return file_system->FileExists(table_name + ".dat");
}

// Each call brackets its writes in one file-system update and ends it as failed if the writes
// throw. Only the outermost failing call, outside a close and after a successful open, discards
// the in-memory state and reopens from the files, so memory matches what stayed on disk.
void TVaultDataManager::WriteFiles(const std::function<void()>& write) {
  file_system_->BeginUpdate();
  ++write_depth_;
  try {
    write();
  } catch (...) {
    --write_depth_;
    file_system_->EndUpdate(false);
    if (write_depth_ == 0 && !closing_ && opened_successfully_) DiscardChanges();
    throw;
  }
  --write_depth_;
  file_system_->EndUpdate(true);
}

void TVaultDataManager::DiscardChanges() {
  std::lock_guard guard(lock_);
  if (!open_) return;
  // The parameters are copied first, because OpenTable assigns open_params_ again.
  const TableOpenParams params = open_params_;
  log_.reset();
  cache_.reset();
  indexes_.clear();
  field_headers_.clear();
  // Tears down as CloseTable does but writes nothing, then reopens with the same parameters.
  CloseFiles();
  open_ = false;
  opened_successfully_ = false;
  header_loaded_ = false;
  index_file_stale_ = false;
  flush_suspended_ = 0;
  ++reloads_;
  OpenTable(params);
}

void TVaultDataManager::EmptyTable() {
  std::lock_guard guard(lock_);
  if (read_only_) throw EVaultError("Error in TVaultDataManager.EmptyTable - table is read only.");
  if (!open_) throw EVaultError("Error in TVaultDataManager.EmptyTable - table is not opened.");
  // Raising the counter makes FlushBuffers write and marks the saved index file as stale.
  ++header_.change_counter;
  header_.record_count = 0;
  // Pending log entries are dropped before the cache is rebuilt for zero records.
  log_->Clear();
  CreateRecordCache();
  FlushLog();
  if (schema_.HasBlobs()) {
    blob_file_.Store().Reset(blob_file_.Store().BlockSize(), schema_.BlobFieldCount());
  }
  for (TableIndex& ix : indexes_) {
    ix.list.Clear();
    ix.valid = true;
    // The empty lists are valid, yet they are not yet saved.
    ix.saved_list_at = -1;
  }
  WriteFiles([&] {
    WriteConsistentState();
    SaveIndexFile();
  });
}

void TVaultDataManager::ResetHeader() {
  header_ = TableHeader{};
  field_headers_.clear();
  schema_ = TableSchema{};
  header_loaded_ = false;
  data_offset_ = 0;
  // The block size comes from block_size_for_create_, which only CreateTable sets before this
  // call.
  blob_file_.Store().Reset(block_size_for_create_, 0);
  indexes_.clear();
}

std::string TVaultDataManager::RandomNameDigits() {
  constexpr uint32_t kLimit = 2147483647;
  for (;;) {
    std::byte bytes[4];
    RandomBytes(bytes);
    // Masks the value to 31 bits and redraws on 2147483647, so the digits range from 0 to
    // 2147483646.
    const uint32_t v = LoadU32(bytes) & 0x7FFFFFFFu;
    if (v < kLimit) return std::to_string(v);
  }
}

void TVaultDataManager::CreateRecordCache() {
  // The cache keeps a pointer to header_.record_count, so it sees later count changes, and it
  // loads missing records through LoadRecords.
  cache_ = std::make_unique<TvtRecordsArray>(
      schema_.RecordSize(), cache_size_, cache_disabled_, available_memory_,
      &header_.record_count,
      [this](int32_t first, int32_t count, std::byte* out) { LoadRecords(first, count, out); },
      [this] { return env_.TickMs(); });
}

void TVaultDataManager::MakeWritable() {
  // Read-only mode forced by a file that opened read-only is never lifted here.
  if (forced_read_only_ || !read_only_) return;
  read_only_ = false;
  for (TAbstractFile* f : {dat_, idx_}) {
    if (f != nullptr) f->SetReadOnly(false);
  }
  blob_file_.SetReadOnly(false);
}

// --- Files

void TVaultDataManager::OpenFiles(bool create) {
  auto open = [&](const char* ext) -> TAbstractFile* {
    const std::string name = table_name_ + ext;
    try {
      TAbstractFile* f = file_system_->OpenFile(name, create, read_only_, false);
      // One file opening read-only turns the whole table read-only for the session.
      if (f->ReadOnly() && !read_only_) forced_read_only_ = read_only_ = true;
      return f;
    } catch (const std::exception&) {
      throw EVaultError("TVaultDataManager.OpenFiles - can not open file \"" + name +
                        "\", bCreated = " + (create ? "1" : "0") +
                        ", ReadOnly = " + (read_only_ ? "1" : "0"));
    }
  };
  dat_ = open(".dat");
  try {
    idx_ = file_system_->OpenFile(table_name_ + ".idx", create, read_only_, false);
    if (idx_->ReadOnly() && !read_only_) forced_read_only_ = read_only_ = true;
  } catch (const std::exception&) {
    // A failing index-file open is not fatal. In read-only mode the open lambda tries once more
    // and throws the table's error if it fails again; either way the index file is then opened
    // with create set.
    if (read_only_) open(".idx");
    idx_ = file_system_->OpenFile(table_name_ + ".idx", true, false, false);
  }
  // The headers must be read before the BLOB files open, since the schema decides whether those
  // files exist.
  if (!create && !header_loaded_) ReadHeaders();
  if (create || schema_.HasBlobs()) blob_file_.Open(open);
  // The log needs the data offset and record size that the headers determine.
  log_->SetFiles(dat_, data_offset_, schema_.RecordSize(), blob_file_.DataFile(),
                 blob_file_.Store().BlockSize());
}

void TVaultDataManager::FlushLog() { log_->Flush(); }

void TVaultDataManager::CloseFiles() {
  // Closing is best effort: the files are released either way.
  for (TAbstractFile** f : {&dat_, &idx_}) {
    if (*f != nullptr) {
      try {
        file_system_->CloseFile(*f);
      } catch (const std::exception&) {
      }
      *f = nullptr;
    }
  }
  try {
    blob_file_.Close(file_system_);
  } catch (const std::exception&) {
  }
}

// --- Headers

void TVaultDataManager::ReadHeaders() {
  const int64_t size = dat_->Size();
  std::vector<std::byte> head(
      static_cast<size_t>(std::min<int64_t>(size, TableHeader::kCurrentSize)));
  dat_->SetPosition(0);
  dat_->ReadBuffer(head.data(), static_cast<int32_t>(head.size()));
  const TableLayout detect = TableLayout::ForVersion(DetectTableVersion(head, size));
  // A file shorter than the detected layout's table header cannot hold a table.
  if (static_cast<int64_t>(detect.TableHeaderSize()) > size) {
    throw EVaultFileError("TAbstractFile.ReadBuffer - Stream read error");
  }
  TableHeader h = TableHeader::DecodeFrom(head, detect);
  if (h.version < kOldestVersion) {
    throw EVaultError("Error opening table - invalid version = " + FloatToText(h.version));
  }
  // An empty row-id name falls back to "id".
  if (h.autoinc_field_name.empty()) h.autoinc_field_name = "id";
  if (h.version > kFormatVersion) {
    throw EVaultError("Error in TVaultDataManager.OpenTable - Invalid db engine version in file " +
                      table_name_ + ".dat" + " (version = " + Fixed2(h.version) +
                      ", internalCurrentVersion = " + Fixed2(kFormatVersion) + ") !");
  }
  // The version read from the header decides the layout from here on.
  const TableLayout layout = TableLayout::ForVersion(h.version);
  const int64_t field_bytes = int64_t{h.field_count} * int64_t(layout.FieldHeaderSize());
  const int64_t header_end = int64_t(layout.TableHeaderSize());
  // With 3 fields of 100-byte headers after a 500-byte table header, the file must hold at least
  // 800 bytes.
  if (h.field_count < 0 || h.record_count < 0 || header_end + field_bytes > size) {
    throw EVaultError("Table is corrupted - invalid table header. TableName = " + table_name_);
  }
  std::vector<std::byte> fields(static_cast<size_t>(field_bytes));
  dat_->SetPosition(static_cast<int32_t>(header_end));
  if (!fields.empty()) dat_->ReadBuffer(fields.data(), static_cast<int32_t>(fields.size()));
  std::vector<FieldHeader> field_headers;
  int64_t data_size = 0;
  for (int32_t i = 0; i < h.field_count; ++i) {
    FieldHeader f = FieldHeader::DecodeFrom(
        std::span(fields).subspan(size_t(i) * layout.FieldHeaderSize()), layout);
    // A size of 0 is allowed only for BLOB types and kFtBytes; any size above kMaxFieldSize counts
    // as damage.
    if (f.size < 0 || f.size > kMaxFieldSize ||
        (!IsBlobType(f.type) && f.size == 0 && f.type != kFtBytes)) {
      throw EVaultError("Table is corrupted - invalid field header. TableName = " + table_name_);
    }
    // BLOB sizes are left out, matching TableSchema, which gives BLOB fields no room.
    if (!IsBlobType(f.type)) data_size += f.size;
    field_headers.push_back(std::move(f));
  }
  if (data_size > kMaxDataSize) {
    throw EVaultError("Table is corrupted - invalid field header. TableName = " + table_name_);
  }
  // Members are assigned only after every field header passed its checks.
  header_ = h;
  field_headers_ = std::move(field_headers);
  schema_ = TableSchema(field_headers_, header_.autoinc_field_name, header_.version);
  data_offset_ = header_end + field_bytes;
  const int64_t records_end = data_offset_ + int64_t{header_.record_count} * schema_.RecordSize();
  if (records_end > size) {
    throw EVaultError("Table is corrupted - the file holds fewer records than its header. "
                      "TableName = " + table_name_);
  }
  // Bytes after the last record are cut off, but only when writable.
  if (records_end < size && !read_only_) dat_->SetSize(static_cast<int32_t>(records_end));
  header_loaded_ = true;
}

void TVaultDataManager::SaveTableHeaders() {
  const TableLayout layout = TableLayout::ForVersion(header_.version);
  // Table header and field headers go out as one buffer written at offset 0.
  std::vector<std::byte> out(layout.TableHeaderSize() +
                             field_headers_.size() * layout.FieldHeaderSize());
  header_.EncodeTo(out, layout);
  size_t at = layout.TableHeaderSize();
  for (const FieldHeader& f : field_headers_) {
    f.EncodeTo(std::span(out).subspan(at), layout);
    at += layout.FieldHeaderSize();
  }
  dat_->SetPosition(0);
  dat_->WriteBuffer(out.data(), static_cast<int32_t>(out.size()));
}

void TVaultDataManager::ResizeDataFile() {
  // Sets the file to exactly the header area plus record_count records, cutting or extending it.
  dat_->SetSize(static_cast<int32_t>(data_offset_ +
                                     int64_t{header_.record_count} * schema_.RecordSize()));
}

int64_t TVaultDataManager::DataFileSize() {
  std::lock_guard guard(lock_);
  return dat_ == nullptr ? 0 : dat_->Size();
}

int64_t TVaultDataManager::BlobDataFileSize() {
  std::lock_guard guard(lock_);
  return blob_file_.DataFileSize();
}

std::vector<std::byte> TVaultDataManager::IndexFileBytes() {
  std::lock_guard guard(lock_);
  if (idx_ == nullptr) return {};
  // A negative reported size is treated as an empty file.
  std::vector<std::byte> bytes(size_t(std::max(idx_->Size(), 0)));
  idx_->SetPosition(0);
  if (!bytes.empty()) idx_->ReadBuffer(bytes.data(), int32_t(bytes.size()));
  return bytes;
}

// --- Opening

int TVaultDataManager::OpenTable(const TableOpenParams& params) {
  std::lock_guard guard(lock_);
  // An open table ignores the new parameters and reports success.
  if (open_) return kOpenOk;
  open_params_ = params;
  // The password is cut to 255 bytes, as CreateTable does.
  password_ = params.password.substr(0, 255);
  cache_size_ = params.cache_size;
  cache_disabled_ = params.cache_disabled;
  read_only_ = params.read_only;
  forced_read_only_ = false;
  repair_ = params.repair;
  keep_version_ = params.keep_version;
  last_open_error_.clear();
  ResetHeader();
  available_memory_ = env_.AvailablePhysicalMemory();
  log_ = std::make_unique<TvtBufferLogArray>(available_memory_);
  // kOpenMissing is returned before any file is opened.
  if (!TableExists(file_system_, table_name_)) return kOpenMissing;
  try {
    OpenFiles(false);
  } catch (const std::exception& e) {
    last_open_error_ = e.what();
    CloseFiles();
    return kOpenFilesFailed;
  }
  CreateRecordCache();
  blob_headers_unreadable_ = false;
  if (schema_.HasBlobs()) {
    try {
      LoadBlobHeaders();
    } catch (const std::exception& e) {
      last_open_error_ = e.what();
      // In repair mode the open goes on with empty BLOB headers and records that they were
      // unreadable.
      if (!repair_) {
        CloseFiles();
        return kOpenBadBlobHeaders;
      }
      blob_headers_unreadable_ = true;
      blob_file_.ForgetHeaders(schema_.BlobFieldCount());
    }
    // The count as the file holds it is kept before RepairBlobRecordCount can change it in memory.
    blob_records_in_file_ = blob_file_.Store().RecordCount();
    log_->SetBlockSize(blob_file_.Store().BlockSize());
  }
  // The password is checked only after the headers, since decoding a record needs the schema.
  if (!CheckPassword()) {
    CloseFiles();
    return kOpenBadPassword;
  }
  // open_ is set before LoadIndexes, and fail() clears it again on any later failure.
  open_ = true;
  auto fail = [&] {
    open_ = false;
    CloseFiles();
  };
  try {
    LoadIndexes();
    // Any mode other than the visible auto-increment becomes the hidden row id.
    if (header_.autoinc_mode != TableHeader::kVisibleAutoInc) {
      header_.autoinc_mode = TableHeader::kHiddenRowId;
    }
  } catch (const std::exception& e) {
    last_open_error_ = e.what();
    fail();
    return kOpenDamaged;
  }
  // A table that cannot be converted is refused with the conversion's own message.
  if (header_.version < kVersionCurrentLayout && !(keep_version_ && !read_only_)) {
    try {
      // Conversion errors propagate with their own message instead of an open code.
      ConvertToCurrentTable();
    } catch (...) {
      fail();
      throw;
    }
  }
  try {
    if (schema_.HasBlobs() && blob_file_.Store().RecordCount() != header_.record_count) {
      RepairBlobRecordCount();
    }
  } catch (const std::exception& e) {
    last_open_error_ = e.what();
    fail();
    return kOpenDamaged;
  }
  // Only now may CloseTable flush and WriteFiles discard and reload.
  opened_successfully_ = true;
  return kOpenOk;
}

bool TVaultDataManager::CheckPassword() {
  // An unencrypted table accepts any password, but an encrypted one refuses an empty one.
  if (!Encrypted()) return true;
  if (password_.empty()) return false;
  // With no record there is nothing to decode, so any non-empty password is accepted.
  if (header_.record_count == 0) return true;
  std::vector<std::byte> rec(static_cast<size_t>(schema_.RecordSize()));
  try {
    dat_->SetPosition(static_cast<int32_t>(data_offset_));
    dat_->ReadBuffer(rec.data(), static_cast<int32_t>(rec.size()));
    // Decodes the first record; a tag mismatch or a decryption error means a wrong password.
    DecodeRecord(schema_, password_, rec.data());
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void TVaultDataManager::ConvertToCurrentTable() {
  if (read_only_) {
    throw EVaultError("Error in TVaultDataManager.ConvertToCurrentTable - table is in ReadOnly mode!");
  }
  const double old_version = header_.version;
  // BLOB headers older than kVersionPackedBlobHeaders are refused before anything else.
  if (schema_.HasBlobs() && old_version < kVersionPackedBlobHeaders) {
    throw EVaultError(UnsupportedFormatMessage(old_version));
  }
  // Level-1 values of these versions are stored in an older compressed form that this engine
  // does not read, so they cannot be rewritten; a table holding none converts.
  if (schema_.HasBlobs() && header_.blob_compression_level == clFastest) {
    const BlobStore& blobs = blob_file_.Store();
    // Any non-empty stored value refuses the conversion; a table whose values are all empty
    // passes.
    for (int32_t r = 0; r < blobs.RecordCount(); ++r) {
      for (int32_t b = 0; b < schema_.BlobFieldCount(); ++b) {
        if (blobs.Header(r, b).stored_size > 0) {
          throw EVaultError(UnsupportedFormatMessage(old_version));
        }
      }
    }
  }
  // Nothing is written before this point: a refused table stays as it was.
  MoveRecordsToCurrentLayout();
  if (old_version < kVersionNameIndexes) {
    for (const FieldInfo& f : schema_.Fields()) {
      // Adds a case-insensitive "@@" index for each string field that lacks one.
      if (IsStringType(f.type) && FindIndex("@@" + f.name) < 0) {
        AddIndex(VaultIndexDef{"@@" + f.name, f.name, kIxCaseInsensitive, "", ""}, true);
      }
    }
    // Indexes over date, time and date-time fields are sorted again under the current comparison.
    for (TableIndex& ix : indexes_) {
      for (int32_t field : ix.header.fields) {
        // A negative field number (the row-id key) gets type 0 and keeps its index valid.
        const int type = field >= 0 ? schema_.Fields()[size_t(field)].type : 0;
        if (type == kFtDate || type == kFtTime || type == kFtDateTime) ix.valid = false;
      }
    }
    BuildInvalidIndexes();
  }
  // The flush writes only when the counter differs from the file's.
  ++header_.change_counter;
  FlushBuffers();
  SaveIndexFile();
  // Headers, index file and BLOB headers are written in this order after the records are logged.
  SaveBlobHeaders();
}

// The current layout has larger table and field headers, so every record moves behind them; below
// version 1.24 the null bitmap also shrinks from 8 bytes to one bit per field, which moves the
// integrity tag. The whole table is read before the first byte is written.
void TVaultDataManager::MoveRecordsToCurrentLayout() {
  const TableSchema old_schema = schema_;
  // The whole table is held in memory at once: 1000 records of 64 bytes take 64000 bytes.
  const size_t count = size_t(header_.record_count);
  const size_t old_size = size_t(old_schema.RecordSize());
  std::vector<std::byte> old_records(count * old_size);
  if (count > 0) LoadRecords(0, header_.record_count, old_records.data());

  header_.version = kFormatVersion;
  schema_ = TableSchema(field_headers_, header_.autoinc_field_name, header_.version);
  const TableLayout layout = TableLayout::ForVersion(header_.version);
  data_offset_ = int64_t(layout.TableHeaderSize() + field_headers_.size() * layout.FieldHeaderSize());
  log_->SetFiles(dat_, data_offset_, schema_.RecordSize(), blob_file_.DataFile(),
                 blob_file_.Store().BlockSize());
  CreateRecordCache();

  const size_t row_and_data = size_t(schema_.DataSize()) + 4;
  // With an old 8-byte bitmap and 10 fields, 2 bitmap bytes are copied; the old tag is not copied
  // and stays zero here.
  const size_t bitmap = size_t(std::min(old_schema.NullBitmapSize(), schema_.NullBitmapSize()));
  std::vector<std::byte> rec(size_t(schema_.RecordSize()));
  for (size_t n = 0; n < count; ++n) {
    const std::byte* old = old_records.data() + n * old_size;
    std::fill(rec.begin(), rec.end(), std::byte{0});
    std::memcpy(rec.data(), old, row_and_data + bitmap);
    LogRecord(int32_t(n), rec);
  }
}

// --- Flushing and closing

void TVaultDataManager::AutoFlushCheck() {
  // Nothing flushes while suspended, read-only, or with no log.
  if (flush_suspended_ > 0 || read_only_ || !log_) return;
  if (!log_->ThresholdReached(env_.TickMs())) return;
  WriteFiles([&] { WriteConsistentState(); });
}

void TVaultDataManager::WriteConsistentState() {
  // All of it is one change of the file system, so the order inside does not matter for a kill;
  // the header goes first as the format's own readers expect.
  SaveTableHeaders();
  ResizeDataFile();
  FlushLog();
  SaveBlobHeaders();
}

void TVaultDataManager::ResumeAutoFlush() {
  // The suspension count never drops below zero, and a flush is tested at once.
  if (flush_suspended_ > 0) --flush_suspended_;
  AutoFlushCheck();
}

void TVaultDataManager::FlushBuffers() {
  std::lock_guard guard(lock_);
  // Writes only when the file's saved counter differs from the in-memory one, so every change must
  // raise change_counter or it is not written.
  if (read_only_ || dat_ == nullptr) return;
  const TableLayout layout = TableLayout::ForVersion(header_.version);
  std::vector<std::byte> head(layout.TableHeaderSize());
  // A file still in an older, shorter layout (a conversion) has no comparable counter.
  if (dat_->Size() >= static_cast<int32_t>(head.size())) {
    dat_->SetPosition(0);
    dat_->ReadBuffer(head.data(), static_cast<int32_t>(head.size()));
    if (TableHeader::DecodeFrom(head, layout).change_counter == header_.change_counter) return;
  }
  WriteFiles([&] {
    SaveTableHeaders();
    ResizeDataFile();
    dat_->Flush();
    FlushLog();
    if (schema_.HasBlobs()) {
      SaveBlobHeaders();
      blob_file_.Flush();
    }
  });
}

void TVaultDataManager::CloseTable() {
  std::lock_guard guard(lock_);
  if (dat_ == nullptr && !open_) return;
  // Only a writable, successfully opened table writes at close; closing_ stops WriteFiles from
  // reloading on failure.
  if (!read_only_ && opened_successfully_) {
    closing_ = true;
    try {
      WriteFiles([&] {
      // A count mismatch outside repair mode aborts the writes; the catch below only shows a
      // message, and the teardown still runs.
      if (schema_.HasBlobs() && !repair_ && header_.record_count != blob_file_.Store().RecordCount()) {
        throw EVaultError(
            "TVaultDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount");
      }
      FlushBuffers();
      std::byte head[IndexFileHeader::kSize];
      // An index file shorter than its header, or saved at another counter, is written again.
      bool stale = idx_->Size() < static_cast<int32_t>(IndexFileHeader::kSize);
      if (!stale) {
        idx_->SetPosition(0);
        idx_->ReadBuffer(head, IndexFileHeader::kSize);
        stale = IndexFileHeader::DecodeFrom(head).change_counter != header_.change_counter;
      }
      // Lists never needed in this session are read now all the same: a damaged one is
      // rebuilt and saved, as if it had been read at the open.
      LoadSavedLists();
      if (stale || index_file_stale_) SaveIndexFile();
      ResizeDataFile();
      });
    } catch (const std::exception&) {
      ShowErrorMessage(
          "TVaultDataManager.CloseTable - Cannot flush changes. Probably the table is opened by "
          "other application.");
    }
  }
  // Teardown runs whether or not the writes succeeded.
  closing_ = false;
  log_.reset();
  cache_.reset();
  indexes_.clear();
  field_headers_.clear();
  CloseFiles();
  open_ = false;
  opened_successfully_ = false;
  header_loaded_ = false;
  index_file_stale_ = false;
}

// --- Creating

void TVaultDataManager::CreateTable(TAbstractPlainFileSystem* file_system,
                                    const std::string& table_name, const TableCreateParams& params,
                                    Env& env) {
  // Versions from 4.49 up to 4.499 have no layout that reads back (their version lies where no
  // reader looks for it).
  const double version = params.version;
  // Versions outside the supported range and those from kVersionWideHeader to kVersionNarrowNames
  // are refused.
  if (!(version >= kOldestVersion && version <= kFormatVersion) ||
      (version >= kVersionWideHeader && version <= kVersionNarrowNames)) {
    throw EVaultError("Error in TVaultDataManager.CreateTable - cannot write a table of version " +
                      FloatToText(version) + " !");
  }
  const TableLayout layout = TableLayout::ForVersion(version);
  // Older layouts keep names in 21-byte slots.
  const size_t max_name = std::min<size_t>(253, layout.field_name_slot - 1);
  for (const VaultFieldDef& f : params.fields) {
    if (f.name.size() > max_name) {
      throw EVaultError("Field name must have <= " + std::to_string(max_name) +
                        " chars. Please shorten field name \"" + f.name + "\"");
    }
    // The BLOB files of versions below 2.2 are in forms that this engine does not write.
    if (IsBlobType(f.type) && version < kVersionCurrentLayout) {
      throw EVaultError("Error in TVaultDataManager.CreateTable - a table of version " +
                        FloatToText(version) + " cannot have BLOB fields !");
    }
  }
  for (const VaultIndexDef& ix : params.indexes) {
    if (ix.name.size() > max_name) {
      throw EVaultError("Index name must have <= " + std::to_string(max_name) +
                        " chars. Please shorten index name \"" + ix.name + "\"");
    }
    if (ix.name.empty()) {
      throw EVaultError("Index name cannot be not blank. Please set non-blank index name.");
    }
  }
  for (const VaultFieldDef& f : params.fields) {
    if (!f.name.empty() && !ValidName(f.name)) throw EVaultError(InvalidNameMessage("field", f.name));
  }
  for (const VaultIndexDef& ix : params.indexes) {
    if (!ValidName(ix.name)) throw EVaultError(InvalidNameMessage("index", ix.name));
  }
  if (params.blob_block_size < 1) {
    throw EVaultError("TVaultDataSet.InternalCreateTable - BlobBlockSize must be > 0");
  }

  TVaultDataManager dm(table_name, file_system, env);
  dm.block_size_for_create_ = params.blob_block_size;
  dm.ResetHeader();
  dm.header_.version = version;
  dm.header_.blob_compression_level = static_cast<uint8_t>(params.blob_compression);
  dm.header_.encrypted = params.encrypted ? 1 : 0;
  dm.password_ = params.password.substr(0, 255);

  // Only the first auto-increment field becomes the row id; any later one is stored as an integer
  // field.
  const VaultFieldDef* autoinc = nullptr;
  for (const VaultFieldDef& f : params.fields) {
    if (f.type == kFtAutoInc) {
      autoinc = &f;
      break;
    }
  }
  std::vector<FieldHeader> fields;
  // Caps the sum of stored field sizes at 268435456 bytes.
  constexpr int64_t kMaxRecordBytes = 1 << 28;
  int64_t record_bytes = 0;
  for (const VaultFieldDef& f : params.fields) {
    if (&f == autoinc) continue;
    if (f.name.empty()) throw EVaultError("TVaultDataManager.CreateTable - field name is empty.");
    FieldHeader h;
    h.name = f.name;
    h.type = static_cast<uint8_t>(f.type == kFtAutoInc ? kFtInteger : f.type);
    h.required = f.required;
    const int stored = StoredSizeFor(h.type, f.size);
    if (h.type == kFtString && stored <= 0) {
      throw EVaultError("Error in TVaultDataManager.CreateTable - illegal string size !");
    }
    if (h.type == kFtBytes && stored <= 0) {
      throw EVaultError("Error in TVaultDataManager.CreateTable - illegal ftBytes size !");
    }
    if (h.type == kFtWideString && stored <= 0) {
      throw EVaultError("Error in TVaultDataManager.CreateTable - illegal wide string size !");
    }
    if (stored < 0 || h.type == kFtVarBytes || h.type == kFtAutoInc) {
      throw EVaultError("Error in TVaultDataManager.CreateTable - Unsupported DB type!");
    }
    // Records are addressed with 32-bit sizes: a record that cannot be is refused.
    record_bytes += stored;
    if (record_bytes > kMaxRecordBytes) {
      throw EVaultError("Error in TVaultDataManager.CreateTable - the fields need " +
                        std::to_string(record_bytes) + " bytes per record, more than " +
                        std::to_string(kMaxRecordBytes) + ".");
    }
    h.size = stored;
    fields.push_back(h);
  }
  if (autoinc != nullptr) {
    dm.header_.autoinc_field_name = autoinc->name;
    dm.header_.autoinc_mode = TableHeader::kVisibleAutoInc;
  } else {
    // Draws "id" plus random digits until the name clashes with no field, compared
    // case-insensitively.
    for (;;) {
      std::string name = "id" + RandomNameDigits();
      bool taken = false;
      for (const FieldHeader& f : fields) taken = taken || EqualIgnoringCase1252(f.name, name);
      if (!taken) {
        dm.header_.autoinc_field_name = name;
        break;
      }
    }
    dm.header_.autoinc_mode = TableHeader::kHiddenRowId;
  }
  dm.header_.field_count = static_cast<int32_t>(fields.size());
  dm.field_headers_ = fields;
  dm.schema_ = TableSchema(fields, dm.header_.autoinc_field_name, dm.header_.version);
  dm.data_offset_ = static_cast<int64_t>(layout.TableHeaderSize() +
                                         fields.size() * layout.FieldHeaderSize());
  dm.header_loaded_ = true;

  // The old table goes and the new one comes as one change of the file system.
  file_system->BeginUpdate();
  bool done = false;
  // Ends the update on every exit; done stays false unless every step below finished, so a throw
  // ends it as failed.
  struct EndUpdate {
    TAbstractPlainFileSystem* fs;
    const bool& done;
    ~EndUpdate() { fs->EndUpdate(done); }
  } end_update{file_system, done};
  for (const char* ext : kExtensions) file_system->DeleteFile(table_name + ext);
  dm.log_ = std::make_unique<TvtBufferLogArray>(env.AvailablePhysicalMemory());
  dm.blob_file_.Store().Reset(params.blob_block_size, dm.schema_.BlobFieldCount());
  try {
    dm.OpenFiles(true);
    dm.SaveTableHeaders();
    // OpenFiles(true) created the BLOB files, so a table without BLOB fields closes and deletes
    // them again.
    if (!dm.schema_.HasBlobs()) {
      dm.blob_file_.Close(file_system);
      file_system->DeleteFile(table_name + ".bif");
      file_system->DeleteFile(table_name + ".bdf");
    } else {
      dm.SaveBlobHeaders();
    }
    dm.CreateDefaultIndexes(params.auto_indexes);
    for (const VaultIndexDef& ix : params.indexes) {
      // Names starting with '@' are skipped.
      if (!ix.name.empty() && ix.name[0] == '@') continue;
      dm.AddIndexHeader(ix);
    }
    // The table is empty, so every index list is valid as it stands.
    for (TableIndex& ix : dm.indexes_) ix.valid = true;
    dm.SaveIndexFile();
  } catch (...) {
    dm.CloseFiles();
    throw;
  }
  dm.log_.reset();
  dm.CloseFiles();
  // Set last, just before the guard ends the update as successful.
  done = true;
}

}  // namespace hv::vault
