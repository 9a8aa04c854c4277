// TTableReport: what a table check or repair found and did, for a program to print.
//
// A report is a list of findings in the order they were met, plus one summary line per part of
// the table that was walked. A finding names its kind, where it is (a record slot, an index and
// a page of it, each 0 or -1 when it is not about one) and a text that says all of that in words,
// so that printing the texts alone loses nothing. A repair that removes a row keeps the row's
// record image, so that the caller can show the row in its own text format.
// Invariants: Text is never empty; Row is empty unless the finding removed that row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

enum class TFindingKind {
  Fault,     // something that does not hold (check), or still does not hold (after a repair)
  Repaired,  // a change a repair made
  Lost,      // something a repair could not keep: a row, a value or an index definition
};

struct TTableFinding {
  TFindingKind Kind = TFindingKind::Fault;
  int32_t Record = 0;  // record slot (1-based); 0: not about one record
  int Index = -1;      // index slot (0 primary, 1..30 secondary, 31 deleted records); -1: none
  uint32_t Page = 0;   // index page offset; 0: not about one page
  std::string Text;
  std::vector<uint8_t> Row;  // Lost rows: the record image (unscrambled, RecordSize bytes)
};

struct TTableReport {
  std::vector<std::string> Summary;  // one line per part walked
  std::vector<TTableFinding> Findings;

  bool Clean() const { return FaultCount() == 0; }
  size_t FaultCount() const {
    size_t count = 0;
    for (const TTableFinding& finding : Findings) count += finding.Kind == TFindingKind::Fault;
    return count;
  }
  TTableFinding& Add(TFindingKind kind, std::string text, int32_t record = 0, int index = -1,
                     uint32_t page = 0) {
    TTableFinding finding;
    finding.Kind = kind;
    finding.Record = record;
    finding.Index = index;
    finding.Page = page;
    finding.Text = std::move(text);
    Findings.push_back(std::move(finding));
    return Findings.back();
  }
};

}  // namespace korvel
