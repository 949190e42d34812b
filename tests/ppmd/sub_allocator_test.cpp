// Where the model's memory runs out decides where it restarts, so the allocator's order of
// handing out blocks is part of the coded format.
#include <gtest/gtest.h>

#include "container/compress/ppmd_sub_allocator.h"

namespace hv::ppmd {
namespace {

constexpr uint32_t kUnit = SubAllocator::kUnitSize;

TEST(PpmdSubAllocator, SizeClasses) {
  const uint32_t first[] = {1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, 28, 32, 36};
  for (int k = 0; k < 15; ++k) EXPECT_EQ(SubAllocator::ClassUnits(k), first[k]) << k;
  EXPECT_EQ(SubAllocator::ClassUnits(SubAllocator::kNumClasses - 1), 128u);
  struct Case {
    uint32_t units;
    int k;
  };
  for (const Case& c : {Case{1, 0}, Case{4, 3}, Case{5, 4}, Case{7, 5}, Case{13, 8}, Case{16, 9},
                        Case{25, 12}, Case{29, 13}, Case{125, 37}, Case{128, 37}}) {
    EXPECT_EQ(SubAllocator::ClassOf(c.units), c.k) << c.units;
  }
}

TEST(PpmdSubAllocator, ContextsFromTheTopOthersFromTheBottom) {
  SubAllocator a(1 << 20);
  const Ref top = SubAllocator::kArenaStart + (1 << 20) / kUnit * kUnit;
  EXPECT_EQ(a.AllocContext(), top - kUnit);
  EXPECT_EQ(a.AllocUnits(5), SubAllocator::kArenaStart + SubAllocator::kReserveBytes);
  EXPECT_EQ(a.AllocUnits(1), SubAllocator::kArenaStart + SubAllocator::kReserveBytes + 6 * kUnit);
  EXPECT_EQ(a.AllocContext(), top - 2 * kUnit);
}

// With the gap closed the reserve becomes 128 blocks of 128 units, the highest one on top of its
// list, and smaller requests split them.
TEST(PpmdSubAllocator, ReserveReleaseAndSplitting) {
  SubAllocator a(SubAllocator::kReserveBytes + 2 * 128 * kUnit);
  ASSERT_NE(a.AllocUnits(128), 0u);
  ASSERT_NE(a.AllocUnits(128), 0u);
  // The list of the requested class itself is not looked at again after the release.
  EXPECT_EQ(a.AllocUnits(128), 0u);

  const Ref highest = SubAllocator::kArenaStart + 127 * 128 * kUnit;
  EXPECT_EQ(a.AllocUnits(1), highest);
  // The 127 units left over went back as 124 units and 3 units.
  EXPECT_EQ(a.AllocUnits(3), highest + 125 * kUnit);
  EXPECT_EQ(a.AllocUnits(124), highest + kUnit);
  EXPECT_EQ(a.AllocContext(), highest - 128 * kUnit);
}

TEST(PpmdSubAllocator, ExpandAndShrinkKeepContents) {
  SubAllocator a(1 << 20);
  const Ref five = a.AllocUnits(5);
  a.At(five)[0] = 0x5A;
  a.At(five)[6 * kUnit - 1] = 0xA5;
  EXPECT_EQ(a.ExpandUnits(five, 5), five);  // 5 and 6 units share a class
  const Ref seven = a.ExpandUnits(five, 6);
  ASSERT_NE(seven, five);
  EXPECT_EQ(a.At(seven)[0], 0x5A);
  EXPECT_EQ(a.At(seven)[6 * kUnit - 1], 0xA5);
  EXPECT_EQ(a.AllocUnits(6), five);  // the old block went back to its list

  // Shrinking 12 units to 3 with no free 3-unit block splits in place: 8 units and 1 unit free.
  const Ref twelve = a.AllocUnits(12);
  a.At(twelve)[5] = 0x77;
  EXPECT_EQ(a.ShrinkUnits(twelve, 12, 3), twelve);
  EXPECT_EQ(a.At(twelve)[5], 0x77);
  EXPECT_EQ(a.AllocUnits(8), twelve + 3 * kUnit);
  EXPECT_EQ(a.AllocUnits(1), twelve + 11 * kUnit);
  // With a free block of the smaller class, shrinking moves there.
  const Ref three = a.AllocUnits(3);
  a.FreeUnits(three, 3);
  const Ref six = a.AllocUnits(6);
  a.At(six)[1] = 0x33;
  EXPECT_EQ(a.ShrinkUnits(six, 6, 3), three);
  EXPECT_EQ(a.At(three)[1], 0x33);
}

}  // namespace
}  // namespace hv::ppmd
