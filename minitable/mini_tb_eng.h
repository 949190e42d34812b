// The table engine: one open table, its record file, BLOB file and indexes, a cursor over the
// active index, key search, and the changes append, update, delete and empty.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "minitable/errors.h"
#include "minitable/format.h"
#include "minitable/table_def.h"
#include "minitable/undo_log.h"
#include "platform/file.h"

namespace hv::minitable {

class TmtbRecMgr;
class TBlobFile;
class TMiniTableIndex;

// Open modes: the platform's file open mode bits (access in bits 0-1, sharing in bits 4-6).
inline constexpr int kOpenReadWriteDenyWrite = 0x22;  // writable; others may not write
inline constexpr int kOpenReadDenyWrite = 0x20;       // read only; others may not write
inline constexpr int kOpenReadShared = 0x40;          // read only; others may do anything
inline constexpr int kOpenReadDefault = 0x00;         // read only, default sharing

// Open results; 0 or more is success.
inline constexpr int kOpenOk = 0;
inline constexpr int kOpenLocked = -1;        // definition file not opened after the retries
inline constexpr int kOpenBadDefinition = -2;
inline constexpr int kOpenNoRecordFile = -3;
inline constexpr int kOpenBadIndex = -4;
inline constexpr int kOpenBadData = -5;       // BLOB file, table state or free record chain
inline constexpr int kOpenInconsistent = -6;  // pack failed, or the cursor could not be placed

// The cached value of one BLOB field of one record.
class TBlob {
 public:
  enum State { kNotLoaded = 0, kLoaded = 1, kChanged = 2 };
  explicit TBlob(int field) : field_(field) {}
  int field() const { return field_; }
  int32_t record() const { return record_; }
  State state() const { return state_; }
  // The value; write through Data() then call MarkChanged().
  Bytes& Data() { return data_; }
  const Bytes& Data() const { return data_; }
  void MarkChanged() { state_ = kChanged; }
  void Reset() {
    state_ = kNotLoaded;
    record_ = -1;
    data_.clear();
  }

 private:
  friend class TmtbDBEng;
  int field_;
  int32_t record_ = -1;
  State state_ = kNotLoaded;
  Bytes data_;
};

struct LocateOptions {
  bool case_insensitive = false;
  bool partial_key = false;
};

class TmtbDBEng {
 public:
  explicit TmtbDBEng(Env& env = Env::Default());
  ~TmtbDBEng();
  TmtbDBEng(const TmtbDBEng&) = delete;
  TmtbDBEng& operator=(const TmtbDBEng&) = delete;

  // ---- Open and close ----
  // Returns 0 or more on success, a negative kOpen* code on failure (nothing stays open then).
  // Returns 0 and changes nothing when a table is already open.
  int Open(const std::string& table_name, int mode, int retry_count);
  void Close();
  bool IsOpen() const { return open_; }
  bool IsWritable() const { return writable_; }
  // Why the last open failed, for logs and tools ("" after a success).
  const std::string& LastOpenError() const { return last_open_error_; }
  // What the last writable open mended after a change that had been interrupted (empty when the
  // table was sound).
  const std::vector<std::string>& OpenRepairs() const { return open_repairs_; }
  const std::string& TableName() const { return table_name_; }

  // ---- Descriptors ----
  const TableDef& Def() const { return def_; }
  int FieldCount() const { return static_cast<int>(def_.fields.size()); }
  int RecordSize() const { return def_.record_size; }
  const FieldDesc& Field(int n) const { return def_.fields.at(n); }
  // Present flag and text of a field extra; the required extra yields "True".
  bool FieldExtra(int n, FieldExtraKind kind, std::string* text) const;
  int IndexCount() const { return static_cast<int>(def_.indexes.size()); }
  const IndexDesc& Index(int j) const { return def_.indexes.at(j); }
  // Exact, case-sensitive name comparison; -1 when absent.
  int IndexByName(const std::string& name) const;
  int AutoIncField() const { return def_.autoinc_field; }

  // ---- Cursor over the active index ----
  void SelectIndex(int j);
  int ActiveIndex() const { return active_; }
  void First();
  void Last();
  void Next();
  void Prior();
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  int32_t CurrentRecNo() const { return current_; }  // -1 when there is none
  int Position() const;                               // 1-based ordinal; 0 without a record
  // The 1-based ordinal of live record n in the active index (0 when it is not there); the
  // cursor stays where it is.
  int PositionOf(int32_t n);
  int RecordCount() const;                            // entries of the active index
  void MoveToPosition(int p);
  // Reads record n and places the cursor on it by its key; false when n is not a live record.
  bool GoToRecord(int32_t n);
  // True when record n is in range and not free.
  bool IsRecordValid(int32_t n);

  // ---- Record buffers ----
  // The current record: filled by the cursor; the caller fills it before Append and Update.
  std::span<std::byte> CurrentRecord() { return current_buffer_; }
  std::span<const std::byte> CurrentRecord() const { return current_buffer_; }
  // Rereads the current record from the file into CurrentRecord().
  void RereadCurrent();
  // Reads record n; throws EMiniTbRecMgrError when it is out of range or free.
  void ReadRecord(int32_t n, std::span<std::byte> out);
  Bytes NewRecord() const { return Bytes(def_.record_size); }

