// korvel's --filter selection end to end: dump, count, update and delete with a filter alone and
// together with an index and a range, the filter options, canonical constants whatever the
// process's format settings, and filter texts that are refused before anything changes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/korvel_test_support.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/rtl_test_support.h"

namespace korvel::cli {
namespace {

using testing::KorvelTest;
using testing::TRun;
using TIds = std::vector<int>;
using TWords = std::vector<std::string>;

// Id is the primary index, so a dump with no --index lists Ids in ascending order, which is why
// every Expected list in ConstantCases is sorted. ByName and ByQty give the two other orders used
// with --index.
constexpr const char* kSchema = R"({
  "fields": [
    {"name": "Id", "type": "Integer", "required": true},
    {"name": "Name", "type": "String", "size": 20},
    {"name": "Qty", "type": "Integer"},
    {"name": "Amount", "type": "BCD", "decimals": 2},
    {"name": "Ratio", "type": "Float"},
    {"name": "Day", "type": "Date"},
    {"name": "At", "type": "Time"},
    {"name": "Stamp", "type": "TimeStamp"},
    {"name": "Ok", "type": "Boolean"},
    {"name": "Small", "type": "SmallInt"}
  ],
  "primary": ["Id"],
  "indexes": [{"name": "ByName", "fields": ["Name"]}, {"name": "ByQty", "fields": ["Qty"]}]
})";

// Rows 4 to 7 leave fields out, so NULL and absent-value compares have rows to select or skip. Row
// 4's Name is literally al*, so Name = 'al*' matches it exactly while the trailing star also
// matches alpha as a prefix; ALPHA and Albert differ from alpha only in case.
constexpr const char* kRows = R"([
  {"Id": 1, "Name": "alpha", "Qty": 10, "Amount": "2.50", "Ratio": 0.5, "Day": "2024-02-29",
   "At": "13:45:30.250", "Stamp": "2024-03-01T12:30:00.000", "Ok": true, "Small": 5},
  {"Id": 2, "Name": "Albert", "Qty": 3, "Amount": "2.51", "Ratio": 0.25, "Day": "2023-12-31",
   "At": "08:00:00.000", "Stamp": "2024-03-01T12:29:59.999", "Ok": false, "Small": -5},
  {"Id": 3, "Name": "bravo", "Qty": 7, "Amount": "-1.00", "Ratio": 1e-3, "Day": "2024-01-01",
   "At": "23:59:59.999", "Stamp": "1999-12-31T23:59:59.000", "Ok": true, "Small": 0},
  {"Id": 4, "Name": "al*", "Qty": 12, "Day": "1899-12-30"},
  {"Id": 5, "Name": "charlie", "Qty": 5, "Amount": "100.00", "Ratio": 2.5, "Ok": false},
  {"Id": 6, "Qty": 6},
  {"Id": 7, "Name": "ALPHA", "Qty": 1, "Amount": "0.01", "Day": "2024-02-28", "Ok": true}
])";

class KorvelFilterTest : public KorvelTest {
 protected:
  // The settings are saved here and restored in TearDown, because a test may replace them for the
  // whole process. Each test starts from the seven rows of kRows, passed to insert as inline text
  // rather than a file.
  void SetUp() override {
    KorvelTest::SetUp();
    saved_ = FormatSettings();
    table_ = dir_.File("t");
    ASSERT_EQ(Run({"create", table_, "--schema", WriteSchema(kSchema)}).status, 0);
    const TRun insert = Run({"insert", table_, kRows});
    ASSERT_EQ(insert.status, 0) << insert.err;
  }
  void TearDown() override {
    // Settings go back before the base TearDown, so nothing after this test sees the German ones.
    FormatSettings() = saved_;
    KorvelTest::TearDown();
  }
  TRun RunOn(const char* command, const TWords& options) {
    // The table path is always the first word after the command name; options follow it.
    TWords words = {command, table_};
    words.insert(words.end(), options.begin(), options.end());
    return Run(words);
  }
  // The Ids dump selects, in its order; and count must agree.
  TIds Ids(const TWords& options) {
    // Only dump gets --format json, so that its output parses; count runs with the options
    // untouched.
    TWords words = options;
    words.insert(words.end(), {"--format", "json"});
    const TRun dump = RunOn("dump", words);
    EXPECT_EQ(dump.status, 0) << dump.err;
    TIds ids;
    // Ids are collected in the order dump printed them, so each index's order is checked, not just
    // which rows were chosen.
    for (const auto& row : nlohmann::json::parse(dump.out)) ids.push_back(row["Id"].get<int>());
    const TRun count = RunOn("count", options);
    EXPECT_EQ(count.status, 0) << count.err;
    // count prints the bare number and a newline, which must equal the number of rows dump listed.
    EXPECT_EQ(count.out, std::to_string(ids.size()) + "\n");
    return ids;
  }
  // A text-format dump of the whole table, used as a snapshot to show that refused commands
  // changed nothing.
  std::string Dump() { return RunOn("dump", {}).out; }

