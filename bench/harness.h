// The benchmark driver: command-line options, the child run of one workload on one side, and the
// parent run that starts a child per workload and side and prints the result table.
//
// The parent re-starts its own executable with --side SIDE --workload NAME --report FILE; the
// child runs that one workload and writes a JSON object (seconds, operations, check, peak memory,
// or an error) to FILE, or to standard output without --report. Every child of a run uses the
// same --rows, --order and --dir. The parent always runs the bulk load first on both sides,
// because it makes the base tables the other workloads copy; it lists the bulk load only when
// selected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::bench {

struct TBenchOptions {
  int32_t Rows = 100000;
  std::string Workload = "all";
  bool Shuffled = false;  // --order shuffled
  std::string Dir;     // empty: a temporary folder, removed at the end
  std::string PageBudget;  // --page-budget for the engine side (and its korvel runs); empty: the default
  std::string Side;    // child runs only: "engine" or "sqlite"
  std::string Report;  // child runs only: where the JSON result goes
};

// Reads the arguments (argv[1..]); raises std::invalid_argument with a message on a bad one.
TBenchOptions ParseOptions(const std::vector<std::string>& arguments);
std::string Usage();

// A child run: one workload on one side. Returns the exit status (0 on success).
int RunChild(const TBenchOptions& options);
// The parent run: every selected workload on both sides, then the table. Returns 0 when every
// available workload ran on both sides and their checksums agreed.
int RunParent(const TBenchOptions& options);

}  // namespace korvel::bench
