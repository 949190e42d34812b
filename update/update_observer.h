// What an update run tells the one who started it: the windows and hvtool each implement this,
// so that both drive one and the same run.
#pragma once

#include <string>
#include <string_view>

namespace hv {

struct MergeCounts;

class UpdateObserver {
 public:
  virtual ~UpdateObserver() = default;

  // The progress bar of the pass under way: its range, then its position before each record.
  virtual void ProgressRange(int /*min*/, int /*max*/) {}
  virtual void ProgressPosition(int /*position*/) {}
  // The base folder of the version being probed or merged (the work-process box).
  virtual void Folder(std::string_view /*base_folder*/) {}
  // The browser's issue tables must be closed before a merge of `version_key` and reopened after
  // it (Base2001 needs only the PC cheats closed; every other version all three).
  virtual void CloseIssueTables(std::string_view /*version_key*/) {}
  virtual void ReopenIssueTables(std::string_view /*version_key*/) {}
  // A version was merged.
  virtual void Merged(std::string_view /*version_key*/, const MergeCounts& /*counts*/) {}
  // A message for the user (a running copy, a base put back after a failed or killed merge).
  virtual void Message(std::string_view /*text*/) {}
};

}  // namespace hv