  std::string table_;
  TFormatSettings saved_;
};

// Options are the words after the table; Expected holds the Ids in the order dump lists them.
struct TSelectionCase {
  TWords Options;
  TIds Expected;
};

// Constants of every filterable type in korvel's canonical texts. The engine compares a field
// without a value as the type's zero value (an empty text, midnight), except with NULL.
const std::vector<TSelectionCase>& ConstantCases() {
  // Worked case for the last entry: Qty < 5 holds for 2 and 7, Name = NULL for 6, so the NOT keeps
  // 1, 3, 4 and 5; Amount <> NULL then drops 4, leaving 1, 3 and 5. Rows without an At compare as
  // midnight, so 4 to 7 pass At < '13:45:30.250'.
  static const std::vector<TSelectionCase> cases = {
      {{"--filter", "Qty > 5"}, {1, 3, 4, 6}},
      {{"--filter", "5 < Qty"}, {1, 3, 4, 6}},
      {{"--filter", "Amount >= 2.5"}, {1, 2, 5}},
      {{"--filter", "Amount < '-0.5'"}, {3}},
      {{"--filter", "Ratio <= 0.25 AND Ratio > 1E-4"}, {2, 3}},
      {{"--filter", "Day > '2024-01-01'"}, {1, 7}},
      {{"--filter", "Day = '1899-12-30'"}, {4}},
      {{"--filter", "At < '13:45:30.250'"}, {2, 4, 5, 6, 7}},
      {{"--filter", "At >= '13:45:30.250'"}, {1, 3}},
      {{"--filter", "Stamp >= '2024-03-01T12:30:00.000'"}, {1}},
      {{"--filter", "Stamp < '2024-03-01 12:30'"}, {2, 3, 4, 5, 6, 7}},
      {{"--filter", "Ok"}, {1, 3, 7}},
      {{"--filter", "Ok = 'false'"}, {2, 5}},
      {{"--filter", "Small = -5 OR Small = 5"}, {1, 2}},
      {{"--filter", "Day = NULL"}, {5, 6}},
      {{"--filter", "NOT (Qty < 5 OR Name = NULL) AND Amount <> NULL"}, {1, 3, 5}},
  };
  return cases;
}

TEST_F(KorvelFilterTest, ConstantsOfEveryTypeSelectTheirRows) {
  for (const TSelectionCase& c : ConstantCases()) {
    // Options[1] is the filter text, since every case begins with --filter.
    SCOPED_TRACE(c.Options[1]);
    EXPECT_EQ(Ids(c.Options), c.Expected);
  }
}

// The process's format settings are the user's, which the components keep; korvel's constants
// are read the same way under any of them.
TEST_F(KorvelFilterTest, ConstantsReadTheSameUnderGermanFormatSettings) {
  // The German settings hold for the whole process until TearDown, and every case must still give
  // the same Ids.
  FormatSettings() = GermanSettings();
  for (const TSelectionCase& c : ConstantCases()) {
    SCOPED_TRACE(c.Options[1]);
    EXPECT_EQ(Ids(c.Options), c.Expected);
  }
  // A float constant with a fraction, read in canonical form while the German settings are in
  // force.
  EXPECT_EQ(Ids({"--filter", "Ratio = 0.5"}), TIds{1});
}

TEST_F(KorvelFilterTest, FilterCombinesWithIndexRangeAndOptions) {
  // Orders follow the index: under ByName a row without a Name sorts first (6), and uppercase
  // sorts before lowercase, so ALPHA comes before Albert and bravo. Under ByQty, --range 3 10
  // holds Qty 3 to 10, giving 2, 5, 6, 3 and 1, and Name <> NULL then drops 6.
  const TSelectionCase cases[] = {
      {{"--filter", "Qty > 5", "--index", "ByName"}, {6, 4, 1, 3}},
      {{"--filter", "Qty > 5", "--index", "ByQty"}, {6, 3, 1, 4}},
      {{"--filter", "Qty > 5", "--from", "3", "--to", "5"}, {3, 4}},
      {{"--filter", "Name <> NULL", "--index", "ByQty", "--range", "3", "10"}, {2, 5, 3, 1}},
      {{"--filter", "Qty >= 5 AND Qty <= 10", "--index", "ByQty", "--to", "7"}, {5, 6, 3}},
      {{"--filter", "Name = 'al*'"}, {1, 4}},
      {{"--filter", "Name = 'al*'", "--filter-options", "no-partial"}, {4}},
      {{"--filter", "Name = 'ALPHA'", "--filter-options", "case-insensitive"}, {1, 7}},
      {{"--filter", "Name = 'AL*'", "--filter-options", "case-insensitive"}, {1, 2, 4, 7}},
      {{"--filter", "Name = 'AL*'", "--filter-options", "no-partial,case-insensitive"}, {4}},
      {{"--filter", "Name <> 'al*'", "--index", "ByName"}, {6, 7, 2, 3, 5}},
  };
  for (const TSelectionCase& c : cases) {
    // Options hold several words here, so the trace prints them all.
    SCOPED_TRACE(::testing::PrintToString(c.Options));
    EXPECT_EQ(Ids(c.Options), c.Expected);
  }
}

