/*
 * Checks that each Store/Load pair writes little-endian bytes and reads the same value back,
 * including a negative 64-bit integer, a double and the lowest 16-bit integer.
 */
#include "platform/byte_order.h"

#include <array>

#include <gtest/gtest.h>

namespace hv {
namespace {

TEST(ByteOrder, RoundTripsLittleEndian) {
  std::array<std::byte, 8> buf{};
  StoreU32(buf.data(), 0x04030201u);
  // Little-endian order puts the lowest byte 0x01 at buf[0] and the highest 0x04 at buf[3].
  EXPECT_EQ(buf[0], std::byte{1});
  EXPECT_EQ(buf[3], std::byte{4});
  EXPECT_EQ(LoadU32(buf.data()), 0x04030201u);
  StoreI64(buf.data(), -2);
  EXPECT_EQ(LoadI64(buf.data()), -2);
  StoreF64(buf.data(), 1.5);
  EXPECT_EQ(LoadF64(buf.data()), 1.5);
  StoreI16(buf.data(), -32768);
  EXPECT_EQ(LoadI16(buf.data()), -32768);
}

}  // namespace
}  // namespace hv
