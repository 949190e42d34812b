#include "minitable/mini_tb_eng.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "minitable/blob_file.h"
#include "minitable/key.h"
#include "minitable/mini_tb_idx.h"
#include "minitable/rec_mgr.h"
#include "minitable/record.h"
#include "minitable/table_creator.h"
#include "minitable/table_repair.h"

namespace hv::minitable {
namespace {

constexpr int kRetryDelayMs = 200;
constexpr int kPackThreshold = 20;

FileShare ShareOf(int mode) {
  switch (mode & 0x70) {
    case 0x20: return FileShare::kDenyWrite;
    case 0x30: return FileShare::kDenyRead;
    case 0x40: return FileShare::kDenyNone;
    default: return FileShare::kExclusive;  // 0x00 (compatibility) and 0x10 share nothing
  }
}

FileAccess AccessOf(int mode) {
  switch (mode & 3) {
    case 0: return FileAccess::kRead;
    case 1: return FileAccess::kWrite;
    default: return FileAccess::kReadWrite;
  }
}

std::string NumberText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.16g", v);
  return buf;
}

// An open step failed with this result code.
struct OpenFailure {
  int code;
  std::string message;
};

}  // namespace

TmtbDBEng::TmtbDBEng(Env& env) : env_(env) {}

TmtbDBEng::~TmtbDBEng() {
  try {
    Close();
  } catch (const std::exception&) {
    // Destruction cannot report; the files are released either way.
  }
}

// ---- Open and close ----

int TmtbDBEng::Open(const std::string& table_name, int mode, int retry_count) {
  if (open_) return kOpenOk;
  last_open_error_.clear();
  open_repairs_.clear();
  table_name_ = table_name;
  const int result = OpenSteps(mode, retry_count);
  if (result < 0) {
    // Only a table whose state was read completely gets its state and free chains back.
    if (result == kOpenInconsistent && writable_) {
      try {
        std::sort(free_records_.begin(), free_records_.end());
        change_underway_ = false;
        WriteFreeRecordChain();
        WriteTableState(false);
        indexes_->Close();
      } catch (const std::exception&) {
        // The open fails anyway; the next open rebuilds what it needs.
      }
    }
    ReleaseAll();
  }
  return result;
}

// Opens the record file, the indexes and the BLOB file, and reads the table state and the free
// record list. *step follows the open's result codes.
void TmtbDBEng::LoadData(int* step, bool lenient) {
  std::error_code ec;
  const FileAccess access = writable_ ? FileAccess::kReadWrite : FileAccess::kRead;
  const auto wrap = [&](std::unique_ptr<File> f) {
    return writable_ ? undo_.Wrap(std::move(f), map_files_) : std::move(f);
  };
  *step = kOpenNoRecordFile;
  const std::string mtd = RecordFileName(table_name_);
  if (!env_.Attributes(mtd).exists) throw EMTBError("Record file not found: " + mtd);
  auto mtd_file = env_.Open(mtd, access, FileShare::kDenyNone, FileCreation::kOpenExisting, ec);
  if (!mtd_file) throw EMTBError("Record file cannot be opened: " + mtd);
  records_ = std::make_unique<TmtbRecMgr>(wrap(std::move(mtd_file)), def_.record_size, map_files_);

  *step = kOpenBadIndex;
  indexes_ = std::make_unique<TMiniTableIndex>(def_, *records_);
  indexes_->Open(env_, table_name_, writable_, writable_ ? &undo_ : nullptr, map_files_);

  *step = kOpenBadData;
  if (def_.indexes.empty()) throw EMTBError("The table has no index");
  state_ = indexes_->at(0).ReadState();
  state_read_ = true;
  if (def_.has_blob_file) {
    auto blb = env_.Open(BlobFileName(table_name_), access, FileShare::kDenyNone,
                         FileCreation::kOpenExisting, ec);
    if (!blb) throw EBlobError(kMsgBlobAccess);
    blob_file_ = std::make_unique<TBlobFile>(wrap(std::move(blb)), writable_, lenient, map_files_);
  }
  LoadFreeList();
}

// After a change that another program left unfinished: the free record chain names a live record,
// or an index does not hold every live record once.
bool TmtbDBEng::LoadedTableIsConsistent() const {
  if (chain_names_live_record_) return false;
  const int live = LiveRecordCount();
  for (int j = 0; j < indexes_->Count(); ++j) {
    if (indexes_->at(j).Total() != live) return false;
  }
  return true;
}

