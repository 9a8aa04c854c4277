// korvel: creates, inspects, fills, checks and repairs tables from the command line.
// A thin main over cli/program.h.
#include <iostream>
#include <string>
#include <vector>

#include "cli/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  const int status = korvel::cli::RunKorvel(words, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
