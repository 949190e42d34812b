/*
 * Drives a TmtbDBEng table through inserts and deletes, then reads the raw index files with
 * ReadIndexLayout to check page splits, the page list, the free-page chain and cursor positions.
 * Each test creates a table in a TempDir, fills it through AppendId and checks key order with
 * IdsInOrder; most then close the engine and run ExpectSound over the files. The geometry passed
 * to ReadIndexLayout must match the one the table's version selects, small below 3.0 and large
 * from 3.0 on, or the pages are read with the wrong layout.
 */
#include <gtest/gtest.h>

#include <map>
#include <numeric>

#include "minitable/key.h"
#include "mt_test_util.h"

namespace hv::minitable {
namespace {

using testing::AppendId;
using testing::IdsInOrder;
using testing::PageCounts;
using testing::ReadIndexLayout;
using testing::TempDir;

// Both bounds are inclusive: Range(1, 9) holds the nine values 1 through 9.
std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> v(to - from + 1);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(IndexSplit, SmallPagesSplitFourAndFour) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  TmtbDBEng eng;
  ASSERT_EQ(testing::CreateAndOpen(eng, t, testing::IntSchema(), 2.9), 0);
  for (int32_t id : {5, 3, 8, 1, 7, 2, 6, 4}) AppendId(eng, id);
  const IndexGeometry g = IndexGeometry::Small();
  // Eight keys in shuffled order already fill two small pages of four each.
  EXPECT_EQ(PageCounts(ReadIndexLayout(t, 0, g)), (std::vector<int32_t>{4, 4}));
  AppendId(eng, 9);  // the largest key joins the second page
  const auto layout = ReadIndexLayout(t, 0, g);
  EXPECT_EQ(PageCounts(layout), (std::vector<int32_t>{4, 5}));
  // The list entry for a page records the same first record as the page itself, so the two must be
  // kept in step on every split.
  EXPECT_EQ(layout.list[1].first_record, layout.pages[1].records[0]);
  EXPECT_EQ(IdsInOrder(eng), Range(1, 9));
  eng.Close();
  testing::ExpectSound(t);
}

TEST(IndexSplit, LargePagesSplitAt251WithPrefixes) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  TmtbDBEng eng;
  ASSERT_EQ(testing::CreateAndOpen(eng, t, testing::IntSchema(), 4.0), 0);
  for (int32_t id = 1; id <= 250; ++id) AppendId(eng, id);
  const IndexGeometry g = IndexGeometry::Large();
  // Up to 250 keys still share a single large page; the 251st splits it into 125 and 126.
  EXPECT_EQ(PageCounts(ReadIndexLayout(t, 0, g)), (std::vector<int32_t>{250}));
  AppendId(eng, 251);
  const auto layout = ReadIndexLayout(t, 0, g);
  ASSERT_EQ(PageCounts(layout), (std::vector<int32_t>{125, 126}));
  // The second entry carries the key prefix of the second page's first record (id 126).
  EXPECT_EQ(layout.list[1].prefix, layout.pages[1].prefixes[0]);
  const KeyPrefix expected{std::byte{126}, std::byte{0}, std::byte{0}, std::byte{0x80}};
  EXPECT_EQ(layout.list[1].prefix, expected);
  EXPECT_EQ(IdsInOrder(eng), Range(1, 251));
  eng.Close();
  testing::ExpectSound(t);
}