int TmtbDBEng::OpenSteps(int mode, int retry_count) {
  std::error_code ec;
  def_file_ = env_.Open(table_name_, AccessOf(mode), ShareOf(mode), FileCreation::kOpenExisting, ec);
  for (int tries = 0; !def_file_ && tries < retry_count; ++tries) {
    env_.SleepMs(kRetryDelayMs);
    def_file_ = env_.Open(table_name_, AccessOf(mode), ShareOf(mode), FileCreation::kOpenExisting, ec);
  }
  if (!def_file_) {
    last_open_error_ = ec.message();
    return kOpenLocked;
  }
  writable_ = (mode & 3) != 0;
  // A map of a file faults when another process cuts the file: only opens that keep other
  // writers out map the table's files.
  map_files_ = ShareOf(mode) != FileShare::kDenyNone;
  int step = kOpenBadDefinition;
  try {
    def_ = ReadTableDef(*def_file_);
    // A free record keeps its link in bytes 4 to 7; a smaller record cannot be freed safely.
    if (writable_ && def_.record_size < static_cast<int>(FreeRecord::kMinSize)) {
      throw EMTBError("Record size " + std::to_string(def_.record_size) +
                      " is below 8 bytes: the table can only be opened read-only");
    }
    for (const FieldDesc& f : def_.fields) {
      blobs_.push_back(f.IsBlob() ? std::make_unique<TBlob>(f.number) : nullptr);
    }
    if (!env_.Attributes(RecordFileName(table_name_)).exists) {
      step = kOpenNoRecordFile;
      throw EMTBError("Record file not found: " + RecordFileName(table_name_));
    }
    // A change that was cut short (the process was killed) left its mark in the table state:
    // everything is rebuilt from the records before the table is used.
    const bool interrupted = ChangeWasInterrupted(env_, table_name_, def_);
    if (writable_ && interrupted) {
      step = kOpenBadData;
      open_repairs_ = RepairFiles(env_, table_name_, def_);
      open_repairs_.insert(open_repairs_.begin(), "an interrupted change was completed or undone");
    }
    LoadData(&step, interrupted);
    if (writable_ && !interrupted && !LoadedTableIsConsistent()) {
      ReleaseData();
      step = kOpenBadData;
      open_repairs_ = RepairFiles(env_, table_name_, def_);
      open_repairs_.insert(open_repairs_.begin(), "the indexes did not hold the live records");
      LoadData(&step, false);
    }
    if (writable_) {
      // Open housekeeping writes: from here until the clean state below, the table state says a
      // change is underway.
      MarkChangeUnderway();
      indexes_->RunOpenChecks();
      if (blob_file_) blob_file_->GrowIfShort();
      step = kOpenInconsistent;
      if (static_cast<int>(free_records_.size()) > kPackThreshold) PackRecordFile();
      if (free_list_from_scan_) WriteFreeRecordChain();
      change_underway_ = false;
      WriteTableState(false);
    }
    step = kOpenInconsistent;
    current_buffer_.assign(def_.record_size, std::byte{0});
    SelectIndex(0);
  } catch (const std::exception& e) {
    last_open_error_ = e.what();
    return step;
  }
  open_ = true;
  return kOpenOk;
}

void TmtbDBEng::LoadFreeList() {
  free_records_.clear();
  free_list_from_scan_ = false;
  chain_names_live_record_ = false;
  const int32_t slots = records_->SlotCount();
  const int32_t count = state_.free_count;
  int32_t link = state_.first_free;
  bool broken = false;
  if (count > 0 && link != -1) {
    Bytes rec(def_.record_size);
    for (int32_t i = 0; i < count; ++i) {
      if (link < 0 || link >= slots) {
        broken = true;  // the chain ends early: the table was not closed cleanly
        break;
      }
      if (std::find(free_records_.begin(), free_records_.end(), link) != free_records_.end()) {
        broken = true;  // a loop
        break;
      }
      records_->ReadSlot(link, rec);
      if (!FreeRecord::IsFree(rec)) {
        // A record taken by a change that did not finish updating the table state.
        broken = chain_names_live_record_ = true;
        break;
      }
      free_records_.push_back(link);
      link = FreeRecord::NextOf(rec);
    }
  }
  // A close leaves the chain ending where the table state says; the live records are then what
  // every index holds, as far as its page list can tell without reading its pages.
  const int32_t live = slots - static_cast<int32_t>(free_records_.size());
  bool closed_cleanly = !broken && (free_records_.empty() || link == -1);
  for (int j = 0; j < indexes_->Count(); ++j) closed_cleanly = closed_cleanly && indexes_->at(j).CouldHold(live);
  if (closed_cleanly) {
    for (int j = 0; j < indexes_->Count(); ++j) indexes_->at(j).KnowTotal(live);
    return;
  }
  // Otherwise the live records and index 0 must agree, or the chain lost slots.
  if (broken || live != indexes_->at(0).CountEntries()) {
    free_records_ = records_->ScanFree();
    free_list_from_scan_ = true;
  }
}

