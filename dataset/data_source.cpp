/*
 * Connects a dataset to its details. The embedded Link is registered on the dataset like any data
 * link and sends each notification to NotifyDetails. NotifyDetails calls MasterRecordChanged on
 * each detail that is still registered. TDataSet adds and removes details through AddDetail and
 * RemoveDetail.
 */
#include "dataset/data_source.h"

#include <algorithm>

#include "dataset/dataset.h"

namespace hv {

// link_ is fully built before the body runs, so SetDataSet can register it right away.
TDataSource::TDataSource(TDataSet* dataset) : link_(*this) { SetDataSet(dataset); }

TDataSource::~TDataSource() {
  // Details only drop the link: a destructor has no one to report a failed refresh to.
  for (TDataSet* detail : details_) detail->MasterSourceDestroyed();
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == link_.DataSet()) return;
  for (const TDataSet* detail : details_) {
    // This runs before anything changes, so a refused dataset leaves the old link in place;
    // setting this source to a detail D, or to any dataset whose master chain reaches D, would
    // make D its own master.
    if (dataset != nullptr && (dataset == detail || dataset->MasterLinkReaches(detail))) {
      DatabaseError("Circular datalinks are not allowed");
    }
  }
  if (link_.DataSet() != nullptr) link_.DataSet()->RemoveDataLink(&link_);
  if (dataset != nullptr) dataset->AddDataLink(&link_);
  NotifyDetails(nullptr);
}

void TDataSource::AddDetail(TDataSet* detail) {
  // A detail added twice keeps a single entry, so it is told only once.
  if (std::find(details_.begin(), details_.end(), detail) == details_.end()) {
    details_.push_back(detail);
  }
}

void TDataSource::RemoveDetail(TDataSet* detail) {
  details_.erase(std::remove(details_.begin(), details_.end(), detail), details_.end());
}

void TDataSource::NotifyDetails(const TField* field) {
  // A detail may unlink itself while being told.
  const std::vector<TDataSet*> details = details_;
  for (TDataSet* detail : details) {
    // Skips a detail that an earlier call in this loop removed.
    if (std::find(details_.begin(), details_.end(), detail) == details_.end()) continue;
    detail->MasterRecordChanged(field);
  }
}

void TDataSource::Link::ActiveChanged() { source_.NotifyDetails(nullptr); }
void TDataSource::Link::DataSetChanged() { source_.NotifyDetails(nullptr); }
void TDataSource::Link::DataSetScrolled(int) { source_.NotifyDetails(nullptr); }

void TDataSource::Link::RecordChanged(TField* field) {
  // Values typed as search keys are not real record changes, so details are not told of them.
  if (DataSet()->State() == TDataSetState::dsSetKey) return;
  source_.NotifyDetails(field);
}

}  // namespace hv
