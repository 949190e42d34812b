// Calculated, lookup and declared fields, and master-detail links of the dataset layer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataset/data_source.h"
#include "dataset/memory_dataset.h"

namespace hv {
namespace {

// Runs the action and returns the message of an EDatabaseError it throws, or "no error" if it
// throws none. Other exception types pass through. Tests use it to compare exact message text.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "no error";
}

std::vector<TFieldDef> GameDefs() {
  // Titel has size 20, which the size-mismatch case and the declared field's Size check rely on.
  return {{"Titel", TFieldType::ftString, 20},
          {"Nummer", TFieldType::ftInteger},
          {"SysId", TFieldType::ftInteger},
          {"Text", TFieldType::ftMemo}};
}

// Games: Titel, Nummer, SysId, Text.
void FillGames(TMemoryDataSet& ds) {
  ds.AppendRow({"Doom", int64_t{1}, int64_t{10}, "memo"});
  // Elite has no Text value. Tetris has a null SysId, so it has no lookup match and belongs to no
  // master record.
  ds.AppendRow({"Elite", int64_t{2}, int64_t{20}});
  ds.AppendRow({"Quake", int64_t{3}, int64_t{10}});
  ds.AppendRow({"Tetris", int64_t{4}, Variant()});
}

// Systems: Id, Name.
std::unique_ptr<TMemoryDataSet> Systems() {
  // Systems have the Ids 10, 20 and 30. No game refers to 30, so that master record has no detail
  // rows.
  auto ds = std::make_unique<TMemoryDataSet>(
      std::vector<TFieldDef>{{"Id", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 20}});
  ds->AppendRow({int64_t{10}, "PC"});
  ds->AppendRow({int64_t{20}, "Amiga"});
  ds->AppendRow({int64_t{30}, "C64"});
  return ds;
}

// A memory dataset that records which fields reach the component's field hooks.
class HookSpy : public TMemoryDataSet {
 public:
  HookSpy() : TMemoryDataSet(GameDefs()) {}
  std::vector<TFieldKind> kinds;

 protected:
  // Both hooks log the kind of the field reaching them and then delegate to the base class. This
  // lets a test show which kinds of fields the hooks ever see.
  bool GetFieldData(const TField& field, Variant& value) override {
    kinds.push_back(field.FieldKind());
    return TMemoryDataSet::GetFieldData(field, value);
  }
  void SetFieldData(TField& field, const Variant& value) override {
    kinds.push_back(field.FieldKind());
    TMemoryDataSet::SetFieldData(field, value);
  }
};

class Recorder : public TDataLink {
 public:
  // Counts only DataSetChanged notifications.
  void DataSetChanged() override { ++changes; }
  int changes = 0;
};

// --- Declared fields

TEST(DeclaredFields, BindByNameCreateNoOthersAndSurviveReopen) {
  // Declared fields replace the default fields: only these three exist, in the order they were
  // declared. Data fields bind to table columns by name without regard to case. FieldNo is the
  // column position (Titel 1, Nummer 2), and the calculated field gets 0. Size 0 is filled from
  // the table. The same field objects stay bound across both rounds of Open and Close. A duplicate
  // name, or AddField while the dataset is open, throws.
  TMemoryDataSet ds(GameDefs());
  FillGames(ds);
  TField& nummer = ds.AddField("NUMMER", TFieldType::ftInteger);
  TField& titel = ds.AddField("titel", TFieldType::ftString);
  TField& label = ds.AddField("Label", TFieldType::ftString, TFieldKind::fkCalculated, 10);
  EXPECT_EQ(ErrorOf([&] { ds.AddField("Titel", TFieldType::ftString); }),
            "Duplicate field name 'Titel'");
  for (int round = 0; round < 2; ++round) {
    ds.Open();
    ASSERT_EQ(ds.FieldCount(), 3);  // no default fields beside the declared ones
    EXPECT_EQ(&ds.Fields(0), &nummer);
    EXPECT_EQ(&ds.FieldByName("Titel"), &titel);
    EXPECT_EQ(ds.FindField("SysId"), nullptr);
    EXPECT_EQ(nummer.FieldNo(), 2);
    EXPECT_EQ(titel.FieldNo(), 1);
    EXPECT_EQ(titel.Size(), 20);  // taken from the table
    EXPECT_EQ(label.FieldNo(), 0);
    ds.Last();
    EXPECT_EQ(titel.AsString(), "Tetris");
    EXPECT_EQ(nummer.AsInteger(), 4);
    EXPECT_EQ(ErrorOf([&] { ds.AddField("More", TFieldType::ftInteger); }),
              "Cannot perform this operation on an open dataset");
    ds.Close();
  }
}

// A declared field with no column, the wrong type, or the wrong size makes Open throw a message
// prefixed with the dataset's name. The dataset stays inactive and keeps the declared field. A
// calculated field of type Memo is refused at AddField already.
TEST(DeclaredFields, OpenFailsOnFieldsTheTableDoesNotMatch) {
  struct Case {
    const char* name;
    TFieldType type;
    int size;
    const char* error;
  };
  for (const Case& c : {
           Case{"Nope", TFieldType::ftInteger, 0, "Table1: Field 'Nope' not found"},
           Case{"Nummer", TFieldType::ftString, 0,
                "Table1: Type mismatch for field 'Nummer', expecting: String actual: Integer"},
           Case{"Titel", TFieldType::ftString, 30,
                "Table1: Size mismatch for field 'Titel', expecting: 30 actual: 20"},
       }) {
    TMemoryDataSet ds(GameDefs());
    ds.SetName("Table1");
    ds.AddField(c.name, c.type, TFieldKind::fkData, c.size);
    EXPECT_EQ(ErrorOf([&] { ds.Open(); }), c.error);
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.FieldCount(), 1);  // the declared field stays
  }
  TMemoryDataSet ds(GameDefs());
  EXPECT_EQ(ErrorOf([&] { ds.AddField("Calc", TFieldType::ftMemo, TFieldKind::fkCalculated); }),
            "Field 'Calc': a calculated or lookup field cannot be of type Memo");
}

