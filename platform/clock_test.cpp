// Tick count, sleep and wall-clock time.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace korvel::platform {
namespace {

TEST(ClockTest, SleepLastsAtLeastRoughlyItsTime) {
  uint32_t start = TickCount();
  SleepMilliseconds(50);
  // A coarse tick (about 16 ms on Windows) may round the start up; only the lower bound matters.
  EXPECT_GE(TickCount() - start, 30u);
}

TEST(ClockTest, WallClockAgreesWithTheStandardLibrary) {
  double standard = std::chrono::duration<double>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(UnixTimeNow(), standard, 5.0);
  EXPECT_GT(UnixTimeNow(), 1.6e9);  // after 2020
}

TEST(ClockTest, LocalOffsetIsAPlausibleZoneOffset) {
  for (double when : {0.0, 1.0e9, 1.72e9, UnixTimeNow()}) {
    long offset = LocalUtcOffsetSeconds(when);
    EXPECT_LE(offset, 14 * 3600);
    EXPECT_GE(offset, -12 * 3600);
    EXPECT_EQ(offset % 900, 0) << "zones differ from UTC by quarter hours";
  }
}

}  // namespace
}  // namespace korvel::platform
