/*
 * Adapts the MiniTable engine to the generic dataset interface. Opening builds field and index
 * definitions from the engine's table definition. Fetching copies the engine's current record into
 * a dataset buffer, followed by a trailer holding a bookmark, a lazily computed position and an
 * update status. Field reads and writes go through StateRecord, which picks the active buffer, the
 * search buffer or the engine's current record according to the dataset state. Posting copies the
 * active buffer into the engine's current record before Update or Append; searches fill the search
 * buffer in filter state and pass the named field numbers to the engine.
 */
#include "minitable/mini_table.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dataset/date_time.h"
#include "minitable/record.h"
#include "platform/byte_order.h"
#include "platform/text.h"

namespace hv::minitable {
namespace {

constexpr size_t kMaxTableName = 255;

// Maps the one-character type codes; 'F' and 'R' both surface as floats, and any unknown code
// becomes ftUnknown.
TFieldType DataSetType(char code) {
  switch (code) {
    case 'A': return TFieldType::ftAutoInc;
    case 'B': return TFieldType::ftBoolean;
    case 'C': return TFieldType::ftCurrency;
    case 'D': return TFieldType::ftDateTime;
    case 'E': return TFieldType::ftFmtMemo;
    case 'F':
    case 'R': return TFieldType::ftFloat;
    case 'G': return TFieldType::ftGraphic;
    case 'I': return TFieldType::ftInteger;
    case 'L': return TFieldType::ftBlob;
    case 'M': return TFieldType::ftMemo;
    case 'S': return TFieldType::ftString;
    default: return TFieldType::ftUnknown;
  }
}

// The value of a non-BLOB field of a stored record, in the dataset's native kind.
Variant ValueOf(const FieldDesc& f, std::span<const std::byte> rec) {
  // A null field yields an empty Variant, which callers read as null.
  if (FieldIsNull(rec, f)) return {};
  switch (f.type) {
    case 'S': return Variant(GetString(rec, f));
    case 'A':
    case 'I': return Variant(static_cast<int64_t>(GetInt(rec, f)));
    case 'B': return Variant(GetBool(rec, f));
    case 'C':
    case 'F':
    case 'R': return Variant(GetDouble(rec, f));
    case 'D': return Variant(TDateTime{GetDouble(rec, f)});
    // Other codes hand back the field's f.size raw bytes as a string, unconverted.
    default: {
      const auto bytes = rec.subspan(static_cast<size_t>(f.offset), static_cast<size_t>(f.size));
      return Variant(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  }
}

}  // namespace

// A stream over the BLOB cache of one field. A stream that was written marks the field modified
// when released; the value reaches the BLOB file when the record is posted.
class TMiniTable::BlobStream : public TBlobStream {
 public:
  // A null cache gives an empty stream that ignores writes.
  BlobStream(TMiniTable& table, TField& field, TBlob* cache, bool writable)
      : table_(table), field_(field), cache_(cache), writable_(writable) {}
  ~BlobStream() override {
    // Only a stream that wrote marks the field modified, and it does so once, at release, however
    // many writes came before.
    if (!written_) return;
    field_.SetModified(true);
    table_.NotifyFieldChanged(field_);
  }
  size_t Read(void* buffer, size_t count) override {
    const Bytes& data = Data();
    // Reads at or past the end return 0 bytes and leave the position where it is.
    const size_t n = pos_ < data.size() ? std::min(count, data.size() - pos_) : 0;
    if (n > 0) std::memcpy(buffer, data.data() + pos_, n);
    pos_ += n;
    return n;
  }
  size_t Write(const void* buffer, size_t count) override {
    // Returns 0 for a read-only stream, for a stream without a record and for an empty write.
    if (!writable_ || cache_ == nullptr || count == 0) return 0;
    Bytes& data = cache_->Data();
    // Growing the buffer zero-fills any gap left by a seek past the end; e.g. writing 2 bytes at
    // position 10 of a 4-byte value leaves bytes 4..9 zero.
    if (data.size() < pos_ + count) data.resize(pos_ + count);
    std::memcpy(data.data() + pos_, buffer, count);
    pos_ += count;
    cache_->MarkChanged();
    written_ = true;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                         : origin == TSeekOrigin::soCurrent ? static_cast<int64_t>(pos_)
                                                            : Size();
    // A negative target clamps to 0; targets past the end are allowed and only take effect on the
    // next write.
    pos_ = static_cast<size_t>(std::max<int64_t>(0, base + offset));
    return static_cast<int64_t>(pos_);
  }
  int64_t Size() override { return static_cast<int64_t>(Data().size()); }
  void MarkWritten() { written_ = true; }

 private:
  const Bytes& Data() const {
    // Shared empty buffer for streams that have no cache.
    static const Bytes kEmpty;
    return cache_ != nullptr ? cache_->Data() : kEmpty;
  }
  TMiniTable& table_;
  TField& field_;
  TBlob* cache_;  // null: there is no record, the stream is empty
  bool writable_;
  bool written_ = false;
  size_t pos_ = 0;
};

TMiniTable::TMiniTable(Env& env) : env_(env), engine_(std::make_unique<TmtbDBEng>(env)) {}

TMiniTable::~TMiniTable() {
  try {
    Close();
  } catch (...) {
    // A close that fails while the component goes away has nobody left to tell.
  }
}

// --- Properties

void TMiniTable::SetTableName(const std::string& name) {
  // Changing tables while open would leave the fields describing the old file.
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  if (name.size() > kMaxTableName) {
    DatabaseError("Table name is longer than 255 characters: " + name);
  }
  table_name_ = name;
  // The new table opens on index 0 unless an index name is set again.
  index_name_.clear();
}

void TMiniTable::SetReadOnly(bool value) {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  read_only_ = value;
}

void TMiniTable::SetIndexName(const std::string& name) {
  // A closed dataset only remembers the name; InternalOpen checks it against the engine's indexes.
  if (!Active()) {
    index_name_ = name;
    return;
  }
  CheckBrowseMode();
  // An empty name selects index 0; switching indexes needs browse mode and moves to the first
  // record in the new order.
  const int j = name.empty() ? 0 : engine_->IndexByName(name);
  if (j < 0) DatabaseError(name + " is not a valid index name");
  index_name_ = name;
  engine_->SelectIndex(j);
  First();
}

// --- Opening and closing

void TMiniTable::OpenFailed(const std::string& message) {
  // Closes the engine and drops the search buffer before raising, so a failed open leaves no open
  // files behind.
  engine_->Close();
  search_buffer_.clear();
  DatabaseError(message);
}

void TMiniTable::InternalOpen() {
  // Checks existence first, so a missing file reports itself rather than an open failure.
  if (!env_.Attributes(table_name_).exists) DatabaseError("File not found: " + table_name_);
  // Both modes deny writes to other openers; read-only mode also opens for reading only.
  const int mode = read_only_ ? kOpenReadDenyWrite : kOpenReadWriteDenyWrite;
  const int result = engine_->Open(table_name_, mode, open_retry_count_);
  // A locked table gets the short message; any other negative result adds the corruption hint.
  if (result == kOpenLocked) OpenFailed(table_name_ + " cannot be opened for exclusive use.");
  if (result < 0) {
    OpenFailed(table_name_ + " cannot be opened for exclusive use." + " " +
               " The table may be corrupted. Suggest rebuild");
  }
  // Any failure while building definitions closes the engine and rethrows, so an inactive dataset
  // never holds an open engine.
  try {
    InternalInitFieldDefs();
    CreateFields();
    ApplyFieldExtras();
    // The search buffer is one record wide; search and set-key states write fields into it through
    // StateRecord.
    search_buffer_.assign(static_cast<size_t>(engine_->RecordSize()), std::byte{0});
    std::vector<TIndexDef> index_defs;
    for (int j = 0; j < engine_->IndexCount(); ++j) {
      const IndexDesc& ix = engine_->Index(j);
      std::vector<std::string> names;
      for (const int key_field : ix.key_fields) {
        names.push_back(TrimSpaces(engine_->Field(key_field).name));
      }
      // Key field names are trimmed and joined into one list, and the engine's option bits map one
      // by one onto the dataset's index options.
      TIndexDef def{ix.name, JoinNameList(names), 0};
      if (ix.primary()) def.options |= ixPrimary;
      if (ix.descending()) def.options |= ixDescending;
      if (ix.case_insensitive()) def.options |= ixCaseInsensitive;
      index_defs.push_back(std::move(def));
    }
    SetIndexDefs(std::move(index_defs));
    int j = 0;
    // A remembered index name chooses the active index; a name the table lacks fails the open.
    if (!index_name_.empty()) {
      j = engine_->IndexByName(index_name_);
      if (j < 0) DatabaseError(index_name_ + " is not a valid index name");
    }
    engine_->SelectIndex(j);
  } catch (...) {
    engine_->Close();
    search_buffer_.clear();
    throw;
  }
  last_move_ = LastMove::kNone;
}

void TMiniTable::InternalClose() {
  engine_->Close();
  search_buffer_.clear();
  last_move_ = LastMove::kNone;
}

void TMiniTable::InternalInitFieldDefs() {
  // Can run on a closed table: it opens the engine with the default read mode just to read
  // definitions and closes it again only if it opened it here.
  const bool was_open = engine_->IsOpen();
  if (!was_open) {
    const int result = engine_->Open(table_name_, kOpenReadDefault, 0);
    if (result < 0) {
      DatabaseError(table_name_ + " cannot be opened for exclusive use." +
                    (result == kOpenLocked ? "" : "  The table may be corrupted. Suggest rebuild"));
    }
  }
  std::vector<TFieldDef> defs;
  for (int k = 0; k < engine_->FieldCount(); ++k) {
    const FieldDesc& f = engine_->Field(k);
    TFieldDef def;
    def.name = TrimSpaces(f.name);
    def.data_type = DataSetType(f.type);
    // A text field reserves one byte for its terminator, so a stored size of 21 is reported as 20
    // characters; other types report no size.
    def.size = f.type == 'S' ? f.size - 1 : 0;
    // Dataset field numbers are one-based; engine field k becomes field k + 1, and an
    // autoincrement field is read-only.
    def.field_no = k + 1;
    def.read_only = f.type == 'A';
    defs.push_back(std::move(def));
  }
  if (!was_open) engine_->Close();
  SetFieldDefs(std::move(defs));
}

void TMiniTable::ApplyFieldExtras() {
  // Only definitions with extras carry required, default, minimum and maximum settings.
  if (!engine_->Def().with_extras()) return;
  for (int k = 0; k < FieldCount(); ++k) {
    TField& field = Fields(k);
    // Fields numbered below 1 have no table field behind them.
    if (field.FieldNo() < 1) continue;
    const int n = field.FieldNo() - 1;
    std::string text;
    try {
      if (engine_->FieldExtra(n, FieldExtraKind::kRequired, &text)) field.SetRequired(true);
      if (engine_->FieldExtra(n, FieldExtraKind::kDefault, &text)) field.SetDefaultExpression(text);
      const TValueClass cls = field.ValueClass();
      const bool integer = cls == TValueClass::kInteger;
      const bool number = cls == TValueClass::kFloat;
      // Limits apply only to integer and float value classes; e.g. a minimum of "10" becomes 10.0
      // for an integer field through TextToInt.
      if (!integer && !number) continue;
      auto convert = [&](const std::string& t) {
        return integer ? static_cast<double>(TextToInt(t)) : TextToFloat(t);
      };
      if (engine_->FieldExtra(n, FieldExtraKind::kMinimum, &text)) field.SetMinValue(convert(text));
      if (engine_->FieldExtra(n, FieldExtraKind::kMaximum, &text)) field.SetMaxValue(convert(text));
    } catch (const EDatabaseError&) {
      // A text that does not convert ends this field's extras; the table still opens.
    }
  }
}

size_t TMiniTable::RecordBufferSize() const {
  // Record bytes, one spare byte, then the trailer; e.g. with a record size of 100, the trailer
  // starts at byte 101.
  return static_cast<size_t>(engine_->RecordSize()) + 1 + Trailer::kSize;
}

size_t TMiniTable::TrailerOffset() const { return static_cast<size_t>(engine_->RecordSize()) + 1; }

std::span<std::byte> TMiniTable::RecordOf(TRecordBuffer& buffer) const {
  // Only the record bytes, so field code never reaches the trailer.
  return std::span<std::byte>(buffer).first(static_cast<size_t>(engine_->RecordSize()));
}

// --- Fetching

TGetResult TMiniTable::GetRecord(TRecordBuffer& buffer, TGetMode mode) {
  if (!engine_->IsOpen()) return TGetResult::grError;
  // The last move is consumed by this fetch. After InternalFirst the engine already stands on the
  // first record, so gmNext must not advance; InternalLast and gmPrior work alike. A negative
  // current record number then means an empty table.
  const LastMove last = last_move_;
  last_move_ = LastMove::kNone;
  switch (mode) {
    case TGetMode::gmNext:
      if (last != LastMove::kFirst) engine_->Next();
      if (engine_->CurrentRecNo() < 0 || (last != LastMove::kFirst && engine_->Eof())) {
        return TGetResult::grEOF;
      }
      break;
    case TGetMode::gmPrior:
      if (last != LastMove::kLast) engine_->Prior();
      if (engine_->CurrentRecNo() < 0 || (last != LastMove::kLast && engine_->Bof())) {
        return TGetResult::grBOF;
      }
      break;
    case TGetMode::gmCurrent:
      if (engine_->CurrentRecNo() < 0) return TGetResult::grError;
      break;
  }
  const auto current = engine_->CurrentRecord();
  // Copies the engine's current record into the first RecordSize bytes of the buffer.
  std::copy(current.begin(), current.end(), buffer.begin());
  std::byte* trailer = buffer.data() + TrailerOffset();
  std::fill(trailer, trailer + Trailer::kSize, std::byte{0});
  // The position is left pending; GetRecNo asks the engine for it only when it is first needed.
  trailer[Trailer::kPositionPending] = std::byte{1};
  trailer[Trailer::kUpdateStatus] = std::byte{kUnchanged};
  StoreI32(trailer + Trailer::kBookmark, engine_->CurrentRecNo());
  // The record number is stored twice, back to back, in the bookmark area.
  StoreI32(trailer + Trailer::kBookmark + 4, engine_->CurrentRecNo());
  return TGetResult::grOK;
}

void TMiniTable::InternalFirst() {
  // In insert state the cursor stays put, so the engine keeps the record being inserted.
  if (State() == TDataSetState::dsInsert) return;
  engine_->First();
  last_move_ = LastMove::kFirst;
}

void TMiniTable::InternalLast() {
  if (State() == TDataSetState::dsInsert) return;
  engine_->Last();
  last_move_ = LastMove::kLast;
}

int TMiniTable::GetRecNo() {
  // An empty dataset has no record number.
  if (Bof() && Eof()) return -1;
  std::byte* trailer = ActiveBuffer().data() + TrailerOffset();
  if (trailer[Trailer::kPositionPending] != std::byte{0}) {
    // The position is derived from the bookmark's record number and cached in the trailer, so
    // later calls skip the engine.
    StoreI32(trailer + Trailer::kPosition, engine_->PositionOf(LoadI32(trailer + Trailer::kBookmark)));
    trailer[Trailer::kPositionPending] = std::byte{0};
  }
  return LoadI32(trailer + Trailer::kPosition);
}

// --- Bookmarks

TBookmark TMiniTable::GetBookmarkData(const TRecordBuffer& buffer) {
  const auto* p = buffer.data() + TrailerOffset() + Trailer::kBookmark;
  return TBookmark(p, p + kBookmarkSize);
}

void TMiniTable::InternalGotoBookmark(const TBookmark& bookmark) {
  // Anything but a bookmark of the exact size is rejected before it is decoded.
  if (bookmark.size() != kBookmarkSize) DatabaseError("The bookmarked record is unavailable or deleted");
  const int32_t record = LoadI32(bookmark.data());
  // A negative record number leaves the cursor where it is, without an error.
  if (record < 0) return;
  bool found = false;
  try {
    found = engine_->GoToRecord(record);
  } catch (const std::exception&) {
    found = false;
  }
  if (!found) DatabaseError("The bookmarked record is unavailable or deleted");
}

bool TMiniTable::InternalBookmarkValid(const TBookmark& bookmark) {
  if (bookmark.size() != kBookmarkSize || !engine_->IsOpen()) return false;
  try {
    // Any engine failure reports the bookmark as invalid instead of throwing.
    return engine_->IsRecordValid(LoadI32(bookmark.data()));
  } catch (const std::exception&) {
    return false;
  }
}

int TMiniTable::InternalCompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Bookmarks are equal or not; they carry no order.
  return a == b ? 0 : 1;
}

// --- Field values

std::span<std::byte> TMiniTable::StateRecord() {
  switch (State()) {
    case TDataSetState::dsBrowse:
      // Browsing an empty table gives an empty span, so field reads return null and writes are
      // refused.
      if (IsEmpty()) return {};
      return RecordOf(ActiveBuffer());
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsInternalCalc:
      return RecordOf(ActiveBuffer());
    case TDataSetState::dsFilter:
    case TDataSetState::dsSetKey:
      // Filter and set-key states read and write the search buffer, not any record.
      return search_buffer_;
    case TDataSetState::dsOldValue:
      // Old values come from the engine's current record, which keeps the stored version until
      // posting copies the edit buffer over it.
      return engine_->CurrentRecord();
    case TDataSetState::dsInactive:
      break;
  }
  return {};
}

bool TMiniTable::GetFieldData(const TField& field, Variant& value) {
  const std::span<std::byte> rec = StateRecord();
  if (rec.empty() || field.FieldNo() < 1) return false;
  const FieldDesc& f = engine_->Field(field.FieldNo() - 1);
  if (FieldIsNull(rec, f)) return false;
  // BLOB fields report non-null without a value; their contents are read through a BLOB stream.
  if (!f.IsBlob()) value = ValueOf(f, rec);
  return true;
}

void TMiniTable::SetFieldData(TField& field, const Variant& value) {
  const std::span<std::byte> rec = StateRecord();
  // An empty span means there is no record to write into, e.g. browsing an empty table.
  if (rec.empty() || field.FieldNo() < 1) DatabaseError("Dataset not in edit or insert mode");
  const FieldDesc& f = engine_->Field(field.FieldNo() - 1);
  const bool empty_text = value.kind() == Variant::Kind::kString && value.AsString().empty();
  // An empty string stored into a text field becomes null, the same as a null value.
  if (value.IsNull() || (f.type == 'S' && empty_text)) {
    ClearField(rec, f);
  } else {
    switch (f.type) {
      case 'S': {
        const std::string text = value.AsString();
        // Text is cut to the field's size - 1 characters; e.g. a size-11 field keeps the first 10.
        SetString(rec, f, std::string_view(text).substr(0, static_cast<size_t>(std::max(0, f.size - 1))));
        break;
      }
      case 'A':
      case 'I': {
        const int64_t v = value.AsInt();
        // The Variant holds 64 bits, so values such as 3000000000 are rejected before narrowing.
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
          DatabaseError(std::to_string(v) + " is not a valid value for field '" +
                        field.FieldName() +
                        "'. The allowed range is -2147483648 to 2147483647");
        }
        SetInt(rec, f, static_cast<int32_t>(v));
        break;
      }
      case 'B': SetBool(rec, f, value.AsBool()); break;
      case 'R': {
        const double v = value.AsFloat();
        // Checked here because the 6-byte encoding would otherwise saturate silently at its
        // largest magnitude.
        if (std::abs(v) > MaxReal48()) {
          DatabaseError(FloatToText(v) + " is not a valid value for field '" + field.FieldName() + "'");
        }
        SetDouble(rec, f, v);
        break;
      }
      case 'D': {
        const TDateTime v = value.AsDateTime();
        if (!IsValidDateTime(v)) {
          DatabaseError(FloatToText(v.days) + " is not a valid value for field '" + field.FieldName() +
                        "': date-times lie within the years 1 to 9999");
        }
        SetDouble(rec, f, v.days);
        break;
      }
      case 'C':
      case 'F': SetDouble(rec, f, value.AsFloat()); break;
      // BLOB and unknown types cannot be set through this path.
      default: DatabaseError("Field '" + field.FieldName() + "' cannot be modified");
    }
    // The status is set only after the value is written; the null branch clears it through
    // ClearField instead.
    SetFieldStatus(rec, f, kStatusValue);
  }
  NotifyFieldChanged(field);
}

std::unique_ptr<TBlobStream> TMiniTable::InternalCreateBlobStream(TField& field,
                                                                  TBlobStreamMode mode) {
  // The search buffer has no BLOB storage behind it.
  if (State() == TDataSetState::dsFilter) DatabaseError("Unable to access blob fields in filter mode");
  const int n = field.FieldNo() - 1;
  TBlob* cache = n >= 0 ? engine_->BlobCache(n) : nullptr;
  if (cache == nullptr) DatabaseError("Blob data cannot be accessed");
  const bool writable = mode != TBlobStreamMode::bmRead;
  const std::span<std::byte> rec = StateRecord();
  // Without a record, the stream is empty and read-only.
  if (rec.empty()) return std::make_unique<BlobStream>(*this, field, nullptr, false);
  // The trailer's bookmark gives the record number whose BLOB the engine loads into this field's
  // cache.
  const int32_t record = LoadI32(ActiveBuffer().data() + TrailerOffset() + Trailer::kBookmark);
  engine_->LoadBlob(n, record, rec);
  auto stream = std::make_unique<BlobStream>(*this, field, cache, writable);
  // Write mode starts from an empty value and counts as written, so the field becomes modified
  // even when nothing is written.
  if (mode == TBlobStreamMode::bmWrite) {
    cache->Data().clear();
    cache->MarkChanged();
    stream->MarkWritten();
  }
  return stream;
}

// --- Editing

bool TMiniTable::InternalCanModify() {
  // Remembers the current record as a side effect, so InternalCancel can return to it.
  cancel_record_ = engine_->CurrentRecNo();
  return engine_->IsOpen() && engine_->IsWritable() && !read_only_;
}

void TMiniTable::ApplyDefault(const FieldDesc& f, const std::string& text, std::span<std::byte> rec) {
  // An empty default leaves the field null.
  if (text.empty()) return;
  switch (f.type) {
    case 'A':
    case 'I': {
      const int64_t v = TextToInt(text);
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        throw EMTBError("Invalid default value for field " + TrimSpaces(f.name));
      }
      SetInt(rec, f, static_cast<int32_t>(v));
      break;
    }
    case 'B':
      // Only TRUE or FALSE, in any ASCII case, are accepted.
      if (EqualIgnoringAsciiCase(text, "TRUE")) {
        SetBool(rec, f, true);
      } else if (EqualIgnoringAsciiCase(text, "FALSE")) {
        SetBool(rec, f, false);
      } else {
        throw EMTBError("Invalid default value for field " + TrimSpaces(f.name));
      }
      break;
    case 'C': {
      std::string t = text;
      // Only the first '$' is dropped; e.g. "$12.50" becomes 12.5.
      if (const size_t dollar = t.find('$'); dollar != std::string::npos) t.erase(dollar, 1);
      SetDouble(rec, f, TextToFloat(t));
      break;
    }
    case 'D': SetDouble(rec, f, TextToDateTime(text).days); break;
    case 'F':
    case 'R': SetDouble(rec, f, TextToFloat(text)); break;
    case 'S':
      SetString(rec, f, std::string_view(text).substr(0, static_cast<size_t>(std::max(0, f.size - 1))));
      break;
    default: throw EMTBError("Invalid field type for field " + TrimSpaces(f.name));
  }
  SetFieldStatus(rec, f, kStatusValue);
}

