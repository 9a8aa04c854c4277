// The korvel program as a function, so tests run it in-process: the words after the program
// name in, the output and the messages out, the exit status back.
//
// Exit status: 0 success; 1 an engine error, input korvel cannot use, or output that could not
// be written to out (the message on err); 2 a usage error (the message and the usage text on
// err). Every write to out is checked (cli/output.h) and out is flushed before the status is
// returned. The engine is started for the run unless it already is (then it is left running).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace korvel::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

int RunKorvel(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

}  // namespace korvel::cli
