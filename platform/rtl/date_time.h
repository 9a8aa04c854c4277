// Dates and times of the run-time library: encoding, decoding, parsing and formatting of
// TDateTime values in the classic desktop run-time library's style.
//
// A TDateTime counts days since 1899-12-30; its fraction is the time of day. For dates before
// 1899-12-30 the integer part counts the days before and the fraction is still the time of day,
// as an absolute value (-1.25 is 1899-12-29 06:00). Decoding rounds to the nearest millisecond
// first (a time that rounds to 24:00 moves to the next day). Valid dates are years 1 to 9999.
// Parsers and formatters read the separators, formats and names of a TFormatSettings: the
// overloads without one use the process-wide FormatSettings(). Nothing depends on the C library's
// locale. "Blanks" are spaces and tabs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/format_settings.h"

namespace korvel {

using TDateTime = double;

inline constexpr int32_t kMillisecondsPerDay = 86400000;
// The TDateTime of 0001-01-01 is -kDateDelta + 1; TTimeStamp counts 0001-01-01 as day 1.
inline constexpr int32_t kDateDelta = 693594;

bool IsLeapYear(int year);
// 28..31; 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

// Throws EConvertError "Invalid argument to date encode" for a year outside 1..9999, a month
// outside 1..12 or a day outside the month.
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
void DecodeDate(TDateTime value, int& year, int& month, int& day);

// Throws EConvertError "Invalid argument to time encode" unless hour < 24, minute < 60,
// second < 60 and millisecond < 1000 (all >= 0).
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& time);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);

// A date (integral) and a time of day (0 <= time < 1) joined by the sign convention above.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);

// The local date and time, the local date (no fraction) and the local time of day (no days).
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Days since 0001-01-01 (which is day 1) and milliseconds since midnight: the native buffer forms
// of the data-access framework's date, time and date-time values.
struct TTimeStamp {
  int32_t Time = 0;
  int32_t Date = 0;
};
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
// Date * kMillisecondsPerDay + Time, and back.
double TimeStampToMSecs(const TTimeStamp& stamp);
TTimeStamp MSecsToTimeStamp(double milliseconds);

// Dates: blanks around; two or three numbers separated by the DateSeparator (blanks allowed
// around it, and one may end the date: "1.2."). Their order follows the first of d, m, y in
// ShortDateFormat (d: day/month/year, m: month/day/year, y: year/month/day); two numbers are day
// and month in that order in the current year. A year of one or two digits lies in
// [current year - 50, current year + 49]; three or four digits are the year itself.
// Throws EConvertError "'<text>' is not a valid date".
TDateTime StrToDate(const std::string& text);
TDateTime StrToDate(const std::string& text, const TFormatSettings& settings);
bool TryStrToDate(const std::string& text, TDateTime& value);
bool TryStrToDate(const std::string& text, TDateTime& value, const TFormatSettings& settings);

// Times: h[:n[:s[.zzz]]] with the TimeSeparator (the milliseconds may also follow the
// DecimalSeparator); an optional AM/PM marker before or after (TimeAMString/TimePMString or
// "AM"/"PM", any letter case), which requires the hour 1..12 (12 AM is 0 h).
// Throws EConvertError "'<text>' is not a valid time".
TDateTime StrToTime(const std::string& text);
TDateTime StrToTime(const std::string& text, const TFormatSettings& settings);
bool TryStrToTime(const std::string& text, TDateTime& value);
bool TryStrToTime(const std::string& text, TDateTime& value, const TFormatSettings& settings);

// A date, optionally followed by blanks and a time; or a time alone (on day 0).
// Throws EConvertError "'<text>' is not a valid date and time".
TDateTime StrToDateTime(const std::string& text);
TDateTime StrToDateTime(const std::string& text, const TFormatSettings& settings);
bool TryStrToDateTime(const std::string& text, TDateTime& value);
bool TryStrToDateTime(const std::string& text, TDateTime& value, const TFormatSettings& settings);

// Formats a date and time. Specifiers, in any letter case:
//   c          ShortDateFormat, then " " and LongTimeFormat unless the time is 00:00:00.000
//   d dd       day; ddd ShortDayNames; dddd LongDayNames; ddddd ShortDateFormat;
//              dddddd LongDateFormat
//   m mm       month (minutes right after an h or hh specifier); mmm ShortMonthNames;
//              mmmm LongMonthNames
//   y yy       two-digit year; yyy yyyy four-digit year
//   h hh       hour, 24-hour unless an am/pm specifier appears in the format
//   n nn       minutes; s ss seconds; z zzz milliseconds
//   t tt       ShortTimeFormat, LongTimeFormat
//   am/pm a/p  "am"/"pm" or "a"/"p" in the format's own letter case; ampm TimeAMString/TimePMString
//   /  :       DateSeparator, TimeSeparator
//   "..." '...' literal text; any other character is copied.
// An empty format is "c".
std::string FormatDateTime(const std::string& format, TDateTime value);
std::string FormatDateTime(const std::string& format, TDateTime value,
                           const TFormatSettings& settings);

std::string DateToStr(TDateTime value);  // "ddddd"
std::string DateToStr(TDateTime value, const TFormatSettings& settings);
std::string TimeToStr(TDateTime value);  // "tt"
std::string TimeToStr(TDateTime value, const TFormatSettings& settings);
std::string DateTimeToStr(TDateTime value);  // "c"
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings);

}  // namespace korvel
