/*
 * Checks the container's format helpers: the page geometry derived from page size and extent size,
 * the header encoding with its checksum, the page checksum kinds, and the directory entry's byte
 * layout and name cut.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "container/sfs/format.h"
#include "platform/byte_order.h"
#include "test_util.h"

namespace hv::vsfs {
namespace {

TEST(VsfsGeometry, MatchesTheThreeDatabaseModes) {
  struct Case { int32_t page, x, d, pb, ep, gb, eg, per_page; };
  // For each of the three page sizes, extents_per_gam is gam_bytes times 8, e.g. 4064 times 8
  // gives 32512.
  for (const Case& c : {Case{544, 2, 512, 512, 2048, 512, 4096, 1}, Case{4096, 8, 4064, 4064, 4064, 4064, 32512, 7},
                        Case{8192, 16, 8160, 8160, 4080, 8160, 65280, 15}}) {
    const Geometry g = Geometry::Of(c.page, c.x);
    EXPECT_EQ(g.data_size, c.d) << c.page;
    EXPECT_EQ(g.pfs_bytes, c.pb) << c.page;
    EXPECT_EQ(g.extents_per_pfs, c.ep) << c.page;
    EXPECT_EQ(g.gam_bytes, c.gb) << c.page;
    EXPECT_EQ(g.extents_per_gam, c.eg) << c.page;
    EXPECT_EQ(g.entries_per_page, c.per_page) << c.page;
    EXPECT_TRUE(g.Valid());
  }
  // An extent of 100000 pages makes the geometry invalid.
  EXPECT_FALSE(Geometry::Of(544, 100000).Valid());
}

TEST(VsfsFormat, HeaderChecksumIsXorOfWordsAfterIt) {
  ContainerHeader h;
  h.page_size = 4096;
  h.extent_page_count = 8;
  h.page_count = 9;
  std::array<std::byte, ContainerHeader::kSize> raw{};
  h.EncodeTo(raw);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.data()), 8), "AASFSSGN");
  EXPECT_EQ(LoadU32(raw.data() + 12), 0x40266666u);
  // The checksum at offset 8 is the XOR of the 32-bit words that follow it, from the word at 12
  // through the page count 9.
  EXPECT_EQ(LoadU32(raw.data() + 8), 0x40266666u ^ 4096u ^ 8u ^ 1u ^ 9u);
  const ContainerHeader back = ContainerHeader::DecodeFrom(raw);
  EXPECT_TRUE(back.has_signature);
  EXPECT_EQ(back.checksum, ContainerHeader::ComputeChecksum(raw));
  EXPECT_EQ(back.page_count, 9);
}

TEST(VsfsFormat, PageChecksumsByType) {
  const auto digits = test::Bytes("123456789");
  EXPECT_EQ(PageChecksum(kChecksumCrc16, digits), 0xBB3Du);  // CRC-16/ARC check value
  EXPECT_EQ(PageChecksum(kChecksumXor, {}), 0u);
  // XOR of the whole words only: "1234" ^ "5678", the trailing "9" ignored.
  EXPECT_EQ(PageChecksum(kChecksumXor, digits), LoadU32(digits.data()) ^ LoadU32(digits.data() + 4));
  EXPECT_TRUE(PageChecksumMatches(7, 12345, digits));  // unknown types always pass
}

TEST(VsfsFormat, DirEntryRoundTripsAndCutsLongNames) {
  DirEntry e;
  e.first_map_page = 17;
  e.file_size = 5010;
  e.parent = 3;
  e.name = std::string(300, 'n');
  std::array<std::byte, DirEntry::kSize> raw{};
  e.EncodeTo(raw);
  // first_map_page is the 32-bit word at offset 0 and file_size the 64-bit value at offset 4.
  EXPECT_EQ(LoadI32(raw.data()), 17);
  EXPECT_EQ(LoadI64(raw.data() + 4), 5010);
  // The name field begins at 224 and is cut to 259 characters, so the byte after them is a zero
  // terminator.
  EXPECT_EQ(raw[224 + 259], std::byte{0});
  const DirEntry back = DirEntry::DecodeFrom(raw);
  EXPECT_EQ(back.name, std::string(259, 'n'));
  EXPECT_EQ(back.parent, 3);
}

}  // namespace
}  // namespace hv::vsfs
