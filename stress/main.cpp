// korvel_stress: the stress and crash runs' program.
//   korvel_stress create TABLE
//   korvel_stress work TABLE WORKER SECONDS LOG SEED [--filtered]
//   korvel_stress check TABLE [--allow-pending] LOG...
// work prints one line of counts; check prints each difference between the table and the logs
// and exits 1 when there is one.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "stress/stress_table.h"
#include "stress/stress_worker.h"

namespace {

using korvel::stress::TWorkerOptions;

// Exit code 2 marks a usage error, apart from the 1 that a failed check or an exception returns.
int Usage() {
  std::cerr << ("usage: korvel_stress create TABLE\n"
             "       korvel_stress work TABLE WORKER SECONDS LOG SEED [--filtered]\n"
             "       korvel_stress check TABLE [--allow-pending] LOG...\n");
  return 2;
}

int Work(const std::vector<std::string>& args) {
  // args[0] is "work": six words, or seven only when the seventh is exactly --filtered.
  if (args.size() < 6 || args.size() > 7 || (args.size() == 7 && args[6] != "--filtered"))
    return Usage();
  // "work T 3 10.5 w.log 42 --filtered" gives worker 3, 10.5 seconds, seed 42, filtered; a word
  // that is not a number throws, and main reports it.
  TWorkerOptions options;
  options.Table = args[1];
  options.Worker = std::stoi(args[2]);
  options.Seconds = std::stod(args[3]);
  options.Log = args[4];
  options.Seed = static_cast<uint32_t>(std::stoul(args[5]));
  options.Filtered = args.size() == 7;
  const korvel::stress::TWorkerCounts counts = korvel::stress::RunWorker(options);
  std::cout << "worker " << options.Worker << ": " << counts.Changes << " changes, " << counts.Reads
            << " reads, " << counts.LockErrors << " lock errors, " << counts.ReadConflicts
            << " read conflicts" << std::endl;
  return 0;
}

int Check(const std::vector<std::string>& args) {
  if (args.size() < 3) return Usage();
  size_t first = 2;
  // The flag counts only right after TABLE; anywhere else it is taken as a log path.
  const bool allowPending = args[2] == "--allow-pending";
  if (allowPending) ++first;
  // With no logs left, the replay is empty, so each key in the table is reported as in no log.
  const std::vector<std::string> logs(args.begin() + long(first), args.end());
  const auto expected = korvel::stress::ReplayLogs(logs);
  const auto differences = korvel::stress::CheckTable(args[1], expected, allowPending);
  for (const std::string& difference : differences) std::cout << difference << "\n";
  std::cout << "check: " << expected.size() << " keys in the logs, "
            << (differences.empty() ? "the table holds exactly the logged changes" : "DIFFERENT")
            << std::endl;
  return differences.empty() ? 0 : 1;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  // create takes exactly the table path; any other word count falls through to Usage.
  if (args[0] == "create" && args.size() == 2) {
    korvel::stress::CreateStressTable(args[1]);
    return 0;
  }
  if (args[0] == "work") return Work(args);
  if (args[0] == "check") return Check(args);
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  // Any exception from parsing, the table or the logs ends the program with exit 1 and its
  // message.
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "korvel_stress: " << e.what() << std::endl;
    return 1;
  }
}
