/*
 * Prints table check and repair reports as text. A check prints its summary lines and each fault,
 * then "clean" when the report is clean. A repair prints each non-fault finding, and when a row
 * was removed it decodes that row through the open table's fields into a CSV line.
 */
#include "cli/table_report_text.h"

#include <algorithm>
#include <sstream>

#include "cli/commands.h"
#include "cli/csv.h"
#include "cli/row_codec.h"

namespace korvel::cli {
namespace {

// A record image as a CSV line of its fields' canonical texts.
std::string RowText(TDataFile& data, const std::vector<uint8_t>& image) {
  std::vector<uint8_t> record(data.RecordBufferSize(), 0);
  // The image goes into a zeroed buffer of the record buffer size and is cut short when longer, so
  // the codec finds only zeros past the image.
  std::copy_n(image.begin(), std::min(image.size(), record.size()), record.begin());
  TRowCodec codec(data);
  std::vector<TFieldText> cells;
  try {
    for (int number = 1; number <= codec.FieldCount(); ++number)
      cells.push_back(codec.ReadText(record.data(), number));
  } catch (const TInputError& e) {
    return std::string("(not readable: ") + e.what() + ")";
  }
  std::ostringstream line;
  WriteCsvRow(line, cells);
  std::string text = line.str();
  text.pop_back();
  return text;
}

}  // namespace

void PrintCheckReport(const TTableReport& report, std::ostream& out) {
  for (const std::string& line : report.Summary) out << line << "\n";
  for (const TTableFinding& finding : report.Findings)
    if (finding.Kind == TFindingKind::Fault) out << "fault: " << finding.Text << "\n";
  if (report.Clean()) out << "clean\n";
}

void PrintRepairReport(const TTableReport& report, TDataFile& data, std::ostream& out) {
  for (const TTableFinding& finding : report.Findings) {
    // Faults are left to the check output; only the changes a repair made are printed here.
    if (finding.Kind == TFindingKind::Fault) continue;
    out << "repaired: " << finding.Text;
    if (!finding.Row.empty()) out << "; the row was: " << RowText(data, finding.Row);
    out << "\n";
  }
}

}  // namespace korvel::cli
