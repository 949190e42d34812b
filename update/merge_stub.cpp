/*
 * The trial open here always returns false, and both merges always throw a MergeError that says
 * "not yet".
 */
#include "update/merge.h"

namespace hv {

bool TrialOpenBase(const MergeContext&) { return false; }

MergeCounts MergeMiniTableBase(const MergeContext& context) {
  throw MergeError(context.version_key, "", "", "not yet");
}

MergeCounts MergeSingleFileBase(const MergeContext& context) {
  throw MergeError(context.version_key, "", "", "not yet");
}

}  // namespace hv
