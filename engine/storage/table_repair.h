// The table repairer: makes a damaged table consistent again, keeping every row that can be kept,
// and reports each change it makes (TTableReport: Repaired and Lost findings).
//
//   data file size  a partial slot at the end is cut off and the header's next record number
//                   follows the slots the file holds (done before the table is opened)
//   index file      when the table cannot be opened but its data file can be read, the index
//                   file is written anew from the data file: the old file's index definitions are
//                   kept where they can be read and fit the fields, and every one that cannot is
//                   named as lost (the old file is put back if even that does not open)
//   definitions     a key length other than the one the index's fields give is set to theirs
//                   (keys built with it would cut the fields and make false duplicates); an index
//                   whose definition does not resolve against the fields is dropped and named
//   slots           a deleted mark other than 0 or 1 becomes 0 when the slot names itself in
//                   bytes 1..4 (as only a record in use does), else 1; a record in use names
//                   itself; a null indicator above 1 becomes 1 when the value reads back, else 0;
//                   a value that does not read back (StoredValueProblem) becomes NULL and is
//                   reported by slot and field; row ids that repeat among the slots (deleted
//                   ones too: the deleted-records index keys them) get new ones above every row
//                   id in the file, or the lowest free ones when the counter is at the largest
//                   (before the unique keys are checked: an AutoInc key is the row id), and the
//                   header's row-id counter is raised
//   BLOB chains     a Blob value whose chain cannot be read back whole becomes NULL, reported by
//                   slot and field; links that do not cost a value are mended; the BLOB free
//                   chain is made of every block no value holds (engine/storage/table_blob_chains.h)
//   unique keys     of two records in use with the same key in the primary index or a unique
//                   index, the one whose record needed no mend is kept (else the earlier slot);
//                   the other is deleted and reported with its record image
//   free chain      every deleted slot, in ascending order, head in the header
//   index trees     every index emptied and its keys inserted again from the records; the
//                   header's record count set to the records in use
// Memory: one byte and one bit per slot and eight bytes per slot, plus the index file's
// page cache; nothing per key.
#pragma once

#include <string>

#include "engine/storage/table_report.h"

namespace korvel {

// Repairs the table at path (with or without extension), opening it exclusively.
// REQUIRES: the engine is started; the table's password, if any, is known to the session.
// Raises the engine's errors when the data file cannot be read or a file cannot be written.
TTableReport RepairTable(const std::string& path);

}  // namespace korvel
