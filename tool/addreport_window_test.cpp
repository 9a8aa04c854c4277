// The real addreport program on Windows (under Wine): registry values written into the test
// prefix's registry, the outcome read from its real message box, which the test answers.
// Needs an X display (./test.sh starts Xvfb); without one the tests are skipped.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "testing/child.h"
#include "testing/win32/window_driver.h"
#include "tool/reports_test_support.h"

namespace korvel::tool {
namespace {

namespace driver = korvel::testing::win32;
using components::TKORVELTable;
using components::testing::ComponentTest;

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
  // The key with the data folder as the network path (no mode), or a DWORD mode when asked.
  void WriteKey(bool dwordMode = false) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    SetString(key, "LocPath", "C:\\nowhere");
    std::string net = DataDir();
    net.pop_back();  // a backslashed path without its final separator
    SetString(key, "NetPath", net);
    if (dwordMode) {
      const DWORD one = 1;
      RegSetValueExA(key, "Mode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    }
    RegCloseKey(key);
  }

  void MakeReports(const std::vector<std::pair<int, std::string>>& rows) {
    CreateTable(DataDir() + "Reports", testing::ReportsSchema());
    TKORVELTable table;
    table.SetDatabaseName(DataDir());
    table.SetTableName("Reports");
    table.Open();
    for (const auto& [number, file] : rows) {
      table.Append();
      table.FieldByName("ReportNo")->SetValue(number);
      table.FieldByName("ReportOrd")->SetValue(number);
      table.FieldByName("RptFile")->SetValue(file);
      table.Post();
    }
  }
  std::vector<int> ReportNumbers() {
    TKORVELTable table;
    table.SetDatabaseName(DataDir());
    table.SetTableName("Reports");
    table.Open();
    std::vector<int> numbers;
    for (table.First(); !table.Eof(); table.Next())
      numbers.push_back(table.FieldByName("ReportNo")->AsInteger());
    return numbers;
  }

  // Runs addreport in the "cwd" folder, reads its message box, keeps a screenshot named
  // `shot`.bmp beside the test, and answers with OK (or the Enter key).
  Shown Run(const std::string& shot, bool pressEnter = false) {
    driver::DrivenProcess program;
    Shown shown;
    if (!program.Start(BuildFolder() + "addreport.exe", {}, Backslashed(dir_.File("cwd")))) {
      ADD_FAILURE() << "addreport.exe did not start";
      return shown;
    }
    driver::WindowHandle box = driver::WaitForProcessWindow(program.Id(), kWindowTimeoutMs);
    if (box == nullptr) {
      ADD_FAILURE() << "no message box appeared";
      program.Kill();
      return shown;
    }
    shown.Text = driver::DialogStaticText(box);
    EXPECT_EQ(driver::WindowText(box), "addreport");
    driver::SaveScreenshot(box, BuildFolder() + shot + ".bmp");
    EXPECT_TRUE(pressEnter ? driver::SendKey(box, driver::kKeyEnter) : driver::ClickButton(box, "OK"));
    shown.Status = program.WaitForExit(kExitTimeoutMs);
    if (!shown.Status) ADD_FAILURE() << "addreport did not end after OK";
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

KORVEL_CHILD(no_window) {
  Sleep(120000);
  return 0;
}

TEST(WindowDriverTest, AProgramWithoutAWindowEndsTheWaitAndIsKilled) {
  driver::DrivenProcess child;
  ASSERT_TRUE(child.Start(platform::ExecutablePath(), {"--korvel-child", "no_window"}));
  EXPECT_EQ(driver::WaitForProcessWindow(child.Id(), 300), nullptr);
  EXPECT_FALSE(child.WaitForExit(0).has_value());
  child.Kill();
  EXPECT_TRUE(child.WaitForExit(10000).has_value());
}

}  // namespace
}  // namespace korvel::tool