void TmtbDBEng::PackRecordFile() {
  std::vector<int32_t> free = records_->ScanFree();
  const int32_t slots = records_->SlotCount();
  const int32_t nfree = static_cast<int32_t>(free.size());
  if (nfree <= TmtbRecMgr::kGrowth) throw EMiniTbRecMgrError(kMsgMtdIo);
  if (slots - nfree != indexes_->at(0).CountEntries()) throw EMiniTbRecMgrError(kMsgMtdIo);
  const int32_t keep = slots - nfree + TmtbRecMgr::kGrowth;
  Bytes rec(def_.record_size);
  for (int32_t r = keep; r < slots; ++r) {
    records_->ReadSlot(r, rec);
    if (FreeRecord::IsFree(rec)) continue;
    const int32_t t = free.front();
    if (t >= keep) throw EMiniTbRecMgrError(kMsgMtdIo);
    // The copy first: until r is freed, a killed pack leaves two equal records, and the repair
    // keeps one of them.
    records_->Write(t, rec);
    for (const FieldDesc& f : def_.fields) {
      if (f.IsBlob() && blob_file_ && FieldStatus(rec, f) == kStatusValue) {
        blob_file_->SetOwner(GetInt(rec, f), t);
      }
    }
    for (int j = 0; j < indexes_->Count(); ++j) {
      int32_t at = -1;
      if (!indexes_->at(j).Search(rec, &at) || at != r) throw EMiniTbDBError(kMsgTableOps);
      indexes_->at(j).ReplaceAtPos(t);
    }
    records_->WriteFree(r, -1);
    free.erase(free.begin());
  }
  free.resize(std::min<size_t>(free.size(), TmtbRecMgr::kGrowth));
  records_->TruncateTo(keep);
  free_records_ = free;
  free_list_from_scan_ = true;  // the chain is written when the open's housekeeping ends
}

void TmtbDBEng::Close() {
  if (!open_) return;
  try {
    // The table state is written last: until then it says a change is underway, so a close that
    // is cut short is repaired at the next open.
    indexes_->WriteFreeChains();
    if (blob_file_) {
      blob_file_->Close([this](int32_t owner, int32_t field, int32_t offset) {
        if (owner < 0 || owner >= records_->SlotCount() || field < 0 || field >= FieldCount()) return;
        const FieldDesc& f = def_.fields[field];
        if (!f.IsBlob()) return;
        Bytes rec(def_.record_size);
        records_->ReadSlot(owner, rec);
        if (FreeRecord::IsFree(rec)) return;
        SetInt(rec, f, offset);
        records_->Write(owner, rec);
      });
    }
    std::sort(free_records_.begin(), free_records_.end());
    if (writable_) {
      WriteFreeRecordChain();
      ++state_.change_counter;
      change_underway_ = false;
      WriteTableState(false);
    }
    indexes_->Release();
  } catch (...) {
    ReleaseAll();
    throw;
  }
  ReleaseAll();
}

void TmtbDBEng::ReleaseData() {
  indexes_.reset();
  blob_file_.reset();
  records_.reset();
}

void TmtbDBEng::ReleaseAll() {
  ReleaseData();
  def_file_.reset();
  blobs_.clear();
  def_ = TableDef{};
  free_records_.clear();
  state_ = TableState{};
  state_read_ = false;
  change_underway_ = false;
  undo_.Commit();
  open_ = false;
  writable_ = false;
  active_ = 0;
  current_ = first_ = last_ = -1;
  bof_ = eof_ = true;
  current_buffer_.clear();
}

// The free records in list order, each linking to the next; the list is sorted by the callers.
void TmtbDBEng::WriteFreeRecordChain() {
  for (size_t i = 0; i < free_records_.size(); ++i) {
    records_->WriteFree(free_records_[i], i + 1 < free_records_.size() ? free_records_[i + 1] : -1);
  }
}

void TmtbDBEng::WriteTableState(bool count_change) {
  if (count_change) ++state_.change_counter;
  state_.free_count = change_underway_ ? kChangeUnderwayFreeCount : static_cast<int32_t>(free_records_.size());
  state_.first_free = free_records_.empty() ? -1 : free_records_.front();
  indexes_->at(0).WriteState(state_);
}

void TmtbDBEng::MarkChangeUnderway() {
  if (change_underway_) return;
  change_underway_ = true;
  WriteTableState(false);
}

// ---- Descriptors ----

bool TmtbDBEng::FieldExtra(int n, FieldExtraKind kind, std::string* text) const {
  const FieldDesc& f = Field(n);
  const std::optional<std::string>* value = nullptr;
  switch (kind) {
    case FieldExtraKind::kRequired:
      if (!f.required) return false;
      *text = "True";
      return true;
    case FieldExtraKind::kDefault: value = &f.default_text; break;
    case FieldExtraKind::kMinimum: value = &f.minimum_text; break;
    case FieldExtraKind::kMaximum: value = &f.maximum_text; break;
  }
  if (!value->has_value()) return false;
  *text = **value;
  return true;
}

