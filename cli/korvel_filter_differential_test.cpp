// Filter texts against a model, through korvel: random texts (every filterable type, NULLs,
// AND/OR/NOT, partial and case-insensitive string compares, constants in korvel's canonical
// texts) make `dump --filter` list exactly the rows that a plain evaluation of the text's meaning
// accepts, in the order of each index and in physical order, and `count --filter` count them.
//
// KORVEL_FILTER_SEED=<seed> replays one scenario; a mismatch names the seed and the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "cli/korvel_test_support.h"
#include "testing/filter_text_model.h"
#include "testing/table_fixture.h"

namespace korvel::cli::testing {
namespace {

using korvel::testing::TTextFilter;
using korvel::testing::TTextRow;

constexpr uint16_t kEnglishUS = 1033;

class KorvelFilterDifferentialTest : public KorvelTest {
 protected:
  void Run(uint32_t seed);
  void MakeRows(const std::string& table, const korvel::testing::TTextTableOptions& options,
                std::mt19937& random);
  // The Ids `dump` lists; ASSERTs a clean run.
  std::vector<int32_t> Dumped(const std::vector<std::string>& words);
  std::vector<std::string> FilterWords(const TTextFilter& filter);

  std::map<int32_t, TTextRow> rows_;
  uint16_t languageId_ = 0, sortId_ = 0;
};

void KorvelFilterDifferentialTest::MakeRows(const std::string& table,
                                            const korvel::testing::TTextTableOptions& options,
                                            std::mt19937& random) {
  CreateTable(table, korvel::testing::TextModelSchema(options));
  std::vector<TTextRow> rows;
  const int count = 80 + int(random() % 40);
  for (int32_t id = 1; id <= count; ++id) rows.push_back(korvel::testing::MakeTextRow(id, random));
  auto file = korvel::testing::OpenTable(table);
  korvel::testing::AppendTextRows(*file, rows);
  languageId_ = file->LanguageId();
  sortId_ = file->SortId();
  rows_.clear();
  for (const TTextRow& row : rows) rows_[row.Id()] = row;
}

std::vector<int32_t> KorvelFilterDifferentialTest::Dumped(const std::vector<std::string>& words) {
  const TRun run = KorvelTest::Run(words);
  std::vector<int32_t> ids;
  EXPECT_EQ(run.status, 0) << run.err;
  if (run.status != 0) return ids;
  for (const auto& row : nlohmann::json::parse(run.out)) ids.push_back(row["Id"].get<int32_t>());
  return ids;
}

std::vector<std::string> KorvelFilterDifferentialTest::FilterWords(const TTextFilter& filter) {
  std::vector<std::string> words = {"--filter", filter.Text};
  std::string options;
  if (filter.CaseInsensitive) options = "case-insensitive";
  if (filter.NoPartialCompare) options += std::string(options.empty() ? "" : ",") + "no-partial";
  if (!options.empty()) words.insert(words.end(), {"--filter-options", options});
  return words;
}

void KorvelFilterDifferentialTest::Run(uint32_t seed) {
  SCOPED_TRACE("KORVEL_FILTER_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  korvel::testing::TTextTableOptions options;
  options.Primary = seed % 2 == 0;
  options.LanguageId = seed % 4 >= 2 ? kEnglishUS : 0;
  const std::string table = dir_.File("F" + std::to_string(seed));
  MakeRows(table, options, random);
  korvel::testing::TConstantStyle style;
  style.Canonical = true;

  // The orders to expect: each index dumped without a filter ("" is the primary index, or
  // physical order on a table without one).
  std::vector<std::string> indexes = {std::string()};
  for (const std::string& index : korvel::testing::TextModelIndexes(options))
    indexes.push_back(index);
  std::map<std::string, std::vector<int32_t>> orders;
  for (const std::string& index : indexes) {
    std::vector<std::string> words = {"dump", table, "--format", "json"};
    if (!index.empty()) words.insert(words.end(), {"--index", index});
    orders[index] = Dumped(words);
    ASSERT_EQ(orders[index].size(), rows_.size()) << "unfiltered dump of '" << index << "'";
  }

  for (int e = 0; e < 10 && !HasFailure(); ++e) {
    const TTextFilter filter = korvel::testing::MakeTextFilter(random, style, 3);
    SCOPED_TRACE("filter " + std::to_string(e) + ": " + filter.Text +
                 (filter.CaseInsensitive ? " [case-insensitive]" : "") +
                 (filter.NoPartialCompare ? " [no-partial]" : ""));
    const std::vector<std::string> filterWords = FilterWords(filter);
    for (const std::string& index : indexes) {
      SCOPED_TRACE("order '" + index + "'");
      std::vector<int32_t> expected;
      for (int32_t id : orders[index])
        if (korvel::testing::TextModelPasses(filter, rows_[id], languageId_, sortId_))
          expected.push_back(id);
      std::vector<std::string> words = {"dump", table, "--format", "json"};
      if (!index.empty()) words.insert(words.end(), {"--index", index});
      words.insert(words.end(), filterWords.begin(), filterWords.end());
      EXPECT_EQ(Dumped(words), expected);
      if (index.empty()) {
        words = {"count", table};
        words.insert(words.end(), filterWords.begin(), filterWords.end());
        const TRun count = KorvelTest::Run(words);
        EXPECT_EQ(count.out, std::to_string(expected.size()) + "\n") << count.err;
      }
    }
  }
}

TEST_F(KorvelFilterDifferentialTest, DumpAndModelAgreeOnRandomTexts) {
  if (const char* replay = std::getenv("KORVEL_FILTER_SEED")) {
    Run(uint32_t(std::strtoul(replay, nullptr, 10)));
    return;
  }
  // Seeds 1..4 cover both kinds of table, with and without a locale.
  for (uint32_t seed = 1; seed <= 4 && !HasFailure(); ++seed) Run(seed);
}

}  // namespace
}  // namespace korvel::cli::testing
