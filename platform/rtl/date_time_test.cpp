// Tests of date and time encoding, decoding, the clock and the date/time parsers.
#include "platform/rtl/date_time.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/rtl_test_support.h"

namespace korvel {
namespace {

// The tests that assign to FormatSettings() need no cleanup of their own, so the shared settings
// state rests on RtlSettingsTest.
class DateTimeTest : public RtlSettingsTest {};

struct Ymd {
  int year;
  int month;
  int day;
  // The defaulted == and the << operator below let EXPECT_EQ compare whole dates and print them
  // when they differ.
  bool operator==(const Ymd&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Ymd& d) {
  return os << d.year << "-" << d.month << "-" << d.day;
}

Ymd DecodeYmd(TDateTime value) {
  Ymd d{};
  DecodeDate(value, d.year, d.month, d.day);
  return d;
}

struct Hms {
  int hour;
  int minute;
  int second;
  int millisecond;
  bool operator==(const Hms&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Hms& t) {
  return os << t.hour << ":" << t.minute << ":" << t.second << "." << t.millisecond;
}

Hms DecodeHms(TDateTime value) {
  Hms t{};
  DecodeTime(value, t.hour, t.minute, t.second, t.millisecond);
  return t;
}

// Expectations of parsed years are taken relative to this value, so the tests hold in any year
// they run.
int CurrentYear() { return DecodeYmd(Date()).year; }

// The cases pin down the day count: 1900-01-01 is 2 and 2 + 31 + 28 = 61 is 1900-03-01, so 1900
// has no February 29; 0001-01-01 is -693593, which is -kDateDelta + 1.
TEST_F(DateTimeTest, EncodeDateCountsDaysFrom18991230) {
  struct Case {
    Ymd date;
    double value;
  } cases[] = {
      {{1899, 12, 30}, 0},     {{1899, 12, 31}, 1},       {{1899, 12, 29}, -1},
      {{1900, 1, 1}, 2},       {{1900, 3, 1}, 61},        {{1970, 1, 1}, 25569},
      {{2000, 1, 1}, 36526},   {{2024, 2, 29}, 45351},    {{1, 1, 1}, -693593},
      {{9999, 12, 31}, 2958465},
  };
  for (const Case& c : cases) {
    // Each case is checked in both directions, encode and decode.
    EXPECT_EQ(EncodeDate(c.date.year, c.date.month, c.date.day), c.value) << c.date;
    EXPECT_EQ(DecodeYmd(c.value), c.date) << c.value;
  }
}

TEST_F(DateTimeTest, EncodeDateRejectsInvalidDates) {
  const Ymd cases[] = {{0, 1, 1},    {10000, 1, 1}, {2023, 2, 29}, {2024, 2, 30}, {1900, 2, 29},
                       {2023, 13, 1}, {2023, 0, 1}, {2023, 4, 31}, {2023, 1, 0},  {2023, 1, 32}};
  for (const Ymd& d : cases) {
    // The sentinel value checks that a failing TryEncodeDate leaves its output as it was.
    TDateTime value = 123;
    EXPECT_FALSE(TryEncodeDate(d.year, d.month, d.day, value)) << d;
    EXPECT_EQ(value, 123);
    try {
      EncodeDate(d.year, d.month, d.day);
      ADD_FAILURE() << "no exception for " << d;
    } catch (const EConvertError& e) {
      // The exact message text is part of what these tests check.
      EXPECT_EQ(e.Message(), "Invalid argument to date encode");
    }
  }
}

TEST_F(DateTimeTest, LeapYears) {
  // Years divisible by 400, as 2000 and 1600 are, are leap years, while 1900 and 2100, divisible
  // by 100 but not 400, are not.
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(1600));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2100));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
  EXPECT_EQ(DaysInMonth(2023, 12), 31);
  // A month outside 1..12 yields 0 rather than an error.
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
}

// Walks every day of years 1 to 9999 with a plain calendar counter.
TEST_F(DateTimeTest, EveryDayDecodesToTheNextCalendarDay) {
  Ymd expected{1, 1, 1};
  // The walk covers about 3.65 million days, from -693593 to 2958465; ASSERT stops at the first
  // mismatch instead of piling up failures.
  const int first = static_cast<int>(EncodeDate(1, 1, 1));
  const int last = static_cast<int>(EncodeDate(9999, 12, 31));
  for (int day = first; day <= last; ++day) {
    ASSERT_EQ(DecodeYmd(day), expected) << day;
    // EncodeDate is checked only on every 97th day to keep the run short; since 97 divides no
    // month or year length, the sampled days fall on varying dates.
    if (day % 97 == 0) {
      ASSERT_EQ(EncodeDate(expected.year, expected.month, expected.day), day);
    }
    if (++expected.day > DaysInMonth(expected.year, expected.month)) {
      expected.day = 1;
      if (++expected.month > 12) {
        expected.month = 1;
        ++expected.year;
      }
    }
  }
}

TEST_F(DateTimeTest, NegativeValuesKeepTheTimeOfDayAsAbsoluteFraction) {
  EXPECT_EQ(DecodeYmd(-1.25), (Ymd{1899, 12, 29}));
  EXPECT_EQ(DecodeHms(-1.25), (Hms{6, 0, 0, 0}));
  // The integer part of -0.5 is 0, so it is 1899-12-30 at 12:00, not the day before.
  EXPECT_EQ(DecodeYmd(-0.5), (Ymd{1899, 12, 30}));
  EXPECT_EQ(DecodeHms(-0.5), (Hms{12, 0, 0, 0}));
  // ComposeDateTime joins day -1 and .25 by subtracting the time, giving -1.25, while for day 1 it
  // adds, giving 1.25.
  EXPECT_EQ(ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0)), -1.25);
  EXPECT_EQ(ComposeDateTime(EncodeDate(1899, 12, 31), EncodeTime(6, 0, 0, 0)), 1.25);
  // EncodeDate(1800, 7, 4) is a negative whole number N; N - 0.75 keeps the integer part N and the
  // fraction .75, so it is still that date at 18:00.
  EXPECT_EQ(DecodeYmd(EncodeDate(1800, 7, 4) - 0.75), (Ymd{1800, 7, 4}));
  EXPECT_EQ(DecodeHms(EncodeDate(1800, 7, 4) - 0.75), (Hms{18, 0, 0, 0}));
}