int TmtbDBEng::IndexByName(const std::string& name) const {
  for (int j = 0; j < IndexCount(); ++j) {
    if (def_.indexes[j].name == name) return j;
  }
  return -1;
}

// ---- Cursor ----

void TmtbDBEng::FixEnds() {
  TIndex& x = indexes_->at(active_);
  first_ = x.FirstRecord();
  last_ = x.LastRecord();
}

void TmtbDBEng::SetNoCurrent() {
  if (current_ != -1) ResetBlobCaches();
  current_ = -1;
  std::fill(current_buffer_.begin(), current_buffer_.end(), std::byte{0});
}

void TmtbDBEng::LoadCurrent(int32_t n) {
  records_->Read(n, current_buffer_);
  if (current_ != n) ResetBlobCaches();
  current_ = n;
}

void TmtbDBEng::SyncCursorTo(int32_t n) {
  Bytes rec(def_.record_size);
  records_->Read(n, rec);
  int32_t at = -1;
  if (!indexes_->at(active_).Search(rec, &at) || at != n) throw EMiniTbDBError(kMsgSearchFailed);
  LoadCurrent(n);
}

void TmtbDBEng::SelectIndex(int j) {
  if (!open_ && !indexes_) throw EMiniTbDBError("Table is not open");
  if (j < 0 || j >= IndexCount()) throw EMiniTbDBError("Index number out of range");
  active_ = j;
  FixEnds();
  bof_ = true;
  if (first_ == -1) {
    eof_ = true;
    SetNoCurrent();
  } else {
    eof_ = false;
    SyncCursorTo(first_);
  }
}

void TmtbDBEng::First() {
  if (!open_ || bof_ || first_ == -1) return;
  SyncCursorTo(first_);
  bof_ = true;
  eof_ = false;
}

void TmtbDBEng::Last() {
  if (!open_ || eof_ || last_ == -1) return;
  SyncCursorTo(last_);
  eof_ = true;
  bof_ = false;
}

void TmtbDBEng::Next() {
  if (!open_ || eof_) return;
  bof_ = false;
  if (current_ == -1) return;
  if (current_ == last_) {
    eof_ = true;
    return;
  }
  TIndex& x = indexes_->at(active_);
  if (x.Current() != current_) SyncCursorTo(current_);
  if (!x.StepForward()) {
    eof_ = true;
    return;
  }
  LoadCurrent(x.Current());
  // Forward walks usually go on: the fetches of the record after next and of the next record's
  // BLOB values (its slot was fetched a step ago) overlap with the caller's work.
  records_->Prefetch(x.PeekForward(2));
  PrefetchBlobs(records_->MappedSlot(x.PeekForward()));
}

void TmtbDBEng::PrefetchBlobs(std::span<const std::byte> rec) const {
  if (!blob_file_ || rec.empty() || FreeRecord::IsFree(rec)) return;
  for (const FieldDesc& f : def_.fields) {
    if (f.IsBlob() && FieldStatus(rec, f) == kStatusValue) blob_file_->Prefetch(GetInt(rec, f));
  }
}

void TmtbDBEng::Prior() {
  if (!open_ || bof_) return;
  eof_ = false;
  if (current_ == -1) return;
  if (current_ == first_) {
    bof_ = true;
    return;
  }
  TIndex& x = indexes_->at(active_);
  if (x.Current() != current_) SyncCursorTo(current_);
  if (!x.StepBack()) {
    bof_ = true;
    return;
  }
  LoadCurrent(x.Current());
}

int TmtbDBEng::Position() const {
  if (!open_ || current_ == -1) return 0;
  TIndex& x = indexes_->at(active_);
  if (x.Current() != current_) const_cast<TmtbDBEng*>(this)->SyncCursorTo(current_);
  return x.Ordinal();
}

int TmtbDBEng::PositionOf(int32_t n) {
  if (!open_ || n < 0) return 0;
  if (n == current_) return Position();
  TIndex& x = indexes_->at(active_);
  const IndexPos at = x.pos();
  Bytes rec(def_.record_size);
  records_->Read(n, rec);
  int32_t found = -1;
  const int ordinal = x.Search(rec, &found) && found == n ? x.Ordinal() : 0;
  x.set_pos(at);
  return ordinal;
}

int TmtbDBEng::RecordCount() const { return open_ ? indexes_->at(active_).Total() : 0; }

void TmtbDBEng::MoveToPosition(int p) {
  for (;;) {
    const int at = Position();
    if (at == p || at == 0) return;
    if (at < p) {
      Next();
      if (eof_) return;
    } else {
      Prior();
      if (bof_) return;
    }
  }
}

bool TmtbDBEng::IsRecordValid(int32_t n) {
  if (!open_ || n < 0 || n >= records_->SlotCount()) return false;
  try {
    return !records_->IsFree(n);
  } catch (const EMTBError&) {
    return false;
  }
}

