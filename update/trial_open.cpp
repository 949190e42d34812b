// The table-level probe's trial open of one table of an installed base.
#include <exception>

#include "minitable/mini_table.h"
#include "update/merge.h"
#include "update/merge_support.h"
#include "update/single_file_base.h"
#include "update/versions.h"

namespace hv {

// A version key unknown to FindBaseVersion is never opened.
bool TrialOpenBase(const MergeContext& context) {
  const BaseVersion* version = FindBaseVersion(context.version_key);
  if (version == nullptr) return false;
  try {
    // Both Connect and one open of the update table must succeed, and the table is closed again at
    // once.
    if (version->single_file) {
      merge::SingleFileBase base(context);
      base.Connect();
      auto update = base.NewTable("update");
      update->Open();
      update->Close();
      return true;
    }
    // Base2001 is checked through new.mti, every other MiniTable version through konsole.mti, the
    // same names SkipReason reports.
    const char* name = version->key == "Base2001" ? "new.mti" : "konsole.mti";
    minitable::TMiniTable table;
    table.SetTableName(merge::FindFileInFolder(context.base_folder, name));
    table.Open();
    table.Close();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace hv
