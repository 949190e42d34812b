// The container's directory: fixed-size entries in a chain of directory pages, held whole in
// memory with two orders (by name without regard to case, and by parent).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "container/sfs/vsfs_free_space.h"

namespace hv {

class TDIRManager {
 public:
  TDIRManager(TPageFileManager& pages, TFreeSpaceManager& space);

  // Reads the directory pages the header counts; raises on a damaged chain.
  void Load();
  // Stores entry in the first deleted slot or a new one; index receives its position. False (and
  // LastError -17) when no page could be added.
  bool AddItem(const vsfs::DirEntry& entry, int32_t* index = nullptr);
  // Replaces entry index in memory and rewrites its directory page.
  void WriteItem(int32_t index, const vsfs::DirEntry& entry);
  const vsfs::DirEntry& ReadItem(int32_t index) const;

  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  int32_t& OpenCount(int32_t index) { return open_counts_.at(static_cast<size_t>(index)); }
  // The live entry named name (without regard to case) under parent, or -1.
  int32_t Find(int32_t parent, const std::string& name) const;
  // Live entries under parent, in the order by parent.
  std::vector<int32_t> Children(int32_t parent) const;
  const std::vector<int32_t>& PageNumbers() const { return dir_pages_; }
  int32_t LastError() const { return last_error_; }

 private:
  using NameKey = std::pair<int32_t, std::string>;  // parent, upper-case name
  static NameKey KeyOf(const vsfs::DirEntry& e);
  void Index(int32_t index);
  void Unindex(int32_t index);
  void WriteEntryPage(int32_t page_index, const vsfs::PageHeader& header, const char* what);

  TPageFileManager& pages_;
  TFreeSpaceManager& space_;
  vsfs::Geometry g_;
  std::vector<vsfs::DirEntry> entries_;
  std::vector<int32_t> open_counts_;
  std::vector<int32_t> dir_pages_;
  std::multimap<NameKey, int32_t> by_name_;
  std::set<std::pair<int32_t, int32_t>> by_parent_;  // parent, index
  std::set<int32_t> deleted_;
  int32_t last_error_ = 0;
};

}  // namespace hv
