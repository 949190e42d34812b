/*
 * Leaves the dataset's link list so the dataset never calls into a destroyed link.
 */
#include "dataset/data_link.h"

#include "dataset/dataset.h"

namespace hv {

TDataLink::~TDataLink() {
  if (dataset_ != nullptr) dataset_->RemoveDataLink(this);
}

}  // namespace hv
