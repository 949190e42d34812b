// Changes of a database table that fail: refused before anything is written, or cut off by a
// write that fails (at any write of the change, or on a full disk). Each leaves the database file
// byte for byte as it was and no journal beside it; the table reads as before and the same change
// then succeeds.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "container/file/vault_file_manage.h"
#include "database/table_check.h"
#include "database/vault_engine.h"
#include "database/vault_table.h"
#include "platform/message_box.h"
#include "tests/platform/faulty_env.h"

namespace hv::vault {
namespace {

using hv::test::FaultyEnv;
using Bytes = std::vector<std::byte>;

constexpr const char* kDir = "/d";
constexpr const char* kDb = "/d/hintvault.edb";
constexpr const char* kPassword = "pa55word";

std::string Memo(int i) { return i % 3 == 0 ? "" : std::string(100 + i * 37 % 900, char('a' + i % 26)); }

// The process's container manager on the test's file layer (with the database's folder) while it
// lives; the errors a closing table shows go to `shown`.
class EngineOn {
 public:
  explicit EngineOn(Env& env) {
    std::error_code ec;
    env.CreateDirectory(kDir, ec);
    TPFSManager::Instance().UseEnv(env);
    previous_ = SetErrorMessageHandler([this](const std::string& text) { shown.push_back(text); });
  }
  ~EngineOn() {
    SetErrorMessageHandler(previous_);
    TPFSManager::Instance().UseEnv(Env::Default());
  }
  std::vector<std::string> shown;

 private:
  ErrorMessageHandler previous_;
};

// A database on the faulty file layer with one open table "cheat": titel (unique index), zahl
// (index), datum, a memo.
class Base {
 public:
  Base() {
    static int counter = 0;
    name_ = "failure_db" + std::to_string(++counter);
    db_.SetDatabaseName(name_);
    db_.SetDatabaseFileName(kDb);
    db_.SetPassword(kPassword);
  }
  ~Base() {
    table.reset();
    db_.Close();
  }

  void Create(int compression, bool encrypted) {
    table = NewTable();
    table->SetBLOBCompression(compression);
    table->SetBLOBBlockSize(128);
    table->SetEncrypted(encrypted);
    table->CreateTable({{"titel", kFtString, 40, false},
                        {"zahl", kFtInteger, 0, false},
                        {"klein", kFtSmallint, 0, false},
                        {"datum", kFtDateTime, 0, false},
                        {"text", kFtMemo, 0, false}},
                       {{"bytitel", "titel", kIxUnique, "", ""}, {"byzahl", "zahl", 0, "", ""}});
    table->Open();
    for (int i = 0; i < 30; ++i) Add("t" + std::to_string(i), i * 7 % 11, Memo(i));
    for (const char* gone : {"t4", "t17"}) {
      ASSERT_TRUE(table->Locate("titel", Variant(std::string(gone)), 0));
      table->Delete();
    }
    table->Close();
  }

  void Open() {
    table = NewTable();
    table->Open();
  }
  void Close() {
    if (table) table->Close();
    db_.Close();
  }

  void Add(const std::string& titel, int zahl, const std::string& memo) {
    table->Append();
    table->FieldByName("titel").SetAsString(titel);
    table->FieldByName("zahl").SetAsInteger(zahl);
    table->FieldByName("klein").SetAsInteger(zahl - 5);
    table->FieldByName("datum").SetAsDateTime(TDateTime{39000.25 + zahl});
    if (!memo.empty()) table->FieldByName("text").SetAsString(memo);
    table->Post();
  }
  void Change(const std::string& titel, const std::string& new_titel, int zahl, const std::string* memo) {
    ASSERT_TRUE(table->Locate("titel", Variant(titel), 0));
    table->Edit();
    table->FieldByName("titel").SetAsString(new_titel);
    table->FieldByName("zahl").SetAsInteger(zahl);
    if (memo) table->FieldByName("text").SetAsString(*memo);
    table->Post();
  }