// --- Calculated fields

class CalcFieldsTest : public ::testing::Test {
 protected:
  // Titel, Nummer and Text are declared as data fields; SysId is not. The event doubles Nummer
  // when it is not null and copies Titel into Kurz, which has size 3. It also records the state it
  // runs in. The field pointers are kept so the checks can read the calculated values directly.
  CalcFieldsTest() {
    FillGames(ds);
    ds.AddField("Titel", TFieldType::ftString);
    ds.AddField("Nummer", TFieldType::ftInteger);
    ds.AddField("Text", TFieldType::ftMemo);
    doppelt = &ds.AddField("Doppelt", TFieldType::ftInteger, TFieldKind::fkCalculated);
    kurz = &ds.AddField("Kurz", TFieldType::ftString, TFieldKind::fkCalculated, 3);
    ds.OnCalcFields = [this](TDataSet& d) {
      ++calls;
      states.push_back(d.State());
      if (!d.FieldByName("Nummer").IsNull()) {
        doppelt->SetAsInteger(d.FieldByName("Nummer").AsInteger() * 2);
      }
      kurz->SetAsString(d.FieldByName("Titel").AsString());
    };
    ds.Open();
  }
  HookSpy ds;
  TField* doppelt = nullptr;
  TField* kurz = nullptr;
  int calls = 0;
  std::vector<TDataSetState> states;
};