TEST_F(DateTimeTest, EncodeTimeAndDecodeTime) {
  // 12 hours is exactly half a day.
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(0, 0, 0, 0), 0.0);
  EXPECT_EQ(DecodeHms(EncodeTime(23, 59, 59, 999)), (Hms{23, 59, 59, 999}));
  EXPECT_EQ(DecodeHms(EncodeDate(2020, 5, 6) + EncodeTime(1, 2, 3, 4)), (Hms{1, 2, 3, 4}));
  // Negative fields are rejected just like fields that are too large.
  const Hms invalid[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000},
                         {-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, -1}};
  for (const Hms& t : invalid) {
    TDateTime value = 5;
    EXPECT_FALSE(TryEncodeTime(t.hour, t.minute, t.second, t.millisecond, value)) << t;
    EXPECT_EQ(value, 5);
    try {
      EncodeTime(t.hour, t.minute, t.second, t.millisecond);
      ADD_FAILURE() << "no exception for " << t;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid argument to time encode");
    }
  }
}

TEST_F(DateTimeTest, DecodingRoundsToTheNearestMillisecond) {
  // One millisecond expressed in days.
  const double ms = 1.0 / kMillisecondsPerDay;
  const TDateTime base = EncodeDate(2021, 12, 31) + EncodeTime(10, 20, 30, 400);
  // 0.4 ms above the base rounds down and 0.6 ms rounds up.
  EXPECT_EQ(DecodeHms(base + 0.4 * ms), (Hms{10, 20, 30, 400}));
  EXPECT_EQ(DecodeHms(base + 0.6 * ms), (Hms{10, 20, 30, 401}));
  // 23:59:59.9997 rounds to midnight of the next day.
  const TDateTime lateEvening = EncodeDate(2021, 12, 31) + (kMillisecondsPerDay - 0.3) * ms;
  EXPECT_EQ(DecodeHms(lateEvening), (Hms{0, 0, 0, 0}));
  // The 0.3 ms still missing to midnight rounds the time to 24:00, which moves the date to
  // 2022-01-01 as well.
  EXPECT_EQ(DecodeYmd(lateEvening), (Ymd{2022, 1, 1}));
  EXPECT_EQ(DayOfWeek(lateEvening), 7);  // 2022-01-01 was a Saturday
}

