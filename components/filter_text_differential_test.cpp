// Filter texts against a model, through the table component: random texts (every filterable type,
// NULLs, AND/OR/NOT, partial and case-insensitive string compares, constants in the process's
// format settings) over a random table show exactly the rows that a plain evaluation of the text's
// meaning accepts, in the primary index's order or physical order and in every secondary index's
// order, walked forward and backward, and counted.
//
// KORVEL_FILTER_SEED=<seed> replays one scenario; a mismatch names the seed and the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "components/filter_expr.h"
#include "components/korvel_dataset.h"
#include "components/table_test_support.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/rtl_test_support.h"
#include "testing/filter_text_model.h"
#include "testing/table_fixture.h"

namespace korvel::components {
namespace {

using korvel::testing::TTextFilter;
using korvel::testing::TTextRow;

constexpr uint16_t kEnglishUS = 1033;

class FilterTextDifferentialTest : public testing::ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    saved_ = FormatSettings();
  }
  void TearDown() override {
    FormatSettings() = saved_;
    ComponentTest::TearDown();
  }

  void Run(uint32_t seed);
  void MakeRows(const std::string& name, const korvel::testing::TTextTableOptions& options,
                std::mt19937& random);
  std::vector<int32_t> Walk(TKORVELTable& table, bool forward);
  void CheckOrder(TKORVELTable& table, const std::string& index, const TTextFilter& filter);

  TFormatSettings saved_;
  std::map<int32_t, TTextRow> rows_;
  std::map<std::string, std::vector<int32_t>> orders_;  // unfiltered walk of each index
  uint16_t languageId_ = 0, sortId_ = 0;
};

void FilterTextDifferentialTest::MakeRows(const std::string& name,
                                          const korvel::testing::TTextTableOptions& options,
                                          std::mt19937& random) {
  MakeTable(name, korvel::testing::TextModelSchema(options));
  std::vector<TTextRow> rows;
  const int count = 120 + int(random() % 40);
  for (int32_t id = 1; id <= count; ++id) rows.push_back(korvel::testing::MakeTextRow(id, random));
  auto file = korvel::testing::OpenTable(dir_.File(name));
  korvel::testing::AppendTextRows(*file, rows);
  languageId_ = file->LanguageId();
  sortId_ = file->SortId();
  rows_.clear();
  for (const TTextRow& row : rows) rows_[row.Id()] = row;
}

std::vector<int32_t> FilterTextDifferentialTest::Walk(TKORVELTable& table, bool forward) {
  std::vector<int32_t> ids;
  data::TField* id = table.FieldByName("Id");
  if (forward) {
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(id->AsInteger());
  } else {
    for (table.Last(); !table.Bof(); table.Prior()) ids.push_back(id->AsInteger());
    std::reverse(ids.begin(), ids.end());
  }
  return ids;
}

void FilterTextDifferentialTest::CheckOrder(TKORVELTable& table, const std::string& index,
                                            const TTextFilter& filter) {
  SCOPED_TRACE("order '" + index + "'");
  table.SetIndexName(index);
  std::vector<int32_t> expected;
  for (int32_t id : orders_[index])
    if (korvel::testing::TextModelPasses(filter, rows_[id], languageId_, sortId_))
      expected.push_back(id);
  EXPECT_EQ(Walk(table, true), expected) << "forward";
  EXPECT_EQ(Walk(table, false), expected) << "backward";
  EXPECT_EQ(table.RecordCount(), int(expected.size()));
}

void FilterTextDifferentialTest::Run(uint32_t seed) {
  SCOPED_TRACE("KORVEL_FILTER_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  korvel::testing::TTextTableOptions options;
  options.Primary = seed % 2 == 0;
  options.LanguageId = seed % 4 >= 2 ? kEnglishUS : 0;
  korvel::testing::TConstantStyle style;
  if (seed % 3 == 0) style.Settings = GermanSettings();
  FormatSettings() = style.Settings;
  const std::string name = "F" + std::to_string(seed);
  MakeRows(name, options, random);

  TKORVELTable& table = NewTable(name);
  table.Open();
  // Deleted slots among the records, for physical order.
  for (table.First(); !table.Eof();) {
    const int32_t id = table.FieldByName("Id")->AsInteger();
    if (id % 9 != 4) {
      table.Next();
      continue;
    }
    table.Delete();
    rows_.erase(id);
  }
  // The orders to expect: each index walked without a filter ("" is the primary index, or
  // physical order on a table without one).
  std::vector<std::string> indexes = {std::string()};
  for (const std::string& index : korvel::testing::TextModelIndexes(options))
    indexes.push_back(index);
  std::vector<int32_t> all;
  for (const auto& [id, row] : rows_) all.push_back(id);
  for (const std::string& index : indexes) {
    table.SetIndexName(index);
    orders_[index] = Walk(table, true);
    std::vector<int32_t> sorted = orders_[index];
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, all) << "unfiltered walk of '" << index << "'";
  }

  for (int e = 0; e < 20 && !HasFailure(); ++e) {
    const TTextFilter filter = korvel::testing::MakeTextFilter(random, style, 3);
    SCOPED_TRACE("filter " + std::to_string(e) + ": " + filter.Text +
                 (filter.CaseInsensitive ? " [case-insensitive]" : "") +
                 (filter.NoPartialCompare ? " [no-partial]" : ""));
    table.SetFilter(filter.Text);
    table.SetFilterOptions({filter.CaseInsensitive, filter.NoPartialCompare});
    table.SetFiltered(true);
    for (const std::string& index : indexes) CheckOrder(table, index, filter);
    table.SetFiltered(false);
  }
  table.Close();
}

TEST_F(FilterTextDifferentialTest, ComponentAndModelAgreeOnRandomTexts) {
  if (const char* replay = std::getenv("KORVEL_FILTER_SEED")) {
    Run(uint32_t(std::strtoul(replay, nullptr, 10)));
    return;
  }
  // Seeds 1..6 cover both kinds of table, with and without a locale, and both format settings.
  for (uint32_t seed = 1; seed <= 6 && !HasFailure(); ++seed) Run(seed);
}

}  // namespace
}  // namespace korvel::components
