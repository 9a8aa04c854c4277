// The checks of `korvel verify`: everything that must hold between a table's data file and index
// file, found by reading the files, not by trusting the structures under test.
//
//   data file   every slot's deleted mark is 0 or 1; a slot in use names itself in bytes 1..4,
//               has a row id no other record in use has and not above the header's row-id
//               counter, null indicators of 0 or 1, and values korvel can show
//   free chain  walked from the header's head: every link a deleted slot inside the file, no
//               cycle; with a primary index (the only kind of table that reuses slots) every
//               deleted slot is on it
//   indexes     the structural checker of the index file (engine/index/btree_check.h): page
//               types, key order, node keys and subtree counts, sibling links, fill, free
//               chains, every page owned once; then, for each index the checker found sound,
//               the (key, record number) pairs of its leaves compared with those built from the
//               records in use (for the deleted-records index: from every slot); leaves point
//               only at slots in use; the index header's record count equals the records in use
// The table stays open and unchanged; the walk uses the index file's page cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"

namespace korvel::cli {

struct TCheckReport {
  std::vector<std::string> Summary;  // one line per part checked
  std::vector<std::string> Faults;   // each names what is wrong and where
  bool Clean() const { return Faults.empty(); }
};

// REQUIRES: data is open; nobody changes the table while it is checked (open it exclusively).
TCheckReport CheckTable(TDataFile& data);

}  // namespace korvel::cli
