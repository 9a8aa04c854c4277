// The korvel program as a function, so tests run it in-process: the words after the program
// name in, the output and the messages out, the exit status back.
//
// Exit status: 0 success; 1 an engine error or input korvel cannot use (the message on err);
// 2 a usage error (the message and the usage text on err). The engine is started for the run
// unless it already is (then it is left running).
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
