// Undo of one table change: while a change runs, every write and truncation of the table's files
// first keeps the bytes and sizes it replaces, so that a change that fails half-way can put every
// file back exactly as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "minitable/format.h"
#include "platform/file.h"

namespace hv::minitable {

class UndoLog {
 public:
  // Starts keeping what writes replace; a change already running is dropped.
  void Begin();
  // The change succeeded: forget what was kept.
  void Commit();
  // The change failed: restores every file, latest write first. Returns false when a restoring
  // write failed too (the files then differ from their state before the change).
  bool Rollback();
  bool Active() const { return active_; }

  // Wraps a file of the table; writes through the wrapper are kept while a change runs. `map`:
  // no other process writes the file while it is open, so the wrapper may read back what a
  // write replaces through a map of the file and keep track of its size itself, where the file
  // can be mapped (see FileCache).
  std::unique_ptr<File> Wrap(std::unique_ptr<File> file, bool map = false);

 private:
  class LoggedFile;
  struct Entry {
    LoggedFile* file;
    uint64_t offset;
    Bytes old_bytes;      // what the write replaced, up to the old end of the file
    uint64_t old_size;    // the file's size before the write
  };
  bool Keep(LoggedFile& file, uint64_t offset, uint64_t length);

  bool active_ = false;
  std::vector<Entry> entries_;
};

}  // namespace hv::minitable