void TMiniTable::InternalInitRecord(TRecordBuffer& buffer) {
  // Zeroing leaves every field null and the update status at zero.
  std::fill(buffer.begin(), buffer.end(), std::byte{0});
  // Resetting the BLOB caches keeps a new record from showing the previous record's BLOB contents.
  engine_->ResetBlobCaches();
  // A position of -1 marks the buffer as not yet placed in the table.
  StoreI32(buffer.data() + TrailerOffset() + Trailer::kPosition, -1);
  const std::span<std::byte> rec = RecordOf(buffer);
  for (int k = 0; k < FieldCount(); ++k) {
    const TField& field = Fields(k);
    // Each table field with a default expression, including defaults read from the definition's
    // extras, is filled in here.
    if (field.FieldNo() < 1 || field.DefaultExpression().empty()) continue;
    ApplyDefault(engine_->Field(field.FieldNo() - 1), field.DefaultExpression(), rec);
  }
}

void TMiniTable::InternalEdit() {
  std::byte& status = ActiveBuffer()[TrailerOffset() + Trailer::kUpdateStatus];
  // A buffer already being edited cannot be edited again until it is posted or cancelled.
  if (status != std::byte{kUnchanged}) DatabaseError("That record is already locked");
  status = std::byte{kEditing};
}

