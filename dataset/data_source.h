// The link object between a dataset and what follows it: detail datasets (master-detail) name a
// data source as their MasterSource, and the source tells them whenever its dataset opens,
// closes, moves to another record or changes a field of the current record.
//
// Lifetimes are independent: a source destroyed before its details, or a dataset destroyed
// before its source, only drops the link (the details then have no master).
#pragma once

#include <vector>

#include "dataset/data_link.h"

namespace hv {

class TDataSet;

class TDataSource {
 public:
  explicit TDataSource(TDataSet* dataset = nullptr);
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;
  ~TDataSource();

  TDataSet* DataSet() const { return link_.DataSet(); }
  // Raises "Circular datalinks are not allowed" when a detail of this source would become its
  // own master, directly or through a chain of masters.
  void SetDataSet(TDataSet* dataset);

 private:
  friend class TDataSet;

  // Follows the dataset and passes what it hears to the details.
  class Link : public TDataLink {
   public:
    explicit Link(TDataSource& source) : source_(source) {}
    void ActiveChanged() override;
    void DataSetChanged() override;
    void DataSetScrolled(int distance) override;
    void RecordChanged(TField* field) override;

   private:
    TDataSource& source_;
  };

  void AddDetail(TDataSet* detail);
  void RemoveDetail(TDataSet* detail);
  // Tells every active detail that its master moved or changed (field: the changed master
  // field, or null for the whole record).
  void NotifyDetails(const TField* field);

  Link link_;
  std::vector<TDataSet*> details_;
};

}  // namespace hv