TEST(IndexSplit, BothVariantsKeepRandomInsertsInOrder) {
  for (double version : {2.9, 3.0}) {
    TempDir dir;
    const std::string t = dir.File("t.mti");
    TmtbDBEng eng;
    ASSERT_EQ(testing::CreateAndOpen(eng, t, testing::IntSchema(), version), 0);
    std::vector<int32_t> ids = Range(1, 700);
    uint32_t seed = 12345;
    // A Fisher-Yates shuffle driven by a fixed linear congruential state, so every run inserts the
    // same order; the shift uses the higher state bits, since the low bits of such a generator
    // repeat in short cycles.
    for (size_t i = ids.size() - 1; i > 0; --i) {
      seed = seed * 1103515245 + 12345;
      std::swap(ids[i], ids[(seed >> 8) % (i + 1)]);
    }
    // id % 50 runs 0..49, so names run from name951 to name1000, all of equal length; each of the
    // 50 names is shared by 14 ids, which fills index 1 with duplicate keys.
    for (int32_t id : ids) AppendId(eng, id, "name" + std::to_string(1000 - id % 50));
    EXPECT_EQ(IdsInOrder(eng), Range(1, 700)) << version;
    eng.SelectIndex(1);
    std::string previous;
    int count = 0;
    while (!eng.Eof()) {
      const std::string name = GetString(eng.CurrentRecord(), eng.Field(1));
      // Duplicates make the order only non-decreasing, hence less-or-equal rather than strictly
      // less.
      EXPECT_LE(previous, name);
      previous = name;
      ++count;
      eng.Next();
    }
    EXPECT_EQ(count, 700);
    eng.Close();
    testing::ExpectSound(t);
  }
}

// A position adds up the entry counts of the pages before the cursor's page: changes to earlier
// pages must show at once, and walks both ways count one by one.
TEST(IndexWalk, PositionFollowsChangesBeforeTheCursor) {
  for (double version : {2.9, 3.0}) {
    TempDir dir;
    const std::string t = dir.File("t.mti");
    TmtbDBEng eng;
    ASSERT_EQ(testing::CreateAndOpen(eng, t, testing::IntSchema(), version), 0);
    // The map is ordered by id, which is index 0's order, so the distance from its start plus one
    // is the expected 1-based position.
    std::map<int32_t, int32_t> live;  // id -> record number
    const auto add = [&](int32_t id) {
      AppendId(eng, id);
      live[id] = eng.CurrentRecNo();
    };
    const auto remove = [&](int32_t id) {
      ASSERT_TRUE(eng.GoToRecord(live.at(id)));
      eng.Delete();
      live.erase(id);
    };
    const auto expect_position = [&](int32_t id) {
      ASSERT_TRUE(eng.GoToRecord(live.at(id)));
      EXPECT_EQ(eng.Position(), std::distance(live.begin(), live.find(id)) + 1) << version << " id " << id;
    };
    // Inserts 600 records with ids 2 to 1200.
    for (int32_t id = 2; id <= 1200; id += 2) add(id);  // even ids leave room for inserts
    eng.SelectIndex(0);
    int walked = 0;
    for (;;) {
      EXPECT_EQ(eng.Position(), ++walked) << version;
      eng.Next();
      if (eng.Eof()) break;
    }
    EXPECT_EQ(walked, static_cast<int>(live.size()));
    expect_position(1000);
    remove(4);
    expect_position(1000);
    add(3);
    add(5);
    expect_position(1000);
    // Removes 298 records with ids 6 to 600, leaving ids 2, 3, 5 and 602 onward before the
    // cursor's record with id 1000.
    for (int32_t id = 6; id <= 600; id += 2) remove(id);  // empties whole pages
    expect_position(1000);
    expect_position(3);
    add(601);
    expect_position(1000);
    eng.Last();
    // Walking back from Last must count down one by one and reach Bof right after position 1.
    for (int position = static_cast<int>(live.size());; --position) {
      EXPECT_EQ(eng.Position(), position) << version;
      eng.Prior();
      if (eng.Bof()) {
        EXPECT_EQ(position, 1) << version;
        break;
      }
    }
    eng.Close();
    testing::ExpectSound(t);
  }
}

TEST(IndexPages, EmptiedPageGoesToTheHeadOfTheFreeChain) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  TmtbDBEng eng;
  ASSERT_EQ(testing::CreateAndOpen(eng, t, testing::IntSchema(), 2.9), 0);
  for (int32_t id = 1; id <= 8; ++id) AppendId(eng, id);
  const IndexGeometry g = IndexGeometry::Small();
  const int32_t first_page = ReadIndexLayout(t, 0, g).list[0].page;
  for (int i = 0; i < 4; ++i) {
    eng.First();
    eng.Delete();
  }
  const auto layout = ReadIndexLayout(t, 0, g);
  // Deleting the four smallest keys empties the first page, which leaves the list and is reused
  // first.
  EXPECT_EQ(layout.list.size(), 1u);
  EXPECT_EQ(layout.free.first_free, first_page);
  EXPECT_GE(layout.free.count, 1);
  EXPECT_EQ(IdsInOrder(eng), Range(5, 8));
}

