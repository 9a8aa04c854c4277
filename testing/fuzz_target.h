// Shared pieces of the libFuzzer targets (*_fuzz.cpp, built with KORVEL_FUZZ=ON).
//
// Each target makes its own seed corpus: started with KORVEL_FUZZ_SEEDS=DIR in the environment,
// its LLVMFuzzerInitialize hands its seeds to WriteSeedsAndExitIfAsked, which writes them into
// DIR (one file each) and ends the process; scripts/fuzz_seeds.sh does that for every target.
// A target's scratch folder (ScratchDir) lives as long as the process, under $KORVEL_TEST_TMP
// when set (./fuzz.sh points it at a folder in memory). Inputs that the code under test refuses
// with its own errors are fine; anything else (a crash, a hang, a sanitizer report, another
// exception, a broken promise a target checks) is a fault, reported through Fault().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvel::fuzzing {

using TBytes = std::vector<uint8_t>;
using TSeed = std::pair<std::string, TBytes>;  // file name, contents

TBytes BytesOf(const std::string& text);
std::string TextOf(const uint8_t* data, size_t size);

// Writes the seeds and ends the process when KORVEL_FUZZ_SEEDS is set; else does nothing.
void WriteSeedsAndExitIfAsked(const std::vector<TSeed>& seeds);

// A folder of this process, removed with its files at normal exit. Ends with "/".
const std::string& ScratchDir();

void WriteFile(const std::string& path, const uint8_t* data, size_t size);
inline void WriteFile(const std::string& path, const TBytes& bytes) {
  WriteFile(path, bytes.data(), bytes.size());
}
TBytes ReadFile(const std::string& path);

// Runs one step of a target on the input: true when it went through, false when the code under
// test refused the input with an exception of type TAnswer (an answer, not a fault). Any other
// exception goes on to libFuzzer, which reports it as a fault.
template <typename TAnswer, typename Step>
bool Answers(Step&& step) {
  try {
    step();
    return true;
  } catch (const TAnswer&) {
    return false;
  }
}

// Reports a broken promise with what went wrong and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Fault(const std::string& what);

}  // namespace korvel::fuzzing
