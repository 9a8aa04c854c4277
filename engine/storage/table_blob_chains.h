// BLOB chains as the table checker and repairer see them: the BLOB file's block headers read
// straight from the file by its format (below every cache), every Blob value of a record in use
// followed along its chain, and the free chain walked.
//
// Block header (18 bytes at the start of every block, little-endian; a password table scrambles
// it as a piece of its own):
//    0  4  prior block of the chain (0 for a chain's first block)
//    4  4  next block of the chain, or of the free chain (0 = last)
//    8  2  data bytes used in this block (at most block size - 18)
//   10  4  owner: the physical record number whose value the block holds
//   14  4  the value's whole length, in its first block; 0 in the others
//
// What holds in a sound file:
//   header      the end offset lies on a block boundary and inside the file
//   value chain every link names a block inside the end offset; every block names the owning
//               record; the blocks hold the value's length, each full but the last, and the
//               chain ends where the length does; each block's prior link names the block
//               before it, and only the first block carries the length
//   sharing     no block is in two chains (two values, or a value and the free chain)
//   free chain  its links name blocks inside the end offset, without a cycle
//   lost blocks every block below the end offset is in a value's chain or on the free chain
//
// A value whose chain cannot be read back whole is broken (owner, lengths, links, a block that
// an earlier value holds); the repairer makes it NULL, reported by slot and field, and nothing
// else is dropped. Prior links, lengths in later blocks and blocks past a value's length are
// mended in place, as they do not keep a value from reading back. The free chain is then made of
// every block that no sound value holds, in ascending order.
//
// Memory: 28 bytes per block of the file (its header, which chain holds it, which walk met it).
// REQUIRES: the table is open with its BLOB file; nobody changes it meanwhile.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/storage/table_report.h"

namespace korvel {

// Adds a fault to report for every broken rule above and a summary line; changes nothing.
void CheckBlobChains(TDataFile& data, TTableReport& report);

// Mends the chains as above, writing the records, block headers and BLOB header it changes;
// returns the slots whose records it changed. Records whose references name no block were made
// NULL before (StoredValueProblem). REQUIRES: the table is open exclusively and writable.
std::vector<int32_t> RepairBlobChains(TDataFile& data, TTableReport& report);

}  // namespace korvel
