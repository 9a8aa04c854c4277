// The process-wide number and date format settings of the run-time library.
//
// One set per process, read by every text/number/date conversion of rtl/conversions.h. They start
// as the built-in United States settings and change only when a caller assigns them (the engine
// does so only through its table-locale bracket, which saves and restores the whole set).
// Not thread-safe by itself: callers that share it between threads hold their own lock.
#pragma once

#include <array>
#include <string>

namespace korvel {

struct TFormatSettings {
  std::string CurrencySymbol = "$";
  int CurrencyFormat = 0;
  int NegativeCurrencyFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  int CurrencyDecimals = 2;
  char DateSeparator = '/';
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, MMMM dd, yyyy";
  char TimeSeparator = ':';
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortTimeFormat = "h:mm AMPM";
  std::string LongTimeFormat = "h:mm:ss AMPM";
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames = {"January", "February", "March",     "April",
                                                "May",     "June",     "July",      "August",
                                                "September", "October", "November", "December"};
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};

  bool operator==(const TFormatSettings&) const = default;
};

// The process-wide settings. Starts as a default-constructed TFormatSettings.
TFormatSettings& FormatSettings();

}  // namespace korvel
