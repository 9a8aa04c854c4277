// Navigation of the table component against the engine cursor, over a randomized table: the order
// of records forward and backward, RecNo, RecordCount, SetRecNo and bookmarks agree in the default
// order, in a secondary index's order, within a range and with an OnFilterRecord filter.
// KORVEL_NAVIGATION_SEED=<seed> replays one table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "components/table_test_support.h"

namespace korvel::components::testing {
namespace {

struct Row {
  int Id;
  std::string Name;
  int Qty;
};

// Which records a scenario shows, in the order of its index.
struct Scenario {
  std::string Label;
  std::string IndexName;
  std::function<bool(const Row&)> Shows;
  bool Range = false;  // Qty from 20 to 40 as a range on ByQty
  bool Filter = false; // the same predicate as an OnFilterRecord filter
};

class NavigationTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    const char* replay = std::getenv("KORVEL_NAVIGATION_SEED");
    seed_ = replay ? uint32_t(std::strtoul(replay, nullptr, 10)) : std::random_device{}();
    MakeTable("T", Schema({Field("Id", fldInteger), Field("Name", fldString, 6),
                           Field("Qty", fldInteger)},
                          {"Id"}, {Index("ByName", {"Name"}), Index("ByQty", {"Qty"})}));
    std::mt19937 random(seed_);
    TKORVELTable& table = NewTable("T");
    table.Open();
    for (int id = 1; id <= 250; ++id) {
      Row row{id, std::string(1, char('a' + random() % 6)) + char('a' + random() % 6),
              int(random() % 60)};
      table.AppendRecord({row.Id, row.Name, row.Qty});
    }
    // Some deletions leave gaps in the data file.
    for (int i = 0; i < 40; ++i) {
      table.SetRecNo(int(random() % uint32_t(table.RecordCount())) + 1);
      table.Delete();
    }
    table.Close();
  }

  // The ids the engine cursor shows in the index's order, kept when `shows` says so.
  std::vector<int> EngineOrder(const std::string& indexName,
                               const std::function<bool(const Row&)>& shows) {
    auto file = korvel::testing::OpenTable(dir_.File("T"));
    file->SetIndexName(indexName);
    file->First();
    std::vector<uint8_t> record(file->RecordBufferSize());
    std::vector<int> ids;
    while (file->Next(record.data()) == 0) {
      Row row{0, {}, 0};
      int32_t value = 0;
      file->GetField(TFieldList::Cursor, 1, record.data(), &value);
      row.Id = value;
      char name[8] = {};
      file->GetField(TFieldList::Cursor, 2, record.data(), name);
      row.Name = name;
      file->GetField(TFieldList::Cursor, 3, record.data(), &value);
      row.Qty = value;
      if (shows(row)) ids.push_back(row.Id);
    }
    return ids;
  }

  static int Id(TKORVELTable& table) { return table.FieldByName("Id")->AsInteger(); }

  uint32_t seed_ = 0;
};

TEST_F(NavigationTest, TheComponentAgreesWithTheEngineCursor) {
  auto all = [](const Row&) { return true; };
  auto qtyRange = [](const Row& row) { return row.Qty >= 20 && row.Qty <= 40; };
  auto evenNames = [](const Row& row) { return (row.Name[0] - 'a') % 2 == 0; };
  const std::vector<Scenario> scenarios = {
      {"default order", "", all},
      {"secondary index", "ByName", all},
      {"range", "ByQty", qtyRange, true, false},
      {"OnFilterRecord", "ByName", evenNames, false, true},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.Label + ", seed " + std::to_string(seed_));
    const std::vector<int> expected = EngineOrder(s.IndexName, s.Shows);
    ASSERT_FALSE(expected.empty());
    TKORVELTable& table = NewTable("T");
    table.SetIndexName(s.IndexName);
    if (s.Filter) {
      table.SetOnFilterRecord([](data::TDataSet& d, bool& accept) {
        accept = (d.FieldByName("Name")->AsString()[0] - 'a') % 2 == 0;
      });
      table.SetFiltered(true);
    }
    table.Open();
    if (s.Range) table.SetRange({20}, {40});

    std::vector<int> forward, backward;
    std::vector<int> recNos;
    for (table.First(); !table.Eof(); table.Next()) {
      forward.push_back(Id(table));
      recNos.push_back(table.RecNo());
    }
    for (table.Last(); !table.Bof(); table.Prior()) backward.push_back(Id(table));
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(backward, expected);
    EXPECT_EQ(table.IsSequenced(), !s.Filter);
    if (!s.Filter) {
      EXPECT_EQ(table.RecordCount(), int(expected.size()));
      for (size_t i = 0; i < recNos.size(); ++i) ASSERT_EQ(recNos[i], int(i) + 1);
      std::mt19937 random(seed_);
      for (int i = 0; i < 20; ++i) {
        const int n = int(random() % expected.size()) + 1;
        table.SetRecNo(n);
        ASSERT_EQ(Id(table), expected[size_t(n - 1)]);
        ASSERT_EQ(table.RecNo(), n);
      }
    }
    // Bookmarks: taken on the way, they lead back and order as the records do.
    std::vector<data::TBookmark> marks;
    table.First();
    for (size_t i = 0; i < expected.size(); i += 7) {
      table.MoveBy(i == 0 ? 0 : 7);
      marks.push_back(table.GetBookmark());
    }
    for (size_t m = marks.size(); m-- > 0;) {
      table.GotoBookmark(marks[m]);
      ASSERT_EQ(Id(table), expected[m * 7]);
      ASSERT_TRUE(table.BookmarkValid(marks[m]));
      if (m > 0) {
        ASSERT_EQ(table.CompareBookmarks(marks[m - 1], marks[m]), -1);
      }
    }
    EXPECT_EQ(table.CompareBookmarks(marks[0], {}), -1);
    EXPECT_EQ(table.CompareBookmarks({}, {}), 0);
    table.Close();
  }
}

// Setting Filtered twice goes to the first record both times; FindNext applies the filter only
// for the search.
TEST_F(NavigationTest, FilteredAndFindRecord) {
  TKORVELTable& table = NewTable("T");
  table.SetOnFilterRecord(
      [](data::TDataSet& d, bool& accept) { accept = d.FieldByName("Qty")->AsInteger() == 7; });
  table.Open();
  const std::vector<int> sevens = EngineOrder("", [](const Row& r) { return r.Qty == 7; });
  if (sevens.size() < 2) GTEST_SKIP() << "seed " << seed_ << " has fewer than two rows of 7";
  ASSERT_TRUE(table.FindFirst());
  EXPECT_EQ(Id(table), sevens[0]);
  ASSERT_TRUE(table.FindNext());
  EXPECT_EQ(Id(table), sevens[1]);
  table.Last();  // unfiltered again: the table's last row
  EXPECT_EQ(Id(table), EngineOrder("", [](const Row&) { return true; }).back());
  table.SetFiltered(true);
  EXPECT_EQ(Id(table), sevens[0]);
  table.Next();
  table.SetFiltered(true);
  EXPECT_EQ(Id(table), sevens[0]);
}

}  // namespace
}  // namespace korvel::components::testing
