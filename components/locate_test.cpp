// Locate and Lookup on real tables: each of the three ways a search is answered (the current
// index, the lookup cursor, the key-value filter) with the counters showing which one ran, the
// case-insensitive and partial-key options, several key fields, NULL key values, the lookup
// cursor kept and dropped, a detail table, an exclusive table, another process's change seen by
// a kept lookup cursor, and a 100,000-row table searched on a field without an index.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "components/filter_expr.h"
#include "components/table_test_support.h"
#include "engine/base/errors.h"
#include "engine/expr/filter.h"
#include "engine/base/coding.h"
#include "platform/data/data_source.h"
#include "testing/child.h"

namespace korvel::components::testing {
namespace {

using data::TLocateOptions;
using TS = TLocateStrategy;

constexpr TLocateOptions kExact{false, false};
constexpr TLocateOptions kNoCase{true, false};
constexpr TLocateOptions kPartial{false, true};
constexpr TLocateOptions kNoCasePartial{true, true};

Variant Values(std::vector<Variant> items) { return Variant::Array(std::move(items)); }

// Id (primary), Name and City with indexes of both case options, Qty, and Note without an index.
TTableSchema PeopleSchema() {
  TIndexSchema byCity = Index("ByCity", {"City"});
  byCity.CaseInsensitive = true;
  return Schema({Field("Id", fldInteger), Field("Name", fldString, 12), Field("Qty", fldInteger),
                 Field("City", fldString, 10), Field("Note", fldString, 10)},
                {"Id"},
                {Index("ByName", {"Name"}), byCity, Index("NameQty", {"Name", "Qty"}),
                 Index("QtyName", {"Qty", "Name"})});
}

const std::vector<std::vector<Variant>> kPeople = {
    {1, "Smith", 10, "Oslo", "a"},   {2, "smythe", 20, "Bergen", "b"},
    {3, "Jones", 30, "oslo", "c"},   {4, "Smalls", 40, Variant::Null(), "d"},
    {5, Variant::Null(), 50, "Rome", "e"}, {6, "Smith", 60, "Paris", "f"},
};

class LocateTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    MakeTable("P", PeopleSchema());
    TKORVELTable& table = NewTable("P");
    table.Open();
    AppendRows(table, kPeople);
    table.Close();
  }
  TKORVELTable& OpenPeople() {
    TKORVELTable& table = NewTable("P");
    table.Open();
    return table;
  }
  static int Id(TKORVELTable& table) { return table.FieldByName("Id")->AsInteger(); }
  // Every Id in the current order, as the dataset shows them.
  static std::string Ids(TKORVELTable& table) {
    std::string ids;
    for (table.First(); !table.Eof(); table.Next()) ids += std::to_string(Id(table));
    return ids;
  }
};

struct LocateCase {
  const char* Index;  // the current index ("" = primary)
  const char* Fields;
  Variant Values;
  TLocateOptions Options;
  int FoundId;  // 0: no match
  TS Strategy;
};

