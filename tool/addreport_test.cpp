// The real addreport program, run as a separate process with hive files: how it chooses the data
// directory, which numbers the new row gets, when it adds nothing, and what it says on failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "components/table_test_support.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tool/reports_test_support.h"

namespace korvel::tool {
namespace {

using components::TKORVELTable;
using components::testing::ComponentTest;
using testing::Numbers;
using testing::ReportsSchema;
using testing::Row;

// The largest int32, the edge of the numbering cases below.
constexpr int32_t kMaxInt = 2147483647;

struct Outcome {
  // Stays -1 when the shell did not exit normally, as when a signal killed it.
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Three sibling folders under the test folder; Current is the run's working directory.
enum class Where { Local, Network, Current };

// Reads the whole file as bytes.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class AddReportTest : public ComponentTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first because dir_ is made there.
    ComponentTest::SetUp();
    for (const char* sub : {"local", "net", "cwd"}) std::filesystem::create_directory(dir_.File(sub));
  }

  std::string Dir(Where where) const {
    // The path keeps its trailing "/".
    return dir_.File(where == Where::Local ? "local/" : where == Where::Network ? "net/" : "cwd/");
  }

  // A Wine-form hive whose key holds these value lines.
  std::string WriteHive(const std::string& valueLines) {
    // Always the same path, so each call overwrites the previous hive; a test that needs two hives
    // must copy or move the first away before writing the second.
    const std::string path = dir_.File("user.reg");
    // With no value lines the DataPath key header is left out too, giving a hive without the key.
    std::ofstream(path, std::ios::binary)
        << "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0\n\n#arch=win64\n\n"
        << "[Software\\\\Wine] 1700000000\n\"Version\"=\"win10\"\n\n"
        << (valueLines.empty() ? "" : "[Software\\\\Brannix\\\\DataPath] 1700000000\n#time=1da\n")
        << valueLines;
    return path;
  }
  // The usual key: both paths (without their final "/") and the mode line given.
  std::string WriteStandardHive(const std::string& modeLine) {
    std::string local = Dir(Where::Local), net = Dir(Where::Network);
    local.pop_back();
    return WriteHive("\"LocPath\"=\"" + local + "\"\n\"NetPath\"=\"" + net + "\"\n" + modeLine);
  }

  void MakeReports(Where where, Numbers numbers, const std::vector<Row>& rows) {
    testing::MakeReports(Dir(where), numbers, rows);
  }
  std::vector<Row> RowsOf(Where where) { return testing::RowsOf(Dir(where)); }

  // Runs addreport in the "cwd" folder with the hive file given (empty: the variable unset and
  // no Wine prefix or home hive to fall back on, unless `environment` sets them).
  Outcome Run(const std::string& hive, const std::string& environment = {}) {
    // addreport is expected next to this test executable.
    const std::string program =
        std::filesystem::path(platform::ExecutablePath()).parent_path().string() + "/addreport";
    const std::string out = dir_.File("out.txt"), err = dir_.File("err.txt");
    const std::string variable = platform::kRegistryHiveVariable;
    // WINEPREFIX is removed so an inherited prefix cannot choose the hive; `environment`, appended
    // after, may set it again. HOME points at the test folder so ~/.wine/user.reg resolves inside
    // it.
    std::string command = "cd '" + Dir(Where::Current) + "' && env -u WINEPREFIX ";
    command += hive.empty() ? "-u " + variable : variable + "='" + hive + "'";
    command += " HOME='" + dir_.Path() + "' " + environment;
    command += " '" + program + "' >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    // Output goes to files and is read after the shell returns.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out), ReadText(err)};
  }

