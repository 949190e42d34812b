#include "database/record_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "database/vault_exception.h"

namespace hv::vault {
namespace {

// The cache in front of a table whose records are one int32 each: the loader reads them from
// `stored`, which stands for the files and the buffer log, and which every change the cache is
// told of also reaches (as the table logs each change). Every read must give the stored value.
class RecordCacheModel {
 public:
  RecordCacheModel(bool cache_disabled, int32_t count, int cache_size = 1000,
                   uint64_t available_memory = uint64_t{1} << 30)
      : stored_(size_t(count)), count_(count) {
    for (int32_t n = 0; n < count; ++n) stored_[size_t(n)] = 1000 + n;
    cache_ = std::make_unique<TvtRecordsArray>(
        int(sizeof(int32_t)), cache_size, cache_disabled, available_memory, &count_,
        [this](int32_t first, int32_t count, std::byte* out) {
          ++loads_;
          std::memcpy(out, stored_.data() + first, size_t(count) * sizeof(int32_t));
        },
        [] { return uint64_t{0}; });
  }
  int32_t Read(int32_t n) {
    int32_t v;
    std::memcpy(&v, cache_->Get(n), sizeof v);
    return v;
  }
  // The record's value as its key prefix holds it.
  int32_t ReadPrefix(int32_t n) {
    const TvtRecordsArray::KeyPrefix& p =
        cache_->Prefix(n, 0, [](const std::byte* rec, TvtRecordsArray::KeyPrefix& out) {
          std::memcpy(out.bytes, rec, sizeof(int32_t));
        });
    int32_t v;
    std::memcpy(&v, p.bytes, sizeof v);
    return v;
  }
  void Write(int32_t n, int32_t v) {
    stored_[size_t(n)] = v;
    std::memcpy(cache_->GetMutable(n), &v, sizeof v);
  }
  void Append(int32_t v) {
    stored_.push_back(v);
    cache_->Append(count_, reinterpret_cast<const std::byte*>(&v));
    ++count_;
  }
  void Delete(int32_t n) {
    const int32_t last = count_ - 1;
    cache_->DeleteMove(n, last);
    stored_[size_t(n)] = stored_[size_t(last)];
    stored_.pop_back();
    --count_;
  }
  void ExpectAll(const char* stage) {
    for (int32_t n = 0; n < count_; ++n) ASSERT_EQ(Read(n), stored_[size_t(n)]) << stage << " " << n;
  }

  std::vector<int32_t> stored_;
  int32_t count_;
  int loads_ = 0;
  std::unique_ptr<TvtRecordsArray> cache_;
};

TEST(RecordCache, SmallModeKeepsTheRecordsASearchProbesAgain) {
  RecordCacheModel m(false, 100000, 1000, 100000);  // too little memory for the whole table
  ASSERT_FALSE(m.cache_->WholeTableMode());
  EXPECT_EQ(m.cache_->SmallSlots(), TvtRecordsArray::kSmallSlotsMax);
  // The probes of one binary search over every record, twice: the second one reads nothing.
  auto search = [&](int32_t target) {
    int32_t lo = 0, hi = m.count_;
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (m.Read(mid) - 1000 < target) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  EXPECT_EQ(search(4242), 4242);
  const int loads = m.loads_;
  EXPECT_EQ(search(4242), 4242);
  EXPECT_EQ(m.loads_, loads);
}

// Random reads (of records and of their key prefixes), edits, appends and deletes (the last
// record moving into the freed slot) over more records than small mode has slots, so records
// share slots: every read sees the last change, and a record that left (deleted, or moved away)
// is never read in its old place.
TEST(RecordCache, EveryModeReadsTheLastChangeOfEveryRecord) {
  struct Case {
    const char* name;
    bool cache_disabled;
    int32_t count;
    int cache_size;
    int32_t appended_first;  // before the random steps
    bool whole_table_at_end;
    uint64_t available_memory = uint64_t{1} << 30;
  };
  const Case cases[] = {
      {"small mode, cache disabled", true, 40000, 1000, 0, false},
      {"small mode, too little memory for the whole table", false, 40000, 1000, 0, false, 40000},
      {"whole table", false, 300, 30, 0, true},
      // 50 pages of 11 records: the 551st record leaves whole-table mode.
      {"whole table falling back to small mode on growth", false, 500, 30, 100, false},
  };
  for (const Case& c : cases) {
    RecordCacheModel m(c.cache_disabled, c.count, c.cache_size, c.available_memory);
    for (int32_t k = 0; k < c.appended_first; ++k) m.Append(-k);
    uint32_t seed = 11;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int step = 0; step < 60000; ++step) {
      const int32_t n = int32_t(next() % uint32_t(m.count_));
      switch (next() % 8) {
        case 0: m.Write(n, int32_t(next())); break;
        case 1: m.Append(int32_t(next())); break;
        case 2:
          if (m.count_ > 1) m.Delete(n);
          break;
        case 3: ASSERT_EQ(m.ReadPrefix(n), m.stored_[size_t(n)]) << c.name << " step " << step; break;
        default: ASSERT_EQ(m.Read(n), m.stored_[size_t(n)]) << c.name << " step " << step; break;
      }
    }
    m.ExpectAll(c.name);
    for (int32_t n = 0; n < m.count_; ++n) ASSERT_EQ(m.ReadPrefix(n), m.stored_[size_t(n)]) << c.name;
    EXPECT_EQ(m.cache_->WholeTableMode(), c.whole_table_at_end) << c.name;
    EXPECT_THROW(m.Read(m.count_), EVaultError) << c.name;
    m.cache_->Clear();
    m.ExpectAll(c.name);
  }
}

TEST(RecordCache, ALockedRecordStaysUntilUnlocked) {
  RecordCacheModel m(true, 100000);
  const auto slots = int32_t(m.cache_->SmallSlots());
  m.Read(5);
  m.cache_->Lock(5);
  EXPECT_THROW(m.Read(5 + slots), EVaultError);  // would take the locked record's slot
  EXPECT_EQ(m.Read(5), 1005);
  m.cache_->Unlock(5);
  EXPECT_EQ(m.Read(5 + slots), 1005 + slots);
  EXPECT_THROW(m.cache_->Lock(5), EVaultError);  // no longer held
}

}  // namespace
}  // namespace hv::vault
