// The repair of `korvel repair`: makes a damaged table consistent again, keeping every row that
// can be kept.
//
//   data file size  a partial slot at the end is cut off and the header's next record number
//                   follows the slots the file holds (done before the table is opened)
//   slots           a deleted mark other than 0 or 1 becomes 0 when the slot names itself in
//                   bytes 1..4 (as only a record in use does), else 1; a record in use names
//                   itself; null indicators above 1 become 1; row ids that repeat among the
//                   records in use get new ones above every row id in the file (before the
//                   unique keys are checked: an AutoInc key is the row id), and the header's
//                   row-id counter is raised to the highest
//   unique keys     of two records in use with the same key in the primary index or a unique
//                   index, the later slot is deleted (and its row reported in CSV)
//   free chain      every deleted slot, in ascending order, head in the header
//   index file      every index rebuilt from the records: the file is cut back to its header,
//                   each tree and free chain emptied and every key inserted again; the header's
//                   record count set to the records in use
// Field values are otherwise left as they are. The table must not be open elsewhere (it is opened
// exclusively). Each action is reported in words.
#pragma once

#include <string>
#include <vector>

#include "cli/table_access.h"

namespace korvel::cli {

struct TRepairReport {
  std::vector<std::string> Actions;  // what was changed, one line each
};

// Raises the engine's errors when the table cannot be opened or written, and TInputError when
// an index descriptor is too damaged to rebuild the index from. REQUIRES: the engine is started.
TRepairReport RepairTable(const std::string& path, const TTableAccess& access);

}  // namespace korvel::cli