bool TmtbDBEng::GoToRecord(int32_t n) {
  if (!IsRecordValid(n)) return false;
  try {
    SyncCursorTo(n);
  } catch (const EMTBError&) {
    return false;
  }
  bof_ = eof_ = false;
  return true;
}

void TmtbDBEng::RereadCurrent() {
  if (current_ == -1) {
    std::fill(current_buffer_.begin(), current_buffer_.end(), std::byte{0});
  } else {
    records_->Read(current_, current_buffer_);
  }
}

void TmtbDBEng::ReadRecord(int32_t n, std::span<std::byte> out) {
  if (!open_) throw EMiniTbRecMgrError(kMsgMtdIo);
  records_->Read(n, out);
}

// ---- Key search ----

bool TmtbDBEng::NamedFieldsEqual(std::span<const int> fields, std::span<const std::byte> key,
                                 std::span<const std::byte> rec, bool case_insensitive, int partial) {
  for (size_t i = 0; i < fields.size(); ++i) {
    const int limit = i + 1 == fields.size() ? partial : 0;
    if (CompareField(def_.fields[fields[i]], key, rec, case_insensitive, limit) != 0) return false;
  }
  return true;
}

bool TmtbDBEng::LocateWithIndex(int c, std::span<const int> fields, std::span<std::byte> key,
                                LocateOptions options, int partial, bool move, Bytes* found) {
  if (current_ == -1) return false;
  const auto named = [&](int f) { return std::find(fields.begin(), fields.end(), f) != fields.end(); };
  // Key fields that were not named take the status that sorts before every stored value in the
  // direction their index compares them, so the search stops at the first record whose named
  // fields match.
  const IndexDesc& x = def_.indexes[c];
  for (int f : x.key_fields) {
    if (!named(f)) SetFieldStatus(key, def_.fields[f], x.descending() ? kStatusHigh : kStatusNull);
  }
  const IndexDesc& primary = def_.indexes[0];
  for (int f : primary.key_fields) {
    if (!named(f) && std::find(x.key_fields.begin(), x.key_fields.end(), f) == x.key_fields.end()) {
      SetFieldStatus(key, def_.fields[f], primary.descending() ? kStatusHigh : kStatusNull);
    }
  }
  TIndex& index = indexes_->at(c);
  const IndexPos saved = index.pos();
  int32_t candidate = -1;
  IndexPos candidate_at;
  bool match = false;
  Bytes rec(def_.record_size);
  try {
    if (!index.Search(key, &candidate) && candidate == -1) {
      candidate = index.NextPageFirst();
      if (candidate == -1) candidate = index.LastRecord();
    }
    candidate_at = index.pos();
    if (candidate != -1) {
      records_->Read(candidate, rec);
      match = NamedFieldsEqual(fields, key, rec, options.case_insensitive, partial);
    }
  } catch (const EMTBError&) {
    match = false;
  }
  index.set_pos(saved);
  if (!match) return false;
  if (found) *found = rec;
  if (move) {
    // Another active index finds its place when the cursor moves on from the record (Next,
    // Prior and Position check it), so a search needs no second search.
    if (c == active_ && index.RecordAt(candidate_at) == candidate) index.set_pos(candidate_at);
    LoadCurrent(candidate);
    bof_ = eof_ = false;
  }
  return true;
}

bool TmtbDBEng::LocateByScan(std::span<const int> fields, std::span<const std::byte> key,
                             LocateOptions options, int partial, bool move, Bytes* found) {
  if (current_ == -1) return false;
  TIndex& index = indexes_->at(active_);
  const IndexPos saved = index.pos();
  index.set_pos({});
  Bytes rec(def_.record_size);
  int32_t hit = -1;
  try {
    do {
      const int32_t n = index.Current();
      if (n == -1) break;
      records_->Read(n, rec);
      if (NamedFieldsEqual(fields, key, rec, options.case_insensitive, partial)) {
        hit = n;
        break;
      }
    } while (index.StepForward());
  } catch (const EMTBError&) {
    hit = -1;
  }
  if (hit == -1 || !move) {
    index.set_pos(saved);
  } else {
    LoadCurrent(hit);
    bof_ = eof_ = false;
  }
  if (hit != -1 && found) *found = rec;
  return hit != -1;
}

bool TmtbDBEng::Locate(std::span<const int> fields, std::span<const std::byte> key,
                       LocateOptions options) {
  return Find(fields, key, options, true, nullptr);
}

bool TmtbDBEng::Lookup(std::span<const int> fields, std::span<const std::byte> key, Bytes* record) {
  return Find(fields, key, LocateOptions{}, false, record);
}

