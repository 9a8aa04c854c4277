// A worker of the stress and crash runs: for a while it appends, modifies, deletes and Blob-saves
// rows of its own key range in the shared stress table and reads rows (its own, compared with what
// it wrote, and any row through a filtered cursor), logging every change in its change log.
//
// Lock errors (the table or a record held by another process too long) are counted and the change
// logged as failed; any other failure ends the worker with the error. A change the engine says
// may have damaged the table ends it too.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::stress {

struct TWorkerOptions {
  std::string Table;
  int32_t Worker = 1;   // owns the keys Worker * kKeysPerWorker + 1 ...
  double Seconds = 10;  // how long it works
  std::string Log;
  uint32_t Seed = 1;
  bool Filtered = false;  // its changing cursor has a filter on (one every row passes)
};

struct TWorkerCounts {
  int64_t Changes = 0;       // done changes
  int64_t Reads = 0;         // rows read and checked
  int64_t LockErrors = 0;    // changes refused for a lock
  int64_t ReadConflicts = 0;  // filtered walks cut short by another process's change
};

// Runs the worker. Raises std::runtime_error when a row it reads back differs from what it wrote,
// and the engine's error for any failure but a lock error.
TWorkerCounts RunWorker(const TWorkerOptions& options);

}  // namespace korvel::stress