TEST(IndexPages, FreePagesAreCompactedOnWritableOpen) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  CreateTable(t, testing::IntSchema(), 2.9);
  const IndexGeometry g = IndexGeometry::Small();
  {
    TmtbDBEng eng;
    ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0);
    for (int32_t id = 1; id <= 60; ++id) AppendId(eng, id);
    for (int i = 0; i < 40; ++i) {
      eng.First();
      eng.Delete();
    }
  }
  const auto before = ReadIndexLayout(t, 0, g);
  const int32_t data_pages = static_cast<int32_t>(before.list.size());
  // Pages 0 and 1 are neither data nor free, as in an empty index whose one data page is number 2;
  // at least six free pages must exist for the compaction to show.
  ASSERT_GE(before.page_count - 2 - data_pages, 6);
  {
    TmtbDBEng eng;
    ASSERT_EQ(eng.Open(t, kOpenReadDenyWrite, 0), 0);  // read-only opens leave the file alone
  }
  EXPECT_EQ(ReadIndexLayout(t, 0, g).page_count, before.page_count);
  TmtbDBEng eng;
  ASSERT_EQ(eng.Open(t, kOpenReadWriteDenyWrite, 0), 0);
  const auto after = ReadIndexLayout(t, 0, g);
  // A writable open shrinks the file so that only four free pages remain after the data pages, and
  // every list entry points inside the new size.
  EXPECT_EQ(after.page_count, 2 + data_pages + 4);
  for (const PageListEntry& e : after.list) EXPECT_LT(e.page, after.page_count);
  EXPECT_EQ(PageCounts(after), PageCounts(before));
  EXPECT_EQ(IdsInOrder(eng), Range(41, 60));
  eng.Close();
  EXPECT_EQ(ReadIndexLayout(t, 0, g).free.count, 4);
  testing::ExpectSound(t);
}

TEST(IndexPages, LargePageListGrowsAndShrinksByBlocks) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  TmtbDBEng eng;
  ASSERT_EQ(testing::CreateAndOpen(eng, t, testing::IntSchema(), 3.0), 0);
  const std::string list_file = IndexListFileName(t, 0);
  int32_t id = 0;
  // Appends ascending ids until the list file reaches three blocks, bounded so a list that never
  // grows ends the test.
  while (testing::FileSize(list_file) < 3 * kListBlockSize) {
    AppendId(eng, ++id);
    ASSERT_LT(id, 40000);
  }
  const IndexGeometry g = IndexGeometry::Large();
  auto layout = ReadIndexLayout(t, 0, g);
  ASSERT_EQ(layout.list.size(), 201u);  // the 201st entry opened block 2
  const int32_t last_page_count = layout.pages.back().count;
  // Deleting every record on the last page removes the 201st entry, and the list file drops back
  // to two blocks.
  for (int i = 0; i < last_page_count; ++i) {
    eng.Last();
    eng.Delete();
  }
  EXPECT_EQ(testing::FileSize(list_file), 2 * kListBlockSize);
  layout = ReadIndexLayout(t, 0, g);
  EXPECT_EQ(layout.list.size(), 200u);
  EXPECT_EQ(eng.RecordCount(), id - last_page_count);
  eng.Close();
  testing::ExpectSound(t);
}

