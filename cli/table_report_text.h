// The text korvel prints for a table check or repair report: summary lines as they are,
// "fault: TEXT" per fault, "clean" when there is none; "repaired: TEXT" per change a repair
// made and per thing it could not keep, with a removed row shown as a CSV line of its canonical
// texts.
#pragma once

#include <ostream>

#include "engine/storage/data_file.h"
#include "engine/storage/table_report.h"

namespace korvel::cli {

void PrintCheckReport(const TTableReport& report, std::ostream& out);
// REQUIRES: data is the repaired table, open (to show removed rows with its fields).
void PrintRepairReport(const TTableReport& report, TDataFile& data, std::ostream& out);

}  // namespace korvel::cli