  // ---- Key search ----
  // Finds the first record whose named fields equal those of `key` (a record-shaped buffer; only
  // the named fields are looked at), moving the cursor to it. Failures inside count as not found.
  bool Locate(std::span<const int> fields, std::span<const std::byte> key, LocateOptions options);
  // As Locate, exact and case-sensitive, without moving the cursor; copies the record found.
  bool Lookup(std::span<const int> fields, std::span<const std::byte> key, Bytes* record);

  // ---- Changes (writable tables) ----
  // Each change either completes or, when it fails, leaves every file of the table as it was.
  // Values a key cannot hold are refused before anything is written.
  void Append();   // stores CurrentRecord() as a new record
  void Update();   // stores CurrentRecord() over the current record
  void Delete();   // deletes the current record
  void Empty();    // deletes every record
  int LiveRecordCount() const;

  // ---- BLOB values ----
  // The cache of a BLOB field; nullptr for other fields.
  TBlob* BlobCache(int field);
  // Loads the field's value of record n (whose stored form is `record`) unless already loaded.
  void LoadBlob(int field, int32_t n, std::span<const std::byte> record);
  // Back to "not loaded" for every BLOB field (the current record changed or an edit ended).
  void ResetBlobCaches();

  // ---- Table state ----
  const TableState& State() const { return state_; }

 private:
  // What a change may alter in memory; restored when the change is undone.
  struct Snapshot {
    std::vector<int32_t> free_records;
    TableState state;
    bool change_underway = false;
    std::vector<std::pair<TBlob::State, int32_t>> caches;
    int32_t current = -1, first = -1, last = -1;
    bool bof = true, eof = true;
    bool has_blob = false;
    std::vector<int32_t> blob_free;
    uint64_t blob_size = 0;
  };
  Snapshot TakeSnapshot() const;
  void UndoChange(const Snapshot& s);
  // Runs one change: undone in the files and in memory when it throws.
  template <class Body>
  void Change(Body body);
  // Before the first change of a session: the table state says a change is underway.
  void MarkChangeUnderway();
  void CheckValues(std::span<const std::byte> rec) const;
  void EmptyFiles();
  void ReleaseAll();
  void ReleaseData();
  int OpenSteps(int mode, int retry_count);
  void LoadData(int* step, bool lenient);
  bool LoadedTableIsConsistent() const;
  void LoadFreeList();
  void PackRecordFile();
  void WriteTableState(bool count_change);
  void WriteFreeRecordChain();
  // Writes every changed BLOB value of record n into new blocks and points `rec` at them; the
  // chains they replace are added to `replaced`, to be freed once the record is written.
  void WriteChangedBlobs(std::span<std::byte> rec, int32_t n, std::vector<int32_t>* replaced);
  void FreeBlobs(std::span<const std::byte> rec);
  void SyncCursorTo(int32_t n);
  void SetNoCurrent();
  void LoadCurrent(int32_t n);
  void FixEnds();
  // A hint that the BLOB values of `rec` (a stored record, or empty) are read soon.
  void PrefetchBlobs(std::span<const std::byte> rec) const;
  bool LocateWithIndex(int c, std::span<const int> fields, std::span<std::byte> key,
                       LocateOptions options, int partial, bool move, Bytes* found);
  bool LocateByScan(std::span<const int> fields, std::span<const std::byte> key,
                    LocateOptions options, int partial, bool move, Bytes* found);
  bool Find(std::span<const int> fields, std::span<const std::byte> key, LocateOptions options,
            bool move, Bytes* found);
  void RequireWritable() const;
  void Recover();
  bool NamedFieldsEqual(std::span<const int> fields, std::span<const std::byte> key,
                        std::span<const std::byte> rec, bool case_insensitive, int partial);

  Env& env_;
  bool open_ = false;
  bool writable_ = false;
  bool map_files_ = false;
  std::string table_name_;
  std::string last_open_error_;
  std::unique_ptr<File> def_file_;
  TableDef def_;
  std::unique_ptr<TmtbRecMgr> records_;
  std::unique_ptr<TBlobFile> blob_file_;
  std::unique_ptr<TMiniTableIndex> indexes_;
  std::vector<std::unique_ptr<TBlob>> blobs_;  // one per field; null for non-BLOB fields
  TableState state_;
  bool state_read_ = false;
  std::vector<int32_t> free_records_;
  bool free_list_from_scan_ = false;  // the chain in the file did not match
  bool chain_names_live_record_ = false;
  bool change_underway_ = false;      // the table state in the file says so
  UndoLog undo_;
  std::vector<std::string> open_repairs_;

  int active_ = 0;
  int32_t current_ = -1;
  int32_t first_ = -1;
  int32_t last_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  Bytes current_buffer_;
};

}  // namespace hv::minitable