// The event runs after every positioning call in the table. For example, Last reaches Tetris with
// Nummer 4, which gives 8. Inside the event the state is always dsCalcFields, and afterwards it is
// back to dsBrowse.
TEST_F(CalcFieldsTest, FollowEveryFetch) {
  EXPECT_EQ(doppelt->AsInteger(), 2);
  EXPECT_EQ(kurz->AsString(), "Doo");  // cut to the field's size
  // The comma expression moves to record 2 first, then takes its bookmark.
  const TBookmark second = (ds.Next(), ds.GetBookmark());
  EXPECT_EQ(doppelt->AsInteger(), 4);
  struct Step {
    std::function<void()> move;
    int64_t doppelt;
  };
  for (const Step& s : {Step{[&] { ds.Last(); }, 8}, Step{[&] { ds.Prior(); }, 6},
                        Step{[&] { ds.First(); }, 2}, Step{[&] { ds.SetRecNo(3); }, 6},
                        Step{[&] { ds.GotoBookmark(second); }, 4},
                        Step{[&] { ds.Locate("Titel", Variant("Tetris"), 0); }, 8}}) {
    s.move();
    EXPECT_EQ(doppelt->AsInteger(), s.doppelt) << ds.RecNo();
  }
  for (TDataSetState st : states) EXPECT_EQ(st, TDataSetState::dsCalcFields);
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);

  // A lookup through the generic search may return calculated values.
  EXPECT_EQ(ds.Lookup("Nummer", {Variant(int64_t{3})}, "Kurz;Doppelt"),
            (std::vector<Variant>{Variant("Qua"), Variant(int64_t{6})}));
  // Locate refuses a calculated field, even though Lookup above may return calculated values.
  EXPECT_EQ(ErrorOf([&] { ds.Locate("Doppelt", Variant(int64_t{4}), 0); }),
            "Doppelt is not a valid locate field.");

  ds.Close();
  // Closing clears the calculated values.
  EXPECT_TRUE(doppelt->IsNull());
}

// While editing, each change to Nummer recomputes the event at once, and Cancel restores the
// stored row's result. An appended record starts with the calculated values null. With
// AutoCalcFields off, the edit leaves 100 in place, but the refetch after Post computes 7 * 2 =
// 14.
TEST_F(CalcFieldsTest, RecomputeWhileEditingAndClearOnNewRecord) {
  ds.Edit();
  ds.FieldByName("Nummer").SetAsInteger(21);
  EXPECT_EQ(doppelt->AsInteger(), 42);
  ds.Cancel();
  EXPECT_EQ(doppelt->AsInteger(), 2);

  ds.Append();
  EXPECT_TRUE(doppelt->IsNull());
  ds.FieldByName("Nummer").SetAsInteger(50);
  EXPECT_EQ(doppelt->AsInteger(), 100);
  ds.Post();
  EXPECT_EQ(doppelt->AsInteger(), 100);

  ds.SetAutoCalcFields(false);
  ds.Edit();
  ds.FieldByName("Nummer").SetAsInteger(7);
  EXPECT_EQ(doppelt->AsInteger(), 100);
  ds.Post();  // the refetch after the post calculates again
  EXPECT_EQ(doppelt->AsInteger(), 14);
}

// Outside the event, a calculated field gives the not-editing error in browse state and "cannot be
// modified" in edit state. Inside the event, table fields, the BLOB one included, are refused too.
// The error comes out of Next, and the state returns to dsBrowse.
TEST_F(CalcFieldsTest, OnlyTheCalculationSetsCalculatedFields) {
  EXPECT_EQ(ErrorOf([&] { doppelt->SetAsInteger(1); }), "Dataset not in edit or insert mode");
  ds.Edit();
  EXPECT_EQ(ErrorOf([&] { doppelt->SetAsInteger(1); }), "Field 'Doppelt' cannot be modified");
  ds.Cancel();
  // A table field cannot be set while calculating (the BLOB one neither).
  for (const char* name : {"Nummer", "Text"}) {
    ds.OnCalcFields = [name](TDataSet& d) { d.FieldByName(name).SetAsString("9"); };
    EXPECT_EQ(ErrorOf([&] { ds.Next(); }), "Field '" + std::string(name) + "' cannot be modified");
    EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  }
}

// Edits, reads of the calculated fields, Post and Locate all run here, yet the hooks log only data
// fields. The ASSERT makes sure the hooks were reached at all, so the loop is not vacuously true.
TEST_F(CalcFieldsTest, NeverReachTheComponentHooks) {
  ds.kinds.clear();
  ds.Next();
  ds.Edit();
  ds.FieldByName("Nummer").SetAsInteger(5);
  (void)doppelt->AsVariant();
  (void)kurz->IsNull();
  ds.Post();
  ds.Locate("Titel", Variant("Quake"), 0);
  ASSERT_FALSE(ds.kinds.empty());
  for (TFieldKind k : ds.kinds) EXPECT_EQ(k, TFieldKind::fkData);
}