TEST_F(DateTimeTest, DayOfWeekStartsOnSunday) {
  // Day 0 is a Saturday, so it is 7 with Sunday as 1; -1.5 has integer part -1, a Friday.
  EXPECT_EQ(DayOfWeek(0), 7);                         // 1899-12-30, Saturday
  EXPECT_EQ(DayOfWeek(1), 1);                         // Sunday
  EXPECT_EQ(DayOfWeek(-6), 1);                        // 1899-12-24, Sunday
  EXPECT_EQ(DayOfWeek(-1.5), 6);                      // 1899-12-29, Friday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 1)), 2);    // Monday
  EXPECT_EQ(DayOfWeek(EncodeDate(2000, 1, 1)), 7);    // Saturday
  // Year 1 follows the Gregorian rules of leap years, extended back.
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);       // proleptic Gregorian Monday
}

TEST_F(DateTimeTest, TimeStamps) {
  // 0001-01-01 is day 1 of a TTimeStamp, at 0 ms.
  TTimeStamp first = DateTimeToTimeStamp(EncodeDate(1, 1, 1));
  EXPECT_EQ(first.Date, 1);
  EXPECT_EQ(first.Time, 0);
  // TDateTime 0.5 is day kDateDelta at 12 × 3,600,000 = 43,200,000 ms.
  TTimeStamp noon = DateTimeToTimeStamp(0.5);
  EXPECT_EQ(noon.Date, kDateDelta);
  EXPECT_EQ(noon.Time, 43200000);
  // 9999-12-31 is day 2958465 + 693594 = 3,652,059, and times 86,400,000 that is about 3.16e14 ms,
  // far below 2^53, so the millisecond count stays an exact double and the round trip can be
  // compared exactly.
  for (TDateTime value : {0.5, -1.25, 45351.75, EncodeDate(9999, 12, 31) + 0.999}) {
    TTimeStamp stamp = DateTimeToTimeStamp(value);
    EXPECT_EQ(TimeStampToDateTime(stamp), value);
    TTimeStamp back = MSecsToTimeStamp(TimeStampToMSecs(stamp));
    EXPECT_EQ(back.Date, stamp.Date);
    EXPECT_EQ(back.Time, stamp.Time);
  }
}

TEST_F(DateTimeTest, NowIsTheLocalClock) {
  // UnixTimeNow is treated as seconds since 1970-01-01: divided by 86400 it gives days, and 25569
  // is the TDateTime of that day, so this is the current UTC time as a TDateTime.
  const TDateTime utc = platform::UnixTimeNow() / 86400.0 + 25569.0;
  const TDateTime now = Now();
  // Now is local time, so it may differ from UTC only by a time zone offset, which is less than a
  // day.
  EXPECT_LT(std::fabs(now - utc), 1.0);  // time zone offsets stay within a day
  EXPECT_GE(CurrentYear(), 2020);
  const TDateTime date = Date();
  // Date has no fraction, and Time lies in [0, 1) with no days.
  EXPECT_EQ(date, std::floor(date));
  EXPECT_LE(date, Now());
  const TDateTime time = Time();
  EXPECT_GE(time, 0.0);
  EXPECT_LT(time, 1.0);
}

