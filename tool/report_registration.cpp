// The report registration run (see report_registration.h).
#include "tool/report_registration.h"

#include <exception>
#include <limits>

#include "platform/message_box.h"
#include "platform/registry.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/variant.h"

namespace korvel::tool {
namespace {

// The new row's constants.
constexpr const char* kReportTitle = "LAW CONTRACT 05/16";
constexpr const char* kReportDate = "05/16";
constexpr const char* kTemplateFile = "TVKLaw03.rtm";
constexpr const char* kCategory = "FINANCE";
constexpr const char* kActiveMark = "Y";
constexpr int32_t kAdvance = 50;
constexpr int32_t kLeftMargin = 50;
constexpr int32_t kBackSpaces = 0;
// A new number is the highest found plus this.
constexpr int32_t kNumberStep = 2;

// Maps the four read statuses: a missing value reads as an empty string, so an incomplete key
// still gives a path (possibly empty), while a wrong type or any other failure raises with the
// value's name.
std::string ReadString(const platform::RegistryKey& key, const std::string& name) {
  platform::RegistryString value = key.ReadString(name);
  switch (value.Status) {
    case platform::RegistryRead::Ok:
      return value.Text;
    case platform::RegistryRead::Missing:
      return std::string();
    case platform::RegistryRead::InvalidType:
      throw Exception("Invalid data type for '" + name + "'");
    case platform::RegistryRead::Failed:
      break;
  }
  // Reached from Failed through its break, and from any status outside the four cases.
  throw Exception("Failed to get data for '" + name + "'");
}

// ASCII letters only: other bytes are kept, and nothing is trimmed.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

// Nothing is posted with a number that would wrap around.
void CheckRoomAbove(int32_t highest, const char* fieldName) {
  // With a step of 2, a highest value of 2147483645 passes (new number 2147483647), while
  // 2147483646 raises.
  if (highest <= std::numeric_limits<int32_t>::max() - kNumberStep) return;
  throw EDatabaseError("Cannot add the report: the highest " + std::string(fieldName) + " (" +
                       std::to_string(highest) + ") leaves no room for a new number");
}

void SetField(components::TKORVELTable& table, const char* name, const Variant& value) {
  table.FieldByName(name)->SetValue(value);
}

void InsertReportRow(TReportRun& run) {
  components::TKORVELTable& table = *run.Table;
  // The fields are filled only after Insert, and nothing is written until Post, so a failing
  // SetField leaves the row unposted.
  table.Insert();
  SetField(table, "RepTitle", kReportTitle);
  SetField(table, "RepDate", kReportDate);
  SetField(table, "DefRepTitle", kReportTitle);
  SetField(table, "DefRepDate", kReportDate);
  // Example: a highest ReportOrd of 10 gives the new row 12.
  SetField(table, "ReportOrd", run.HighestReportOrd + kNumberStep);
  SetField(table, "ReportNo", run.HighestReportNo + kNumberStep);
  SetField(table, "Active", kActiveMark);
  SetField(table, "Preview", false);
  SetField(table, "Advance", kAdvance);
  SetField(table, "LeftMgn", kLeftMargin);
  SetField(table, "RptFile", kTemplateFile);
  SetField(table, "Laser", false);
  SetField(table, "Category", kCategory);
  SetField(table, "BackSpaces", kBackSpaces);
  // Post comes after every field is set, so a partly filled row is never written.
  table.Post();
}

}  // namespace

void ReadConfiguration(TReportRun& run) {
  // The key closes when `key` goes, on every path.
  const std::unique_ptr<platform::RegistryKey> key =
      platform::RegistryKey::OpenCurrentUser(kDataPathKey);
  // Without the key, every path stays empty, so the table opens against an empty DataDirectory.
  if (!key) return;
  run.LocalPath = ReadString(*key, "LocPath");
  run.NetworkPath = ReadString(*key, "NetPath");
  run.Mode = ReadString(*key, "Mode");
  // Example: Mode "local" becomes "LOCAL" and picks LocalPath, but " local" with a leading space
  // picks NetworkPath because nothing is trimmed.
  run.DataDirectory = UpperAscii(run.Mode) == "LOCAL" ? run.LocalPath : run.NetworkPath;
}

void OpenReportsTable(TReportRun& run) {
  run.Table = std::make_unique<components::TKORVELTable>();
  // The database and table names are set while the table is inactive, and only then is it
  // activated.
  run.Table->SetActive(false);
  run.Table->SetDatabaseName(run.DataDirectory);
  run.Table->SetTableName(kReportsTableName);
  run.Table->SetActive(true);
}

void FindReportMaxima(TReportRun& run) {
  components::TKORVELTable& table = *run.Table;
  // Starts at the first row so the scan covers the whole table, whatever the cursor's position.
  table.First();
  run.HighestReportNo = 0;
  run.HighestReportOrd = 0;
  while (!table.Eof()) {
    const Variant number = table.FieldByName("ReportNo")->Value();
    // Both maxima start at 0, so an empty table, or one with only zero or negative numbers, leaves
    // them at 0 and gives the new row 2.
    if (VarCompare(number, Variant(run.HighestReportNo)) > 0) run.HighestReportNo = number.AsInteger();
    const Variant order = table.FieldByName("ReportOrd")->Value();
    if (VarCompare(order, Variant(run.HighestReportOrd)) > 0)
      run.HighestReportOrd = order.TruncAsInteger();
    table.Next();
  }
}

void AddReportRow(TReportRun& run) {
  data::TLocateOptions options;
  options.CaseInsensitive = true;
  // An existing row for the template file ends the step with no change, and the run still counts
  // as a success.
  if (run.Table->Locate("RptFile", Variant(kTemplateFile), options)) return;
  // Both checks run before InsertReportRow, so a number with no room leaves the table untouched.
  CheckRoomAbove(run.HighestReportNo, "ReportNo");
  CheckRoomAbove(run.HighestReportOrd, "ReportOrd");
  InsertReportRow(run);
}

int RunReportRegistration() {
  // Declared first so that it goes last: the table stays open while the message is shown.
  TReportRun run;
  // Stays true unless all four steps return, so any exception leads to the error message and exit
  // status 1.
  bool failed = true;
  std::string failure;
  try {
    ReadConfiguration(run);
    OpenReportsTable(run);
    FindReportMaxima(run);
    AddReportRow(run);
    failed = false;
  } catch (const Exception& e) {
    failure = e.Message();
  } catch (const std::exception& e) {  // not the engine's or the library's: still a message
    failure = e.what();
  }
  if (!failed) {
    platform::ShowMessageBox(kProgramCaption, kSuccessMessage, platform::MessageKind::Information);
    return 0;
  }
  // The text comes from whichever catch ran.
  platform::ShowMessageBox(kProgramCaption, failure, platform::MessageKind::Error);
  return 1;
}

}  // namespace korvel::tool
