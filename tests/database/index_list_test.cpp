// IndexList against a plain vector: every operation at every kind of position, at sizes where the
// tree has one leaf, one inner level and several.
#include "database/index_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace hv::vault {
namespace {

void ExpectSame(const IndexList& list, const std::vector<int32_t>& model) {
  ASSERT_EQ(list.size(), model.size());
  EXPECT_EQ(list.ToVector(), model);
  for (size_t p = 0; p < model.size(); p += 1 + model.size() / 97) EXPECT_EQ(list[p], model[p]) << p;
}

TEST(IndexList, RandomEditsMatchAVector) {
  // Appends grow the list (the usual case), then a mix of inserts, erases and sets at random
  // places, then erases that shrink it to nothing, so splits, joins and a falling root all occur.
  std::mt19937 rng(19);
  IndexList list;
  std::vector<int32_t> model;
  auto insert = [&](size_t p) {
    const int32_t v = int32_t(rng());
    list.Insert(p, v);
    model.insert(model.begin() + long(p), v);
  };
  auto erase = [&](size_t p) {
    list.Erase(p);
    model.erase(model.begin() + long(p));
  };
  for (int k = 0; k < 40000; ++k) insert(model.size());
  ExpectSame(list, model);
  for (int k = 0; k < 60000; ++k) {
    const size_t at = rng() % (model.size() + 1);
    switch (rng() % 4) {
      case 0: insert(at); break;
      case 1: insert(rng() % 2 ? 0 : model.size()); break;
      case 2: if (at < model.size()) erase(at); break;
      case 3:
        if (at < model.size()) {
          list.Set(at, -k);
          model[at] = -k;
        }
        break;
    }
  }
  ExpectSame(list, model);
  while (!model.empty()) erase(rng() % 3 == 0 ? 0 : rng() % model.size());
  ExpectSame(list, model);
  insert(0);
  ExpectSame(list, model);
}

TEST(IndexList, AssignCopyAndForEachRanges) {
  for (size_t n : {size_t{0}, size_t{1}, IndexList::kLeafMax, IndexList::kLeafMax + 1,
                   IndexList::kLeafMax * IndexList::kInnerMax + 7, size_t{300000}}) {
    std::vector<int32_t> model(n);
    std::iota(model.begin(), model.end(), 0);
    IndexList list;
    list.Assign(model);
    ExpectSame(list, model);
    const IndexList copy = list;
    list.Insert(n / 2, -1);
    model.insert(model.begin() + long(n / 2), -1);
    ExpectSame(list, model);
    EXPECT_EQ(copy.size(), n);
    const size_t first = n / 3, last = n - n / 5;
    std::vector<int32_t> seen;
    list.ForEach(first, last, [&](int32_t v) { seen.push_back(v); });
    EXPECT_EQ(seen, std::vector<int32_t>(model.begin() + long(first), model.begin() + long(last)));
    // A visit that returns false stops the walk.
    size_t visits = 0;
    list.ForEach([&](int32_t) { return ++visits < 3; });
    EXPECT_EQ(visits, std::min<size_t>(3, model.size()));
  }
}

TEST(IndexList, PartitionPointAndFind) {
  // Sorted values with runs of equal ones; the search must land on the first of a run.
  IndexList list;
  std::vector<int32_t> model;
  for (int32_t v = 0; v < 20000; ++v) {
    for (int r = 0; r < 1 + v % 3; ++r) model.push_back(v * 2);
  }
  for (size_t p = 0; p < model.size(); ++p) list.Insert(p, model[p]);
  for (int32_t key : {-5, 0, 1, 2, 3, 777, 20000, 39998, 39999, 50000}) {
    const size_t want = size_t(std::lower_bound(model.begin(), model.end(), key) - model.begin());
    EXPECT_EQ(list.PartitionPoint([&](int32_t v) { return v < key; }), want) << key;
    const size_t upper = size_t(std::upper_bound(model.begin(), model.end(), key) - model.begin());
    EXPECT_EQ(list.PartitionPoint([&](int32_t v) { return v <= key; }), upper) << key;
  }
  EXPECT_EQ(IndexList().PartitionPoint([](int32_t) { return true; }), 0u);
  EXPECT_EQ(list.Find(777 * 2), size_t(std::find(model.begin(), model.end(), 777 * 2) - model.begin()));
  EXPECT_EQ(list.Find(3), list.size());
  EXPECT_THROW(list.Erase(list.size()), std::out_of_range);
  EXPECT_THROW(list.Insert(list.size() + 1, 0), std::out_of_range);
}

}  // namespace
}  // namespace hv::vault
