// Free-space management: PFS (page free), GAM (extent free) and SGAM (extent mixed) bitmaps, each
// stored in bitmap pages inside the container and held whole in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "container/sfs/vsfs_page_manager.h"

namespace hv {

class TFreeSpaceManager {
 public:
  // Loads the bitmaps; raises when the header's counts or the bitmap pages are damaged.
  explicit TFreeSpaceManager(TPageFileManager& pages);

  // count pages, the hinted extent first; false when the container could not grow.
  bool GetPages(int32_t count, int32_t hint, std::vector<int32_t>& out, bool uniform);
  // Marks the pages free and cuts the stream after the last page still in use.
  void FreePages(std::vector<int32_t> pages);

  // Inspection (checks, tests).
  bool PageFree(int32_t page) const;  // PFS bit; pages outside the bitmap count as in use
  bool ExtentFree(int32_t extent) const { return Bit(gam_, extent); }
  bool ExtentMixed(int32_t extent) const { return Bit(sgam_, extent); }
  int32_t ExtentCount() const { return extent_count_; }
  int32_t FreeExtents() const { return free_extents_; }
  int32_t MixedExtents() const { return mixed_extents_; }
  std::vector<int32_t> PfsPageNumbers() const;
  std::vector<int32_t> GamPageNumbers() const;  // each SGAM page follows its GAM page

 private:
  static bool Bit(const std::vector<uint8_t>& map, int64_t i) {
    return i >= 0 && static_cast<size_t>(i / 8) < map.size() && (map[static_cast<size_t>(i / 8)] >> (i % 8)) & 1;
  }
  static void SetBit(std::vector<uint8_t>& map, int64_t i, bool value);
  // Bit setters that flag the bitmap page holding the bit as changed.
  void SetPfs(int64_t bit, bool free);
  void SetGam(int32_t extent, bool value);
  void SetSgam(int32_t extent, bool value);

  int32_t PfsPageNumber(int32_t k) const;
  int32_t GamPageNumber(int32_t j) const;
  void LoadPFS();
  void LoadGAM();
  void TakeFromExtent(int32_t extent, int32_t count, std::vector<int32_t>& out, bool uniform);
  void Scan(int32_t& j, int32_t count, std::vector<int32_t>& out, bool uniform);
  int32_t AddExtents(int32_t needed, bool uniform);
  void SavePFS();
  void SaveGAM();
  void ClearChangeFlags();

  TPageFileManager& pages_;
  vsfs::Geometry g_;
  int32_t first_ = 1;   // F
  int32_t extent_count_ = 0;  // E
  int32_t free_extents_ = 0;
  int32_t mixed_extents_ = 0;
  std::vector<uint8_t> pfs_;
  std::vector<uint8_t> gam_;
  std::vector<uint8_t> sgam_;
  std::vector<bool> pfs_changed_;
  std::vector<bool> gam_changed_;
};

}  // namespace hv
