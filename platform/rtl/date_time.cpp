// Calendar arithmetic of TDateTime: encoding, decoding, the clock and time stamps.
#include "platform/rtl/date_time.h"

#include <cmath>

#include "platform/clock.h"
#include "platform/rtl/exceptions.h"

namespace korvel {

namespace {

// TDateTime of 1970-01-01.
constexpr int64_t kUnixEpochDay = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Counts years from March so that the leap day falls at the end of a year; January and February
  // belong to the previous year.
  year -= month <= 2 ? 1 : 0;
  // Floor division into 400-year eras, also for negative years: year -1 gives era -1, not 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Day of the year counted from March 1; for January (shifted month 10) (153*10+2)/5 = 306, the
  // days of March to December.
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Trace for 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080;
  // 4*146097 + 135080 = 719468, so the result is 0.
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  days += 719468;
  // Floor division, as in DaysFromCivil, so days before the era start land in the previous era.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days of the 4-, 100- and 400-year rules to give a year of 0 to 399 within
  // the era.
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  // shiftedMonth runs 0 to 11 from March; 10 and 11 are January and February of the next year.
  month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// A TDateTime as a day number and the milliseconds of its time of day, rounded to the nearest
// millisecond with the carry into the next day. Values beyond any calendar give day 0.
struct DayAndTime {
  int64_t day = 0;
  int64_t milliseconds = 0;
};

DayAndTime SplitDateTime(TDateTime value) {
  DayAndTime split;
  // NaN, infinities and magnitudes beyond 1e9 days give day 0 at midnight, keeping the int64
  // conversions in range.
  if (!std::isfinite(value) || std::fabs(value) > 1e9) return split;
  const double whole = std::trunc(value);
  split.day = static_cast<int64_t>(whole);
  // The time is the magnitude of the fraction whatever the sign: -1.25 gives day -1 and 21,600,000
  // ms (06:00).
  split.milliseconds = std::llround(std::fabs(value - whole) * kMillisecondsPerDay);
  // Rounding can reach a whole day (e.g. 0.9999999999), which carries into the next day.
  if (split.milliseconds >= kMillisecondsPerDay) {
    split.milliseconds -= kMillisecondsPerDay;
    split.day += 1;
  }
  return split;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1 to 12 gives 0, so TryEncodeDate rejects it through its day check.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  if (year < 1 || year > 9999 || day < 1 || day > DaysInMonth(year, month)) return false;
  // 1970-01-01 encodes as 0 + 25569.
  date = static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDay);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime date = 0;
  if (!TryEncodeDate(year, month, day, date)) {
    throw EConvertError("Invalid argument to date encode");
  }
  return date;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  int64_t fullYear = 0;
  CivilFromDays(SplitDateTime(value).day - kUnixEpochDay, fullYear, month, day);
  year = static_cast<int>(fullYear);
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& time) {
  if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 ||
      millisecond < 0 || millisecond >= 1000) {
    return false;
  }
  // At most 86,399,999, within int32.
  const int32_t total = ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
  time = static_cast<double>(total) / kMillisecondsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  TDateTime time = 0;
  if (!TryEncodeTime(hour, minute, second, millisecond, time)) {
    throw EConvertError("Invalid argument to time encode");
  }
  return time;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
  const int64_t total = SplitDateTime(value).milliseconds;
  hour = static_cast<int>(total / 3600000);
  minute = static_cast<int>(total / 60000 % 60);
  second = static_cast<int>(total / 1000 % 60);
  millisecond = static_cast<int>(total % 1000);
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  // Subtracting for a negative date keeps the time as the fraction's magnitude, as SplitDateTime
  // reads it: date -1 with time 0.25 gives -1.25.
  return date < 0 ? date - std::fabs(time) : date + std::fabs(time);
}

int DayOfWeek(TDateTime value) {
  // Day 0 (1899-12-30) was a Saturday.
  const int64_t day = SplitDateTime(value).day;
  // The double modulo keeps negative days in 0 to 6; day 0 gives 7 (Saturday), day -1 gives 6, and
  // Sunday is 1.
  return static_cast<int>(((day + 6) % 7 + 7) % 7) + 1;
}

TDateTime Now() {
  const double unixTime = platform::UnixTimeNow();
  // The local offset is applied in seconds before scaling to days.
  const double local = unixTime + static_cast<double>(platform::LocalUtcOffsetSeconds(unixTime));
  return local / 86400.0 + static_cast<double>(kUnixEpochDay);
}

TDateTime Date() { return std::floor(Now()); }

TDateTime Time() {
  const TDateTime now = Now();
  return now - std::floor(now);
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  const DayAndTime split = SplitDateTime(value);
  TTimeStamp stamp;
  // The day is shifted by kDateDelta; TimeStampToDateTime removes the same shift.
  stamp.Date = static_cast<int32_t>(split.day + kDateDelta);
  stamp.Time = static_cast<int32_t>(split.milliseconds);
  return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  return ComposeDateTime(static_cast<double>(stamp.Date - kDateDelta),
                         static_cast<double>(stamp.Time) / kMillisecondsPerDay);
}

double TimeStampToMSecs(const TTimeStamp& stamp) {
  return static_cast<double>(stamp.Date) * kMillisecondsPerDay + stamp.Time;
}

TTimeStamp MSecsToTimeStamp(double milliseconds) {
  TTimeStamp stamp;
  if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > 1e17) return stamp;
  // The cast truncates toward zero, dropping any fraction of a millisecond.
  const int64_t whole = static_cast<int64_t>(milliseconds);
  int64_t days = whole / kMillisecondsPerDay;
  int64_t rest = whole % kMillisecondsPerDay;
  // C++ % keeps the dividend's sign, so -1 ms gives rest -1 and days 0, corrected here to
  // 86,399,999 and -1.
  if (rest < 0) {
    rest += kMillisecondsPerDay;
    days -= 1;
  }
  stamp.Date = static_cast<int32_t>(days);
  stamp.Time = static_cast<int32_t>(rest);
  return stamp;
}

}  // namespace korvel
