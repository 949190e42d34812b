// Per-file page maps: the chain of map pages that lists a file's data pages in file order, with a
// cache of the lists of recently used files.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "container/sfs/vsfs_free_space.h"

namespace hv {

struct TFileMaps {
  std::vector<int32_t> maps;  // map pages, chain order
  std::vector<int32_t> data;  // data pages, file order
};

// Pages of a file (by index) that the caller is about to overwrite whole: they need no zero fill.
struct TOverwrittenPages {
  int64_t from = 0;
  int64_t to = 0;  // exclusive
};

class TUserFilePageMapManager {
 public:
  static constexpr size_t kCacheLimit = 100;

  TUserFilePageMapManager(TPageFileManager& pages, TFreeSpaceManager& space);

  // The lists of entry's file (which must have a map); raises on a damaged chain.
  const TFileMaps& GetMaps(const vsfs::DirEntry& entry);
  // Adds count data pages (written as zero pages when zero_pages); false with LastError -17 when
  // the container could not grow. entry's first map page may change; the caller stores it.
  bool AppendPages(vsfs::DirEntry& entry, int32_t count, bool zero_pages, TOverwrittenPages overwritten = {});
  void DeletePagesFromEOF(vsfs::DirEntry& entry, int32_t count);
  // Grows or shrinks the page lists to hold size bytes; the caller sets the entry's size.
  bool SetFileSize(vsfs::DirEntry& entry, bool zero_pages, int64_t size, TOverwrittenPages overwritten = {});
  // Data pages holding bytes [position, position + count); a write beyond the size grows first.
  bool GetFilePages(vsfs::DirEntry& entry, bool write, int64_t count, int64_t position, std::vector<int32_t>& out);
  // Frees every map and data page of entry, whatever its size says, and clears its map.
  void ReleaseAll(vsfs::DirEntry& entry);

  int32_t LastError() const { return last_error_; }
  size_t CachedFiles() const { return cache_.size(); }

 private:
  int64_t PagesFor(int64_t size) const;
  bool WriteMaps(const TFileMaps& lists, size_t first_map);
  bool WriteZeroPages(const std::vector<int32_t>& pages, int64_t first_index, TOverwrittenPages overwritten);
  TFileMaps ReadChain(int32_t first, int64_t data_pages, bool stop_at_zero_slot);

  TPageFileManager& pages_;
  TFreeSpaceManager& space_;
  int32_t data_size_;
  int32_t slots_;  // M
  std::map<int32_t, TFileMaps> cache_;  // by first map page
  int32_t last_error_ = 0;
};

}  // namespace hv
