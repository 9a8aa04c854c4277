// Time for waits and retries: a millisecond tick count and a sleep.
#pragma once

#include <cstdint>

namespace korvel::platform {

// Milliseconds from an arbitrary start; wraps like the system tick count (32 bits).
uint32_t TickCount();
// Suspends the calling thread for about the given number of milliseconds.
void SleepMilliseconds(uint32_t milliseconds);
// Seconds since 1970-01-01 UTC, with fraction (for "now" in date and time conversions).
double UnixTimeNow();
// The local time zone's offset from UTC in seconds at the given UTC time.
long LocalUtcOffsetSeconds(double unixTime);

}  // namespace korvel::platform