bool TmtbDBEng::Find(std::span<const int> fields, std::span<const std::byte> key,
                     LocateOptions options, bool move, Bytes* found) {
  if (!open_ || fields.empty() || key.size() < current_buffer_.size()) return false;
  for (int f : fields) {
    if (f < 0 || f >= FieldCount()) return false;
  }
  // Only the named fields take part: whatever else the caller's buffer holds (defaults of a new
  // record, say) must not move the search.
  Bytes k(key.begin(), key.begin() + def_.record_size);
  for (const FieldDesc& f : def_.fields) {
    if (std::find(fields.begin(), fields.end(), f.number) == fields.end()) ClearField(k, f);
  }
  const FieldDesc& last = def_.fields[fields.back()];
  int partial = 0;
  if (options.partial_key && last.type == 'S' && FieldStatus(k, last) == kStatusValue) {
    partial = static_cast<int>(GetString(k, last).size());
  }
  int chosen = -1;
  for (int j = IndexCount() - 1; j >= 0 && chosen == -1; --j) {
    const IndexDesc& x = def_.indexes[j];
    if (x.case_insensitive() != options.case_insensitive || x.key_fields.size() < fields.size()) continue;
    const bool leading = std::all_of(fields.begin(), fields.end(), [&](int f) {
      return std::find(x.key_fields.begin(), x.key_fields.begin() + fields.size(), f) !=
             x.key_fields.begin() + fields.size();
    });
    if (leading) chosen = j;
  }
  if (chosen != -1 && options.partial_key && def_.indexes[chosen].descending()) chosen = -1;
  try {
    if (chosen != -1) return LocateWithIndex(chosen, fields, k, options, partial, move, found);
    return LocateByScan(fields, k, options, partial, move, found);
  } catch (const EMTBError&) {
    return false;
  }
}

// ---- Changes ----
//
// Order of writes. A process may be killed between any two writes; the record file decides what
// the table holds, and every other file follows it:
// - new BLOB values go into free blocks before the record that names them is written, and the
//   blocks a record no longer names are freed only after it is written;
// - an index entry is removed before its record changes or is freed, and added after the record
//   is written, so an entry never names a free slot or an unfinished record;
// - the table state says a change is underway from the first change of a session until close.
// A table left with that mark is rebuilt from its records at its next writable open.

void TmtbDBEng::RequireWritable() const {
  if (!open_ || !writable_) throw EMiniTbDBError("Table is not open for writing");
}

void TmtbDBEng::Recover() {
  try {
    FixEnds();
    if (current_ != -1) SyncCursorTo(current_);
    RereadCurrent();
  } catch (const std::exception&) {
    // The original failure is what the caller needs to see.
  }
}

TmtbDBEng::Snapshot TmtbDBEng::TakeSnapshot() const {
  Snapshot s;
  s.free_records = free_records_;
  s.state = state_;
  s.change_underway = change_underway_;
  for (const auto& b : blobs_) s.caches.emplace_back(b ? b->state_ : TBlob::kNotLoaded, b ? b->record_ : -1);
  s.current = current_;
  s.first = first_;
  s.last = last_;
  s.bof = bof_;
  s.eof = eof_;
  if (blob_file_) {
    const TBlobFile::Snapshot b = blob_file_->Save();
    s.has_blob = true;
    s.blob_free = b.free;
    s.blob_size = b.size;
  }
  return s;
}

void TmtbDBEng::UndoChange(const Snapshot& s) {
  undo_.Rollback();
  free_records_ = s.free_records;
  state_ = s.state;
  change_underway_ = s.change_underway;
  for (size_t i = 0; i < blobs_.size(); ++i) {
    if (!blobs_[i]) continue;
    blobs_[i]->state_ = s.caches[i].first;
    blobs_[i]->record_ = s.caches[i].second;
  }
  current_ = s.current;
  first_ = s.first;
  last_ = s.last;
  bof_ = s.bof;
  eof_ = s.eof;
  // Each file is read back on its own: none may keep reading a size or a map from before.
  try {
    records_->Reload();
  } catch (const std::exception&) {
    // The files could not be read back; the original failure is reported.
  }
  if (blob_file_ && s.has_blob) blob_file_->Restore({s.blob_free, s.blob_size});
  try {
    indexes_->Reload();
  } catch (const std::exception&) {
    // As above.
  }
  Recover();
}

template <class Body>
void TmtbDBEng::Change(Body body) {
  const Snapshot before = TakeSnapshot();
  undo_.Begin();
  try {
    body();
  } catch (...) {
    UndoChange(before);
    throw;
  }
  undo_.Commit();
}

