// Merging the issue into one installed base: the MiniTable merge of the three oldest versions and
// the single-file merge of 2003 to 2008. Both read the issue tables from the program folder,
// write only the base's own files, and report progress to the run's observer.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "update/update_observer.h"

namespace hv {

// Which window started the run: it decides the version order and, for some single-file
// versions, the locate options of titles and of the issue name.
enum class RunForm { kMainWindow, kStartWindow };

// The issue name, recorded in each single-file base's table "update".
inline constexpr std::string_view kIssueName = "Hintvault 11/2008";

// What a merge did in one category.
struct CategoryCounts {
  int added = 0;
  int changed = 0;
  int unchanged = 0;  // found and left alone (not newer, or stopped by the UDate guard)
};

struct MergeCounts {
  CategoryCounts cheats;
  CategoryCounts walkthroughs;  // unused by Base2001
  CategoryCounts consoles;      // unused by Base2001
};

struct MergeContext {
  std::string version_key;     // a key of kBaseVersions
  std::string base_folder;     // as probed: ends with a separator, or empty (working folder)
  std::string program_folder;  // holds News.mti, walks.mti, kons.mti; ends with a separator
  RunForm form = RunForm::kMainWindow;
  double today = 0;            // the run's date at midnight, as a day count (UponDate, AponDate)
  std::string database_password;  // of hintvault.edb (single-file versions)
  UpdateObserver* observer = nullptr;  // progress range and position; may be null
};

// A merge that failed: the engine's message, with the version, the base table and the issue
// entry (its title) that the merge was working on, so the user can tell what was refused.
class MergeError : public std::runtime_error {
 public:
  MergeError(std::string version_key, std::string table, std::string entry,
             std::string engine_message);
  const std::string& VersionKey() const { return version_key_; }
  const std::string& Table() const { return table_; }
  const std::string& Entry() const { return entry_; }
  const std::string& EngineMessage() const { return engine_message_; }

 private:
  std::string version_key_, table_, entry_, engine_message_;
};

// The table-level probe's trial open: new.mti for Base2001, konsole.mti for Base2002 and
// Base20022, the table "update" of hintvault.edb for the single-file versions. False on any
// failure. Creates no file: a missing database means the version is skipped.
bool TrialOpenBase(const MergeContext& context);

// Base2001, Base2002, Base20022. Raises MergeError on the first failure (the engine's error
// inside); the caller restores the base.
MergeCounts MergeMiniTableBase(const MergeContext& context);

// Base2003 to Base2008. Raises MergeError on the first failure; the caller restores
// the base.
MergeCounts MergeSingleFileBase(const MergeContext& context);

}  // namespace hv