TEST_F(LocateTest, EachStrategyFindsTheFirstMatchAndReadsOnlyWhatItMust) {
  const LocateCase cases[] = {
      // The current index serves: its leading fields are the key fields, case option equal.
      {"", "Id", 3, kExact, 3, TS::OwnIndex},
      {"ByName", "Name", "Jones", kExact, 3, TS::OwnIndex},
      {"ByName", "Name", "Sm", kPartial, 4, TS::OwnIndex},  // "Smalls" comes first
      {"ByName", "Name", Variant::Null(), kExact, 5, TS::OwnIndex},
      {"ByName", "Name", "Nobody", kExact, 0, TS::OwnIndex},
      {"ByCity", "City", "OSLO", kNoCase, 1, TS::OwnIndex},
      {"NameQty", "Name;Qty", Values({"Smith", 60}), kExact, 6, TS::OwnIndex},
      // A lookup cursor on an index of the key fields with the requested case option.
      {"", "Name", "Jones", kExact, 3, TS::LookupCursor},
      {"", "City", "ROME", kNoCase, 5, TS::LookupCursor},
      {"", "Name;Qty", Values({"Smith", 60}), kExact, 6, TS::LookupCursor},
      {"", "Name;Qty", Values({"Smith", 6}), kPartial, 0, TS::LookupCursor},  // integer: whole
      {"", "Name;Qty", Values({"Smith", 60}), kPartial, 6, TS::LookupCursor},
      {"", "Qty;Name", Values({40, ""}), kPartial, 4, TS::LookupCursor},  // "" matches any name
      {"", "Qty;Name", Values({40, "Sma"}), kPartial, 4, TS::LookupCursor},
      {"", "Qty;Name", Values({40, "Smi"}), kPartial, 0, TS::LookupCursor},
      // The key-value filter: no index of that case option, or none at all.
      {"ByName", "Name", "JONES", kNoCase, 3, TS::KeyFilter},  // never its case-sensitive index
      {"", "Name", "sM", kNoCasePartial, 1, TS::KeyFilter},
      {"", "City", "oslo", kExact, 3, TS::KeyFilter},  // ByCity ignores case: not used
      {"", "City", Variant::Null(), kExact, 4, TS::KeyFilter},
      {"", "Note", "d", kExact, 4, TS::KeyFilter},
      {"", "Note", "d*", kExact, 0, TS::KeyFilter},  // "*" is a plain character here
      {"", "Note;Name", Values({"f", "Sm"}), kPartial, 6, TS::KeyFilter},
      {"", "Note;City", Values({"a", "Oslo"}), kExact, 1, TS::KeyFilter},
      {"", "Note;City", Values({"a", "Rome"}), kExact, 0, TS::KeyFilter},
  };
  TKORVELTable& table = OpenPeople();
  for (const LocateCase& c : cases) {
    SCOPED_TRACE(std::string(c.Index) + " " + c.Fields + " " + c.Values.KindName());
    table.SetIndexName(c.Index);
    table.First();
    table.Next();
    const int before = Id(table);
    EXPECT_EQ(table.Locate(c.Fields, c.Values, c.Options), c.FoundId != 0);
    EXPECT_EQ(table.LocateCounters().Strategy, c.Strategy);
    EXPECT_EQ(Id(table), c.FoundId != 0 ? c.FoundId : before);
    if (c.FoundId != 0 && c.Strategy != TS::KeyFilter) {
      EXPECT_EQ(table.LocateCounters().RecordsRead, 1);  // only the record found
    }
    // The search left no filter behind: every record is still shown.
    EXPECT_EQ(table.RecordCount(), 6);
  }
  table.SetIndexName("");
  EXPECT_EQ(Ids(table), "123456");
}

TEST_F(LocateTest, FoundRecordBecomesActiveWithScrollEvents) {
  TKORVELTable& table = OpenPeople();
  std::string events;
  table.BeforeScroll = [&](data::TDataSet& d) { events += "B" + d.FieldByName("Id")->AsString(); };
  table.AfterScroll = [&](data::TDataSet& d) { events += "A" + d.FieldByName("Id")->AsString(); };
  ASSERT_TRUE(table.Locate("Note", "e", kExact));
  EXPECT_FALSE(table.Locate("Note", "z", kExact));
  EXPECT_EQ(events, "B1A5B5");
  table.Next();  // the walk goes on from the record found
  EXPECT_EQ(Id(table), 6);
  table.Prior();
  table.Prior();
  EXPECT_EQ(Id(table), 4);
}

TEST_F(LocateTest, LookupReturnsValuesAndLeavesThePosition) {
  TKORVELTable& table = OpenPeople();
  table.First();
  table.Next();
  // Through the lookup cursor, the current index and the filter: the position stays on Id 2.
  EXPECT_EQ(table.Lookup("Name", "Jones", "Qty").AsInteger(), 30);
  EXPECT_EQ(table.LocateCounters().Strategy, TS::LookupCursor);
  EXPECT_EQ(table.Lookup("Id", 6, "Name;City"), Values({"Smith", "Paris"}));
  EXPECT_EQ(table.LocateCounters().Strategy, TS::OwnIndex);
  EXPECT_TRUE(table.Lookup("Note", "e", "Name").IsNull());  // the value found is NULL
  EXPECT_EQ(table.LocateCounters().Strategy, TS::KeyFilter);
  EXPECT_TRUE(table.Lookup("Name", "jones", "Id").IsNull());  // Lookup is case-sensitive
  EXPECT_TRUE(table.Lookup("Note", "zz", "Id").IsNull());
  EXPECT_EQ(Id(table), 2);
  table.Next();
  EXPECT_EQ(Id(table), 3);
}