TEST_F(KorvelFilterTest, UpdateAndDeleteChangeOnlyTheFilteredRows) {
  // Name = 'al*' matches alpha by prefix and al* exactly, so those two rows get Qty 0.
  TRun run = RunOn("update", {R"({"Qty": 0})", "--filter", "Name = 'al*'", "--index", "ByName"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "2 rows updated\n");
  EXPECT_EQ(Ids({"--filter", "Qty = 0"}), (TIds{1, 4}));

  // --from 3 starts at Id 3, so row 2 keeps false; of the rest only 5 has Ok = false, since rows 4
  // and 6 have no Ok at all.
  run = RunOn("update", {R"({"Ok": true})", "--filter", "Ok = false", "--from", "3"});
  EXPECT_EQ(run.out, "1 rows updated\n");
  EXPECT_EQ(Ids({"--filter", "Ok"}), (TIds{1, 3, 5, 7}));

  // Without a star the whole text must match, so case-insensitive alpha deletes alpha and ALPHA
  // but keeps Albert.
  run = RunOn("delete", {"--filter", "Name = 'alpha'", "--filter-options", "case-insensitive"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "2 rows deleted\n");
  // Left now are 2 (Qty 3), 3 (7), 4 (0), 5 (5) and 6 (6). --from 4 on ByQty starts at Qty 4, so 2
  // and 4 lie before the range and only 5, 6 and 3 are deleted.
  run = RunOn("delete", {"--filter", "Qty < 10", "--index", "ByQty", "--from", "4"});
  EXPECT_EQ(run.out, "3 rows deleted\n");
  EXPECT_EQ(Ids({}), (TIds{2, 4}));
  EXPECT_EQ(RunOn("count", {}).out, "2\n");
}

TEST_F(KorvelFilterTest, RefusedFiltersChangeNothing) {
  struct TCase {
    TWords Options;
    int Status;
    const char* Message;
  };
  // Faults in the filter text end with status 1; a bad --filter-options value, or one given
  // without --filter, is a usage fault with status 2.
  const TCase cases[] = {
      {{"--filter", "Qty >"}, 1, "Expression expected but nothing found"},
      {{"--filter", "Qty > 1 Qty"}, 1, "Filter expression incorrectly terminated"},
      {{"--filter", "(Qty > 1"}, 1, "')' expected but nothing found"},
      {{"--filter", "Name = 'x"}, 1, "Unterminated string constant"},
      {{"--filter", "Qty # 1"}, 1, "Invalid filter expression character: '#'"},
      {{"--filter", "Nope = 1"}, 1, "Field 'Nope' not found"},
      {{"--filter", "Qty"}, 1, "Field 'Qty' is not of type Boolean"},
      {{"--filter", "Qty > NULL"}, 1, "NULL only allowed with '=' and '<>'"},
      {{"--filter", "Small = 40000"}, 1, "Constant out of range"},
      {{"--filter", "Qty = 3000000000"}, 1, "Constant out of range"},
      {{"--filter", "Qty = 1.5"}, 1, "constant '1.5' for field 'Qty' is not an integer"},
      {{"--filter", "Amount > '2,5'"}, 1, "'2,5' for field 'Amount' is not a number"},
      {{"--filter", "Day = '29.02.2024'"}, 1, "is not a date (YYYY-MM-DD)"},
      {{"--filter", "At = '25:00'"}, 1, "is not a time (HH:MM:SS.mmm)"},
      {{"--filter", "Stamp = '2024-03-01X12:00'"}, 1, "is not a timestamp"},
      {{"--filter", "Ok = 'yes'"}, 1, "is not true or false"},
      {{"--filter", "Qty > 1", "--filter-options", "no-partial,fuzzy"}, 2,
       "unknown filter option 'fuzzy'"},
      {{"--filter-options", "no-partial"}, 2, "--filter-options needs --filter"},
  };
  const std::string before = Dump();
  for (const TCase& c : cases) {
    // Every refused case is tried with all four commands; update needs its change JSON before the
    // options.
    for (const char* command : {"dump", "count", "update", "delete"}) {
      // Options.back() is the filter text or the option value, which is enough to tell the cases
      // apart.
      SCOPED_TRACE(std::string(command) + " " + c.Options.back());
      TWords options;
      if (std::string(command) == "update") options.push_back(R"({"Qty": 0})");
      options.insert(options.end(), c.Options.begin(), c.Options.end());
      const TRun run = RunOn(command, options);
      EXPECT_EQ(run.status, c.Status);
      // A refused command must print nothing on standard output.
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find(c.Message), std::string::npos) << run.err;
    }
  }
  // Matching the snapshot shows that no refused update or delete went through.
  EXPECT_EQ(Dump(), before);
}

}  // namespace
}  // namespace korvel::cli
