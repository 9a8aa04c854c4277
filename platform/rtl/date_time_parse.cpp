// StrToDate, StrToTime and StrToDateTime: scanning date and time texts.
#include "platform/rtl/date_time.h"
#include "platform/rtl/exceptions.h"

namespace korvel {

namespace {

// Only space and tab count as blanks; no other whitespace is skipped.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A cursor over a text without its surrounding blanks.
class Scanner {
 public:
  // The blanks at both ends are trimmed once, and AtEnd compares with the trimmed end, so trailing
  // blanks never stop a parse from ending.
  explicit Scanner(const std::string& text) : text_(text), end_(text.size()) {
    while (pos_ < end_ && IsBlank(text_[pos_])) ++pos_;
    while (end_ > pos_ && IsBlank(text_[end_ - 1])) --end_;
  }

  bool AtEnd() const { return pos_ == end_; }
  size_t Position() const { return pos_; }
  void Restore(size_t position) { pos_ = position; }

  void SkipBlanks() {
    while (pos_ < end_ && IsBlank(text_[pos_])) ++pos_;
  }

  // Blanks, then decimal digits; `digits` is their count. Large values saturate.
  bool ScanNumber(int& value, int& digits) {
    const size_t mark = pos_;
    SkipBlanks();
    value = 0;
    digits = 0;
    while (pos_ < end_ && text_[pos_] >= '0' && text_[pos_] <= '9') {
      // Once value reaches 100000000, further digits are still counted but not added, so
      // "1234567890" gives 123456789 with 10 digits; value stays below the int range, and the
      // range checks reject such numbers later.
      if (value < 100000000) value = value * 10 + (text_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    // On failure the leading blanks are given back too, so a failed scan leaves the cursor exactly
    // where it was.
    if (digits == 0) pos_ = mark;
    return digits > 0;
  }

  // Blanks, then the character `c`.
  bool ScanChar(char c) {
    const size_t mark = pos_;
    SkipBlanks();
    if (pos_ < end_ && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    pos_ = mark;
    return false;
  }

  // Blanks, then `word` in any ASCII letter case. An empty word never matches.
  bool ScanWord(const std::string& word) {
    const size_t mark = pos_;
    SkipBlanks();
    // An empty TimeAMString or TimePMString therefore never matches, and ScanMeridiem falls
    // through to the English "AM" and "PM".
    if (!word.empty() && end_ - pos_ >= word.size()) {
      size_t i = 0;
      while (i < word.size() && UpperAscii(text_[pos_ + i]) == UpperAscii(word[i])) ++i;
      if (i == word.size()) {
        pos_ += i;
        return true;
      }
    }
    pos_ = mark;
    return false;
  }

 private:
  // Only a reference is held, so each public parser builds its Scanner on a text that lives longer
  // than the scan.
  const std::string& text_;
  size_t pos_ = 0;
  size_t end_;
};

enum class DateOrder { DayMonthYear, MonthDayYear, YearMonthDay };

// The first of d, m, y (any case, outside quotes) in the short date format decides.
DateOrder GetDateOrder(const std::string& shortDateFormat) {
  char quote = 0;
  for (char c : shortDateFormat) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    // The opening quote character itself also reaches the switch below, where it matches nothing;
    // the letters up to the matching quote are skipped.
    if (c == '"' || c == '\'') quote = c;
    switch (UpperAscii(c)) {
      case 'D':
        return DateOrder::DayMonthYear;
      case 'M':
        return DateOrder::MonthDayYear;
      case 'Y':
        return DateOrder::YearMonthDay;
      default:
        break;
    }
  }
  // A short date format with no unquoted d, m or y reads month first.
  return DateOrder::MonthDayYear;
}

int CurrentYear() {
  int year = 0;
  int month = 0;
  int day = 0;
  DecodeDate(Date(), year, month, day);
  return year;
}

// A year of one or two digits in the hundred years from 50 years back.
int WindowYear(int twoDigits) {
  const int first = CurrentYear() - 50;
  // C++ % keeps the sign of the dividend, so adding 100 and taking % 100 again gives 0..99. With a
  // current year of 2030, first is 1980: "45" gives 1980 + ((45 - 1980) % 100 + 100) % 100 = 1980
  // + 65 = 2045, "79" gives 2079 and "80" gives 1980.
  return first + ((twoDigits - first) % 100 + 100) % 100;
}

// Two or three numbers separated by the DateSeparator, and an optional trailing separator.
bool ScanDate(Scanner& scanner, const TFormatSettings& settings, TDateTime& date) {
  int numbers[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  int count = 0;
  if (!scanner.ScanNumber(numbers[0], digits[0])) return false;
  for (count = 1; count < 3; ++count) {
    const size_t mark = scanner.Position();
    if (!scanner.ScanChar(settings.DateSeparator)) break;
    if (!scanner.ScanNumber(numbers[count], digits[count])) {
      // A separator with no number after it is given back, so the optional trailing separator
      // below can take it; "1//2020" stops after one number and fails.
      scanner.Restore(mark);
      break;
    }
  }
  // One number alone is never a date.
  if (count < 2) return false;
  scanner.ScanChar(settings.DateSeparator);  // "1.2." and "2020. 01. 02." end with one

  const DateOrder order = GetDateOrder(settings.ShortDateFormat);
  int year = 0;
  int month = 0;
  int day = 0;
  int yearDigits = 4;
  // With two numbers only DayMonthYear swaps them; YearMonthDay reads month then day, so "3-4"
  // with a yyyy-MM-dd format is March 4. yearDigits stays 4, so the current year is never
  // windowed.
  if (count == 2) {
    year = CurrentYear();
    month = order == DateOrder::DayMonthYear ? numbers[1] : numbers[0];
    day = order == DateOrder::DayMonthYear ? numbers[0] : numbers[1];
  } else if (order == DateOrder::YearMonthDay) {
    year = numbers[0];
    // Leading zeros count as digits, so "0020" has four digits and means year 20, not a windowed
    // year.
    yearDigits = digits[0];
    month = numbers[1];
    day = numbers[2];
  } else {
    year = numbers[2];
    yearDigits = digits[2];
    month = order == DateOrder::DayMonthYear ? numbers[1] : numbers[0];
    day = order == DateOrder::DayMonthYear ? numbers[0] : numbers[1];
  }
  if (yearDigits <= 2) year = WindowYear(year);
  // TryEncodeDate does all range checking, so "2/29/2021", month 13 and year 10000 fail here, and
  // date stays untouched on failure.
  return TryEncodeDate(year, month, day, date);
}

enum class Meridiem { None, Am, Pm };

Meridiem ScanMeridiem(Scanner& scanner, const TFormatSettings& settings) {
  if (scanner.ScanWord(settings.TimeAMString)) return Meridiem::Am;
  if (scanner.ScanWord(settings.TimePMString)) return Meridiem::Pm;
  if (scanner.ScanWord("AM")) return Meridiem::Am;
  if (scanner.ScanWord("PM")) return Meridiem::Pm;
  return Meridiem::None;
}

// [marker] h[:n[:s[.zzz]]] [marker]
bool ScanTime(Scanner& scanner, const TFormatSettings& settings, TDateTime& time) {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int digits = 0;
  // A marker may come first; if one does, no second marker is looked for, so in "AM 1 PM" the "PM"
  // is left over and the caller's AtEnd check fails.
  Meridiem meridiem = ScanMeridiem(scanner, settings);
  if (!scanner.ScanNumber(hour, digits)) return false;
  if (scanner.ScanChar(settings.TimeSeparator)) {
    if (!scanner.ScanNumber(minute, digits)) return false;
    if (scanner.ScanChar(settings.TimeSeparator)) {
      if (!scanner.ScanNumber(second, digits)) return false;
      if (scanner.ScanChar('.') || scanner.ScanChar(settings.DecimalSeparator)) {
        // The digits are an integer count of milliseconds, not a fraction: ".5" means 5 ms, and
        // ".1000" makes TryEncodeTime fail.
        if (!scanner.ScanNumber(millisecond, digits)) return false;
      }
    }
  }
  if (meridiem == Meridiem::None) meridiem = ScanMeridiem(scanner, settings);
  if (meridiem != Meridiem::None) {
    // A marker needs hour 1..12, so "0 AM" and "13 PM" fail.
    if (hour < 1 || hour > 12) return false;
    // 12 % 12 is 0, so 12 AM gives hour 0 and 12 PM gives hour 12, while 7 PM gives 19.
    hour = hour % 12 + (meridiem == Meridiem::Pm ? 12 : 0);
  }
  return TryEncodeTime(hour, minute, second, millisecond, time);
}

}  // namespace

bool TryStrToDate(const std::string& text, TDateTime& value, const TFormatSettings& settings) {
  Scanner scanner(text);
  TDateTime date = 0;
  // value is written only on success, so a failed parse leaves the caller's variable as it was.
  if (!ScanDate(scanner, settings, date) || !scanner.AtEnd()) return false;
  value = date;
  return true;
}

bool TryStrToDate(const std::string& text, TDateTime& value) {
  return TryStrToDate(text, value, FormatSettings());
}

TDateTime StrToDate(const std::string& text, const TFormatSettings& settings) {
  TDateTime value = 0;
  if (!TryStrToDate(text, value, settings)) {
    // The message quotes the whole text as given, blanks included.
    throw EConvertError("'" + text + "' is not a valid date");
  }
  return value;
}

TDateTime StrToDate(const std::string& text) { return StrToDate(text, FormatSettings()); }

bool TryStrToTime(const std::string& text, TDateTime& value, const TFormatSettings& settings) {
  Scanner scanner(text);
  TDateTime time = 0;
  if (!ScanTime(scanner, settings, time) || !scanner.AtEnd()) return false;
  value = time;
  return true;
}

bool TryStrToTime(const std::string& text, TDateTime& value) {
  return TryStrToTime(text, value, FormatSettings());
}

TDateTime StrToTime(const std::string& text, const TFormatSettings& settings) {
  TDateTime value = 0;
  if (!TryStrToTime(text, value, settings)) {
    throw EConvertError("'" + text + "' is not a valid time");
  }
  return value;
}

TDateTime StrToTime(const std::string& text) { return StrToTime(text, FormatSettings()); }

bool TryStrToDateTime(const std::string& text, TDateTime& value,
                      const TFormatSettings& settings) {
  Scanner scanner(text);
  TDateTime date = 0;
  // A date must either use up the whole text or be followed by a time that does; a date alone is
  // combined with time 0, which leaves an integral value.
  if (ScanDate(scanner, settings, date)) {
    TDateTime time = 0;
    if (scanner.AtEnd() || (ScanTime(scanner, settings, time) && scanner.AtEnd())) {
      value = ComposeDateTime(date, time);
      return true;
    }
  }
  // Any other text is parsed again from the start as a time with a fresh scanner, so "13:45"
  // yields a time on day 0, and a date followed by an invalid time fails both ways.
  return TryStrToTime(text, value, settings);
}

bool TryStrToDateTime(const std::string& text, TDateTime& value) {
  return TryStrToDateTime(text, value, FormatSettings());
}

TDateTime StrToDateTime(const std::string& text, const TFormatSettings& settings) {
  TDateTime value = 0;
  if (!TryStrToDateTime(text, value, settings)) {
    throw EConvertError("'" + text + "' is not a valid date and time");
  }
  return value;
}

TDateTime StrToDateTime(const std::string& text) {
  return StrToDateTime(text, FormatSettings());
}

}  // namespace korvel