// --- Lookup fields

class LookupFieldsTest : public ::testing::Test {
 protected:
  // The lookup field System takes the games' SysId, finds the systems record whose Id equals it,
  // and shows its Name. Anzeige reads System inside OnCalcFields, so it shows whether the lookup
  // is filled before the event runs. The systems dataset is placed on record 3 before the games
  // open, so a test can check that the lookups leave it there.
  LookupFieldsTest() : systems(Systems()), games(GameDefs()) {
    FillGames(games);
    games.AddField("Titel", TFieldType::ftString);
    games.AddField("SysId", TFieldType::ftInteger);
    system = &games.AddField("System", TFieldType::ftString, TFieldKind::fkLookup, 20);
    system->SetLookupDataSet(systems.get());
    system->SetKeyFields("SysId");
    system->SetLookupKeyFields("Id");
    system->SetLookupResultField("Name");
    games.AddField("Anzeige", TFieldType::ftString, TFieldKind::fkCalculated, 40);
    // The lookup values are ready when the event runs.
    games.OnCalcFields = [this](TDataSet& d) {
      d.FieldByName("Anzeige").SetAsString(d.FieldByName("Titel").AsString() + " (" +
                                           system->AsString() + ")");
    };
    systems->Open();
    systems->SetRecNo(3);
    games.Open();
  }
  std::unique_ptr<TMemoryDataSet> systems;
  TMemoryDataSet games;
  TField* system = nullptr;
};

// For Tetris, the null key gives a null lookup and "Tetris ()". The systems cursor is still on 3
// afterwards. A lookup field is not a valid Locate field either.
TEST_F(LookupFieldsTest, ReadTheLookupDataSetWithoutMovingIt) {
  struct Row {
    const char* system;  // nullptr: no value (no key, or no matching record)
    const char* anzeige;
  };
  const Row rows[] = {{"PC", "Doom (PC)"}, {"Amiga", "Elite (Amiga)"}, {"PC", "Quake (PC)"},
                      {nullptr, "Tetris ()"}};
  for (const Row& r : rows) {
    EXPECT_EQ(system->IsNull(), r.system == nullptr) << r.anzeige;
    if (r.system != nullptr) {
      EXPECT_EQ(system->AsString(), r.system);
    }
    EXPECT_EQ(games.FieldByName("Anzeige").AsString(), r.anzeige);
    games.Next();
  }
  EXPECT_EQ(systems->RecNo(), 3);
  EXPECT_EQ(ErrorOf([&] { games.Locate("System", Variant("PC"), 0); }),
            "System is not a valid locate field.");

  // A key without a match, and a closed lookup dataset, give no value.
  games.First();
  games.Edit();
  // Changing the key while editing updates the lookup at once: 99 has no match, and 30 finds C64.
  // A closed lookup dataset gives null.
  games.FieldByName("SysId").SetAsInteger(99);
  EXPECT_TRUE(system->IsNull());
  games.FieldByName("SysId").SetAsInteger(30);
  EXPECT_EQ(system->AsString(), "C64");
  games.Cancel();
  systems->Close();
  games.Next();
  EXPECT_TRUE(system->IsNull());
}

// Open checks each lookup definition: an empty result field is incomplete, and an unknown key
// field is not found. Either failure leaves the dataset inactive. Using the games as their own
// lookup dataset is refused as circular. Once the definition is restored, Open works and the first
// game shows PC.
TEST_F(LookupFieldsTest, IncompleteOrCircularDefinitionsAreRefused) {
  games.Close();
  system->SetLookupResultField("");
  EXPECT_EQ(ErrorOf([&] { games.Open(); }), "Lookup information for field 'System' is incomplete");
  EXPECT_FALSE(games.Active());
  system->SetLookupResultField("Name");
  system->SetKeyFields("Nope");
  EXPECT_EQ(ErrorOf([&] { games.Open(); }), "Field 'Nope' not found");
  system->SetKeyFields("SysId");
  EXPECT_EQ(ErrorOf([&] { system->SetLookupDataSet(&games); }),
            "Circular datalinks are not allowed");
  games.Open();
  EXPECT_EQ(system->AsString(), "PC");
}