void TMiniTable::InternalPost() {
  const std::span<std::byte> rec = RecordOf(ActiveBuffer());
  // The engine posts from its current record, so the edited bytes must be copied there first.
  std::copy(rec.begin(), rec.end(), engine_->CurrentRecord().begin());
  // Edit state updates the current record; any other state, in practice insert, appends a new one.
  if (State() == TDataSetState::dsEdit) {
    engine_->Update();
  } else {
    engine_->Append();
  }
  ActiveBuffer()[TrailerOffset() + Trailer::kUpdateStatus] = std::byte{kUnchanged};
}

void TMiniTable::InternalCancel() {
  // Returns to the record remembered by InternalCanModify, then rereads it to drop any bytes a
  // failed post copied into the engine's current record.
  if (cancel_record_ >= 0) engine_->GoToRecord(cancel_record_);
  if (engine_->CurrentRecNo() >= 0) engine_->RereadCurrent();
  engine_->ResetBlobCaches();
  ActiveBuffer()[TrailerOffset() + Trailer::kUpdateStatus] = std::byte{kUnchanged};
}

void TMiniTable::InternalDelete() {
  try {
    engine_->Delete();
  } catch (const std::exception& e) {
    DatabaseError(e.what());
  }
  ActiveBuffer()[TrailerOffset() + Trailer::kUpdateStatus] = std::byte{kDeleted};
}

