/*
 * Opens closed walkthrough and console tables before counting, while a closed PC-cheat table stays
 * closed and counts as zero.
 */
#include "browser/issue_counts.h"

#include "dataset/dataset.h"

namespace hv::browser {

std::array<int, 3> IssueCounts(TDataSet& pc_cheats, TDataSet& walkthroughs, TDataSet& console) {
  if (!walkthroughs.Active()) walkthroughs.Open();
  if (!console.Active()) console.Open();
  return {pc_cheats.Active() ? pc_cheats.RecordCount() : 0, walkthroughs.RecordCount(),
          console.RecordCount()};
}

}  // namespace hv::browser