// Destroying the lookup dataset first clears the field's link, so the lookup then reads null and
// Anzeige ends in "()". In the inner block the field's dataset is destroyed before the lookup
// dataset `other`, which must survive that.
TEST_F(LookupFieldsTest, ALookupDataSetDestroyedFirstDropsTheLink) {
  systems.reset();
  EXPECT_EQ(system->LookupDataSet(), nullptr);
  games.Next();
  EXPECT_TRUE(system->IsNull());
  EXPECT_EQ(games.FieldByName("Anzeige").AsString(), "Elite ()");
  // The field going first unregisters from a lookup dataset that stays.
  TMemoryDataSet other(GameDefs());
  {
    TMemoryDataSet user(GameDefs());
    TField& f = user.AddField("L", TFieldType::ftString, TFieldKind::fkLookup);
    f.SetLookupDataSet(&other);
  }
}

// --- Master-detail

class MasterDetailTest : public ::testing::Test {
 protected:
  // The members are built in declaration order, master, then source, then detail, so the source
  // and detail get valid objects. They are destroyed in the reverse order. The detail keeps only
  // the rows whose SysId equals the master's current Id. It is opened before its master.
  MasterDetailTest() : master(Systems()), source(master.get()), detail(GameDefs()) {
    FillGames(detail);
    detail.SetDetailFields("SysId");
    detail.SetMasterFields("Id");
    detail.SetMasterSource(&source);
    detail.Open();
    master->Open();
  }
  // Walks the detail from First to Eof, so it leaves the detail cursor at the end.
  std::vector<std::string> DetailTitles() {
    std::vector<std::string> out;
    for (detail.First(); !detail.Eof(); detail.Next()) {
      out.push_back(detail.FieldByName("Titel").AsString());
    }
    return out;
  }
  using Titles = std::vector<std::string>;
  std::unique_ptr<TMemoryDataSet> master;
  TDataSource source;
  TMemoryDataSet detail;
};

// Id 10 gives Doom and Quake, Id 20 gives Elite, and Id 30 gives an empty detail. Editing Name
// leaves the detail alone. Editing Id re-filters it with a single DataSetChanged, and Cancel
// restores Id 10. A closed master, empty master fields, or no master source shows all 4 rows.
TEST_F(MasterDetailTest, DetailFollowsTheMastersRecord) {
  EXPECT_EQ(DetailTitles(), (Titles{"Doom", "Quake"}));
  EXPECT_EQ(detail.RecordCount(), 2);
  master->Next();
  EXPECT_EQ(DetailTitles(), (Titles{"Elite"}));
  master->Next();
  EXPECT_TRUE(detail.IsEmpty());
  master->Locate("Name", Variant("PC"), 0);
  EXPECT_EQ(DetailTitles(), (Titles{"Doom", "Quake"}));

  // A changed link field moves the detail; another field of the master does not.
  Recorder heard;
  detail.AddDataLink(&heard);
  master->Edit();
  master->FieldByName("Name").SetAsString("DOS");
  EXPECT_EQ(heard.changes, 0);
  master->FieldByName("Id").SetAsInteger(20);
  EXPECT_EQ(heard.changes, 1);
  EXPECT_EQ(DetailTitles(), (Titles{"Elite"}));
  master->Cancel();
  EXPECT_EQ(DetailTitles(), (Titles{"Doom", "Quake"}));

  // Without an active master, or without master fields, the detail shows every record.
  master->Close();
  EXPECT_EQ(detail.RecordCount(), 4);
  master->Open();
  EXPECT_EQ(detail.RecordCount(), 2);
  detail.SetMasterFields("");
  EXPECT_EQ(detail.RecordCount(), 4);
  detail.SetMasterFields("Id");
  detail.SetMasterSource(nullptr);
  EXPECT_EQ(detail.RecordCount(), 4);
}