void TMiniTable::Empty() {
  // Emptying needs browse mode and a modifiable dataset, and it leaves the cursor on the first
  // record of what remains.
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  engine_->Empty();
  First();
}

// --- Searching

std::vector<int> TMiniTable::PrepareSearch(const std::string& fields,
                                           const std::vector<Variant>& values) {
  const std::vector<TField*> named = LocateFields(fields);
  // One value per named field; e.g. "Name;City" needs exactly two values.
  if (named.size() != values.size()) DatabaseError("Wrong number of values for " + fields);
  // Only the named fields join the search key: a default on another key field would move the
  // search past the wanted record.
  std::fill(search_buffer_.begin(), search_buffer_.end(), std::byte{0});
  std::vector<int> numbers;
  // Filter state routes SetAsVariant through StateRecord into the search buffer, so the current
  // record is not touched; the engine gets zero-based field numbers.
  TempState filter(*this, TDataSetState::dsFilter);
  for (size_t i = 0; i < named.size(); ++i) {
    named[i]->SetAsVariant(values[i]);
    numbers.push_back(named[i]->FieldNo() - 1);
  }
  return numbers;
}

bool TMiniTable::Locate(const std::string& fields, const std::vector<Variant>& values,
                        TLocateOptions options) {
  CheckBrowseMode();
  const std::vector<int> numbers = PrepareSearch(fields, values);
  LocateOptions engine_options;
  engine_options.case_insensitive = (options & loCaseInsensitive) != 0;
  engine_options.partial_key = (options & loPartialKey) != 0;
  // A miss leaves the cursor where it was; only a match resyncs the dataset to the engine's new
  // position.
  if (!engine_->Locate(numbers, search_buffer_, engine_options)) return false;
  ResyncAndNotify();
  return true;
}

