// The engine-neutral dataset: a cursor over the records of a table, with a state machine, one
// active record buffer, field objects, bookmarks, Locate/Lookup, editing and data links.
//
// Components (TMiniTable, TVaultTable, TMemoryDataSet) derive from TDataSet and override the
// protected hooks, which map the dataset's operations onto their engine. The public operations
// keep the state machine, the BOF/EOF flags and the notifications; the hooks notify only of a
// changed field (SetFieldData and released BLOB streams call NotifyFieldChanged).
//
// Calculated and lookup fields belong to the base alone: their values live beside the active
// record buffer, are computed after every fetch (lookups first, then OnCalcFields, in
// dsCalcFields state) and never reach a component's GetFieldData or SetFieldData. The search
// and filter buffers (dsSetKey, dsFilter) have no calculated values: such fields read null there.
//
// Text: every string value that passes through this layer (field values, Locate values, names)
// is in Windows-1252, the single-byte code page the tables store, with one exception: the values
// of ftWideString fields (read, written, searched and looked up) are UTF-8, because the tables
// store them as UTF-16 and Windows-1252 would lose most of their characters. Callers that speak
// UTF-8 (the viewer, hvtool's JSON) convert with Cp1252ToUtf8 / Utf8ToCp1252
// (dataset/code_page.h) for every other string and pass wide string values through unchanged.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataset/blob_stream.h"
#include "dataset/data_link.h"
#include "dataset/data_source.h"
#include "dataset/db_error.h"
#include "dataset/field.h"
#include "dataset/field_defs.h"
#include "dataset/variant.h"

namespace hv {

enum class TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsInternalCalc,
};

enum class TGetMode { gmNext, gmPrior, gmCurrent };
enum class TGetResult { grOK, grBOF, grEOF, grError };

enum TLocateOption : unsigned {
  loCaseInsensitive = 1u << 0,
  loPartialKey = 1u << 1,
};
using TLocateOptions = unsigned;

enum TFilterOption : unsigned {
  foCaseInsensitive = 1u << 0,
  foNoPartialCompare = 1u << 1,
};

// Opaque position of a record, valid until the record is deleted. Empty: no bookmark.
using TBookmark = std::vector<std::byte>;
using TRecordBuffer = std::vector<std::byte>;

class TDataSet {
 public:
  TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;
  virtual ~TDataSet();

