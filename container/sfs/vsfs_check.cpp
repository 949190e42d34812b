/*
 * Records one owner per page (PFS pages, each GAM page and the SGAM page after it, directory
 * pages, and each live file's map and data pages), then compares that record with the free-space
 * bitmaps, the extent flags and the page headers actually stored. Run's order matters: every owner
 * must be recorded before the bitmap loop and before CheckPages, which reads only owned pages.
 * Every problem becomes one line of text. Exceptions from loading maps or reading pages become
 * lines as well, so they do not leave Run.
 */
#include "container/sfs/vsfs_check.h"

#include <map>

namespace hv {
namespace {

// The owner's description, the page type its page must carry, and how many data bytes ReadPage
// should read and checksum for it.
struct Owner {
  std::string what;
  uint8_t page_type = 0;
  int32_t length = 0;  // data bytes written and checksummed
};

class Checker {
 public:
  explicit Checker(TVSingleFileSystem& fs)
      : fs_(fs), pages_(fs.PageManager()), space_(fs.FreeSpace()), g_(pages_.Geo()) {}

  std::vector<std::string> Run() {
    const int32_t n = pages_.Header().page_count;
    for (const int32_t p : space_.PfsPageNumbers()) Own(p, "PFS page", vsfs::kPagePfs, g_.pfs_bytes);
    for (const int32_t p : space_.GamPageNumbers()) {
      Own(p, "GAM page", vsfs::kPageGam, g_.gam_bytes);
      // The SGAM page is taken to be the page right after each GAM page.
      Own(p + 1, "SGAM page", vsfs::kPageSgam, g_.gam_bytes);
    }
    CheckDirectory();
    CheckFiles();
    // Page 0 holds the container header and has no owner. Each other page is checked both ways:
    // owned but marked free, and marked in use with no owner.
    for (int32_t p = 1; p < n; ++p) {
      const bool owned = owners_.count(p) != 0;
      const bool free = space_.PageFree(p);
      if (owned && free) Fault("page " + std::to_string(p) + " (" + owners_[p].what + ") is marked free");
      if (!owned && !free) Fault("page " + std::to_string(p) + " is marked in use but has no owner");
    }
    // Numbers taken from chains may lie outside 1..page_count-1, which the loop above never
    // visits, so they are reported here.
    for (const auto& [p, owner] : owners_) {
      if (p < 1 || p >= n) Fault(owner.what + " refers to page " + std::to_string(p) + " outside the container");
    }
    CheckExtents();
    CheckPages();
    return faults_;
  }

 private:
  void Fault(std::string line) { faults_.push_back(std::move(line)); }

  void Own(int32_t page, std::string what, uint8_t type, int32_t length) {
    auto [it, inserted] = owners_.emplace(page, Owner{what, type, length});
    // emplace keeps the first claim. The second is only reported, so later checks use the first
    // owner's type and length.
    if (!inserted) Fault("page " + std::to_string(page) + " has two owners: " + it->second.what + " and " + what);
  }

  void CheckDirectory() {
    const vsfs::ContainerHeader& h = pages_.Header();
    const auto& dir_pages = fs_.Directory().PageNumbers();
    if (static_cast<int32_t>(dir_pages.size()) != h.dir_page_count) Fault("directory chain length differs from header");
    // A directory page's data length is the whole entry area. For example, 15 entries per page
    // gives 15 * 512 = 7680 bytes.
    const int32_t length = g_.entries_per_page * static_cast<int32_t>(vsfs::DirEntry::kSize);
    for (const int32_t p : dir_pages) Own(p, "directory page", vsfs::kPageDirectory, length);
    if (!dir_pages.empty()) {
      TPageRecord rec;
      // Only the link of the last page is checked here. A failed read is not reported here,
      // because CheckPages reads the page again.
      if (pages_.ReadPage(rec, dir_pages.back(), true, nullptr, 0) && rec.header.next_page != -1) {
        Fault("last directory page " + std::to_string(dir_pages.back()) + " links to " +
              std::to_string(rec.header.next_page));
      }
    }
  }