std::vector<Variant> TMiniTable::Lookup(const std::string& key_fields,
                                        const std::vector<Variant>& key_values,
                                        const std::string& result_fields) {
  CheckBrowseMode();
  const std::vector<TField*> results = FieldsByNames(result_fields);
  if (std::any_of(results.begin(), results.end(),
                  [](TField* f) { return f->IsBlob() || f->IsCalculated(); })) {
    // BLOB and calculated values need the record's place; the generic lookup visits the record.
    return TDataSet::Lookup(key_fields, key_values, result_fields);
  }
  const std::vector<int> numbers = PrepareSearch(key_fields, key_values);
  std::vector<Variant> out(results.size());
  Bytes record;
  // The engine fills a separate record, so the cursor does not move; with no match every result
  // stays null.
  if (!engine_->Lookup(numbers, search_buffer_, &record)) return out;
  for (size_t i = 0; i < results.size(); ++i) {
    // Results without a table field behind them stay null.
    if (results[i]->FieldNo() < 1) continue;
    out[i] = ValueOf(engine_->Field(results[i]->FieldNo() - 1), record);
  }
  return out;
}

// The leading fields of the active index take the master's values in a new record.
std::vector<TField*> TMiniTable::DetailLinkFields() {
  std::vector<TField*> out;
  if (!engine_->IsOpen()) return out;
  for (const int k : engine_->Index(engine_->ActiveIndex()).key_fields) {
    TField* field = FindField(TrimSpaces(engine_->Field(k).name));
    // Stops at the first key field with no dataset field, so only a leading run of the index's
    // fields is returned.
    if (field == nullptr) break;
    out.push_back(field);
  }
  return out;
}

}  // namespace hv::minitable