// The cases show blanks allowed around the value and its separators, a trailing separator, a
// four-digit "0020" taken as year 20, and two numbers read in the current year.
TEST_F(DateTimeTest, StrToDateWithTheDefaultMonthDayYearOrder) {
  const int year = CurrentYear();
  struct Case {
    const char* text;
    Ymd date;
  } cases[] = {
      {"12/31/2020", {2020, 12, 31}},
      {" 1/2/2020 ", {2020, 1, 2}},
      {"01/02/2020", {2020, 1, 2}},
      {"1 / 2 / 2020", {2020, 1, 2}},
      {"1/2/2020/", {2020, 1, 2}},
      {"12/31/0020", {20, 12, 31}},
      {"2/29/2024", {2024, 2, 29}},
      {"1/2", {year, 1, 2}},
  };
  for (const Case& c : cases) {
    TDateTime value = 0;
    EXPECT_TRUE(TryStrToDate(c.text, value)) << c.text;
    EXPECT_EQ(DecodeYmd(value), c.date) << c.text;
    // StrToDate always yields a whole day with no time.
    EXPECT_EQ(value, std::floor(value)) << c.text;
  }
}

TEST_F(DateTimeTest, TwoDigitYearsUseTheCenturyWindow) {
  const int year = CurrentYear();
  // Pads to two digits, so a year ending in 05 is written "05".
  auto twoDigits = [](int y) {
    std::string t = std::to_string(y % 100);
    return t.size() == 1 ? "0" + t : t;
  };
  EXPECT_EQ(DecodeYmd(StrToDate("6/1/" + twoDigits(year))).year, year);
  // year + 49 is the top of the window; one more wraps round to year - 50.
  EXPECT_EQ(DecodeYmd(StrToDate("6/1/" + twoDigits(year + 49))).year, year + 49);
  EXPECT_EQ(DecodeYmd(StrToDate("6/1/" + twoDigits(year + 50))).year, year - 50);
  EXPECT_EQ(DecodeYmd(StrToDate("6/1/" + twoDigits(year - 1))).year, year - 1);
  // One digit is a two-digit year too; three digits are taken as they are.
  EXPECT_EQ(DecodeYmd(StrToDate("6/1/" + std::to_string(year % 10))).year % 100, year % 10);
  // Three digits are never windowed.
  EXPECT_EQ(DecodeYmd(StrToDate("6/1/999")).year, 999);
}

TEST_F(DateTimeTest, StrToDateRejectsInvalidTexts) {
  // Each text fails in its own way: one number only, a leftover "x" or fourth number, a separator
  // other than '/', an empty field, a leading separator, year 10000, or an invalid day or month.
  const char* cases[] = {"",          "1",          "2/29/2021", "13/1/2020", "0/1/2020",
                         "1/2/2020 x", "1-2-2020",  "1//2020",   "/1/2",      "1/2/3/4",
                         "a/b/c",     "1/2/10000", "31.12.2020"};
  for (const char* text : cases) {
    TDateTime value = 9;
    EXPECT_FALSE(TryStrToDate(text, value)) << text;
    EXPECT_EQ(value, 9);
    try {
      StrToDate(text);
      ADD_FAILURE() << "no exception for " << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid date");
    }
  }
}