// A read-only open that keeps writers out reads the page list where it lies in its file; a
// shared one copies it. Both find every page's first and last key, in the first and the last
// block and across the boundary, at the same place, and miss the keys between.
TEST(IndexPages, ReadOnlyOpensSearchAListOfSeveralBlocks) {
  TempDir dir;
  const std::string t = dir.File("t.mti");
  int32_t id = 0;
  {
    TmtbDBEng eng;
    ASSERT_EQ(testing::CreateAndOpen(eng, t, testing::IntSchema(), 4.0), 0);
    while (testing::FileSize(IndexListFileName(t, 0)) < 3 * kListBlockSize) {
      // Each id is twice its 1-based position, so record n has id 2n and odd ids fall between
      // keys.
      AppendId(eng, id += 2);  // even ids: the odd ones between are misses
      ASSERT_LT(id, 80000);
    }
    eng.Close();
  }
  const auto layout = ReadIndexLayout(t, 0, IndexGeometry::Large());
  ASSERT_GT(layout.list.size(), size_t(kListEntriesPerBlock));
  for (const int mode : {kOpenReadDenyWrite, kOpenReadShared}) {
    SCOPED_TRACE(mode);
    TmtbDBEng eng;
    ASSERT_EQ(eng.Open(t, mode, 0), 0);
    EXPECT_EQ(eng.RecordCount(), id / 2);
    const int fields[] = {0};
    Bytes key = eng.NewRecord();
    int before = 0;  // entries on the pages before this one
    for (size_t k = 0; k < layout.pages.size(); ++k) {
      const int count = layout.pages[k].count;
      for (const int place : {1, count}) {
        // The first key of a page follows the counts of all earlier pages: with a first page of c
        // entries, the second page starts at position c + 1 and id 2(c + 1).
        const int32_t want = 2 * (before + place);
        SetInt(key, eng.Field(0), want);
        ASSERT_TRUE(eng.Locate(fields, key, {})) << want;
        EXPECT_EQ(GetInt(eng.CurrentRecord(), eng.Field(0)), want);
        EXPECT_EQ(eng.Position(), want / 2);
        SetInt(key, eng.Field(0), want - 1);
        // The odd id just below a page's first or last key lies between stored keys and must not
        // match.
        EXPECT_FALSE(eng.Locate(fields, key, {})) << want - 1;
      }
      before += count;
    }
    eng.Close();
  }
}

TEST(IndexPages, DeletingTheLastRecordResetsEveryIndex) {
  for (double version : {2.9, 4.0}) {
    TempDir dir;
    const std::string t = dir.File("t.mti");
    TmtbDBEng eng;
    ASSERT_EQ(testing::CreateAndOpen(eng, t, testing::IntSchema(), version), 0);
    for (int32_t id = 1; id <= 20; ++id) AppendId(eng, id);
    while (eng.CurrentRecNo() != -1) eng.Delete();
    EXPECT_EQ(testing::FileSize(RecordFileName(t)), 0u);
    const IndexGeometry g = IndexGeometry::ForVersion(version);
    for (int j = 0; j < 2; ++j) {
      const auto layout = ReadIndexLayout(t, j, g);
      // After the last delete every index is back to three pages: one list entry on page 2 whose
      // first record is -1.
      EXPECT_EQ(layout.page_count, 3);
      ASSERT_EQ(layout.list.size(), 1u);
      EXPECT_EQ(layout.list[0].page, 2);
      EXPECT_EQ(layout.list[0].first_record, -1);
    }
    EXPECT_EQ(eng.RecordCount(), 0);
    EXPECT_TRUE(eng.Bof());
    EXPECT_TRUE(eng.Eof());
  }
}

TEST(KeyPrefix, PlanFollowsTheKeyFields) {
  TableDef def;
  // Field entries give number, name, type, size and offset; index P keys on the 40-byte string and
  // X on the integer then the 20-byte string.
  def.fields = {{0, "Titel", 'S', 40, 10}, {1, "Nr", 'I', 4, 50}, {2, "Name", 'S', 20, 54}};
  def.indexes = {{"P", {0}}, {"X", {1, 2}}};
  auto plan = PlanKeyPrefix(def, 0);
  ASSERT_EQ(plan.size(), 1u);
  // Both plans fill twelve bytes: one string segment of 12, or 4 bytes of the integer followed by
  // 8 bytes of the string at offset 4.
  EXPECT_EQ(plan[0].length, 12);
  plan = PlanKeyPrefix(def, 1);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].length, 4);
  EXPECT_EQ(plan[1].length, 8);
  EXPECT_EQ(plan[1].offset, 4);
}

}  // namespace
}  // namespace hv::minitable
