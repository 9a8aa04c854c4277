// Tests of FormatDateTime and the DateToStr/TimeToStr/DateTimeToStr shorthands.
#include <gtest/gtest.h>

#include "platform/rtl/date_time.h"
#include "platform/rtl/rtl_test_support.h"

namespace korvel {
namespace {

// The expected texts assume FormatSettings() at its defaults, which these cases show: a short date
// such as 3/5/2024 and 12-hour times such as 2:07:09 PM.
class DateTimeFormatTest : public RtlSettingsTest {
 protected:
  // Tuesday, 2024-03-05 14:07:09.045
  const TDateTime value_ = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
};

struct Case {
  const char* format;
  const char* text;
};

// Upper-case specifiers act like lower-case ones, and seven d still give LongDateFormat, since
// every run of six or more d does.
TEST_F(DateTimeFormatTest, DateSpecifiers) {
  const Case cases[] = {
      {"d", "5"},
      {"dd", "05"},
      {"ddd", "Tue"},
      {"dddd", "Tuesday"},
      {"ddddd", "3/5/2024"},
      {"dddddd", "Tuesday, March 05, 2024"},
      {"ddddddd", "Tuesday, March 05, 2024"},
      {"m", "3"},
      {"mm", "03"},
      {"mmm", "Mar"},
      {"mmmm", "March"},
      {"y", "24"},
      {"yy", "24"},
      {"yyy", "2024"},
      {"yyyy", "2024"},
      {"DD/MM/YYYY", "05/03/2024"},
      {"dd.MM.yyyy", "05.03.2024"},
      {"M/d/yyyy", "3/5/2024"},
      {"mm/dd", "03/05"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, value_), c.text) << c.format;
}

// "HH:MM" shows that an m run after an h run becomes minutes in any case; "t", "tt" and "c" take
// their 12-hour clock from the default time formats, not from this format.
TEST_F(DateTimeFormatTest, TimeSpecifiers) {
  const Case cases[] = {
      {"h", "14"},
      {"hh", "14"},
      {"n", "7"},
      {"nn", "07"},
      {"s", "9"},
      {"ss", "09"},
      {"z", "45"},
      {"zzz", "045"},
      {"h:m", "14:7"},
      {"hh:mm", "14:07"},
      {"HH:mm", "14:07"},
      {"HH:MM", "14:07"},
      {"h:mm:ss", "14:07:09"},
      {"hh mm dd mm", "14 07 05 03"},  // m is minutes only right after h
      {"hh:nn:ss.zzz", "14:07:09.045"},
      {"t", "2:07 PM"},
      {"tt", "2:07:09 PM"},
      {"hh:nn am/pm", "02:07 pm"},
      {"hh:nn AM/PM", "02:07 PM"},
      {"hh:nn Am/Pm", "02:07 Pm"},
      {"h a/p", "2 p"},
      {"h A/P", "2 P"},
      {"h ampm", "2 PM"},
      {"h:mm:ss AMPM", "2:07:09 PM"},
      {"c", "3/5/2024 2:07:09 PM"},
      {"", "3/5/2024 2:07:09 PM"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, value_), c.text) << c.format;
}

// Both hour 0 and hour 12 print as 12 under a marker, and only the marker tells them apart.
TEST_F(DateTimeFormatTest, TwelveHourClockAroundMidnightAndNoon) {
  const TDateTime date = EncodeDate(2024, 3, 5);
  EXPECT_EQ(FormatDateTime("h:nn am/pm", date + EncodeTime(0, 30, 0, 0)), "12:30 am");
  EXPECT_EQ(FormatDateTime("h:nn am/pm", date + EncodeTime(12, 30, 0, 0)), "12:30 pm");
  EXPECT_EQ(FormatDateTime("h:nn am/pm", date + EncodeTime(11, 59, 0, 0)), "11:59 am");
  // Without any am/pm specifier the hour keeps the 24-hour value, so midnight stays "00".
  EXPECT_EQ(FormatDateTime("hh:nn", date + EncodeTime(0, 30, 0, 0)), "00:30");
  // The am/pm specifier switches the clock wherever it appears in the format.
  EXPECT_EQ(FormatDateTime("ampm h", date + EncodeTime(23, 0, 0, 0)), "PM 11");
}

// In "dd 'o''clock'" two adjacent quoted pieces are copied one after the other: the doubled quote
// is no escape, which gives "oclock".
TEST_F(DateTimeFormatTest, LiteralsAndSeparators) {
  const Case cases[] = {
      {"'hh' hh", "hh 14"},
      {"\"d\"d", "d5"},
      {"x q", "x q"},
      {"yyyy-mm-dd", "2024-03-05"},
      {"'unterminated", "unterminated"},
      {"a", "a"},
      {"dd 'o''clock'", "05 oclock"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, value_), c.text) << c.format;
  TFormatSettings s;
  s.DateSeparator = '-';
  s.TimeSeparator = '.';
  // '/' and ':' in a format are always replaced by the separators of the settings in use, here '-'
  // and '.', never copied.
  EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn", value_, s), "2024-03-05 14.07");
}

TEST_F(DateTimeFormatTest, DateTimeToStrOmitsAMidnightTime) {
  // At exactly midnight the time is dropped, so the result equals DateToStr.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5)), "3/5/2024");
  EXPECT_EQ(DateTimeToStr(value_), "3/5/2024 2:07:09 PM");
  EXPECT_EQ(DateToStr(value_), "3/5/2024");
  EXPECT_EQ(TimeToStr(value_), "2:07:09 PM");
  EXPECT_EQ(TimeToStr(0), "12:00:00 AM");
  // The integer part -1 is 1899-12-29 and the fraction .25 is 06:00 even though the value is
  // negative.
  EXPECT_EQ(DateTimeToStr(-1.25), "12/29/1899 6:00:00 AM");
}

TEST_F(DateTimeFormatTest, GermanSettings) {
  // Assigning to FormatSettings() changes what every overload without settings uses.
  FormatSettings() = GermanSettings();
  EXPECT_EQ(DateToStr(value_), "05.03.2024");
  EXPECT_EQ(TimeToStr(value_), "14:07:09");
  EXPECT_EQ(DateTimeToStr(value_), "05.03.2024 14:07:09");
  EXPECT_EQ(FormatDateTime("dddddd", value_), "Dienstag, 5. M\xE4rz 2024");
  EXPECT_EQ(FormatDateTime("ddd d. mmm", value_), "Di 5. M\xE4r");
  // The German ShortTimeFormat has no marker, so the same hour prints as 14 rather than 2.
  EXPECT_EQ(FormatDateTime("t", value_), "14:07");
  // The explicit settings win over the process-wide ones.
  EXPECT_EQ(DateToStr(value_, TFormatSettings{}), "3/5/2024");
}

TEST_F(DateTimeFormatTest, FormattedDatesParseBack) {
  // The seconds-level comparison is needed because DateTimeToStr writes the LongTimeFormat, which
  // drops value_'s 45 ms; the values also cover the first and last valid days and a negative value
  // whose .25 fraction is 06:00.
  for (const TFormatSettings& s : {TFormatSettings{}, GermanSettings()}) {
    for (TDateTime v : {value_, EncodeDate(1, 1, 1), EncodeDate(9999, 12, 31) + 0.75, -700.25}) {
      // Each text is parsed with the same settings that wrote it, so the German dot-separated
      // day-month-year form is read in its own order.
      const TDateTime back = StrToDateTime(DateTimeToStr(v, s), s);
      EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", back, s),
                FormatDateTime("yyyy-mm-dd hh:nn:ss", v, s));
    }
  }
}

TEST_F(DateTimeFormatTest, SelfReferringSettingsDoNotRecurseForever) {
  // With these settings DateTimeToStr expands c, then ShortDateFormat, whose ddddd and c refer to
  // themselves; the depth limit of three levels in Append is what ends the recursion.
  FormatSettings().ShortDateFormat = "ddddd c";
  FormatSettings().LongTimeFormat = "tt";
  EXPECT_NO_THROW(DateTimeToStr(value_));
  EXPECT_NO_THROW(FormatDateTime("ddddd tt", value_));
}

}  // namespace
}  // namespace korvel
