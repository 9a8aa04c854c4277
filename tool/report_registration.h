// The report registration run: reads where the host application keeps its data from the current
// user's registry, opens its reports table "Reports.Dat" there, finds the highest report number
// and order, and adds the row of the report "LAW CONTRACT 05/16" unless a row for its template
// file is already there. Works through the table component only.
//
// The steps run in this order, each once; the first failure ends the run and its message is
// the one shown. Invariant: no row is posted unless every field of it was set and both new
// numbers fit a 32-bit integer; a row left in insert state by a failure is dropped, never posted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "components/korvel_table.h"

namespace korvel::tool {

inline constexpr const char* kDataPathKey = "Software\\Brannix\\DataPath";
inline constexpr const char* kReportsTableName = "Reports.Dat";
inline constexpr const char* kSuccessMessage = "Reports Successfully Added";
inline constexpr const char* kProgramCaption = "addreport";

// The values one run keeps, from the first step to the message.
struct TReportRun {
  std::string LocalPath;
  std::string NetworkPath;
  std::string Mode;
  std::string DataDirectory;  // empty when the registry key is absent
  // Opened by OpenReportsTable and left open to the end of the run.
  std::unique_ptr<components::TKORVELTable> Table;
  int32_t HighestReportNo = 0;
  int32_t HighestReportOrd = 0;
};

// Reads "LocPath", "NetPath" and "Mode" of the key and chooses the data directory: the local
// path when the mode, upper-cased, is "LOCAL", else the network path. An absent key is no error.
// Raises Exception "Invalid data type for '%s'" or "Failed to get data for '%s'".
void ReadConfiguration(TReportRun& run);
// Opens "Reports.Dat" in the data directory (shared). Raises the engine's error.
void OpenReportsTable(TReportRun& run);
// Scans every row; empty values never raise a maximum. Raises "Field '%s' not found" when the
// table lacks "ReportNo" or "ReportOrd", and a variant error for a value that is no number.
void FindReportMaxima(TReportRun& run);
// Adds and posts the report's row unless a row's "RptFile" equals its template file ignoring
// case. The new "ReportNo" and "ReportOrd" are the maxima plus 2; raises EDatabaseError (nothing
// posted) when that would pass the largest 32-bit integer.
void AddReportRow(TReportRun& run);

// The whole run with its final message; the exit status: 0 when the row was added or already
// there, 1 when an error's message was shown.
int RunReportRegistration();

}  // namespace korvel::tool