// Values that would make key comparisons fail are refused before anything is written: a
// floating-point key compares by a difference that must fit a 6-byte real, so its values keep
// within half of that range. Date-times keep within the years 1 to 9999.
void TmtbDBEng::CheckValues(std::span<const std::byte> rec) const {
  const double limit = MaxReal48() / 2;
  for (const FieldDesc& f : def_.fields) {
    if (FieldStatus(rec, f) != kStatusValue) continue;
    const bool real = f.type == 'C' || f.type == 'D' || f.type == 'F' || f.type == 'R';
    if (!real || f.size < (f.type == 'R' ? 6 : 8)) continue;
    const double v = GetDouble(rec, f);
    CivilDateTime t;
    if (f.type == 'D' && !DecodeDateTime(v, &t)) {
      throw EMTBError("Field " + f.name + ": the date-time value " + NumberText(v) +
                      " lies outside the years 1 to 9999");
    }
    if (std::isfinite(v) && std::fabs(v) <= limit) continue;
    for (const IndexDesc& x : def_.indexes) {
      if (std::find(x.key_fields.begin(), x.key_fields.end(), f.number) == x.key_fields.end()) continue;
      throw EMTBError("Field " + f.name + ": the value " + NumberText(v) + " cannot be held by the key of index " +
                      x.name + ", which keeps numbers between -" + NumberText(limit) + " and " +
                      NumberText(limit));
    }
  }
}

void TmtbDBEng::Append() {
  RequireWritable();
  Bytes rec(current_buffer_);
  if (def_.autoinc_field >= 0) SetInt(rec, def_.fields[def_.autoinc_field], state_.next_autoinc);
  // A new record owns no BLOB chain yet: only values given since it was started are written.
  for (const FieldDesc& f : def_.fields) {
    if (f.IsBlob()) ClearField(rec, f);
  }
  CheckValues(rec);
  int32_t at = -1;
  // The primary key decides duplicates; find one before anything is written.
  if (indexes_->at(0).Search(rec, &at)) throw EDuplicateKeyError(kMsgDuplicateKey);
  Change([&] {
    MarkChangeUnderway();
    if (free_records_.empty()) {
      const std::vector<int32_t> added = records_->Grow();
      free_records_.insert(free_records_.end(), added.begin(), added.end());
    }
    const int32_t r = free_records_.front();
    WriteChangedBlobs(rec, r, nullptr);
    records_->Write(r, rec);
    for (int j = 0; j < indexes_->Count(); ++j) {
      TIndex& x = indexes_->at(j);
      if (x.Search(rec, &at)) throw EDuplicateKeyError(kMsgDuplicateKey);
      x.Insert(r, BuildPrefix(def_, j, rec));
    }
    free_records_.erase(free_records_.begin());
    if (def_.autoinc_field >= 0) ++state_.next_autoinc;
    WriteTableState(true);
    FixEnds();
    SyncCursorTo(r);
    bof_ = eof_ = false;
  });
}

void TmtbDBEng::Update() {
  RequireWritable();
  if (current_ == -1) throw EMiniTbDBError(kMsgRangeEmpty);
  const int32_t r = current_;
  Bytes rec(current_buffer_);
  Bytes old(def_.record_size);
  records_->Read(r, old);
  // The stored record says where its BLOB values are; the caches say what changes.
  for (const FieldDesc& f : def_.fields) {
    if (!f.IsBlob()) continue;
    std::copy_n(old.begin() + f.offset, f.size, rec.begin() + f.offset);
    rec[f.number] = old[f.number];
  }
  int32_t at = -1;
  try {
    CheckValues(rec);
    if (LiveRecordCount() > 1 && indexes_->at(0).Search(rec, &at) && at != r) {
      throw EDuplicateKeyError(kMsgDuplicateKey);
    }
  } catch (...) {
    Recover();
    throw;
  }
  Change([&] {
    MarkChangeUnderway();
    std::vector<int32_t> replaced;
    WriteChangedBlobs(rec, r, &replaced);
    if (LiveRecordCount() == 1) {
      indexes_->ResetAll();
      records_->Write(r, rec);
      for (int j = 0; j < indexes_->Count(); ++j) {
        TIndex& x = indexes_->at(j);
        x.Search(rec, &at);
        x.Insert(r, BuildPrefix(def_, j, rec));
      }
    } else {
      std::vector<bool> changed(indexes_->Count());
      for (int j = 0; j < indexes_->Count(); ++j) {
        changed[j] = !SameKeyBytes(def_, j, rec, old);
        if (!changed[j]) continue;
        TIndex& x = indexes_->at(j);
        if (!x.Search(old, &at) || at != r) throw EMiniTbDBError(kMsgTableOps);
        x.DeleteAtPos();
      }
      records_->Write(r, rec);
      for (int j = 0; j < indexes_->Count(); ++j) {
        if (!changed[j]) continue;
        TIndex& x = indexes_->at(j);
        if (x.Search(rec, &at)) throw EMiniTbDBError(kMsgTableOps);
        x.Insert(r, BuildPrefix(def_, j, rec));
      }
    }
    for (const int32_t first : replaced) blob_file_->Free(first);
    WriteTableState(true);
    FixEnds();
    SyncCursorTo(r);
    if (indexes_->at(active_).Current() != r) throw EMiniTbDBError(kMsgSearchFailed);
  });
}

