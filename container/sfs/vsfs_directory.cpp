/*
 * Holds every directory entry in memory in chain order: entry k lives on directory page k /
 * entries_per_page, in slot k % entries_per_page. Three indexes mirror entries_: a multimap by
 * parent and upper-case name, a set of (parent, index) pairs, and a set of deleted slots. Load
 * reads the chain and rebuilds all three. AddItem and WriteItem change memory and the indexes
 * first and then rewrite the affected page, so a failed page write throws after memory has already
 * changed.
 */
#include "container/sfs/vsfs_directory.h"

#include <algorithm>
#include <cstring>

#include "platform/collation.h"

namespace hv {

using vsfs::DirEntry;

TDIRManager::TDIRManager(TPageFileManager& pages, TFreeSpaceManager& space)
    : pages_(pages), space_(space), g_(pages.Geo()) {}

// Names are folded byte by byte with ToUpper1252, so names that differ only in case share a key.
// The parent is part of the key, so one name can exist under different parents.
TDIRManager::NameKey TDIRManager::KeyOf(const DirEntry& e) {
  std::string upper = e.name;
  for (char& c : upper) c = static_cast<char>(ToUpper1252(static_cast<uint8_t>(c)));
  return {e.parent, std::move(upper)};
}

void TDIRManager::Index(int32_t index) {
  const DirEntry& e = entries_[static_cast<size_t>(index)];
  // Deleted entries go only into deleted_, so Find and Children never return them.
  if (e.deleted) {
    deleted_.insert(index);
    return;
  }
  // A multimap lets duplicate keys coexist; Find returns one of them.
  by_name_.emplace(KeyOf(e), index);
  by_parent_.emplace(e.parent, index);
}

// Must run before the entry is overwritten, because the keys are computed from its old contents.
void TDIRManager::Unindex(int32_t index) {
  const DirEntry& e = entries_[static_cast<size_t>(index)];
  deleted_.erase(index);
  auto [lo, hi] = by_name_.equal_range(KeyOf(e));
  // Only the pair with this index is removed; other entries with the same key stay.
  for (auto it = lo; it != hi; ++it) {
    if (it->second == index) {
      by_name_.erase(it);
      break;
    }
  }
  by_parent_.erase({e.parent, index});
}

void TDIRManager::Load() {
  const vsfs::ContainerHeader& h = pages_.Header();
  const int32_t per_page = g_.entries_per_page;
  const int32_t bytes = per_page * static_cast<int32_t>(DirEntry::kSize);
  // The entry count must fit in the counted pages. 64-bit arithmetic keeps the product from
  // overflowing.
  if (int64_t{h.dir_entry_count} > int64_t{h.dir_page_count} * per_page) {
    throw EVSFSError("TVSingleFileSystem.LoadHeader - Invalid VSFS file, header is corrupted.");
  }
  entries_.clear();
  dir_pages_.clear();
  int32_t page = h.first_dir_page;
  std::set<int32_t> seen;
  TPageRecord rec = TPageRecord::Fresh(pages_.PageDataSize());
  for (int32_t i = 0; i < h.dir_page_count; ++i) {
    // A link outside the container, or to a page already read, raises instead of looping around a
    // cycle.
    bool ok = page >= 1 && page < h.page_count && seen.insert(page).second;
    try {
      ok = ok && pages_.ReadPage(rec, page, false, nullptr, bytes);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) throw EVSFSError("TDIRManager.Load - can not load page, pageNo = " + std::to_string(page));
    dir_pages_.push_back(page);
    // The last page may be partly filled; decoding stops at dir_entry_count.
    for (int32_t k = 0; k < per_page && static_cast<int32_t>(entries_.size()) < h.dir_entry_count; ++k) {
      entries_.push_back(DirEntry::DecodeFrom(
          std::span<const std::byte, DirEntry::kSize>(rec.data.data() + k * DirEntry::kSize, DirEntry::kSize)));
    }
    // dir_page_count, not the -1 terminator, decides how many pages are followed.
    page = rec.header.next_page;
  }
  // Every open count starts at zero after a load.
  open_counts_.assign(entries_.size(), 0);
  by_name_.clear();
  by_parent_.clear();
  deleted_.clear();
  for (int32_t i = 0; i < Count(); ++i) Index(i);
}

const DirEntry& TDIRManager::ReadItem(int32_t index) const {
  if (index < 0 || index >= Count()) {
    throw EVSFSError("TDIRArray.ReadItem - invalid itemNo = " + std::to_string(index) +
                     ", ItemCount = " + std::to_string(Count()));
  }
  return entries_[static_cast<size_t>(index)];
}

int32_t TDIRManager::Find(int32_t parent, const std::string& name) const {
  DirEntry probe;
  probe.parent = parent;
  probe.name = name;
  auto it = by_name_.find(KeyOf(probe));
  return it == by_name_.end() ? -1 : it->second;
}

std::vector<int32_t> TDIRManager::Children(int32_t parent) const {
  std::vector<int32_t> out;
  // by_parent_ is ordered by (parent, index), so lower_bound with INT32_MIN finds the parent's
  // first child. Results come back in ascending index order.
  for (auto it = by_parent_.lower_bound({parent, INT32_MIN}); it != by_parent_.end() && it->first == parent; ++it) {
    out.push_back(it->second);
  }
  return out;
}

// Writes the entries of one directory page from an encoded copy, so the directory in memory
// stays plain whatever the page encryption does to the buffer.
void TDIRManager::WriteEntryPage(int32_t page_index, const vsfs::PageHeader& header, const char* what) {
  // Rebuilds the whole page from entries_ each time. Slots past Count are left as Fresh made them.
  const int32_t per_page = g_.entries_per_page;
  TPageRecord rec = TPageRecord::Fresh(per_page * static_cast<int32_t>(DirEntry::kSize));
  rec.header = header;
  for (int32_t k = 0; k < per_page; ++k) {
    const size_t i = static_cast<size_t>(page_index) * per_page + k;
    if (i >= entries_.size()) break;
    entries_[i].EncodeTo(std::span<std::byte, DirEntry::kSize>(rec.data.data() + k * DirEntry::kSize, DirEntry::kSize));
  }
  const int32_t page = dir_pages_[static_cast<size_t>(page_index)];
  if (!pages_.WritePage(rec, page, nullptr, per_page * static_cast<int32_t>(DirEntry::kSize))) {
    throw EVSFSError(std::string(what) + " - can not save page, pageNo = " + std::to_string(page));
  }
}

bool TDIRManager::AddItem(const DirEntry& entry, int32_t* index) {
  last_error_ = 0;
  // Deleted slots are reused lowest first. No page is added and dir_entry_count does not change.
  if (!deleted_.empty()) {
    const int32_t slot = *deleted_.begin();
    WriteItem(slot, entry);
    if (index) *index = slot;
    return true;
  }
  vsfs::ContainerHeader& h = pages_.Header();
  const int32_t per_page = g_.entries_per_page;
  // A page is added only when every slot is used. For example, 16 per page, 2 pages and 32 entries
  // means entry 33 needs a third page.
  if (int64_t{h.dir_page_count} * per_page == h.dir_entry_count) {
    std::vector<int32_t> got;
    // The new page is sought after the current last directory page, or at the first data page for
    // an empty directory.
    const int32_t hint = dir_pages_.empty() ? h.first_data_page : dir_pages_.back();
    if (!space_.GetPages(1, hint, got, h.dir_page_count > g_.extent_pages)) {
      last_error_ = kErrNoSpace;
      return false;
    }
    // The old last page is relinked to the new page. With no directory pages yet, the header's
    // first_dir_page takes the new page instead.
    if (!dir_pages_.empty()) {
      const int32_t last = dir_pages_.back();
      TPageRecord head;
      if (!pages_.ReadPage(head, last, false, nullptr, 0)) {
        throw EVSFSError("TDIRManager.AddItem - can not load last page, pageNo = " + std::to_string(last));
      }
      head.header.next_page = got[0];
      if (!pages_.WritePage(head, last, nullptr, 0)) {
        throw EVSFSError("TDIRManager.AddItem - can not save last page, pageNo = " + std::to_string(last));
      }
    } else {
      h.first_dir_page = got[0];
    }
    dir_pages_.push_back(got[0]);
    ++h.dir_page_count;
  }
  // Post-increment gives the new entry the old count as its index.
  const int32_t at = h.dir_entry_count++;
  entries_.push_back(entry);
  open_counts_.push_back(0);
  Index(at);
  const int32_t page_index = at / per_page;
  vsfs::PageHeader header;
  // A slot after the first on its page keeps that page's header, including its link and types. The
  // first slot of a new page gets a fresh directory header that ends the chain.
  if (at % per_page != 0) {
    TPageRecord head;
    const int32_t page = dir_pages_[static_cast<size_t>(page_index)];
    if (!pages_.ReadPage(head, page, false, nullptr, 0)) {
      throw EVSFSError("TDIRManager.AddItem - can not load  page, pageNo = " + std::to_string(page));
    }
    header = head.header;
  } else {
    header.page_type = vsfs::kPageDirectory;
    header.encryption_type = pages_.PageEncryptionType();
    header.checksum_type = vsfs::kChecksumXor;
    header.next_page = -1;
  }
  WriteEntryPage(page_index, header, "TDIRManager.AddItem");
  // The header is saved after the page write, so a throwing page write leaves the new counts
  // unsaved on disk.
  pages_.SaveHeader();
  if (index) *index = at;
  return true;
}

void TDIRManager::WriteItem(int32_t index, const DirEntry& entry) {
  if (index < 0 || index >= Count()) {
    throw EVSFSError("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(index) +
                     ", ItemCount = " + std::to_string(Count()));
  }
  Unindex(index);
  entries_[static_cast<size_t>(index)] = entry;
  // A deleted entry's open count is cleared.
  if (entry.deleted) open_counts_[static_cast<size_t>(index)] = 0;
  Index(index);
  const int32_t page_index = index / g_.entries_per_page;
  const int32_t page = dir_pages_[static_cast<size_t>(page_index)];
  TPageRecord head;
  // The stored header is read again so the page keeps its link and types.
  if (!pages_.ReadPage(head, page, false, nullptr, 0)) {
    throw EVSFSError("TDIRManager.WriteItem - can not load  page, pageNo = " + std::to_string(page));
  }
  WriteEntryPage(page_index, head.header, "TDIRManager.WriteItem");
}

}  // namespace hv