TEST_F(LocateTest, ErrorsReachTheCaller) {
  TKORVELTable& table = OpenPeople();
  table.First();
  table.Next();
  EXPECT_EQ(MessageOf([&] { table.Locate("Nope", 1, kExact); }), "Field 'Nope' not found");
  EXPECT_EQ(MessageOf([&] { table.Lookup("Name;Nope", Values({"a", 1}), "Id"); }),
            "Field 'Nope' not found");
  EXPECT_EQ(MessageOf([&] { table.Lookup("Name", "Jones", "Nope"); }), "Field 'Nope' not found");
  EXPECT_EQ(MessageOf([&] { table.Locate("Note;City", Values({"a"}), kExact); }),
            "Variant array index out of bounds");
  EXPECT_EQ(MessageOf([&] { table.Locate("Note;City", "a", kExact); }), "Variant is not an array");
  EXPECT_THROW(table.Locate("Note;Qty", Values({"a", "many"}), kExact), EConvertError);
  EXPECT_THROW(table.Locate("Qty", "many", kExact), EConvertError);
  EXPECT_EQ(Id(table), 2);
  EXPECT_EQ(table.RecordCount(), 6);  // no key-value filter was left behind
  table.Close();
  EXPECT_THROW(table.Locate("Id", 1, kExact), EDatabaseError);
}

TEST_F(LocateTest, LookupCursorIsKeptForTheSameSearchAndNotUsedUnderARange) {
  TKORVELTable& table = OpenPeople();
  const TLocateCounters& counters = table.LocateCounters();
  EXPECT_TRUE(table.Locate("Name", "Jones", kExact));
  EXPECT_TRUE(table.Locate("Name", "Smalls", kExact));
  EXPECT_EQ(counters.LookupCursorsMade, 1);
  EXPECT_TRUE(table.Locate("Name", "jones", kNoCase));  // another flag: no index, filter
  EXPECT_EQ(counters.Strategy, TS::KeyFilter);
  EXPECT_TRUE(table.Locate("Name", "Jones", kExact));
  EXPECT_EQ(counters.LookupCursorsMade, 2);
  // A range bounds the current index only: the search keeps to it through the filter.
  table.SetRange({2}, {4});
  EXPECT_FALSE(table.Locate("Name", "Smith", kExact));
  EXPECT_EQ(counters.Strategy, TS::KeyFilter);
  EXPECT_TRUE(table.Locate("Name", "Smalls", kExact));
  EXPECT_EQ(Id(table), 4);
  EXPECT_EQ(counters.LookupCursorsMade, 2);
  table.CancelRange();
  EXPECT_TRUE(table.Locate("Name", "Smith", kExact));
  EXPECT_EQ(counters.Strategy, TS::LookupCursor);
  EXPECT_EQ(counters.LookupCursorsMade, 3);
  EXPECT_EQ(Id(table), 1);
}

TEST_F(LocateTest, WithoutAnIndexEachLocateBuildsANewFilterAndNoLookupCursor) {
  TKORVELTable& table = OpenPeople();
  const TLocateCounters& counters = table.LocateCounters();
  EXPECT_TRUE(table.Locate("Note", "c", kExact));
  EXPECT_TRUE(table.Locate("Note", "f", kExact));
  EXPECT_EQ(counters.KeyFiltersMade, 2);
  EXPECT_EQ(counters.LookupCursorsMade, 0);
  EXPECT_EQ(counters.Strategy, TS::KeyFilter);
  EXPECT_EQ(Id(table), 6);
  EXPECT_EQ(Ids(table), "123456");
}

TEST_F(LocateTest, LocateKeepsToTheDatasetsFilter) {
  TKORVELTable& table = OpenPeople();
  table.SetFilter("Qty > 10");
  table.SetFiltered(true);
  EXPECT_TRUE(table.Locate("Name", "Smith", kExact));  // lookup cursor: the filter cloned too
  EXPECT_EQ(table.LocateCounters().Strategy, TS::LookupCursor);
  EXPECT_EQ(Id(table), 6);
  EXPECT_TRUE(table.Locate("Note", "b", kExact));
  EXPECT_FALSE(table.Locate("Note", "a", kExact));
  EXPECT_EQ(table.LocateCounters().Strategy, TS::KeyFilter);
  EXPECT_EQ(Id(table), 2);
  EXPECT_EQ(Ids(table), "23456");
}

