// The real addreport program on Windows (under Wine): registry values written into the test
// prefix's registry, the outcome read from its real message box, which the test answers.
// Needs an X display (./test.sh starts Xvfb); without one the tests are skipped.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testing/child.h"
#include "testing/win32/window_driver.h"
#include "tool/reports_test_support.h"

namespace korvel::tool {
namespace {

namespace driver = korvel::testing::win32;
using components::TKORVELTable;
using components::testing::ComponentTest;
using testing::Row;

// Guards against a hang, far above the usual time (a first Wine start takes seconds).
constexpr int kWindowTimeoutMs = 60000;
constexpr int kExitTimeoutMs = 60000;
constexpr const char* kKey = "Software\\Brannix\\DataPath";

std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The folder of this test executable, where addreport.exe is built too (and screenshots go).
std::string BuildFolder() {
  const std::string self = platform::ExecutablePath();
  return self.substr(0, self.find_last_of("\\/") + 1);
}

struct Shown {
  std::string Text;      // of the message box; empty when none appeared
  std::optional<int> Status;
};

class AddReportWindowTest : public ComponentTest {
 protected:
  void SetUp() override {
    if (GetEnvironmentVariableA("DISPLAY", nullptr, 0) == 0)
      GTEST_SKIP() << "no X display for the message box (./test.sh starts Xvfb)";
    ComponentTest::SetUp();
    RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
    CreateDirectoryA(Backslashed(dir_.File("data")).c_str(), nullptr);
    CreateDirectoryA(Backslashed(dir_.File("cwd")).c_str(), nullptr);
  }
  void TearDown() override {
    RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
    ComponentTest::TearDown();
  }

  std::string DataDir() const { return Backslashed(dir_.File("data\\")); }

  static void SetString(HKEY key, const char* name, const std::string& value) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   DWORD(value.size() + 1));
  }
  // The key with the data folder as the network path (or, with `dataInLocal`, the local path)
  // and the mode given: none, a string, or a DWORD when `dwordMode`.
  void WriteKey(bool dwordMode = false, const char* mode = nullptr, bool dataInLocal = false) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    std::string data = DataDir();
    data.pop_back();  // a backslashed path without its final separator
    SetString(key, "LocPath", dataInLocal ? data : "C:\\nowhere");
    SetString(key, "NetPath", dataInLocal ? "C:\\nowhere" : data);
    if (dwordMode) {
      const DWORD one = 1;
      RegSetValueExA(key, "Mode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    } else if (mode) {
      SetString(key, "Mode", mode);
    }
    RegCloseKey(key);
  }

  void MakeReports(const std::vector<std::pair<int, std::string>>& rows) {
    std::vector<Row> full;
    for (const auto& [number, file] : rows) full.push_back({number, number, file});
    testing::MakeReports(DataDir(), testing::Numbers::Integer, full);
  }
  std::vector<int> ReportNumbers() {
    std::vector<int> numbers;
    for (const Row& row : testing::RowsOf(DataDir())) numbers.push_back(row.ReportNo.AsInteger());
    return numbers;
  }

  // Runs addreport in the "cwd" folder, reads its message box, keeps a screenshot named
  // `shot`.bmp beside the test, and answers with OK (or the Enter key).
  Shown Run(const std::string& shot, bool pressEnter = false) {
    platform::ChildProcess program;
    Shown shown;
    if (!program.Start(BuildFolder() + "addreport.exe", {}, Backslashed(dir_.File("cwd")))) {
      ADD_FAILURE() << "addreport.exe did not start";
      return shown;
    }
    driver::WindowHandle box = driver::WaitForProcessWindow(program.Id(), kWindowTimeoutMs);
    if (box == nullptr) {
      ADD_FAILURE() << "no message box appeared";
      program.Terminate();
      return shown;
    }
    shown.Text = driver::DialogStaticText(box);
    EXPECT_EQ(driver::WindowText(box), "addreport");
    driver::SaveScreenshot(box, BuildFolder() + shot + ".bmp");
    EXPECT_TRUE(pressEnter ? driver::SendKey(box, driver::kKeyEnter) : driver::ClickButton(box, "OK"));
    shown.Status = program.WaitFor(kExitTimeoutMs);
    if (!shown.Status) {
      ADD_FAILURE() << "addreport did not end after OK";
      program.Terminate();
    }
    return shown;
  }
};

TEST_F(AddReportWindowTest, AddsTheReportOnceThroughABackslashedPath) {
  WriteKey();
  MakeReports({{3, "a.rtm"}});
  Shown first = Run("addreport_success");
  EXPECT_EQ(first.Text, "Reports Successfully Added");
  EXPECT_EQ(first.Status, 0);
  EXPECT_EQ(ReportNumbers(), (std::vector<int>{3, 5}));
  Shown second = Run("addreport_already_there", /*pressEnter=*/true);
  EXPECT_EQ(second.Text, "Reports Successfully Added");
  EXPECT_EQ(second.Status, 0);
  EXPECT_EQ(ReportNumbers(), (std::vector<int>{3, 5}));
}

TEST_F(AddReportWindowTest, ShowsTheErrorThatStoppedIt) {
  WriteKey(/*dwordMode=*/true);
  MakeReports({});
  Shown invalid = Run("addreport_invalid_type");
  EXPECT_EQ(invalid.Text, "Invalid data type for 'Mode'");
  EXPECT_EQ(invalid.Status, 1);

  RegDeleteKeyA(HKEY_CURRENT_USER, kKey);  // no key and no table in the current folder
  Shown missing = Run("addreport_engine_error");
  EXPECT_EQ(missing.Text.rfind("KORVEL Engine Error # ", 0), 0u) << missing.Text;
  EXPECT_EQ(missing.Status, 1);
  EXPECT_TRUE(ReportNumbers().empty());
}

