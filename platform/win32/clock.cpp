// Tick count, sleep and wall-clock time on Windows.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/clock.h"

namespace korvel::platform {
namespace {

// FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC.
constexpr int64_t kFileTimePerSecond = 10000000;
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;

int64_t FromFileTime(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                              time.dwLowDateTime);
}

FILETIME ToFileTime(int64_t value) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
  return time;
}

}  // namespace

uint32_t TickCount() { return GetTickCount(); }

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

double UnixTimeNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return static_cast<double>(FromFileTime(now) - kUnixEpochAsFileTime) / kFileTimePerSecond;
}

long LocalUtcOffsetSeconds(double unixTime) {
  // Whole seconds are enough for an offset; the conversion goes through SYSTEMTIME so that the
  // daylight-saving rule of that date applies, not the one in force now.
  int64_t utcValue = static_cast<int64_t>(unixTime) * kFileTimePerSecond + kUnixEpochAsFileTime;
  FILETIME utc = ToFileTime(utcValue);
  SYSTEMTIME utcParts;
  SYSTEMTIME localParts;
  FILETIME local;
  if (!FileTimeToSystemTime(&utc, &utcParts) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &localParts) ||
      !SystemTimeToFileTime(&localParts, &local))
    return 0;
  return static_cast<long>((FromFileTime(local) - utcValue) / kFileTimePerSecond);
}

}  // namespace korvel::platform
