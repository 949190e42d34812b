// Observers of a dataset: grids, text panes and status lines keep in step with the dataset
// through these notifications. A link attaches itself with TDataSet::AddDataLink and detaches in
// its destructor; a dataset destroyed first detaches every link it still has.
#pragma once

namespace hv {

class TDataSet;
class TField;

class TDataLink {
 public:
  TDataLink() = default;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;
  virtual ~TDataLink();

  TDataSet* DataSet() const { return dataset_; }

  // The dataset opened or closed.
  virtual void ActiveChanged() {}
  // Anything may have changed: the record set, the order, the current record (open, first, last,
  // locate, post, delete, cancel, go to bookmark, EnableControls after a batch).
  virtual void DataSetChanged() {}
  // The current record moved by one step (next, prior); the contents did not change.
  virtual void DataSetScrolled(int distance) { (void)distance; }
  // A field of the current record was changed (field set), or the whole current record was
  // reloaded (field == nullptr).
  virtual void RecordChanged(TField* field) { (void)field; }
  // The dataset entered or left edit or insert state.
  virtual void EditingChanged() {}

 private:
  friend class TDataSet;
  TDataSet* dataset_ = nullptr;
};

}  // namespace hv