  // Every record in row-id order with all its values.
  std::vector<std::string> Dump() {
    std::vector<std::string> out;
    for (table->First(); !table->Eof(); table->Next()) {
      std::string line;
      for (const char* f : {"titel", "zahl", "klein", "datum", "text"}) line += table->FieldByName(f).AsString() + "|";
      out.push_back(line);
    }
    return out;
  }

  std::unique_ptr<TVaultTable> table;

 private:
  std::unique_ptr<TVaultTable> NewTable() {
    auto t = std::make_unique<TVaultTable>();
    t->SetDatabaseName(name_);
    t->SetTableName("cheat");
    t->SetPassword("tablepw");
    return t;
  }

  std::string name_;
  TVaultDatabase db_;
};

// "" when both hold the same files with the same bytes, else where they first differ.
std::string Difference(const std::map<std::string, Bytes>& now, const std::map<std::string, Bytes>& before) {
  for (const auto& [name, bytes] : before) {
    const auto it = now.find(name);
    if (it == now.end()) return name + " is gone";
    if (it->second.size() != bytes.size()) {
      return name + " has " + std::to_string(it->second.size()) + " bytes, had " + std::to_string(bytes.size());
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (it->second[i] != bytes[i]) return name + " differs at byte " + std::to_string(i);
    }
  }
  for (const auto& [name, bytes] : now) {
    if (!before.count(name)) return name + " was added";
  }
  return "";
}

void Restore(FaultyEnv& env, const std::map<std::string, Bytes>& files) {
  for (const auto& [name, bytes] : files) env.mem().SetContents(std::string(kDir) + "/" + name, bytes);
}

const std::string kLongMemo(3000, 'L');
const std::string kNoMemo;

struct Op {
  const char* name;
  std::function<void(Base&)> run;
};

std::vector<Op> Ops() {
  return {
      {"append", [](Base& b) { b.Add("new", 5, kLongMemo); }},
      {"append without memo", [](Base& b) { b.Add("plain", 6, ""); }},
      {"post keys and memo", [](Base& b) { b.Change("t5", "renamed", 99, &kLongMemo); }},
      {"post that clears the memo", [](Base& b) { b.Change("t7", "t7", 1, &kNoMemo); }},
      {"post without memo", [](Base& b) { b.Change("t8", "zz", 2, nullptr); }},
      {"delete", [](Base& b) {
         ASSERT_TRUE(b.table->Locate("titel", Variant(std::string("t10")), 0));
         b.table->Delete();
       }},
      {"empty", [](Base& b) { b.table->EmptyTable(); }},
  };
}

struct Setting {
  int compression;
  bool encrypted;
};

// Iterates n over every write of each change, the change ending with the table's close (where
// the buffered writes go out).
TEST(FailedWrite, LeavesTheDatabaseFileAsItWas) {
  for (const Setting s : {Setting{0, false}, Setting{1, true}, Setting{2, false}, Setting{3, true}}) {
    FaultyEnv env;
    EngineOn engine(env);
    std::map<std::string, Bytes> start;
    {
      Base base;
      base.Create(s.compression, s.encrypted);
      base.Close();
      start = env.Files(kDir);
    }
    ASSERT_EQ(start.count("hintvault.edb-journal"), 0u);
    for (const Op& op : Ops()) {
      for (uint64_t n = 1;; ++n) {
        ASSERT_LT(n, 2000u) << op.name;
        const std::string where = std::string(op.name) + ", write " + std::to_string(n) + " failed, level " +
                                  std::to_string(s.compression);
        Restore(env, start);
        Base base;
        base.Open();
        const std::vector<std::string> records = base.Dump();
        env.FailWrite(n);
        bool raised = false;
        try {
          op.run(base);
        } catch (const std::exception&) {
          raised = true;
        }
        // A change that was written out whole (an empty) stays; a failure while closing (where
        // buffered changes go out) is shown, not raised, and undoes what the close wrote.
        const auto after_change = env.Files(kDir);
        base.Close();
        const bool failed = env.Triggered();
        env.Heal();
        if (!failed) break;  // n lies beyond the change's last write
        ASSERT_EQ(Difference(env.Files(kDir), raised ? start : after_change), "") << where;
        ASSERT_EQ(engine.shown.empty(), raised) << where;
        engine.shown.clear();
        if (!raised && after_change != start) continue;  // the change itself was kept
        base.Open();
        EXPECT_EQ(base.Dump(), records) << where;
        EXPECT_EQ(CheckTable(*base.table->DataManager()), std::vector<std::string>{}) << where;
        // The same change now succeeds.
        op.run(base);
        base.Close();
        base.Open();
        EXPECT_EQ(CheckTable(*base.table->DataManager()), std::vector<std::string>{}) << where;
        base.Close();
      }
    }
  }
}

// Refusals come before the first write.
TEST(RefusedChange, WritesNothing) {
  FaultyEnv env;
  EngineOn engine(env);
  Base base;
  base.Create(2, false);
  base.Open();
  const auto before = env.Files(kDir);
  const std::vector<std::string> records = base.Dump();
  const uint64_t writes = env.writes();
  const auto expect_refused = [&](const std::function<void()>& change, const std::string& message) {
    try {
      change();
      ADD_FAILURE() << "not refused: " << message;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
    base.table->Cancel();
    EXPECT_EQ(env.writes(), writes) << message;
    EXPECT_EQ(Difference(env.Files(kDir), before), "") << message;
  };
  // A unique key another record holds.
  expect_refused([&] { base.Add("t3", 1, kLongMemo); }, "key violation");
  expect_refused([&] { base.Change("t6", "t9", 1, &kLongMemo); }, "key violation");
  // Values the key fields cannot hold.
  expect_refused([&] {
    base.table->Append();
    base.table->FieldByName("titel").SetAsString("big");
    base.table->FieldByName("zahl").SetAsInteger(int64_t{1} << 40);
  }, "lies outside the range of field zahl");
  expect_refused([&] {
    ASSERT_TRUE(base.table->Locate("titel", Variant(std::string("t2")), 0));
    base.table->Edit();
    base.table->FieldByName("klein").SetAsInteger(40000);
  }, "lies outside the range of field klein");
  expect_refused([&] {
    ASSERT_TRUE(base.table->Locate("titel", Variant(std::string("t2")), 0));
    base.table->Edit();
    base.table->FieldByName("datum").SetAsDateTime(TDateTime{1e9});
  }, "lies outside the dates from 1 January 1 to 31 December 9999");
  base.Close();
  EXPECT_EQ(Difference(env.Files(kDir), before), "");
  base.Open();
  EXPECT_EQ(base.Dump(), records);
}

TEST(FailedWrite, FullDiskLeavesTheDatabaseFileAsItWas) {
  for (bool encrypted : {false, true}) {
    FaultyEnv env;
    EngineOn engine(env);
    Base base;
    base.Create(encrypted ? 3 : 0, encrypted);
    base.Open();
    const size_t size = env.mem().Contents(kDb).size();
    // Room for the database as it is (and a journal as large), none for growth.
    env.mem().SetLimits(size, size);
    int appended = 0;
    for (int i = 0; i < 200; ++i, ++appended) {
      const auto files = env.Files(kDir);
      try {
        base.Add("growing " + std::to_string(i), i, kLongMemo + std::to_string(i));
        base.table->FlushBuffers();
      } catch (const std::exception&) {
        EXPECT_EQ(Difference(env.Files(kDir), files), "") << "append " << i << " failed on a full disk";
        break;
      }
    }
    ASSERT_LT(appended, 200);
    env.mem().SetLimits(UINT64_MAX, UINT64_MAX);
    base.Close();
    base.Open();
    EXPECT_EQ(base.table->RecordCount(), 28 + appended);
    EXPECT_EQ(CheckTable(*base.table->DataManager()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace hv::vault