TEST_F(DateTimeTest, StrToDateFollowsTheSettings) {
  const int year = CurrentYear();
  // The German settings read day first, with '.' as DateSeparator.
  FormatSettings() = GermanSettings();
  EXPECT_EQ(DecodeYmd(StrToDate("31.12.2020")), (Ymd{2020, 12, 31}));
  EXPECT_EQ(DecodeYmd(StrToDate("1.2.2020")), (Ymd{2020, 2, 1}));
  // A date may end with its separator; two numbers are day and month in the current year.
  EXPECT_EQ(DecodeYmd(StrToDate("1.2.")), (Ymd{year, 2, 1}));
  // '/' is no longer the separator, so the US form fails.
  EXPECT_THROW(StrToDate("12/31/2020"), EConvertError);
  EXPECT_THROW(StrToDate("31.13.2020"), EConvertError);

  TFormatSettings iso;
  iso.DateSeparator = '-';
  iso.ShortDateFormat = "yyyy-MM-dd";
  EXPECT_EQ(DecodeYmd(StrToDate("2020-03-04", iso)), (Ymd{2020, 3, 4}));
  // With year first, two numbers are month and day in the current year.
  EXPECT_EQ(DecodeYmd(StrToDate("3-4", iso)), (Ymd{year, 3, 4}));

  TFormatSettings quoted;
  quoted.ShortDateFormat = "'month' d/M/yyyy";  // quoted letters do not count
  // The first unquoted letter is d, so the order is day-month-year and "3/4/2020" is April 3.
  EXPECT_EQ(DecodeYmd(StrToDate("3/4/2020", quoted)), (Ymd{2020, 4, 3}));
}

TEST_F(DateTimeTest, StrToTimeAcceptsMarkersAndMilliseconds) {
  struct Case {
    // The cases show a marker with no blank before it ("7pm"), a leading marker ("AM 9:15"), and
    // blanks around the text.
    const char* text;
    Hms time;
  } cases[] = {
      {"12:30", {12, 30, 0, 0}},       {"1:02:03", {1, 2, 3, 0}},
      {"23:59:59.999", {23, 59, 59, 999}},                    {"7", {7, 0, 0, 0}},
      {"7 PM", {19, 0, 0, 0}},         {"7pm", {19, 0, 0, 0}},  {"12 AM", {0, 0, 0, 0}},
      {"12:15 am", {0, 15, 0, 0}},     {"12 PM", {12, 0, 0, 0}}, {"AM 9:15", {9, 15, 0, 0}},
      {"pm 1:00", {13, 0, 0, 0}},      {" 08:05:09 ", {8, 5, 9, 0}},
      {"0:00", {0, 0, 0, 0}},          {"11:59:59 PM", {23, 59, 59, 0}},
  };
  for (const Case& c : cases) {
    TDateTime value = -1;
    EXPECT_TRUE(TryStrToTime(c.text, value)) << c.text;
    EXPECT_EQ(DecodeHms(value), c.time) << c.text;
    // A time alone is always a fraction in [0, 1), with no days.
    EXPECT_GE(value, 0.0);
    EXPECT_LT(value, 1.0);
  }
}

TEST_F(DateTimeTest, StrToTimeRejectsInvalidTexts) {
  // Each text fails in its own way: a field out of range, an hour outside 1..12 with a marker, a
  // separator with no number, a marker with no hour, leftover text such as " XM", ".30" or
  // "/2/2020", 1000 ms, or two markers.
  const char* cases[] = {"24:00",  "12:60",     "12:00:60", "13 PM", "0 AM",         "12:",
                         "12:30:", "abc",       "",         "PM",    "12:30 XM",     "12.30",
                         "1:2:3:4", "12:30:00.1000", "AM 1 PM", "1/2/2020"};
  for (const char* text : cases) {
    TDateTime value = 9;
    EXPECT_FALSE(TryStrToTime(text, value)) << text;
    EXPECT_EQ(value, 9);
    try {
      StrToTime(text);
      ADD_FAILURE() << "no exception for " << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid time");
    }
  }
}