  static void ExpectAdded(const Outcome& outcome) {
    // Success means exit 0, exactly the one line on stdout, and nothing on stderr.
    EXPECT_EQ(outcome.Status, 0) << outcome.Err;
    EXPECT_EQ(outcome.Out, "Reports Successfully Added\n");
    EXPECT_EQ(outcome.Err, "");
  }
  static void ExpectError(const Outcome& outcome, const std::string& message) {
    // Failure means exit 1, nothing on stdout, and exactly the message plus a newline on stderr.
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_EQ(outcome.Out, "");
    EXPECT_EQ(outcome.Err, message + "\n");
  }
};

// The report addreport adds is recognized by this exact file name.
std::optional<Row> NewReport(const std::vector<Row>& rows) {
  for (const Row& row : rows)
    if (row.RptFile == "TVKLaw03.rtm") return row;
  return std::nullopt;
}

struct ChoiceCase {
  const char* name;
  std::string modeLine;  // the "Mode" line of the key
  Where table;           // where the only table lies: the run must find it there
};

class DirectoryChoiceTest : public AddReportTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(DirectoryChoiceTest, FindsTheTableInTheChosenDirectory) {
  // Highest ReportNo 3 and ReportOrd 4, so the new row gets 5 and 6.
  MakeReports(GetParam().table, Numbers::Integer, {{3, 4, "Ledger01.rtm"}});
  ExpectAdded(Run(WriteStandardHive(GetParam().modeLine)));
  const std::optional<Row> added = NewReport(RowsOf(GetParam().table));
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->ReportNo.AsInteger(), 5);
  EXPECT_EQ(added->ReportOrd.AsInteger(), 6);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DirectoryChoiceTest,
    ::testing::Values(ChoiceCase{"UpperCase", "\"Mode\"=\"LOCAL\"\n", Where::Local},
                      ChoiceCase{"LowerCase", "\"Mode\"=\"local\"\n", Where::Local},
                      ChoiceCase{"Expandable", "\"Mode\"=str(2):\"Local\"\n", Where::Local},
                      ChoiceCase{"LeadingBlank", "\"Mode\"=\" LOCAL\"\n", Where::Network},
                      ChoiceCase{"Network", "\"Mode\"=\"NET\"\n", Where::Network},
                      ChoiceCase{"Missing", "", Where::Network},
                      ChoiceCase{"Empty", "\"Mode\"=\"\"\n", Where::Network}),
    [](const ::testing::TestParamInfo<ChoiceCase>& param) { return std::string(param.param.name); });

TEST_F(AddReportTest, KeyAbsentUsesTheCurrentDirectory) {
  MakeReports(Where::Current, Numbers::Integer, {});
  // Three runs on one table: only the first adds a row, the later two find it and still report
  // success.
  ExpectAdded(Run(WriteHive("")));  // a hive without the key
  ExpectAdded(Run(dir_.File("no-such-hive.reg")));  // no hive file at all
  ExpectAdded(Run(""));  // no variable, no Wine prefix, no ~/.wine/user.reg
  const std::vector<Row> rows = RowsOf(Where::Current);
  ASSERT_EQ(rows.size(), 1u);  // added once
  // An empty table counts from 0, so both numbers become 2.
  EXPECT_EQ(rows[0].ReportNo.AsInteger(), 2);  // an empty table gives 2 and 2
  EXPECT_EQ(rows[0].ReportOrd.AsInteger(), 2);
}

TEST_F(AddReportTest, TheHiveOfTheWinePrefixElseOfTheHomeFolder) {
  MakeReports(Where::Local, Numbers::Integer, {});
  MakeReports(Where::Network, Numbers::Integer, {});
  // Both folders hold a table so the row count shows which hive decided. This hive says LOCAL and
  // is copied into the prefix; the next call overwrites the same user.reg with NET, which is then
  // moved into ~/.wine.
  const std::string hive = WriteStandardHive("\"Mode\"=\"LOCAL\"\n");
  std::filesystem::create_directories(dir_.File("prefix"));
  std::filesystem::create_directories(dir_.File(".wine"));
  std::filesystem::copy_file(hive, dir_.File("prefix/user.reg"));
  WriteStandardHive("\"Mode\"=\"NET\"\n");
  std::filesystem::rename(hive, dir_.File(".wine/user.reg"));
  ExpectAdded(Run("", "WINEPREFIX='" + dir_.File("prefix") + "'"));  // the prefix's: local
  EXPECT_EQ(RowsOf(Where::Local).size(), 1u);
  ExpectAdded(Run(""));  // ~/.wine/user.reg: network
  EXPECT_EQ(RowsOf(Where::Network).size(), 1u);
}

TEST_F(AddReportTest, KeyAbsentWithoutATableInTheCurrentDirectory) {
  MakeReports(Where::Local, Numbers::Integer, {});
  // The table lies only in Local, but without the key the run looks in the empty current folder
  // and the engine fails.
  ExpectError(Run(WriteHive("")),
              "KORVEL Engine Error # 11010 Invalid path or file name for data file Reports.DAT");
}

