// The table checker: everything that must hold between a table's data file and index file, found
// by reading the files, not by trusting the structures under test.
//
//   data file   every slot's deleted mark is 0 or 1; a slot in use names itself in bytes 1..4,
//               has a row id no other record in use has and not above the header's row-id
//               counter, null indicators of 0 or 1, and values that read back
//               (StoredValueProblem in engine/storage/table_slots.h)
//   free chain  walked from the header's head: every link a deleted slot inside the file, no
//               cycle; with a primary index (the only kind of table that reuses slots) every
//               deleted slot is on it
//   indexes     the structural checker of the index file (engine/index/btree_check.h): page
//               types, key order, node keys and subtree counts, sibling links, fill, free
//               chains, every page owned once; then, for each index the checker found sound,
//               every leaf entry holds the key its slot's record gives, no slot has two entries,
//               and every slot that needs a key (records in use; for the deleted-records index
//               every slot) has one; leaves point only at slots in use; the index header's
//               record count equals the records in use
//   BLOB chains every Blob value's chain, the BLOB free chain and every block of the BLOB file
//               (engine/storage/table_blob_chains.h)
// Memory: a few bytes per slot (deleted marks, free-chain links, row ids) and one bit per slot
// and index; keys are compared one leaf entry at a time, never collected.
#pragma once

#include "engine/storage/data_file.h"
#include "engine/storage/table_report.h"

namespace korvel {

// Checks an open table in place; the table is left unchanged.
// REQUIRES: nobody changes the table meanwhile (it is open exclusively, or is a private copy).
TTableReport CheckTable(TDataFile& data);

// Checks a table that other processes may be changing, as one consistent state: under the
// table's read lock (which writers wait for, never fail on) its files are copied to the
// temporary directory, the lock is given back at once, and the copy is checked and deleted.
// An exclusive cursor is checked in place. REQUIRES: data is open; its password (if any) is
// known to the session. Raises the file handler's errors and 10241 when the read lock is refused.
TTableReport CheckSharedTable(TDataFile& data);

}  // namespace korvel
