// The benchmark's workloads and the interface each side (engine, SQLite) implements.
//
// A workload runs in a process of its own per side, so that the peak memory reported is that
// side's alone. The bulk load leaves a base table in the benchmark folder; every other workload
// first copies the base table to a work table (not timed) and works on the copy, so each starts
// from the same freshly loaded table. Only the workload's own operations are timed; the
// checksum that proves both sides did the same work is computed outside the timed part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::bench {

enum class TWorkloadId {
  BulkLoad,
  SharedAppend,
  FullScan,
  PointLookup,
  IndexedFilter10,
  IndexedFilter50,
  UnindexedFilter10,
  ProgramCount10,
  PositionByNumber,
  Update,
  Delete,
  BlobMemo,
};

struct TWorkload {
  TWorkloadId Id;
  const char* Name;   // on the command line: --workload NAME
  const char* Title;  // in the result table
  const char* Engine; // what the engine side does
  const char* Sqlite; // what the SQLite side does
  // Empty when both sides can run it; otherwise why not (the table lists it as not available).
  const char* Missing;
};

// Every workload in result-table order. The bulk load comes first: it makes the base table.
const std::vector<TWorkload>& Workloads();
// The workload of the name; nullptr when there is none.
const TWorkload* FindWorkload(const std::string& name);

// Where a side keeps its tables and how large they are.
struct TBenchContext {
  int32_t Rows = 100000;
  bool Shuffled = false;  // the bulk load appends the Ids in shuffled rather than ascending order
  std::string Dir;  // ends without a separator
  std::string PageBudget;  // the engine's page budget as given to --page-budget; empty: the default
  std::string Path(const std::string& name) const { return Dir + "/" + name; }
};

// What one side measured for one workload.
struct TSideResult {
  double Seconds = 0;       // the timed operations only
  int64_t Operations = 0;   // how many operations were timed
  uint64_t Check = 0;       // a checksum both sides must agree on
  // The full scan only: the bytes of the data file it read, and the machine's cached sequential
  // read bandwidth over that file (bytes a second), so that the scan's rate can be set beside it.
  int64_t ScannedBytes = 0;
  double ReadBandwidth = 0;
};

// Runs one workload; raises (any std::exception) on failure.
TSideResult RunEngineWorkload(TWorkloadId id, const TBenchContext& context);
TSideResult RunSqliteWorkload(TWorkloadId id, const TBenchContext& context);

// The peak resident set of this process in KiB (VmHWM), 0 when unknown.
int64_t PeakMemoryKiB();

// Seconds since an arbitrary start, from a steady clock.
double Now();

// Bytes a second at which this machine reads the file with large sequential reads once it is in
// the operating system's page cache: the best of several whole-file passes after a first one that
// brings it in. Raises std::runtime_error when the file cannot be read.
double CachedReadBandwidth(const std::string& path);

}  // namespace korvel::bench
