// Tick count, sleep and wall-clock time on POSIX.
#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace korvel::platform {

uint32_t TickCount() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The millisecond count from the steady clock is cut to 32 bits, so it wraps about every 49.7
  // days (2^32 ms).
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SleepMilliseconds(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

double UnixTimeNow() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

long LocalUtcOffsetSeconds(double unixTime) {
  // The cast drops the fraction of a second; tm_gmtoff is seconds east of UTC, for example 3600 at
  // UTC+1.
  time_t t = static_cast<time_t>(unixTime);
  struct tm local;
  localtime_r(&t, &local);
  return local.tm_gmtoff;
}

}  // namespace korvel::platform