  void CheckFiles() {
    TDIRManager& dir = fs_.Directory();
    for (int32_t i = 0; i < dir.Count(); ++i) {
      const vsfs::DirEntry& e = dir.ReadItem(i);
      const std::string name = "file \"" + e.name + "\"";
      // A deleted entry must have released its map.
      if (e.deleted) {
        if (e.first_map_page != -1) Fault("deleted entry " + std::to_string(i) + " still has a map");
        continue;
      }
      if (e.file_size < 0) Fault(name + " has a negative size");
      if (e.first_map_page == -1) {
        if (e.file_size > 0) Fault(name + " has bytes but no map");
        continue;
      }
      // A negative size that reaches this point is reported twice: once above and once here.
      if (e.file_size <= 0) {
        Fault(name + " has size 0 but a map");
        continue;
      }
      try {
        const TFileMaps& lists = fs_.Maps().GetMaps(e);
        // The number of map pages needed is the number of data pages divided by map_slots, rounded
        // up. For example, with M = 2040, 2040 data pages need 1 map page and 2041 need 2.
        const int64_t want_maps = (static_cast<int64_t>(lists.data.size()) + g_.map_slots - 1) / g_.map_slots;
        if (static_cast<int64_t>(lists.maps.size()) != want_maps) Fault(name + " has a map chain of the wrong length");
        for (const int32_t p : lists.maps) Own(p, name + " map page", vsfs::kPageMap, g_.data_size);
        for (const int32_t p : lists.data) Own(p, name + " data page", vsfs::kPageData, g_.data_size);
        TPageRecord rec;
        // The last map page must end the chain with -1.
        if (!lists.maps.empty() && pages_.ReadPage(rec, lists.maps.back(), true, nullptr, 0) &&
            rec.header.next_page != -1) {
          Fault(name + " map chain does not end at its last map page");
        }
      } catch (const std::exception& ex) {
        Fault(name + ": " + ex.what());
      }
    }
  }

  void CheckExtents() {
    for (int32_t e = 0; e < space_.ExtentCount(); ++e) {
      if (space_.ExtentFree(e) && space_.ExtentMixed(e)) Fault("extent " + std::to_string(e) + " is both free and mixed");
      if (!space_.ExtentFree(e)) continue;
      for (int32_t i = 0; i < g_.extent_pages; ++i) {
        // Extents start after page 0, so extent e covers pages 1 + e*X through (e+1)*X. For
        // example, with X = 8, extent 2 covers pages 17..24.
        const int32_t p = 1 + e * g_.extent_pages + i;
        if (!space_.PageFree(p)) {
          Fault("extent " + std::to_string(e) + " is marked free but page " + std::to_string(p) + " is in use");
          // Only the first used page of each extent is reported.
          break;
        }
      }
    }
  }

  void CheckPages() {
    const int64_t stream_pages = pages_.Stream().Size() / pages_.Header().page_size;
    TPageRecord rec = TPageRecord::Fresh(g_.data_size);
    for (const auto& [p, owner] : owners_) {
      // Out-of-range owners were already reported in Run.
      if (p < 1 || p >= pages_.Header().page_count) continue;
      const std::string where = "page " + std::to_string(p) + " (" + owner.what + ")";
      // A page at or past the last whole page still passes when its 32-byte header plus its
      // owner's length fits in the stream. A shorter final page is therefore accepted if the bytes
      // it needs exist.
      if (p >= stream_pages && pages_.Stream().Size() < pages_.PageOffset(p) + 32 + owner.length) {
        Fault(where + " lies beyond the end of the file");
        continue;
      }
      try {
        // The owner's length limits the read and checksum to the bytes written. A false return or
        // an exception becomes a fault and skips the type check.
        if (!pages_.ReadPage(rec, p, true, nullptr, owner.length)) {
          Fault(where + ": read error " + std::to_string(pages_.LastError()));
          continue;
        }
      } catch (const std::exception& ex) {
        Fault(where + ": " + ex.what());
        continue;
      }
      if (rec.header.page_type != owner.page_type) {
        Fault(where + " has page type " + std::to_string(rec.header.page_type));
      }
    }
  }

  TVSingleFileSystem& fs_;
  TPageFileManager& pages_;
  TFreeSpaceManager& space_;
  vsfs::Geometry g_;
  std::map<int32_t, Owner> owners_;
  std::vector<std::string> faults_;
};

}  // namespace

// Each call uses a fresh Checker, so owners and faults never carry over between checks.
std::vector<std::string> CheckContainer(TVSingleFileSystem& fs) { return Checker(fs).Run(); }

}  // namespace hv
