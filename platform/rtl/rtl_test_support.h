// Shared helpers of the run-time library tests: a fixture that gives every test the built-in
// United States format settings and restores the process-wide settings afterwards, and a
// German-style settings record (decimal comma, "." as thousand and date separator,
// "dd.MM.yyyy", 24-hour times) for the locale-dependent cases.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/exceptions.h"

#include "platform/rtl/format_settings.h"

namespace korvel {

inline TFormatSettings GermanSettings() {
  TFormatSettings s;
  s.CurrencySymbol = "EUR";
  s.ThousandSeparator = '.';
  s.DecimalSeparator = ',';
  s.DateSeparator = '.';
  s.ShortDateFormat = "dd.MM.yyyy";
  s.LongDateFormat = "dddd, d. MMMM yyyy";
  s.TimeSeparator = ':';
  s.TimeAMString = "";
  s.TimePMString = "";
  s.ShortTimeFormat = "HH:mm";
  s.LongTimeFormat = "HH:mm:ss";
  s.ShortMonthNames = {"Jan", "Feb", "M\xE4r", "Apr", "Mai", "Jun",
                       "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  s.LongMonthNames = {"Januar", "Februar", "M\xE4rz",     "April",   "Mai",      "Juni",
                      "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  s.ShortDayNames = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  s.LongDayNames = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                    "Donnerstag", "Freitag", "Samstag"};
  return s;
}

// Every test starts with the built-in settings; whatever it changes is undone afterwards.
class RtlSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = FormatSettings();
    FormatSettings() = TFormatSettings{};
  }
  void TearDown() override { FormatSettings() = saved_; }

 private:
  TFormatSettings saved_;
};

// The message of the exception of type E that f throws, "<no exception>" when it throws none (an
// exception of another type passes on, so MessageOf<EConvertError> also checks the type).
template <typename E = Exception, typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return "<no exception>";
}

}  // namespace korvel