TEST_F(LocateTest, ExclusiveTableFallsBackToTheFilter) {
  TKORVELTable& table = NewTable("P");
  table.SetExclusive(true);
  table.Open();
  EXPECT_TRUE(table.Locate("Name", "Jones", kExact));
  EXPECT_EQ(table.LocateCounters().Strategy, TS::KeyFilter);
  EXPECT_EQ(table.LocateCounters().LookupCursorsMade, 0);
  EXPECT_EQ(Id(table), 3);
  EXPECT_EQ(table.Lookup("Name;Qty", Values({"Smith", 60}), "Id").AsInteger(), 6);
  EXPECT_EQ(Id(table), 3);
}

TEST_F(LocateTest, DetailTableNeverBuildsALookupCursor) {
  MakeTable("Orders", Schema({Field("OrderNo", fldInteger)}, {"OrderNo"}));
  MakeTable("Lines", Schema({Field("OrderNo", fldInteger), Field("LineNo", fldInteger),
                             Field("Item", fldString, 10)},
                            {"OrderNo", "LineNo"}, {Index("ByItem", {"Item"})}));
  TKORVELTable& orders = NewTable("Orders");
  TKORVELTable& lines = NewTable("Lines");
  orders.Open();
  lines.Open();
  AppendRows(orders, {{1}, {2}});
  AppendRows(lines, {{1, 1, "a"}, {1, 2, "b"}, {2, 1, "b"}, {2, 2, "c"}});
  lines.Close();
  data::TDataSource source;
  source.SetDataSet(&orders);
  lines.SetMasterSource(&source);
  lines.SetMasterFields("OrderNo");
  lines.Open();
  orders.Last();
  EXPECT_TRUE(lines.Locate("Item", "b", kExact));
  EXPECT_EQ(lines.LocateCounters().Strategy, TS::KeyFilter);
  EXPECT_EQ(lines.FieldByName("OrderNo")->AsInteger(), 2);  // within the master's records
  EXPECT_FALSE(lines.Locate("Item", "a", kExact));
  EXPECT_EQ(lines.LocateCounters().LookupCursorsMade, 0);
  lines.Close();
  lines.SetMasterSource(nullptr);
}

// A search whose filter fails part way (the data file lost its second half under the open
// table) raises the engine's error each time and leaves no filter behind: more failing
// searches than the cursor can hold filters all fail the same way. The table has more records
// than the cursor's record buffers hold, so that what opening it read ahead cannot answer the
// search from memory.
TEST_F(LocateTest, FailingFilterSearchLeavesNoFilterBehind) {
  MakeTable("Cut", Schema({Field("Id", fldInteger), Field("Code", fldInteger)}, {"Id"}));
  TKORVELTable& table = NewTable("Cut");
  table.Open();
  for (int id = 1; id <= 8000; ++id) table.AppendRecord({id, id});
  table.Close();
  table.Open();
  const std::string data = TableDataFileName(dir_.File("Cut"));
  std::filesystem::resize_file(data, std::filesystem::file_size(data) / 2);
  const auto search = [&] {
    return korvel::testing::EngineErrorOf([&] { table.Locate("Code", 0, kExact); });
  };
  const TEngineErrorCode first = search();
  ASSERT_NE(first, 0);
  for (size_t i = 0; i < kMaxFilters + 2; ++i) ASSERT_EQ(search(), first);
  EXPECT_EQ(table.LocateCounters().KeyFiltersMade, int64_t(kMaxFilters + 3));
}

// ---- Another process ----

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

