#include "database/buffer_log.h"

#include <gtest/gtest.h>

namespace hv::vault {
namespace {

// A page of records read from the file must take pending writes into account exactly when one
// of its records has one; the newest write of a record is the one read.
TEST(BufferLog, FindsPendingRecordsByNumberAndRange) {
  TvtBufferLogArray log(1 << 30);
  EXPECT_FALSE(log.AnyPending(0, 1000));
  log.AddRecord(10, {std::byte{1}}, 0);
  log.AddRecord(500, {std::byte{2}}, 0);
  log.AddRecord(10, {std::byte{3}}, 0);
  struct Case {
    int32_t first, count;
    bool pending;
  };
  for (const Case& c : {Case{0, 10, false}, Case{0, 11, true}, Case{10, 1, true},
                        Case{11, 489, false}, Case{11, 490, true}, Case{500, 1, true}, Case{501, 1 << 30, false},
                        Case{10, 0, false}}) {
    EXPECT_EQ(log.AnyPending(c.first, c.count), c.pending) << c.first << " +" << c.count;
  }
  ASSERT_NE(log.PendingRecord(10), nullptr);
  EXPECT_EQ(log.PendingRecord(10)->front(), std::byte{3});
  EXPECT_EQ(log.PendingRecord(11), nullptr);
  log.Clear();
  EXPECT_FALSE(log.AnyPending(0, 1000));
  EXPECT_EQ(log.PendingRecord(10), nullptr);
}

}  // namespace
}  // namespace hv::vault