void TmtbDBEng::Delete() {
  RequireWritable();
  if (current_ == -1) throw EMiniTbDBError(kMsgRangeEmpty);
  const int32_t r = current_;
  if (std::find(free_records_.begin(), free_records_.end(), r) != free_records_.end()) {
    throw EMiniTbDBError(kMsgTableOps);
  }
  Change([&] {
    MarkChangeUnderway();
    if (LiveRecordCount() == 1) {
      const int32_t next_autoinc = state_.next_autoinc;
      EmptyFiles();
      state_.next_autoinc = next_autoinc;
      WriteTableState(true);
      return;
    }
    Bytes rec(def_.record_size);
    records_->Read(r, rec);
    // The record that becomes current: the next one in the active index, else the one before.
    TIndex& active = indexes_->at(active_);
    if (active.Current() != r) SyncCursorTo(r);
    int32_t follower = -1;
    const IndexPos here = active.pos();
    if (active.StepForward()) {
      follower = active.Current();
    } else if (active.StepBack()) {
      follower = active.Current();
    }
    active.set_pos(here);
    for (int j = 0; j < indexes_->Count(); ++j) {
      TIndex& x = indexes_->at(j);
      int32_t at = -1;
      if (!x.Search(rec, &at) || at != r) throw EMiniTbDBError(kMsgTableOps);
      x.DeleteAtPos();
    }
    records_->WriteFree(r, free_records_.empty() ? -1 : free_records_.front());
    FreeBlobs(rec);
    free_records_.push_back(r);
    WriteTableState(true);
    FixEnds();
    if (follower == -1) {
      SetNoCurrent();
    } else {
      SyncCursorTo(follower);
    }
  });
}

void TmtbDBEng::Empty() {
  RequireWritable();
  Change([&] {
    MarkChangeUnderway();
    EmptyFiles();
    WriteTableState(false);
  });
}

// The indexes go first, so that no entry ever names a slot that is gone; the BLOB values last,
// once no record names them.
void TmtbDBEng::EmptyFiles() {
  indexes_->ResetAll();
  records_->TruncateTo(0);
  free_records_.clear();
  state_.next_autoinc = 0;
  if (blob_file_) blob_file_->Reset();
  ResetBlobCaches();
  SelectIndex(0);
}

int TmtbDBEng::LiveRecordCount() const {
  return records_ ? records_->SlotCount() - static_cast<int>(free_records_.size()) : 0;
}

// ---- BLOB values ----

TBlob* TmtbDBEng::BlobCache(int field) {
  if (field < 0 || field >= static_cast<int>(blobs_.size())) return nullptr;
  return blobs_[field].get();
}

void TmtbDBEng::LoadBlob(int field, int32_t n, std::span<const std::byte> record) {
  TBlob* cache = BlobCache(field);
  if (!cache) throw EBlobError(kMsgBlobAccess);
  if (cache->state_ != TBlob::kNotLoaded && cache->record_ == n) return;
  const FieldDesc& f = def_.fields[field];
  // A read that fails leaves the cache holding nothing rather than part of a value.
  cache->Reset();
  if (FieldStatus(record, f) == kStatusValue) {
    if (!blob_file_) throw EBlobError(kMsgBlobAccess);
    blob_file_->Read(GetInt(record, f), n, cache->data_);
  } else {
    cache->data_.clear();
  }
  cache->state_ = TBlob::kLoaded;
  cache->record_ = n;
}

void TmtbDBEng::ResetBlobCaches() {
  for (auto& b : blobs_) {
    if (b) b->Reset();
  }
}

void TmtbDBEng::WriteChangedBlobs(std::span<std::byte> rec, int32_t n, std::vector<int32_t>* replaced) {
  for (auto& b : blobs_) {
    if (!b || b->state_ != TBlob::kChanged) continue;
    if (!blob_file_) throw EBlobError(kMsgBlobAccess);
    const FieldDesc& f = def_.fields[b->field_];
    if (FieldStatus(rec, f) == kStatusValue) {
      if (!replaced) throw EBlobError(kMsgBlobAccess);
      replaced->push_back(GetInt(rec, f));
      ClearField(rec, f);
    }
    if (!b->data_.empty()) SetInt(rec, f, blob_file_->WriteNew(b->data_, f.number, n));
    b->state_ = TBlob::kLoaded;
    b->record_ = n;
  }
}

void TmtbDBEng::FreeBlobs(std::span<const std::byte> rec) {
  if (!blob_file_) return;
  for (const FieldDesc& f : def_.fields) {
    if (f.IsBlob() && FieldStatus(rec, f) == kStatusValue) blob_file_->Free(GetInt(rec, f));
  }
}

}  // namespace hv::minitable
