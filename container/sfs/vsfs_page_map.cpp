/*
 * Keeps, for each file, a chain of map pages whose 4-byte slots list the file's data pages in file
 * order, and grows, shrinks or frees that chain through the free-space manager. GetMaps reads a
 * chain once through ReadChain and caches both lists, keyed by the file's first map page.
 * AppendPages, DeletePagesFromEOF and ReleaseAll edit those cached lists, take or return pages,
 * and rewrite map pages with WriteMaps from the first one that changed. SetFileSize and
 * GetFilePages turn byte sizes and ranges into page counts and indexes on top of these. Page write
 * and space failures come back as false with LastError, damaged chains raise EVSFSError, and
 * callers store the entry's changed first_map_page themselves.
 */
#include "container/sfs/vsfs_page_map.h"

#include <set>

#include "platform/byte_order.h"

namespace hv {

// data_size_ is the payload of one page in bytes, and slots_ is how many data-page numbers one map
// page holds. Both are fixed here from the page file.
TUserFilePageMapManager::TUserFilePageMapManager(TPageFileManager& pages, TFreeSpaceManager& space)
    : pages_(pages), space_(space), data_size_(pages.PageDataSize()), slots_(pages.Geo().map_slots) {}

int64_t TUserFilePageMapManager::PagesFor(int64_t size) const {
  // Ceiling division: with a data size of 4000, 4000 bytes need 1 page and 4001 bytes need 2. Zero
  // or negative sizes need none.
  return size <= 0 ? 0 : (size + data_size_ - 1) / data_size_;
}

// Follows the chain from first until data_pages slots are read (or, with stop_at_zero_slot, up to
// the first empty slot of a chain whose length is unknown).
TFileMaps TUserFilePageMapManager::ReadChain(int32_t first, int64_t data_pages, bool stop_at_zero_slot) {
  TFileMaps lists;
  TPageRecord rec = TPageRecord::Fresh(data_size_);
  // A page met twice fails the read, so a next_page cycle cannot loop forever.
  std::set<int32_t> seen;
  int32_t page = first;
  bool more = true;
  // In counted mode the loop ends once data_pages slots are collected. In zero-slot mode only a
  // zero slot, a -1 link or an error ends it.
  while (more && (stop_at_zero_slot || static_cast<int64_t>(lists.data.size()) < data_pages)) {
    // -1 ends a chain. In counted mode, reaching it first means the chain holds fewer slots than
    // the size needs.
    if (page == -1) {
      if (stop_at_zero_slot) break;
      throw EVSFSError("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
    }
    // Page 0 and numbers at or past the header's page count are never accepted as map pages.
    bool ok = page >= 1 && page < pages_.Header().page_count && seen.insert(page).second;
    // A read that throws is folded into the same error as a failed read.
    try {
      ok = ok && pages_.ReadPage(rec, page, false, nullptr, data_size_);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) throw EVSFSError("TUserFilePageMapManager.GetMaps - Error on reading map page.");
    lists.maps.push_back(page);
    for (int32_t i = 0; i < slots_; ++i) {
      // The last map page is only partly used. With 1000 slots and 1500 data pages, the second
      // page contributes 500 slots.
      if (!stop_at_zero_slot && static_cast<int64_t>(lists.data.size()) >= data_pages) break;
      const int32_t slot = LoadI32(rec.data.data() + 4 * i);
      if (stop_at_zero_slot && slot == 0) {
        more = false;
        break;
      }
      lists.data.push_back(slot);
    }
    // rec is reused for every page, so the link is taken from the page just read.
    page = rec.header.next_page;
  }
  return lists;
}

const TFileMaps& TUserFilePageMapManager::GetMaps(const vsfs::DirEntry& entry) {
  const int32_t first = entry.first_map_page;
  if (first == -1) throw EVSFSError("TUserFilePageMapManager.GetMaps - Invalid parameter FileRec.FirstMapPageNo");
  // A cached file is served before the cache is emptied: a file whose lists were just extended
  // may exist only here until its entry is written.
  if (auto it = cache_.find(first); it != cache_.end()) return it->second;
  // A reference returned by GetMaps stays valid only until the cache drops that file, here or in
  // the erases of the other methods.
  if (cache_.size() > kCacheLimit) cache_.clear();
  const int64_t data_pages = PagesFor(entry.file_size);
  TFileMaps lists;
  // A size-0 file keeps just its first map page, and its slots are not read.
  if (data_pages == 0) {
    lists.maps.push_back(first);
  } else {
    lists = ReadChain(first, data_pages, false);
  }
  if (lists.maps.empty()) throw EVSFSError("TUserFilePageMapManager.GetMaps - Cannot find UFPM page map");
  if (lists.maps[0] != first) throw EVSFSError("TUserFilePageMapManager.GetMaps - UFPMMap.Items[0] <> FirstMapPageNo");
  // The lists are moved into the cache, and the reference returned points into it.
  return cache_[first] = std::move(lists);
}

// Rewrites map pages from index first_map to the end of the chain. Page i gets data[i*slots_ ..
// i*slots_+slots_-1] and a link to the next map page, or -1 for the last.
bool TUserFilePageMapManager::WriteMaps(const TFileMaps& lists, size_t first_map) {
  for (size_t i = first_map; i < lists.maps.size(); ++i) {
    TPageRecord rec = TPageRecord::Fresh(data_size_);
    rec.header.page_type = vsfs::kPageMap;
    rec.header.next_page = i + 1 < lists.maps.size() ? lists.maps[i + 1] : -1;
    for (size_t s = 0; s < static_cast<size_t>(slots_); ++s) {
      // With 1000 slots, map page 2, slot 5 holds data[2005].
      const size_t d = i * static_cast<size_t>(slots_) + s;
      if (d >= lists.data.size()) break;
      StoreI32(rec.data.data() + 4 * s, lists.data[d]);
    }
    // Stops at the first failed write; the map pages before it are already written.
    if (!pages_.WritePage(rec, lists.maps[i], nullptr, data_size_)) {
      last_error_ = pages_.LastError();
      return false;
    }
  }
  return true;
}

// Writes one blank data record to each new page, except file indexes in [from, to). With
// first_index 10 and overwritten {11, 13}, indexes 11 and 12 are skipped.
bool TUserFilePageMapManager::WriteZeroPages(const std::vector<int32_t>& pages, int64_t first_index,
                                             TOverwrittenPages overwritten) {
  TPageRecord rec = TPageRecord::Fresh(data_size_);
  rec.header.page_type = vsfs::kPageData;
  for (size_t i = 0; i < pages.size(); ++i) {
    const int64_t index = first_index + static_cast<int64_t>(i);
    if (index >= overwritten.from && index < overwritten.to) continue;
    if (!pages_.WritePage(rec, pages[i], nullptr, data_size_)) {
      last_error_ = pages_.LastError();
      return false;
    }
  }
  return true;
}

bool TUserFilePageMapManager::AppendPages(vsfs::DirEntry& entry, int32_t count, bool zero_pages,
                                          TOverwrittenPages overwritten) {
  last_error_ = 0;
  if (count <= 0) throw EVSFSError("TUserFilePageMapManager.AppendPages - PageCount <= 0.");
  const int32_t first_data = pages_.Header().first_data_page;
  // The lists of a file that has pages are extended where the cache keeps them (a large file's
  // list is long; a copy per growth would cost its length each time); a failure leaves them as
  // they were.
  TFileMaps fresh;
  const bool had_pages = entry.first_map_page != -1;
  // Ensures the file's lists are in the cache so at() finds them; GetMaps may empty the cache
  // first.
  if (had_pages) GetMaps(entry);
  TFileMaps& lists = had_pages ? cache_.at(entry.first_map_page) : fresh;
  size_t write_from = 0;
  std::vector<int32_t> new_maps;
  if (!had_pages) {
    // A new file needs ceil(count / slots_) map pages; for 2500 pages with 1000 slots that is 3.
    if (!space_.GetPages((count + slots_ - 1) / slots_, first_data, new_maps, false)) {
      last_error_ = kErrNoSpace;
      return false;
    }
  } else {
    // Map pages needed for old plus new pages. With 1500 pages, 700 more and 1000 slots, need is 3
    // and extra is 1. write_from is the last existing map page, whose slots and link change.
    const int64_t need = (static_cast<int64_t>(lists.data.size()) + count + slots_ - 1) / slots_;
    const int64_t extra = need - static_cast<int64_t>(lists.maps.size());
    write_from = lists.maps.size() - 1;
    if (extra > 0 && !space_.GetPages(static_cast<int32_t>(extra), lists.maps.back() + 1, new_maps, false)) {
      last_error_ = kErrNoSpace;
      return false;
    }
  }
  std::vector<int32_t> new_data;
  // New data pages are sought right after the file's last one, falling back to the first data page
  // for a new file.
  const int32_t hint = lists.data.empty() ? first_data : lists.data.back() + 1;
  const bool uniform = static_cast<int64_t>(lists.data.size()) + count > pages_.Geo().extent_pages;
  if (!space_.GetPages(count, hint, new_data, uniform)) {
    // The map pages taken for this request would have no owner: give them back.
    if (!new_maps.empty()) space_.FreePages(new_maps);
    last_error_ = kErrNoSpace;
    return false;
  }
  // The lists change only after both allocations succeed, so every earlier return leaves the
  // cached lists as they were.
  lists.maps.insert(lists.maps.end(), new_maps.begin(), new_maps.end());
  // File index of the first new page, matched against the overwritten range when zero-filling.
  const int64_t first_index = static_cast<int64_t>(lists.data.size());
  lists.data.insert(lists.data.end(), new_data.begin(), new_data.end());
  if (!had_pages) {
    entry.first_map_page = lists.maps[0];
    cache_[entry.first_map_page] = std::move(fresh);
  }
  const TFileMaps& cached = cache_.at(entry.first_map_page);
  // On false the cache already holds the extended lists; LastError carries the page file's error.
  if (!WriteMaps(cached, write_from)) return false;
  return !zero_pages || WriteZeroPages(new_data, first_index, overwritten);
}

void TUserFilePageMapManager::DeletePagesFromEOF(vsfs::DirEntry& entry, int32_t count) {
  if (entry.first_map_page == -1) throw EVSFSError("TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.");
  TFileMaps lists = GetMaps(entry);
  // With 2500 pages, count 600 and 1000 slots: remain is 1900 and keep is 2, so the third map page
  // and data[1900..2499] are freed.
  const int64_t remain = std::max<int64_t>(static_cast<int64_t>(lists.data.size()) - count, 0);
  const size_t keep = static_cast<size_t>((remain + slots_ - 1) / slots_);
  std::vector<int32_t> freed;
  if (keep < lists.maps.size()) {
    freed.assign(lists.maps.begin() + static_cast<ptrdiff_t>(keep), lists.maps.end());
    lists.maps.resize(keep);
  }
  freed.insert(freed.end(), lists.data.begin() + static_cast<ptrdiff_t>(remain), lists.data.end());
  lists.data.resize(static_cast<size_t>(remain));
  // The old cache entry is dropped. Once all map pages are freed (keep 0), the file loses its map
  // and is not cached again.
  cache_.erase(entry.first_map_page);
  space_.FreePages(freed);
  if (keep == 0) {
    entry.first_map_page = -1;
    return;
  }
  const TFileMaps& cached = cache_[entry.first_map_page] = std::move(lists);
  // Rewrites only the last kept map page, whose link now ends the chain.
  WriteMaps(cached, keep - 1);
}

bool TUserFilePageMapManager::SetFileSize(vsfs::DirEntry& entry, bool zero_pages, int64_t size,
                                          TOverwrittenPages overwritten) {
  // The target is in pages; with a data size of 4000, a size of 10000 gives 3.
  const int64_t target = PagesFor(size);
  if (entry.first_map_page == -1) {
    if (target == 0) return true;
    // AppendPages takes an int32_t count, so a larger growth is reported as no space.
    if (target > INT32_MAX) {
      last_error_ = kErrNoSpace;
      return false;
    }
    return AppendPages(entry, static_cast<int32_t>(target), zero_pages, overwritten);
  }
  const int64_t have = static_cast<int64_t>(GetMaps(entry).data.size());
  // Shrinking never zero-fills; it only frees pages past the target, and an equal size changes
  // nothing.
  if (size <= entry.file_size) {
    if (size == entry.file_size) return true;
    if (have > target) DeletePagesFromEOF(entry, static_cast<int32_t>(have - target));
    return true;
  }
  if (target - have > INT32_MAX) {
    last_error_ = kErrNoSpace;
    return false;
  }
  // Growth that stays within the last page (target equal to have) takes no pages.
  if (target > have) return AppendPages(entry, static_cast<int32_t>(target - have), zero_pages, overwritten);
  return true;
}

bool TUserFilePageMapManager::GetFilePages(vsfs::DirEntry& entry, bool write, int64_t count, int64_t position,
                                           std::vector<int32_t>& out) {
  out.clear();
  if (count <= 0 || position < 0) return true;
  if (write && (position + count > entry.file_size || entry.first_map_page == -1)) {
    // Pages this write covers whole get their bytes at once; only the others are zero-filled.
    const TOverwrittenPages whole{(position + data_size_ - 1) / data_size_, (position + count) / data_size_};
    if (!SetFileSize(entry, true, position + count, whole)) return false;
  }
  if (entry.first_map_page == -1) return true;
  const TFileMaps& lists = GetMaps(entry);
  const int64_t from = position / data_size_;
  // Inclusive page indexes of the first and last byte; in the same example, pages 0 to 2.
  const int64_t to = (position + count - 1) / data_size_;
  // Bounded by the list length, so a range past the map yields fewer pages instead of failing.
  for (int64_t i = from; i <= to && i < static_cast<int64_t>(lists.data.size()); ++i) {
    out.push_back(lists.data[static_cast<size_t>(i)]);
  }
  return true;
}

void TUserFilePageMapManager::ReleaseAll(vsfs::DirEntry& entry) {
  if (entry.first_map_page == -1) return;
  TFileMaps lists;
  if (auto it = cache_.find(entry.first_map_page); it != cache_.end()) {
    // Copied because the cache entry is erased below.
    lists = it->second;
  } else if (entry.file_size > 0) {
    lists = GetMaps(entry);
  } else {
    // A size-0 file that still has a map (a write that failed after growing): the map's slots
    // up to the first empty one are its pages.
    lists = ReadChain(entry.first_map_page, 0, true);
    const int32_t n = pages_.Header().page_count;
    // Slots outside the page file, or pages the free-space manager already counts as free, are
    // dropped so they are not freed again.
    std::erase_if(lists.data, [&](int32_t p) { return p < 1 || p >= n || space_.PageFree(p); });
  }
  cache_.erase(entry.first_map_page);
  std::vector<int32_t> freed = lists.maps;
  freed.insert(freed.end(), lists.data.begin(), lists.data.end());
  space_.FreePages(freed);
  entry.first_map_page = -1;
}

}  // namespace hv
