// korvel_bench: the engine against SQLite on the same workloads (see harness.h).
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "bench/harness.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // Help is shown only when --help or -h is the sole argument. Bad arguments exit with 2 and the
  // usage text, other errors with 1, and otherwise the exit status is the run's status.
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::cout << korvel::bench::Usage();
    return 0;
  }
  try {
    const korvel::bench::TBenchOptions options = korvel::bench::ParseOptions(arguments);
    return options.Side.empty() ? korvel::bench::RunParent(options)
                                : korvel::bench::RunChild(options);
  } catch (const std::invalid_argument& e) {
    std::cerr << "korvel_bench: " << e.what() << "\n" << korvel::bench::Usage();
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "korvel_bench: " << e.what() << "\n";
    return 1;
  }
}