TEST_F(DateTimeTest, StrToTimeFollowsTheSettings) {
  // The marker strings end in a dot and are matched case-insensitively, and the English "AM" and
  // "PM" still work as a fallback.
  TFormatSettings s;
  s.TimeSeparator = '.';
  s.DecimalSeparator = ',';
  s.TimeAMString = "vorm.";
  s.TimePMString = "nachm.";
  EXPECT_EQ(DecodeHms(StrToTime("14.05", s)), (Hms{14, 5, 0, 0}));
  EXPECT_EQ(DecodeHms(StrToTime("3.00 nachm.", s)), (Hms{15, 0, 0, 0}));
  EXPECT_EQ(DecodeHms(StrToTime("3.00 NACHM.", s)), (Hms{15, 0, 0, 0}));
  EXPECT_EQ(DecodeHms(StrToTime("3.00 PM", s)), (Hms{15, 0, 0, 0}));
  EXPECT_EQ(DecodeHms(StrToTime("1.02.03,456", s)), (Hms{1, 2, 3, 456}));
  // A dot before the milliseconds works even with ',' as DecimalSeparator, because '.' is tried
  // first.
  EXPECT_EQ(DecodeHms(StrToTime("1.02.03.456", s)), (Hms{1, 2, 3, 456}));
  // ':' is no longer a separator, so ":05" is left over.
  EXPECT_THROW(StrToTime("14:05", s), EConvertError);
  // Assigning the settings process-wide makes the overloads without settings use '.' as well.
  FormatSettings() = s;
  EXPECT_EQ(DecodeHms(StrToTime("14.05")), (Hms{14, 5, 0, 0}));
}

// The cases show any run of blanks between date and time, a date alone at 00:00, and a time alone
// on day 0, which is 1899-12-30.
TEST_F(DateTimeTest, StrToDateTimeCombinesDateAndTime) {
  struct Case {
    const char* text;
    Ymd date;
    Hms time;
  } cases[] = {
      {"12/31/2020 13:45", {2020, 12, 31}, {13, 45, 0, 0}},
      {"12/31/2020", {2020, 12, 31}, {0, 0, 0, 0}},
      {"1/2/2020 1:00 PM", {2020, 1, 2}, {13, 0, 0, 0}},
      {" 1/2/2020   01:02:03.004 ", {2020, 1, 2}, {1, 2, 3, 4}},
      {"13:45", {1899, 12, 30}, {13, 45, 0, 0}},
      {"12/29/1899 06:00", {1899, 12, 29}, {6, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TDateTime value = 0;
    EXPECT_TRUE(TryStrToDateTime(c.text, value)) << c.text;
    EXPECT_EQ(DecodeYmd(value), c.date) << c.text;
    EXPECT_EQ(DecodeHms(value), c.time) << c.text;
  }
  // A date before day 0 with a time composes to the negative form, here -1 - 0.25.
  EXPECT_EQ(StrToDateTime("12/29/1899 06:00"), -1.25);
  EXPECT_EQ(StrToDateTime("13:45"), EncodeTime(13, 45, 0, 0));
}

TEST_F(DateTimeTest, StrToDateTimeRejectsInvalidTexts) {
  // In "12/31/2020 25:00" the date scans but the time fails, and the fallback of reading the whole
  // text as a time fails too; a time followed by a date is never accepted.
  const char* cases[] = {"12/31/2020 25:00", "12/31/2020x", "", "foo", "12/31/2020 13:45 x",
                         "13:45 12/31/2020"};
  for (const char* text : cases) {
    TDateTime value = 9;
    EXPECT_FALSE(TryStrToDateTime(text, value)) << text;
    EXPECT_EQ(value, 9);
    try {
      StrToDateTime(text);
      ADD_FAILURE() << "no exception for " << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid date and time");
    }
  }
}

TEST_F(DateTimeTest, StrToDateTimeWithGermanSettings) {
  // German dates with times: '.' separates the date and ':' the time, so both scans read the same
  // text without conflict.
  FormatSettings() = GermanSettings();
  const TDateTime value = StrToDateTime("24.12.2023 18:30:15");
  EXPECT_EQ(DecodeYmd(value), (Ymd{2023, 12, 24}));
  EXPECT_EQ(DecodeHms(value), (Hms{18, 30, 15, 0}));
}

}  // namespace
}  // namespace korvel