// An appended detail record already holds the master's Id 20 when OnNewRecord runs. Leaving it
// with only that value set drops it, so Rows stays at 4. A record that also has a title is posted
// and joins Elite. Moving the master posts the pending detail edit, which is seen in raw row 1.
TEST_F(MasterDetailTest, NewDetailRecordsTakeTheMastersValues) {
  master->Next();
  Variant seen;
  detail.OnNewRecord = [&](TDataSet& d) { seen = d.FieldByName("SysId").AsVariant(); };
  detail.Append();
  EXPECT_EQ(seen, Variant(int64_t{20}));
  detail.First();  // only the link values: nothing to post
  EXPECT_EQ(detail.Rows().size(), 4u);
  detail.Append();
  detail.FieldByName("Titel").SetAsString("Lemmings");
  detail.Post();
  EXPECT_EQ(DetailTitles(), (Titles{"Elite", "Lemmings"}));

  // A pending detail edit is posted before the detail follows its master.
  detail.First();
  detail.Edit();
  detail.FieldByName("Titel").SetAsString("Elite II");
  master->First();
  EXPECT_EQ(detail.Rows()[1][0], Variant("Elite II"));
  EXPECT_EQ(DetailTitles(), (Titles{"Doom", "Quake"}));
}

// The grand detail follows the detail's current Titel, so moving the master to Id 20 makes both
// follow to Elite. Every link that would make a dataset its own master, directly or through the
// chain, is refused. After a refused change the previous links stay as they were.
TEST_F(MasterDetailTest, ChainsFollowAndCyclesAreRefused) {
  // detail -> grand detail: systems > games > a second copy of games linked by title.
  TDataSource detail_source(&detail);
  TMemoryDataSet grand(GameDefs());
  FillGames(grand);
  grand.SetDetailFields("Titel");
  grand.SetMasterFields("Titel");
  grand.SetMasterSource(&detail_source);
  grand.Open();
  EXPECT_EQ(grand.FieldByName("Titel").AsString(), "Doom");
  master->Next();
  EXPECT_EQ(grand.FieldByName("Titel").AsString(), "Elite");

  const std::string circular = "Circular datalinks are not allowed";
  TDataSource grand_source(&grand);
  TDataSource own(master.get());
  EXPECT_EQ(ErrorOf([&] { master->SetMasterSource(&own); }), circular);
  EXPECT_EQ(ErrorOf([&] { master->SetMasterSource(&grand_source); }), circular);
  EXPECT_EQ(ErrorOf([&] { source.SetDataSet(&grand); }), circular);
  EXPECT_EQ(ErrorOf([&] { detail_source.SetDataSet(&grand); }), circular);
  EXPECT_EQ(master->MasterSource(), nullptr);
  EXPECT_EQ(source.DataSet(), master.get());
}

// The inner block destroys the detail before its source, and the master keeps working. Resetting
// the master clears the source's dataset, and the detail then shows all 4 rows. Destroying a
// source before its detail clears the detail's MasterSource, and the detail goes on navigating.
TEST_F(MasterDetailTest, LinksDropWhenTheirEndsAreDestroyed) {
  {
    TDataSource temporary(master.get());
    TMemoryDataSet other(GameDefs());
    FillGames(other);
    other.SetDetailFields("SysId");
    other.SetMasterFields("Id");
    other.SetMasterSource(&temporary);
    other.Open();
    EXPECT_EQ(other.RecordCount(), 2);
  }  // the detail goes first, then its source: the master keeps working
  master->Next();
  EXPECT_EQ(DetailTitles(), (Titles{"Elite"}));

  master.reset();  // the master goes before its source and detail
  EXPECT_EQ(source.DataSet(), nullptr);
  detail.First();
  EXPECT_EQ(detail.RecordCount(), 4);

  auto source2 = std::make_unique<TDataSource>();
  detail.SetMasterSource(source2.get());
  source2.reset();  // the source goes before its detail
  EXPECT_EQ(detail.MasterSource(), nullptr);
  detail.Next();
  EXPECT_EQ(detail.FieldByName("Titel").AsString(), "Elite");
}

}  // namespace
}  // namespace hv