  // --- Opening and closing
  void Open();
  void Close();  // discards a pending edit or insert
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool active) { active ? Open() : Close(); }
  TDataSetState State() const { return state_; }
  // The component's name; errors about its fields begin with it ("Table1: Field 'X' not found").
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // --- Fields and definitions
  // Reads the table's field definitions; works while closed too.
  void UpdateFieldDefs() { InternalInitFieldDefs(); }
  const std::vector<TFieldDef>& FieldDefs() const { return field_defs_; }
  const std::vector<TIndexDef>& IndexDefs() const { return index_defs_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int index) const { return *fields_.at(static_cast<size_t>(index)); }
  TField* FindField(const std::string& name) const;  // names compared ignoring case
  TField& FieldByName(const std::string& name) const;  // "Field 'X' not found" when absent
  // Declares a field while the dataset is closed. Once fields are declared, opening binds the
  // data fields to the table's field definitions by name and creates no others; declared fields
  // stay across close and open. size 0 takes the table's size (data fields) or none.
  TField& AddField(const std::string& name, TFieldType type,
                   TFieldKind kind = TFieldKind::fkData, int size = 0);
  // Sets the calculated fields of the current record (called in dsCalcFields state).
  std::function<void(TDataSet&)> OnCalcFields;
  // Recompute the calculated fields whenever a data field of the record being edited changes.
  bool AutoCalcFields() const { return auto_calc_fields_; }
  void SetAutoCalcFields(bool v) { auto_calc_fields_ = v; }

  // --- Navigation
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves by up to distance records (negative: backwards); returns the number actually moved.
  int MoveBy(int distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return bof_ && eof_; }
  int RecordCount();
  int RecNo();  // 1-based; the component decides the meaning (-1 when there is no record)
  void SetRecNo(int value);

  // --- Bookmarks
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  bool BookmarkValid(const TBookmark& bookmark);
  // 0 when both denote the same record (or both are empty); components define the rest.
  int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // --- Searching
  // fields: one name or several separated by ";"; values: one per field (null searches null).
  virtual bool Locate(const std::string& fields, const std::vector<Variant>& values,
                      TLocateOptions options);
  bool Locate(const std::string& field, const Variant& value, TLocateOptions options) {
    return Locate(field, std::vector<Variant>{value}, options);
  }
  // The values of result_fields (";"-separated) of the record that matches exactly; nulls when
  // none does. Never moves the cursor.
  virtual std::vector<Variant> Lookup(const std::string& key_fields,
                                      const std::vector<Variant>& key_values,
                                      const std::string& result_fields);

  // Find operations: walk from the first or last record (FindFirst, FindLast) or from the
  // current one (FindNext, FindPrior) to the nearest record that OnFilterRecord accepts, as if
  // the dataset were filtered. The event sees each candidate as the current record. Not found:
  // the cursor stays where it was and the links hear nothing.
  bool FindFirst();
  bool FindNext();
  bool FindLast();
  bool FindPrior();
  bool Found() const { return found_; }

  // --- Master-detail link: a component that supports it shows only the records whose
  // DetailLinkFields equal the master's current MasterFields (";"-separated names of the
  // master's fields); new records take those values before OnNewRecord runs.
  TDataSource* MasterSource() const { return master_source_; }
  // Raises "Circular datalinks are not allowed" when the link would make a cycle.
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const { return master_fields_; }
  void SetMasterFields(std::string fields);

  // --- Editing
  void Edit();
  void Append();
  void Insert();
  void Post();
  void Cancel();
  void Delete();
  // Posts a pending edit or insert; no-op in browse state.
  void CheckBrowseMode();
  // Reads the records again, for conditions the dataset cannot see change (the criteria behind a
  // record-filter event): the component rebuilds what it derived, the current record is fetched
  // anew and the links hear of it.
  void Refresh();
  bool CanModify();

  // --- BLOB fields
  // The caller owns the stream; releasing a written stream stores the data in the record buffer
  // (the record reaches the table at Post).
  std::unique_ptr<TBlobStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

  // --- Observers
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);
  // While controls are disabled (nesting counts) links hear nothing; the last EnableControls
  // sends DataSetChanged when anything happened in between.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ > 0; }

  // --- Filtering (stored; components may ignore it)
  const std::string& Filter() const { return filter_; }
  void SetFilter(std::string v) { filter_ = std::move(v); }
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool v) { filtered_ = v; }
  unsigned FilterOptions() const { return filter_options_; }
  void SetFilterOptions(unsigned v) { filter_options_ = v; }
  std::function<bool(TDataSet&)> OnFilterRecord;
  // Called after a new record was initialised (Append, Insert), in insert state.
  std::function<void(TDataSet&)> OnNewRecord;

 protected:
  // --- Hooks: cursor
  virtual void InternalOpen() = 0;   // open the engine, fill defs, CreateFields(), leave on first
  virtual void InternalClose() = 0;  // close the engine, DestroyFields()
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual size_t RecordBufferSize() const = 0;
  virtual TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual int GetRecordCount() = 0;
  virtual int GetRecNo() = 0;
  virtual void InternalSetRecNo(int value) = 0;  // moves the engine; the base refetches

  // --- Hooks: bookmarks
  virtual TBookmark GetBookmarkData(const TRecordBuffer& buffer) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual bool InternalBookmarkValid(const TBookmark& bookmark) = 0;
  virtual int InternalCompareBookmarks(const TBookmark& a, const TBookmark& b) = 0;

  // --- Hooks: fields (the value is in the field's native kind: see TField)
  // Reads the field from the buffer that belongs to the current state; false when null.
  virtual bool GetFieldData(const TField& field, Variant& value) = 0;
  // Writes the field (value already checked and converted; null clears) and tells the links
  // with DataEvent's field change (NotifyFieldChanged).
  virtual void SetFieldData(TField& field, const Variant& value) = 0;
  virtual std::unique_ptr<TBlobStream> InternalCreateBlobStream(TField& field,
                                                                TBlobStreamMode mode) = 0;

  // --- Hooks: editing
  virtual bool InternalCanModify() = 0;
  virtual void InternalInitRecord(TRecordBuffer& buffer) = 0;  // a new, empty record
  virtual void InternalEdit() = 0;
  virtual void InternalPost() = 0;  // edit state: update; insert state: append
  virtual void InternalCancel() = 0;
  virtual void InternalDelete() = 0;

  // --- Helpers for components
  void SetFieldDefs(std::vector<TFieldDef> defs) { field_defs_ = std::move(defs); }
  void SetIndexDefs(std::vector<TIndexDef> defs) { index_defs_ = std::move(defs); }
  // Creates one field object per field definition (the default fields), or, when fields were
  // declared, binds those instead (errors: field not found, type or size mismatch).
  void CreateFields();
  // Destroys the default fields; declared fields stay and are only unbound.
  void DestroyFields();
  TRecordBuffer& ActiveBuffer() { return buffer_; }
  const TRecordBuffer& ActiveBuffer() const { return buffer_; }
  // Switches the state for a while (Locate fills its search buffer through the fields in filter
  // state); the destructor restores the previous state.
  class TempState {
   public:
    TempState(TDataSet& ds, TDataSetState state) : ds_(ds), saved_(ds.state_) { ds.state_ = state; }
    ~TempState() { ds_.state_ = saved_; }
    TempState(const TempState&) = delete;
    TempState& operator=(const TempState&) = delete;

   private:
    TDataSet& ds_;
    TDataSetState saved_;
  };
  void NotifyFieldChanged(TField& field);
  // The engine moved the cursor on its own (a search, an index change): refetch and tell.
  void ResyncAndNotify();
  // Splits "a;b" into trimmed names and finds their fields (FieldByName's error when absent).
  std::vector<TField*> FieldsByNames(const std::string& names) const;
  // Locate's key fields: FieldsByNames, and "X is not a valid locate field." for a calculated,
  // lookup or internal-calculated field (their values are not in the table).
  std::vector<TField*> LocateFields(const std::string& names) const;
  // Compares a field value with a search value as Locate does without an index.
  static bool ValuesMatch(const Variant& field_value, const Variant& wanted, TFieldType type,
                          bool case_insensitive, bool partial);

  // --- Master-detail, for components
  // A master source whose dataset is active, and MasterFields not empty.
  bool HasMasterLink() const;
  // The master's current values of MasterFields, in order.
  std::vector<Variant> MasterValues() const;
  // The fields of this dataset that MasterFields map onto, in order (default: none).
  virtual std::vector<TField*> DetailLinkFields();
  // The master moved, opened, closed or changed a link field. The default posts a pending edit
  // and goes to the first record (a refresh); components that select records by the master
  // invalidate their view first, then call this.
  virtual void MasterChanged();

  // --- Find operations
  // The walk behind FindFirst/FindNext/FindLast/FindPrior; true when a record was found (it is
  // then the current record).
  virtual bool FindRecord(bool restart, bool go_forward);
  // Refresh's hook: forget whatever was derived from the records.
  virtual void InternalRefresh() {}

 private:
  friend class TField;
  friend class TDataLink;
  friend class TDataSource;
  void CheckActive() const;
  void CheckEditable(const TField& field) const;
  void CheckRequiredFields();
  void Resync();
  void ResetBlobModified();
  // After a fetch into the active buffer: the calculated fields of the new record.
  void RecordFetched();
  void SetState(TDataSetState state);
  void NotifyChanged();
  void NotifyScrolled(int distance);
  void NotifyActive();
  void NotifyEditing();
  template <typename F>
  void ForEachLink(F f);
  // Field values by kind: data fields through the component's hooks, the others through the
  // calculated area.
  bool ReadField(const TField& field, Variant& value);
  void WriteField(TField& field, const Variant& value);
  void BindFields();
  void CheckLookupFields() const;
  void CalculateFields();
  void ClearCalcFields();
  void CopyMasterValues();
  bool MasterLinkReaches(const TDataSet* target) const;
  void MasterSourceDestroyed();
  void MasterRecordChanged(const TField* field);
  [[noreturn]] void FieldError(const std::string& message) const;

  TDataSetState state_ = TDataSetState::dsInactive;
  bool bof_ = true;
  bool eof_ = true;
  TRecordBuffer buffer_;
  TRecordBuffer scratch_;
  std::vector<TFieldDef> field_defs_;
  std::vector<TIndexDef> index_defs_;
  std::vector<std::unique_ptr<TField>> fields_;
  bool default_fields_ = false;  // fields_ were made from the definitions at open
  // Values of the calculated and lookup fields of the active record, one per field's slot.
  std::vector<Variant> calc_values_;
  bool auto_calc_fields_ = true;
  std::string name_;
  TDataSource* master_source_ = nullptr;
  std::string master_fields_;
  bool found_ = false;
  // Lookup fields of other datasets that read from this one; dropped when this one goes.
  std::vector<TField*> lookup_clients_;
  std::vector<TDataLink*> links_;
  int disable_count_ = 0;
  bool changed_while_disabled_ = false;
  bool modified_ = false;  // a field of the pending edit or insert was set
  std::string filter_;
  bool filtered_ = false;
  unsigned filter_options_ = 0;
};

}  // namespace hv