TEST_F(AddReportTest, NonStringOrDamagedValuesAreRefusedByName) {
  MakeReports(Where::Network, Numbers::Integer, {});
  const std::string local = "\"LocPath\"=\"" + Dir(Where::Local) + "\"\n";
  const std::string net = "\"NetPath\"=\"" + Dir(Where::Network) + "\"\n";
  // Each run damages one value; the error names it, and the table in Network gets no row.
  ExpectError(Run(WriteHive(local + net + "\"Mode\"=dword:00000001\n")), "Invalid data type for 'Mode'");
  ExpectError(Run(WriteHive("\"LocPath\"=hex:2f,00\n" + net)), "Invalid data type for 'LocPath'");
  ExpectError(Run(WriteHive(local + "\"NetPath\"=hex(7):2f,00,00,00\n")),
              "Invalid data type for 'NetPath'");
  // An expandable string whose data is damaged fails on reading rather than on its type.
  ExpectError(Run(WriteHive(local + "\"NetPath\"=hex(2):2f,00,6\n")),
              "Failed to get data for 'NetPath'");
  EXPECT_TRUE(RowsOf(Where::Network).empty());
}

TEST_F(AddReportTest, TheNewRowCarriesTheReport) {
  MakeReports(Where::Local, Numbers::Integer, {{1, 1, "Ledger01.rtm"}});
  ExpectAdded(Run(WriteStandardHive("\"Mode\"=\"LOCAL\"\n")));
  TKORVELTable table;
  table.SetDatabaseName(Dir(Where::Local));
  table.SetTableName("Reports");
  table.Open();
  // Scans until the new report's row or the end of the table.
  for (table.First(); !table.Eof() && table.FieldByName("RptFile")->AsString() != "TVKLaw03.rtm";)
    table.Next();
  ASSERT_FALSE(table.Eof());
  // ReportNo and ReportOrd 3 are the existing maximum 1 plus 2.
  const std::vector<std::pair<const char*, Variant>> expected = {
      {"RepTitle", "LAW CONTRACT 05/16"}, {"RepDate", "05/16"}, {"DefRepTitle", "LAW CONTRACT 05/16"},
      {"DefRepDate", "05/16"}, {"ReportOrd", 3}, {"ReportNo", 3}, {"Active", "Y"}, {"Preview", false},
      {"Advance", 50}, {"LeftMgn", 50}, {"Laser", false}, {"Category", "FINANCE"}, {"BackSpaces", 0}};
  for (const auto& [name, value] : expected)
    EXPECT_EQ(table.FieldByName(name)->Value(), value) << name;
}

struct MaximaCase {
  const char* name;
  Numbers numbers;
  std::vector<Row> rows;
  int32_t reportNo;  // of the new row
  int32_t reportOrd;
};

class MaximaTest : public AddReportTest, public ::testing::WithParamInterface<MaximaCase> {};

TEST_P(MaximaTest, NumbersTheNewRowTwoAboveTheHighest) {
  const MaximaCase& c = GetParam();
  MakeReports(Where::Local, c.numbers, c.rows);
  ExpectAdded(Run(WriteStandardHive("\"Mode\"=\"LOCAL\"\n")));
  const std::vector<Row> rows = RowsOf(Where::Local);
  ASSERT_EQ(rows.size(), c.rows.size() + 1);
  const std::optional<Row> added = NewReport(rows);
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->ReportNo, Variant(c.reportNo));
  EXPECT_EQ(added->ReportOrd, Variant(c.reportOrd));
}

// Worked cases: maxima 8 and 9 give 10 and 11; float order 7.9 is truncated to 7, giving 9; float
// number 7.5 rounds to 8, giving 10; negative maxima count from 0; kMaxInt-2 plus 2 is exactly
// kMaxInt.
INSTANTIATE_TEST_SUITE_P(
    Tables, MaximaTest,
    ::testing::Values(
        MaximaCase{"Empty", Numbers::Integer, {}, 2, 2},
        MaximaCase{"Integers", Numbers::Integer, {{3, 9, "a.rtm"}, {8, 4, "b.rtm"}, {5, 1, "c.rtm"}}, 10, 11},
        MaximaCase{"EmptyValuesIgnored", Numbers::Integer,
                   {{Variant::Null(), 5, "a.rtm"}, {4, Variant::Null(), "b.rtm"}}, 6, 7},
        MaximaCase{"OnlyEmptyValues", Numbers::Integer, {{Variant::Null(), Variant::Null(), "a.rtm"}}, 2, 2},
        MaximaCase{"FloatOrderTruncated", Numbers::Float, {{3.0, 7.9, "a.rtm"}, {2.0, 7.5, "b.rtm"}}, 5, 9},
        MaximaCase{"FloatNumberRounded", Numbers::Float, {{7.5, 1.0, "a.rtm"}, {6.0, 2.0, "b.rtm"}}, 10, 4},
        MaximaCase{"NegativesKeepZero", Numbers::Integer, {{-4, -7, "a.rtm"}}, 2, 2},
        MaximaCase{"LargestThatFits", Numbers::Integer, {{kMaxInt - 2, kMaxInt - 2, "a.rtm"}},
                   kMaxInt, kMaxInt}),
    [](const ::testing::TestParamInfo<MaximaCase>& param) { return std::string(param.param.name); });