bool AwaitFile(const std::string& path) {  // a guard against a hang, not a measure
  for (int i = 0; i < 60000; ++i) {
    if (std::ifstream(path).good()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Waits for "go", appends the row (7, "Zed") and renames Smalls (4) to "Zora"; then "done".
KORVEL_CHILD(locate_change) {
  korvel::testing::EndIfStillRunningAfter(120);
  const std::string dir = args.at(0);
  if (!AwaitFile(dir + "go")) return 2;
  TKORVELTable table;
  table.SetDatabaseName(dir);
  table.SetTableName("P");
  table.Open();
  table.AppendRecord({7, "Zed", 70, "Rome", "g"});
  if (!table.Locate("Id", 4, kExact)) return 3;
  table.Edit();
  table.FieldByName("Name")->SetAsString("Zora");
  table.Post();
  table.Close();
  Touch(dir + "done");
  return 0;
}

TEST_F(LocateTest, KeptLookupCursorSeesAnotherProcesssChanges) {
  const std::string dir = dir_.Path();
  auto child = korvel::testing::StartChild("locate_change", {dir});
  TKORVELTable& table = OpenPeople();
  EXPECT_FALSE(table.Locate("Name", "Zed", kExact));
  EXPECT_EQ(table.Lookup("Name", "Smalls", "Id").AsInteger(), 4);
  Touch(dir + "go");
  ASSERT_TRUE(AwaitFile(dir + "done"));
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_TRUE(table.Lookup("Name", "Smalls", "Id").IsNull());
  EXPECT_EQ(table.Lookup("Name", "Zora", "Id").AsInteger(), 4);
  EXPECT_TRUE(table.Locate("Name", "Zed", kExact));
  EXPECT_EQ(table.LocateCounters().Strategy, TS::LookupCursor);
  EXPECT_EQ(table.LocateCounters().LookupCursorsMade, 1);  // the same cursor throughout
  EXPECT_EQ(Id(table), 7);
}

// ---- A large table ----

TEST_F(LocateTest, FieldWithoutIndexOnALargeTableIsAnsweredByTheFilter) {
  constexpr int kRows = 100000;
  MakeTable("Big", Schema({Field("Id", fldInteger), Field("Code", fldInteger)}, {"Id"}));
  {
    auto file = korvel::testing::OpenTable(dir_.File("Big"), true);
    std::vector<uint8_t> record(file->RecordBufferSize());
    for (int32_t id = 1; id <= kRows; ++id) {
      file->InitRecord(record.data());
      uint8_t bytes[4];
      EncodeI32(bytes, id);
      file->SetField(TFieldList::Cursor, 1, record.data(), bytes);
      EncodeI32(bytes, kRows - id);
      file->SetField(TFieldList::Cursor, 2, record.data(), bytes);
      file->AppendRecord(record.data());
    }
    file->Close();
  }
  TKORVELTable& table = NewTable("Big");
  table.Open();
  ASSERT_TRUE(table.Locate("Code", 0, kExact));
  EXPECT_EQ(table.FieldByName("Id")->AsInteger(), kRows);
  EXPECT_EQ(table.LocateCounters().Strategy, TS::KeyFilter);
  EXPECT_GE(table.LocateCounters().RecordsRead, kRows);  // every record tested
  EXPECT_FALSE(table.Locate("Code", -1, kExact));
  EXPECT_EQ(table.FieldByName("Id")->AsInteger(), kRows);
  ASSERT_TRUE(table.Locate("Id", 50000, kExact));
  EXPECT_EQ(table.LocateCounters().RecordsRead, 1);
  EXPECT_EQ(table.FieldByName("Code")->AsInteger(), 50000);
}


// A table without a primary index stands in physical order. The key-value filter must still
// find its first record, and after an append (which passes through the deleted-records index) a
// lookup cursor must be cloned in the same order.
TEST_F(LocateTest, TableWithoutPrimaryIndexIsSearchedInPhysicalOrder) {
  TIndexSchema byFile = Index("ByFile", {"RptFile"});
  byFile.CaseInsensitive = true;
  MakeTable("R", Schema({Field("No", fldInteger), Field("RptFile", fldString, 20)}, {}, {byFile}));
  TKORVELTable& table = NewTable("R");
  table.Open();
  AppendRows(table, {{1, "TVKLaw03.rtm"}, {2, "other.rtm"}});
  EXPECT_TRUE(table.Locate("RptFile", "TVKLaw03.rtm", kExact));
  EXPECT_EQ(table.LocateCounters().Strategy, TS::KeyFilter);
  EXPECT_EQ(table.FieldByName("No")->AsInteger(), 1);
  EXPECT_FALSE(table.Locate("RptFile", "tvklaw03.RTM", kExact));
  EXPECT_TRUE(table.Locate("RptFile", "tvklaw03.RTM", kNoCase));
  EXPECT_EQ(table.LocateCounters().Strategy, TS::LookupCursor);
  EXPECT_EQ(table.FieldByName("No")->AsInteger(), 1);
  EXPECT_TRUE(table.Locate("RptFile", "OTHER.RTM", kNoCase));
  EXPECT_EQ(table.FieldByName("No")->AsInteger(), 2);
}

}  // namespace
}  // namespace korvel::components::testing
