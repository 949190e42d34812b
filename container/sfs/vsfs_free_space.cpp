/*
 * Keeps three in-memory bitmaps over the data area and writes back only the bitmap pages a request
 * changed. PFS has one bit per page (1 free), GAM one bit per extent (1 wholly free), and SGAM one
 * bit per extent (1 mixed: partly used, with slots left for non-uniform requests). The constructor
 * loads every bitmap page and counts free and mixed extents. GetPages and FreePages change bits
 * through SetPfs, SetGam and SetSgam, which flag the owning bitmap page, and both end with SaveGAM
 * then SavePFS. PFS bits count from first_, so bit s stands for page first_ + s.
 */
#include "container/sfs/vsfs_free_space.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>

namespace hv {

TFreeSpaceManager::TFreeSpaceManager(TPageFileManager& pages) : pages_(pages), g_(pages.Geo()) {
  const vsfs::ContainerHeader& h = pages_.Header();
  first_ = h.first_data_page;
  // Only whole extents are counted: with first_ 3, page_count 43 and 8-page extents, (43 − 3) / 8
  // gives 5, and a partial trailing extent is left out. The checks below require the bitmap pages
  // to hold a bit for each such extent.
  extent_count_ = (h.page_count - first_) / g_.extent_pages;
  if (int64_t{h.pfs_page_count} * g_.extents_per_pfs < extent_count_) {
    throw EVSFSError("TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!");
  }
  if (int64_t{h.gam_page_count} * g_.extents_per_gam < extent_count_) {
    throw EVSFSError("TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!");
  }
  LoadPFS();
  LoadGAM();
  // The free and mixed counts are derived only here; every later change keeps them in step by
  // hand, and GetPages and Scan use them to skip scans that cannot succeed.
  for (int32_t e = 0; e < extent_count_; ++e) {
    if (ExtentFree(e)) ++free_extents_;
    if (ExtentMixed(e)) ++mixed_extents_;
  }
}

// PFS page k sits at the start of the k-th run of extents_per_pfs extents, counted from page 1;
// with 8-page extents and 100 extents a PFS page, k = 1 gives page 801.
int32_t TFreeSpaceManager::PfsPageNumber(int32_t k) const {
  return static_cast<int32_t>(1 + int64_t{k} * g_.extents_per_pfs * g_.extent_pages);
}

// GAM page j follows the same spacing from page 2, and its SGAM page is always the page right
// after it.
int32_t TFreeSpaceManager::GamPageNumber(int32_t j) const {
  return static_cast<int32_t>(2 + int64_t{j} * g_.extents_per_gam * g_.extent_pages);
}

std::vector<int32_t> TFreeSpaceManager::PfsPageNumbers() const {
  std::vector<int32_t> out;
  for (int32_t k = 0; k < pages_.Header().pfs_page_count; ++k) out.push_back(PfsPageNumber(k));
  return out;
}

std::vector<int32_t> TFreeSpaceManager::GamPageNumbers() const {
  std::vector<int32_t> out;
  for (int32_t j = 0; j < pages_.Header().gam_page_count; ++j) out.push_back(GamPageNumber(j));
  return out;
}

namespace {

// Reads one bitmap page of bytes data bytes and appends them to map; false on any failure.
bool LoadBitmapPage(TPageFileManager& pages, int32_t page, int32_t bytes, std::vector<uint8_t>& map) {
  // A bitmap page beyond the page count cannot belong to this container.
  if (page < 1 || page >= pages.Header().page_count) return false;
  // Only bytes bytes of the page are read and copied; a failed read and an exception both become
  // false, so the loaders raise their own error naming the page.
  TPageRecord rec = TPageRecord::Fresh(pages.PageDataSize());
  try {
    if (!pages.ReadPage(rec, page, false, nullptr, bytes)) return false;
  } catch (const std::exception&) {
    return false;
  }
  // Appending keeps each map one contiguous bit array: page k's bytes land at offset k × bytes.
  const size_t at = map.size();
  map.resize(at + static_cast<size_t>(bytes));
  std::memcpy(map.data() + at, rec.data.data(), static_cast<size_t>(bytes));
  return true;
}

}  // namespace

void TFreeSpaceManager::LoadPFS() {
  const int32_t count = pages_.Header().pfs_page_count;
  for (int32_t k = 0; k < count; ++k) {
    // The page number is worked out in 64 bits so an overflow shows up as a load error instead of
    // wrapping to another page.
    const int64_t page = 1 + int64_t{k} * g_.extents_per_pfs * g_.extent_pages;
    if (page > INT32_MAX || !LoadBitmapPage(pages_, static_cast<int32_t>(page), g_.pfs_bytes, pfs_)) {
      throw EVSFSError("TFreeSpaceManager.LoadPFS - can not load page, pageNo = " + std::to_string(page));
    }
  }
  // One changed flag per loaded page; SavePFS requires this count to match pfs_page_count.
  pfs_changed_.assign(static_cast<size_t>(count), false);
}

void TFreeSpaceManager::LoadGAM() {
  const int32_t count = pages_.Header().gam_page_count;
  for (int32_t j = 0; j < count; ++j) {
    const int64_t page = 2 + int64_t{j} * g_.extents_per_gam * g_.extent_pages;
    // The bound is one tighter than for PFS because the SGAM page at page + 1 must also fit in
    // int32.
    if (page >= INT32_MAX || !LoadBitmapPage(pages_, static_cast<int32_t>(page), g_.gam_bytes, gam_)) {
      throw EVSFSError("TFreeSpaceManager.LoadGAM - can not load page, pageNo = " + std::to_string(page));
    }
    if (!LoadBitmapPage(pages_, static_cast<int32_t>(page + 1), g_.gam_bytes, sgam_)) {
      throw EVSFSError("TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = " + std::to_string(page));
    }
  }
  gam_changed_.assign(static_cast<size_t>(count), false);
}

void TFreeSpaceManager::SetBit(std::vector<uint8_t>& map, int64_t i, bool value) {
  // Indexes outside the map are ignored, so setting a bit past the end changes nothing.
  if (i < 0 || static_cast<size_t>(i / 8) >= map.size()) return;
  const uint8_t mask = static_cast<uint8_t>(1u << (i % 8));
  uint8_t& byte = map[static_cast<size_t>(i / 8)];
  byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// Every bit change flags the page that holds the bit, so each request writes all the bitmap pages
// it changed (including GAM pages that only received new extents).
void TFreeSpaceManager::SetPfs(int64_t bit, bool free) {
  SetBit(pfs_, bit, free);
  // Each PFS page covers extents_per_pfs × extent_pages bits, so the quotient names the page; the
  // flag is set only for a page that exists.
  const int64_t page = bit / (int64_t{g_.extents_per_pfs} * g_.extent_pages);
  if (bit >= 0 && page < static_cast<int64_t>(pfs_changed_.size())) pfs_changed_[static_cast<size_t>(page)] = true;
}

void TFreeSpaceManager::SetGam(int32_t extent, bool value) {
  SetBit(gam_, extent, value);
  // GAM and SGAM share one flag per page pair, so SaveGAM rewrites both whenever either changed.
  const int64_t page = extent / g_.extents_per_gam;
  if (extent >= 0 && page < static_cast<int64_t>(gam_changed_.size())) gam_changed_[static_cast<size_t>(page)] = true;
}

void TFreeSpaceManager::SetSgam(int32_t extent, bool value) {
  SetBit(sgam_, extent, value);
  const int64_t page = extent / g_.extents_per_gam;
  if (extent >= 0 && page < static_cast<int64_t>(gam_changed_.size())) gam_changed_[static_cast<size_t>(page)] = true;
}

// A page below first_ gives a negative index and so reads as in use.
bool TFreeSpaceManager::PageFree(int32_t page) const { return Bit(pfs_, int64_t{page} - first_); }

// Called at the start of each request so that the save at its end writes only that request's
// pages.
void TFreeSpaceManager::ClearChangeFlags() {
  std::fill(pfs_changed_.begin(), pfs_changed_.end(), false);
  std::fill(gam_changed_.begin(), gam_changed_.end(), false);
}

// Walks the extent's slots in order, taking free ones until out holds count pages; slots already
// in use are skipped.
void TFreeSpaceManager::TakeFromExtent(int32_t e, int32_t count, std::vector<int32_t>& out, bool uniform) {
  const int64_t first = int64_t{e} * g_.extent_pages;
  const int64_t last = first + g_.extent_pages - 1;
  for (int64_t s = first; s <= last && static_cast<int32_t>(out.size()) < count; ++s) {
    if (!Bit(pfs_, s)) continue;
    SetPfs(s, false);
    out.push_back(static_cast<int32_t>(first_ + s));
    // Taking the first slot means the extent is no longer wholly free: a uniform request keeps it
    // to itself (SGAM 0), a non-uniform one marks it mixed. The free count drops only when the
    // extent was counted free.
    if (s == first) {
      if (free_extents_ > 0 && ExtentFree(e) && !ExtentMixed(e)) --free_extents_;
      SetGam(e, false);
      if (uniform) {
        SetSgam(e, false);
      } else {
        SetSgam(e, true);
        ++mixed_extents_;
      }
    }
    // Taking the last slot is treated as filling the extent, so it leaves the mixed set and both
    // its bits become 0.
    if (s == last) {
      if (ExtentMixed(e)) --mixed_extents_;
      SetGam(e, false);
      SetSgam(e, false);
    }
  }
}

void TFreeSpaceManager::Scan(int32_t& j, int32_t count, std::vector<int32_t>& out, bool uniform) {
  // The counters stand in for a scan: a uniform request needs a free extent, while a non-uniform
  // one also accepts a mixed extent.
  const bool worth = uniform ? free_extents_ > 0 : (mixed_extents_ > 0 || free_extents_ > 0);
  if (!worth) return;
  // j advances in place, so the caller can resume from where this call stopped.
  for (; j < extent_count_ && static_cast<int32_t>(out.size()) < count; ++j) {
    if (ExtentFree(j) || (!uniform && ExtentMixed(j))) TakeFromExtent(j, count, out, uniform);
  }
}

bool TFreeSpaceManager::GetPages(int32_t count, int32_t hint, std::vector<int32_t>& out, bool uniform) {
  out.clear();
  ClearChangeFlags();
  // With count at most 0 no bit changes, so out stays empty and nothing is written.
  if (count <= 0) return true;
  // The hint is a page number: with first_ 3 and 8-page extents, hint 27 picks extent (27 − 3) / 8
  // = 3. Hints below first_ or past the last extent are ignored.
  const int64_t h = (int64_t{hint} - first_) / g_.extent_pages;
  int32_t j = 0;
  if (hint >= first_ && h < extent_count_) {
    TakeFromExtent(static_cast<int32_t>(h), count, out, uniform);
    j = static_cast<int32_t>(h);
  }
  if (static_cast<int32_t>(out.size()) < count) {
    const bool worth = uniform ? free_extents_ > 0 : (mixed_extents_ > 0 || free_extents_ > 0);
    if (worth) {
      // The scan restarts at extent 0; revisiting the hinted extent does no harm because used
      // slots are skipped.
      j = 0;
      Scan(j, count, out, uniform);
    }
  }
  if (static_cast<int32_t>(out.size()) < count) {
    // AddExtents only updates the maps and the header counts; the file then grows by the same
    // number of pages, with the product checked in 64 bits first.
    const int32_t added = AddExtents(count - static_cast<int32_t>(out.size()), uniform);
    if (added == 0) throw EVSFSError("TFreeSpaceManager.GetPages - AddExtents does not append any extents.");
    if (int64_t{added} * g_.extent_pages > INT32_MAX || !pages_.GrowFile(added * g_.extent_pages)) return false;
    // Scanning resumes from j rather than 0: after a full earlier scan, j equals the old extent
    // count, so only the added extents are searched.
    Scan(j, count, out, uniform);
    if (static_cast<int32_t>(out.size()) < count) {
      throw EVSFSError("TFreeSpaceManager.GetPages - AddExtents appends too small pages.");
    }
  }
  // out is never empty here, since every shortfall above has thrown. A taken page at or past
  // page_count grows the file to include it: a highest page of 50 with page_count 48 grows it by
  // 3.
  const int32_t highest = *std::max_element(out.begin(), out.end());
  const int32_t n = pages_.Header().page_count;
  if (highest >= n && !pages_.GrowFile(highest - n + 1)) return false;
  SaveGAM();
  SavePFS();
  return true;
}

// Counts pages in got until needed is met. A fresh extent gives all x slots, but an extent that
// must also hold new bitmap pages gives only its leftover slots, and only to non-uniform requests.
int32_t TFreeSpaceManager::AddExtents(int32_t needed, bool uniform) {
  vsfs::ContainerHeader& h = pages_.Header();
  const int32_t x = g_.extent_pages;
  int32_t got = 0;
  int32_t added = 0;
  while (got < needed) {
    const int32_t e = extent_count_ + added;
    // A new PFS page is needed exactly when extent e is the first one the existing PFS pages leave
    // uncovered, and likewise for GAM.
    const bool need_pfs = int64_t{e} == int64_t{g_.extents_per_pfs} * h.pfs_page_count;
    const bool need_gam = int64_t{e} == int64_t{g_.extents_per_gam} * h.gam_page_count;
    if (!need_pfs && !need_gam) {
      // A fresh extent: bitmap pages start all free, so its GAM bit is already 1 and SGAM 0.
      got += x;
      ++free_extents_;
      ++added;
      continue;
    }
    int32_t placed = 0;
    if (need_pfs) {
      ++h.pfs_page_count;
      // The header count and the map grow before SetPfs, so the bit and its page flag are in range
      // and SavePFS's count check holds; the new page's bits start free.
      pfs_.insert(pfs_.end(), static_cast<size_t>(g_.pfs_bytes), 0xFF);
      pfs_changed_.push_back(true);
      // The new PFS page takes the extent's first slot, and a new GAM/SGAM pair takes the next
      // two.
      SetPfs(int64_t{e} * x, false);
      ++placed;
    }
    if (need_gam) {
      ++h.gam_page_count;
      gam_.insert(gam_.end(), static_cast<size_t>(g_.gam_bytes), 0xFF);
      sgam_.insert(sgam_.end(), static_cast<size_t>(g_.gam_bytes), 0x00);
      gam_changed_.push_back(true);
      SetPfs(int64_t{e} * x + 1, false);
      SetPfs(int64_t{e} * x + 2, false);
      placed += 2;
    }
    // Rounded up: with 8-page extents, placed 3 spans 1 extent and leaves 5 slots, which makes
    // that extent mixed.
    const int32_t spanned = (placed + x - 1) / x;
    // Extents wholly filled by bitmap pages are full, so both their bits are 0.
    for (int32_t i = 0; i + 1 < spanned; ++i) {
      SetGam(e + i, false);
      SetSgam(e + i, false);
    }
    const int32_t l = e + spanned - 1;
    SetGam(l, false);
    if (placed % x > 0) {
      SetSgam(l, true);
      ++mixed_extents_;
      if (!uniform) got += x - placed % x;
    } else {
      SetSgam(l, false);
    }
    added += spanned;
  }
  extent_count_ += added;
  return added;
}

void TFreeSpaceManager::FreePages(std::vector<int32_t> pages) {
  ClearChangeFlags();
  // Finds the highest page in use: the top PFS byte that is not all 0xFF holds it, and that byte's
  // highest 0 bit gives the page. last stays 0 when every page is free.
  int64_t last = 0;
  for (int64_t byte = static_cast<int64_t>(pfs_.size()) - 1; byte >= 0; --byte) {
    if (pfs_[static_cast<size_t>(byte)] == 0xFF) continue;
    for (int bit = 7; bit >= 0; --bit) {
      if (!((pfs_[static_cast<size_t>(byte)] >> bit) & 1)) {
        last = first_ + byte * 8 + bit;
        break;
      }
    }
    break;
  }
  // Walking freed pages from the top, new_last steps down only while each freed page is at or
  // above it: with last 40 and pages 40, 39 and 37, it goes to 39 and then to 38, and 37 leaves it
  // there.
  std::sort(pages.begin(), pages.end(), std::greater<>());
  const int32_t n = pages_.Header().page_count;
  int64_t new_last = last;
  std::set<int32_t> touched;
  for (const int32_t p : pages) {
    if (p >= new_last) new_last = int64_t{p} - 1;
    // Pages below first_, at or past page_count, or outside the map are skipped, though they may
    // already have moved new_last.
    if (p >= n || p < first_ || static_cast<size_t>((int64_t{p} - first_) / 8) >= pfs_.size()) continue;
    SetPfs(int64_t{p} - first_, true);
    touched.insert((p - first_) / g_.extent_pages);
  }
  // Only extents that a freed page fell in are checked; one whose every slot is now free becomes a
  // free extent again.
  for (const int32_t e : touched) {
    if (e >= extent_count_) continue;
    bool all_free = true;
    for (int32_t i = 0; i < g_.extent_pages && all_free; ++i) all_free = Bit(pfs_, int64_t{e} * g_.extent_pages + i);
    if (!all_free) continue;
    if (ExtentMixed(e)) --mixed_extents_;
    SetGam(e, true);
    SetSgam(e, false);
    ++free_extents_;
  }
  SaveGAM();
  SavePFS();
  // The stream is cut only when top pages were freed, and never for a read-only container, to
  // (new_last + 1) page sizes, with page numbers counting from 0.
  if (new_last < last && !pages_.ReadOnly()) pages_.Stream().SetSize((new_last + 1) * pages_.Header().page_size);
}

void TFreeSpaceManager::SavePFS() {
  // The flags must match the header's PFS page count, which AddExtents raises together with them;
  // a mismatch raises before anything is written.
  if (pfs_changed_.size() != static_cast<size_t>(pages_.Header().pfs_page_count)) {
    throw EVSFSError("TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!");
  }
  // Page k's bits are the map slice from k × pfs_bytes to (k + 1) × pfs_bytes. A flag is cleared
  // only after its write succeeds, so a failure leaves the later pages pending.
  for (size_t k = 0; k < pfs_changed_.size(); ++k) {
    if (!pfs_changed_[k]) continue;
    const int32_t page = PfsPageNumber(static_cast<int32_t>(k));
    TPageRecord rec;
    rec.header.page_type = vsfs::kPagePfs;
    const auto* bytes = reinterpret_cast<const std::byte*>(pfs_.data());
    rec.data.assign(bytes + k * g_.pfs_bytes, bytes + (k + 1) * g_.pfs_bytes);
    if (!pages_.WritePage(rec, page, nullptr, g_.pfs_bytes)) {
      throw EVSFSError("TFreeSpaceManager.SavePFS - can not save page, pageNo = " + std::to_string(page));
    }
    pfs_changed_[k] = false;
  }
}

void TFreeSpaceManager::SaveGAM() {
  if (gam_changed_.size() != static_cast<size_t>(pages_.Header().gam_page_count)) {
    throw EVSFSError("TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!");
  }
  // Each changed GAM page is written together with its SGAM slice at the next page.
  for (size_t j = 0; j < gam_changed_.size(); ++j) {
    if (!gam_changed_[j]) continue;
    const int32_t page = GamPageNumber(static_cast<int32_t>(j));
    const auto from = static_cast<ptrdiff_t>(j * g_.gam_bytes);
    const auto to = static_cast<ptrdiff_t>((j + 1) * g_.gam_bytes);
    TPageRecord gam;
    gam.header.page_type = vsfs::kPageGam;
    gam.data.assign(reinterpret_cast<const std::byte*>(gam_.data()) + from, reinterpret_cast<const std::byte*>(gam_.data()) + to);
    if (!pages_.WritePage(gam, page, nullptr, g_.gam_bytes)) {
      throw EVSFSError("TFreeSpaceManager.SaveGAM - can not save page, pageNo = " + std::to_string(page));
    }
    TPageRecord sgam;
    sgam.header.page_type = vsfs::kPageSgam;
    sgam.data.assign(reinterpret_cast<const std::byte*>(sgam_.data()) + from, reinterpret_cast<const std::byte*>(sgam_.data()) + to);
    if (!pages_.WritePage(sgam, page + 1, nullptr, g_.gam_bytes)) {
      throw EVSFSError("TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = " + std::to_string(page));
    }
    gam_changed_[j] = false;
  }
}

}  // namespace hv