TEST_F(AddReportTest, AReportAlreadyThereIsNotAddedAgain) {
  // The file name matches regardless of letter case, so "tvklaw03.RTM" counts as the report and no
  // row is added.
  MakeReports(Where::Local, Numbers::Integer, {{1, 1, "a.rtm"}, {4, 4, "tvklaw03.RTM"}});
  const std::string hive = WriteStandardHive("\"Mode\"=\"LOCAL\"\n");
  ExpectAdded(Run(hive));
  EXPECT_EQ(RowsOf(Where::Local).size(), 2u);

  MakeReports(Where::Network, Numbers::Integer, {{1, 1, "a.rtm"}});
  // No Mode line, so the run chooses Network.
  const std::string netHive = WriteStandardHive("");
  ExpectAdded(Run(netHive));
  ExpectAdded(Run(netHive));  // the second run finds the first one's row
  EXPECT_EQ(RowsOf(Where::Network).size(), 2u);
}

TEST_F(AddReportTest, FailuresPostNothing) {
  struct Case {
    const char* name;
    Numbers numbers;
    Row row;
    std::string message;
  } cases[] = {
      {"NoReportNoField", Numbers::NoReportNo, {Variant::Null(), 1, "a.rtm"}, "Field 'ReportNo' not found"},
      {"NumberWouldWrap", Numbers::Integer, {kMaxInt - 1, 1, "a.rtm"},
       "Cannot add the report: the highest ReportNo (2147483646) leaves no room for a new number"},
      {"OrderWouldWrap", Numbers::Integer, {1, kMaxInt, "a.rtm"},
       "Cannot add the report: the highest ReportOrd (2147483647) leaves no room for a new number"},
      {"NumberBeyondInteger", Numbers::Float, {3e9, 1.0, "a.rtm"},
       "Overflow while converting variant of type (Double) into type (Integer)"},
  };
  // One hive serves every case; only the table changes.
  const std::string hive = WriteStandardHive("\"Mode\"=\"LOCAL\"\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds Local from scratch, so its table holds just the one row, which must still
    // be alone after the failed run.
    std::filesystem::remove_all(Dir(Where::Local));
    std::filesystem::create_directory(Dir(Where::Local));
    MakeReports(Where::Local, c.numbers, {c.row});
    ExpectError(Run(hive), c.message);
    EXPECT_EQ(RowsOf(Where::Local).size(), 1u);
  }
}

TEST_F(AddReportTest, ATableLockedByAnotherProcess) {
  MakeReports(Where::Local, Numbers::Integer, {{1, 1, "a.rtm"}});
  TKORVELTable holder;  // this test's process holds the table exclusively
  holder.SetDatabaseName(Dir(Where::Local));
  holder.SetTableName("Reports");
  holder.SetExclusive(true);
  holder.Open();
  const Outcome outcome = Run(WriteStandardHive("\"Mode\"=\"LOCAL\"\n"));
  EXPECT_EQ(outcome.Status, 1);
  EXPECT_EQ(outcome.Out, "");
  // Only the prefix is checked; the engine's error number is not fixed here.
  EXPECT_EQ(outcome.Err.rfind("KORVEL Engine Error # ", 0), 0u) << outcome.Err;
  // Closed before RowsOf so the table can be read again.
  holder.Close();
  EXPECT_EQ(RowsOf(Where::Local).size(), 1u);
}

TEST_F(AddReportTest, AReadOnlyTableFile) {
  MakeReports(Where::Local, Numbers::Integer, {{1, 1, "a.rtm"}});
  for (const auto& entry : std::filesystem::directory_iterator(Dir(Where::Local)))
    chmod(entry.path().c_str(), 0444);
  ExpectError(Run(WriteStandardHive("\"Mode\"=\"LOCAL\"\n")), "Cannot modify a read-only dataset");
  EXPECT_EQ(RowsOf(Where::Local).size(), 1u);
}

}  // namespace
}  // namespace korvel::tool