// The edge cases of a run, each through the real registry and the real message box: which
// folder the mode chooses, the numbering of the new row, a report already there, a missing field.
struct WindowCase {
  const char* Name;
  const char* Mode;  // null: no "Mode" value
  bool DataInLocal;  // where the table lies: the mode must choose that folder
  testing::Numbers Numbers;
  std::vector<Row> Rows;
  const char* Message;
  int ReportNo;  // of the new row; 0 when no row may be added
  int ReportOrd;
};

TEST_F(AddReportWindowTest, EdgeCasesOfARun) {
  const char* const kAdded = "Reports Successfully Added";
  const WindowCase cases[] = {
      {"LowerCaseModeIsLocal", "local", true, testing::Numbers::Integer, {}, kAdded, 2, 2},
      {"LeadingBlankIsNetwork", " LOCAL", false, testing::Numbers::Integer, {{3, 4, "a.rtm"}},
       kAdded, 5, 6},
      {"EmptyValuesIgnored", "NET", false, testing::Numbers::Integer,
       {{Variant::Null(), 5, "a.rtm"}, {4, Variant::Null(), "b.rtm"}}, kAdded, 6, 7},
      {"FloatNumbers", "LOCAL", true, testing::Numbers::Float,
       {{7.5, 7.9, "a.rtm"}, {2.0, 1.0, "b.rtm"}}, kAdded, 10, 9},
      {"AlreadyThereInAnotherCase", "LOCAL", true, testing::Numbers::Integer,
       {{1, 1, "tvklaw03.RTM"}}, kAdded, 0, 0},
      {"NoReportNoField", "LOCAL", true, testing::Numbers::NoReportNo,
       {{Variant::Null(), 1, "a.rtm"}}, "Field 'ReportNo' not found", 0, 0},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.Name);
    RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
    std::filesystem::remove_all(dir_.File("data"));
    std::filesystem::create_directory(dir_.File("data"));
    WriteKey(false, c.Mode, c.DataInLocal);
    testing::MakeReports(DataDir(), c.Numbers, c.Rows);
    const Shown shown = Run(std::string("addreport_") + c.Name);
    EXPECT_EQ(shown.Text, c.Message);
    EXPECT_EQ(shown.Status, std::string(c.Message) == kAdded ? 0 : 1);
    const std::vector<Row> rows = testing::RowsOf(DataDir());
    ASSERT_EQ(rows.size(), c.Rows.size() + (c.ReportNo != 0 ? 1 : 0));
    if (c.ReportNo == 0) continue;
    EXPECT_EQ(rows.back().RptFile, "TVKLaw03.rtm");
    EXPECT_EQ(rows.back().ReportNo, Variant(c.ReportNo));
    EXPECT_EQ(rows.back().ReportOrd, Variant(c.ReportOrd));
  }
}

TEST_F(AddReportWindowTest, KeyAbsentFindsTheTableInTheCurrentFolder) {
  const std::string current = Backslashed(dir_.File("cwd\\"));
  testing::MakeReports(current, testing::Numbers::Integer, {});
  const Shown shown = Run("addreport_current_folder");
  EXPECT_EQ(shown.Text, "Reports Successfully Added");
  EXPECT_EQ(shown.Status, 0);
  ASSERT_EQ(testing::RowsOf(current).size(), 1u);
  EXPECT_EQ(testing::RowsOf(current).front().ReportNo, Variant(2));
}

TEST_F(AddReportWindowTest, ALockedOrReadOnlyTableIsNotChanged) {
  WriteKey();
  MakeReports({{1, "a.rtm"}});
  {
    TKORVELTable holder;  // this test's process holds the table exclusively
    holder.SetDatabaseName(DataDir());
    holder.SetTableName("Reports");
    holder.SetExclusive(true);
    holder.Open();
    const Shown locked = Run("addreport_locked");
    EXPECT_EQ(locked.Text.rfind("KORVEL Engine Error # ", 0), 0u) << locked.Text;
    EXPECT_EQ(locked.Status, 1);
  }
  for (const char* name : {"Reports.DAT", "Reports.IDX"})
    SetFileAttributesA((DataDir() + name).c_str(), FILE_ATTRIBUTE_READONLY);
  const Shown readOnly = Run("addreport_read_only");
  EXPECT_EQ(readOnly.Text, "Cannot modify a read-only dataset");
  EXPECT_EQ(readOnly.Status, 1);
  for (const char* name : {"Reports.DAT", "Reports.IDX"})
    SetFileAttributesA((DataDir() + name).c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReportNumbers(), (std::vector<int>{1}));
}

KORVEL_CHILD(no_window) {
  Sleep(120000);
  return 0;
}

TEST(WindowDriverTest, AProgramWithoutAWindowEndsTheWaitAndIsKilled) {
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start(platform::ExecutablePath(), {"--korvel-child", "no_window"}));
  EXPECT_EQ(driver::WaitForProcessWindow(child.Id(), 300), nullptr);
  EXPECT_FALSE(child.WaitFor(0).has_value());
  ASSERT_TRUE(child.Terminate());
  EXPECT_EQ(child.WaitFor(10000), std::optional<int>(int(platform::kTerminatedExitCode)));
}

}  // namespace
}  // namespace korvel::tool
