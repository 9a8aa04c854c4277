// The engine's process-wide pseudo-random numbers (read slots of the index and BLOB files).
//
// One generator per process, seeded at first use from the clock, the tick count and the process
// id, so that processes started at the same moment still draw different sequences. The numbers
// only spread lock slots; they are not meant for anything that must be unpredictable.
// Safe to call from any thread (one mutex around the generator's state).
#pragma once

#include <cstdint>

namespace korvel {

// A number in 0..range-1; 0 when range is 0.
uint32_t EngineRandom(uint32_t range);

// Restarts the sequence from seed (tests that want a repeatable sequence).
void SeedEngineRandom(uint64_t seed);

}  // namespace korvel
