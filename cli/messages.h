// How korvel words a failure on standard error. The engine's own message (code and text) is
// always shown unchanged; korvel adds lines after it where the engine's text alone is hard to act
// on, and keeps any value it echoes readable.
//
// Invariants: an added line never replaces the engine's text; no value from the input is echoed
// at more than kMaxEchoedValueLength characters, so a huge value cannot flood the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/base/errors.h"

namespace korvel::cli {

inline constexpr size_t kMaxEchoedValueLength = 60;
// No message line is longer than this, whatever it quotes.
inline constexpr size_t kMaxMessageLength = 1000;

// What korvel knows about the failed run besides the error itself.
struct TFailureContext {
  std::string Command;  // "create", "dump", ...
  std::string Table;    // the TABLE argument as given; empty when the command has none
};

// The lines after an engine error's message: the engine's extra text for the error (the detail
// its fixed text leaves out), a hint at the likely cause of an access denial, and the table named
// in full when the engine's text was cut before its file name ended.
// REQUIRES: the engine's session still holds the error context of e.
std::vector<std::string> EngineErrorDetails(const EKORVELEngineError& e,
                                            const TFailureContext& context);

// A message with every quoted value ('...') longer than kMaxEchoedValueLength cut to that length
// and marked with its full size in bytes, and the whole message cut to kMaxMessageLength.
std::string WithShortValues(const std::string& message);

}  // namespace korvel::cli
