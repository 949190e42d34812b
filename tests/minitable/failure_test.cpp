// Changes that fail or are cut short: a failed change leaves every file as it was, and a change
// cut short at any write (the process killed) leaves a table that the next writable open mends.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "tests/platform/faulty_env.h"
#include "minitable/errors.h"
#include "minitable/mini_tb_eng.h"
#include "minitable/record.h"
#include "minitable/table_check.h"
#include "minitable/table_creator.h"
#include "minitable/table_repair.h"

namespace hv::minitable {
namespace {

using hv::test::FaultyEnv;

// Paths inside the FaultyEnv file system; every test builds its table under this directory.
constexpr const char* kDir = "/d";
constexpr const char* kTable = "/d/t.mti";
// Position of the Text memo field in Schema's field list.
constexpr int kText = 2;

TableSchema Schema() {
  TableSchema s;
  s.fields = {{"Id", 'I'}, {"Titel", 'S', 40}, {"Text", 'M'}, {"Wert", 'F'}, {"Datum", 'D'}};
  s.indexes = {{"Primary", {"Id"}}, {"ByTitel", {"Titel"}, false, true}, {"ByWert", {"Wert"}}};
  // With 128-byte blocks, a memo spans several blocks. kLongMemo's 1500 bytes need at least 12.
  s.blob_block_size = 128;
  return s;
}

// Empty for ids divisible by 4. Otherwise the memo is 50 + (id * 17) % 400 copies of one letter;
// for example, id 5 gives 135 'f'.
std::string MemoOf(int32_t id) { return id % 4 == 0 ? "" : std::string(50 + id * 17 % 400, static_cast<char>('a' + id % 26)); }

void SetMemo(TmtbDBEng& eng, const std::string& memo) {
  TBlob* blob = eng.BlobCache(kText);
  // Replaces the memo field's cached bytes. MarkChanged flags them so the next Append or Update
  // stores the new memo.
  blob->Data().assign(reinterpret_cast<const std::byte*>(memo.data()),
                      reinterpret_cast<const std::byte*>(memo.data()) + memo.size());
  blob->MarkChanged();
}

void Append(TmtbDBEng& eng, int32_t id, const std::string& titel, double wert, const std::string& memo) {
  Bytes rec = eng.NewRecord();
  SetInt(rec, eng.Field(0), id);
  SetString(rec, eng.Field(1), titel);
  SetDouble(rec, eng.Field(3), wert);
  SetDouble(rec, eng.Field(4), 39448.5 + id);
  std::copy(rec.begin(), rec.end(), eng.CurrentRecord().begin());
  // Resetting the caches first keeps an earlier record's memo from carrying over. An empty memo
  // leaves the cache reset.
  eng.ResetBlobCaches();
  if (!memo.empty()) SetMemo(eng, memo);
  eng.Append();
}

// A table of 40 records with memos, a few deleted, closed.
void Fill(Env& env, double version) {
  CreateTable(kTable, Schema(), version, env);
  TmtbDBEng eng(env);
  ASSERT_EQ(eng.Open(kTable, kOpenReadWriteDenyWrite, 0), 0) << eng.LastOpenError();
  for (int32_t id = 0; id < 40; ++id) Append(eng, id, "title " + std::to_string(id % 13), id * 2.5, MemoOf(id));
  // Deletes slots 3, 17 and 29, which leaves 37 live records.
  for (int32_t id : {3, 17, 29}) {
    ASSERT_TRUE(eng.GoToRecord(id));
    eng.Delete();
  }
  eng.Close();
}

// Walks index 0 from the start comparing ids. It returns false when the id is absent, with the
// cursor left at the end.
bool GoToId(TmtbDBEng& eng, int32_t id) {
  eng.SelectIndex(0);
  for (; eng.CurrentRecNo() != -1 && !eng.Eof(); eng.Next()) {
    if (GetInt(eng.CurrentRecord(), eng.Field(0)) == id) return true;
  }
  return false;
}

// Every record along index 0 with all its values.
std::vector<std::string> Dump(TmtbDBEng& eng) {
  std::vector<std::string> out;
  eng.SelectIndex(0);
  for (; eng.CurrentRecNo() != -1 && !eng.Eof(); eng.Next()) {
    const auto rec = eng.CurrentRecord();
    // Loads each record's memo into the cache, so the dump compares memo contents as well as field
    // values.
    eng.LoadBlob(kText, eng.CurrentRecNo(), rec);
    const Bytes& memo = eng.BlobCache(kText)->Data();
    out.push_back(std::to_string(GetInt(rec, eng.Field(0))) + "|" + GetString(rec, eng.Field(1)) + "|" +
                  std::to_string(GetDouble(rec, eng.Field(3))) + "|" + std::to_string(GetDouble(rec, eng.Field(4))) +
                  "|" + std::string(reinterpret_cast<const char*>(memo.data()), memo.size()));
  }
  return out;
}

void Edit(TmtbDBEng& eng, int32_t id, const std::string& titel, double wert, const std::string* memo) {
  ASSERT_TRUE(GoToId(eng, id));
  // Copies the stored record, so the fields not set here keep their values. The memo is replaced
  // only when a pointer is given, and kNoMemo clears it.
  Bytes rec(eng.CurrentRecord().begin(), eng.CurrentRecord().end());
  SetString(rec, eng.Field(1), titel);
  SetDouble(rec, eng.Field(3), wert);
  std::copy(rec.begin(), rec.end(), eng.CurrentRecord().begin());
  if (memo) SetMemo(eng, *memo);
  eng.Update();
}

struct Op {
  const char* name;
  std::function<void(TmtbDBEng&)> run;
};

const std::string kLongMemo(1500, 'L');
const std::string kNoMemo;

std::vector<Op> Ops() {
  return {
      {"append", [](TmtbDBEng& e) { Append(e, 100, "new title", -7.25, kLongMemo); }},
      {"append without memo", [](TmtbDBEng& e) { Append(e, 101, "another", 1e30, ""); }},
      {"update keys and memo", [](TmtbDBEng& e) { Edit(e, 5, "renamed", 999.0, &kLongMemo); }},
      {"update clears memo", [](TmtbDBEng& e) { Edit(e, 6, "title 6", 15.0, &kNoMemo); }},
      {"update without memo", [](TmtbDBEng& e) { Edit(e, 7, "zzz", 17.5, nullptr); }},
      {"delete", [](TmtbDBEng& e) { ASSERT_TRUE(GoToId(e, 9)); e.Delete(); }},
      {"empty", [](TmtbDBEng& e) { e.Empty(); }},
  };
}

// For each version and op, write n fails for n = 1, 2, and so on. Once the op completes without an
// error, n lies beyond its last write and the loop ends; 500 caps the attempts. Every failed
// attempt must leave the files and the dump unchanged. The same op must then succeed, and the
// result must check clean.
TEST(FailedChange, LeavesEveryFileAsItWas) {
  for (double version : {2.9, 4.0}) {
    for (const Op& op : Ops()) {
      for (uint64_t n = 1;; ++n) {
        ASSERT_LT(n, 500u) << op.name;
        FaultyEnv env;
        Fill(env, version);
        TmtbDBEng eng(env);
        ASSERT_EQ(eng.Open(kTable, kOpenReadWriteDenyWrite, 0), 0);
        const auto before = env.Files(kDir);
        const auto records = Dump(eng);
        env.FailWrite(n);
        bool failed = false;
        try {
          op.run(eng);
        } catch (const EMTBError&) {
          failed = true;
        }
        // Failures are turned off before comparing, so the rerun of the op and the check can write
        // and read freely.
        env.Heal();
        if (!failed) break;  // n lies beyond the change's last write
        ASSERT_EQ(env.Files(kDir), before) << op.name << ", write " << n << " failed, version " << version;
        EXPECT_EQ(Dump(eng), records) << op.name << " " << n;
        // The table goes on working: the same change now succeeds.
        op.run(eng);
        eng.Close();
        EXPECT_EQ(CheckTable(kTable, env), std::vector<std::string>{}) << op.name << " " << n;
      }
    }
  }
}

// Each version and op first runs once undisturbed to get the state after the change. For each n,
// writes from the n-th on are lost, including any made when the engine goes out of scope. The next
// writable open must show either the state before or the state after, and the table must check
// clean.
TEST(KilledChange, IsFinishedOrUndoneAtTheNextOpen) {
  for (double version : {2.9, 4.0}) {
    for (const Op& op : Ops()) {
      FaultyEnv done;
      Fill(done, version);
      std::vector<std::string> before, after;
      {
        TmtbDBEng eng(done);
        ASSERT_EQ(eng.Open(kTable, kOpenReadWriteDenyWrite, 0), 0);
        before = Dump(eng);
        op.run(eng);
        after = Dump(eng);
      }
      for (uint64_t n = 1;; ++n) {
        ASSERT_LT(n, 500u) << op.name;
        FaultyEnv env;
        Fill(env, version);
        {
          TmtbDBEng eng(env);
          ASSERT_EQ(eng.Open(kTable, kOpenReadWriteDenyWrite, 0), 0);
          env.LoseWritesFrom(n);  // the process dies before its n-th write
          try {
            op.run(eng);
          } catch (const std::exception&) {
            // Reads of what was never written may fail; the process is gone anyway.
          }
        }
        // Read before Heal. If no write was lost, the op finished before write n and there is no
        // later write left to cut.
        const bool cut = env.Triggered();
        env.Heal();
        TmtbDBEng eng(env);
        ASSERT_EQ(eng.Open(kTable, kOpenReadWriteDenyWrite, 0), 0) << op.name << " " << n << ": " << eng.LastOpenError();
        const auto records = Dump(eng);
        EXPECT_TRUE(records == before || records == after) << op.name << ", killed at write " << n << ", version " << version;
        eng.Close();
        EXPECT_EQ(CheckTable(kTable, env), std::vector<std::string>{}) << op.name << " " << n;
        if (!cut) break;
      }
    }
  }
}

// Refusals come before the first write: nothing changes, not even the table state.
TEST(RefusedChange, ChangesNoFile) {
  FaultyEnv env;
  Fill(env, 4.0);
  TmtbDBEng eng(env);
  ASSERT_EQ(eng.Open(kTable, kOpenReadWriteDenyWrite, 0), 0);
  const auto before = env.Files(kDir);
  const uint64_t writes = env.writes();
  // The change must throw an EMTBError whose message contains the given text. The write count and
  // every file must stay exactly as they were.
  const auto expect_refused = [&](const std::function<void()>& change, const std::string& message) {
    try {
      change();
      ADD_FAILURE() << "not refused: " << message;
    } catch (const EMTBError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
    EXPECT_EQ(env.writes(), writes) << message;
    EXPECT_EQ(env.Files(kDir), before) << message;
  };
  // A float key beyond what a key comparison can take (the value of the field report).
  expect_refused([&] { Edit(eng, 5, "title 5", 5.141081069228695e+299, nullptr); },
                 "Field Wert: the value 5.141081069228695e+299 cannot be held by the key of index ByWert");
  // A large negative float key is refused like the large positive one above.
  expect_refused([&] { Append(eng, 200, "x", -1e38, ""); }, "cannot be held by the key of index ByWert");
  // NaN cannot be held by the ByWert key either.
  expect_refused([&] { Append(eng, 201, "x", std::nan(""), ""); }, "cannot be held by the key of index ByWert");
  // A unique key another record holds.
  expect_refused([&] { Append(eng, 8, "dup", 1.0, kLongMemo); }, "Key violation due to duplicate record.");
  // Changing id 10 to 11, which another record holds, must be refused on Update.
  expect_refused([&] {
    ASSERT_TRUE(GoToId(eng, 10));
    Bytes rec(eng.CurrentRecord().begin(), eng.CurrentRecord().end());
    SetInt(rec, eng.Field(0), 11);
    std::copy(rec.begin(), rec.end(), eng.CurrentRecord().begin());
    eng.Update();
  }, "Key violation due to duplicate record.");
  // A date-time outside the years 1 to 9999.
  expect_refused([&] {
    // Datum lies outside the date range, but the other fields are unchanged.
    ASSERT_TRUE(GoToId(eng, 12));
    Bytes rec(eng.CurrentRecord().begin(), eng.CurrentRecord().end());
    SetDouble(rec, eng.Field(4), 1e12);
    std::copy(rec.begin(), rec.end(), eng.CurrentRecord().begin());
    eng.Update();
  }, "Field Datum: the date-time value 1000000000000 lies outside the years 1 to 9999");
}

TEST(FailedChange, DiskFullLeavesEveryFileAsItWas) {
  FaultyEnv env;
  Fill(env, 4.0);
  TmtbDBEng eng(env);
  ASSERT_EQ(eng.Open(kTable, kOpenReadWriteDenyWrite, 0), 0);
  const auto before = env.Files(kDir);
  size_t largest = 0;
  for (const auto& [name, bytes] : before) largest = std::max(largest, bytes.size());
  // Room for every file as it is, none for any growth.
  env.mem().SetLimits(largest, largest);
  int appended = 0;
  // Appends until one fails. appended counts only the appends that succeeded, and the failing
  // append must leave the files as they were just before it.
  for (int32_t id = 300; id < 340; ++id, ++appended) {
    const auto files = env.Files(kDir);
    try {
      Append(eng, id, "growing " + std::to_string(id), id, kLongMemo);
    } catch (const EMTBError&) {
      EXPECT_EQ(env.Files(kDir), files) << "the append of " << id << " failed on a full disk";
      break;
    }
  }
  // At least one of the 40 appends must have hit the full disk.
  ASSERT_LT(appended, 40);
  env.mem().SetLimits(UINT64_MAX, UINT64_MAX);
  eng.Close();
  EXPECT_EQ(CheckTable(kTable, env), std::vector<std::string>{});
  TmtbDBEng again(env);
  ASSERT_EQ(again.Open(kTable, kOpenReadDenyWrite, 0), 0);
  // The 37 records left by Fill plus every append that succeeded before the disk filled.
  EXPECT_EQ(again.RecordCount(), 37 + appended);
}

}  // namespace
}  // namespace hv::minitable
