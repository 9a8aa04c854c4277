// Timed runs of whole programs for the workloads that include process start: each run is a
// child process started, read until it ends and waited for, all inside the timed part.
// Linux only, like the rest of the benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/workloads.h"

namespace korvel::bench {

// The programs these workloads run, built beside korvel_bench.
std::string KorvelProgram();       // the korvel command-line program
std::string SqliteCountProgram();  // korvel_sqlite_count DATABASE BOUND

// Runs program once per bound with the arguments argumentsFor(bound) gives; each run must exit 0
// and print one number (the count). Seconds: all runs, starts included; Check mixes the
// counts in order; Operations: runs * rowsPerRun. Raises std::runtime_error for a failed run.
TSideResult TimedCountRuns(const std::string& program, const std::vector<int64_t>& bounds,
                           std::vector<std::string> (*argumentsFor)(const std::string& table,
                                                                    int64_t bound),
                           const std::string& table, int64_t rowsPerRun);

}  // namespace korvel::bench
