// FormatDateTime and the DateToStr/TimeToStr/DateTimeToStr shorthands.
#include <string_view>

#include "platform/rtl/date_time.h"

namespace korvel {

namespace {

// Only ASCII a to z are mapped to upper case, so the case-insensitive comparisons in this file
// leave every other byte as it is, including the bytes of non-ASCII day and month names.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Bytes outside A to Z in either case count as non-letters, so Append copies them straight through
// like punctuation.
bool IsAsciiLetter(char c) {
  char u = UpperAscii(c);
  return u >= 'A' && u <= 'Z';
}

// Whether `text` continues at `pos` with `word`, in any letter case.
bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view word) {
  // Callers keep pos at most text.size(); a word that would run past the end fails here before any
  // character is compared.
  if (text.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (UpperAscii(text[pos + i]) != UpperAscii(word[i])) return false;
  }
  return true;
}

// The decoded fields of the value being formatted.
struct DateTimeParts {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  // 1..7 with 1 for Sunday, as DayOfWeek returns; AppendDay subtracts one to index the day-name
  // lists.
  int dayOfWeek = 1;
};

// The magnitude is padded with zeros to minDigits after any minus sign and is never cut: 5 with
// minDigits 2 gives "05", and 2024 with minDigits 2 stays "2024".
void AppendNumber(std::string& out, int value, int minDigits) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  if (static_cast<int>(digits.size()) < minDigits) {
    out.append(static_cast<size_t>(minDigits) - digits.size(), '0');
  }
  out += digits;
}

// The close must be the same quote character as the opening one, so a double quote inside
// single-quoted text is literal; an unterminated quote runs to format.size().
size_t QuotedEnd(std::string_view format, size_t open) {
  size_t close = format.find(format[open], open + 1);
  return close == std::string_view::npos ? format.size() : close;
}

// Whether an am/pm, a/p or ampm specifier occurs outside quoted text.
bool UsesTwelveHourClock(std::string_view format) {
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '"' || format[i] == '\'') {
      // Jumps to the closing quote, and the loop's ++i steps past it, so marker letters inside
      // quotes never switch the clock.
      i = QuotedEnd(format, i);
    } else if (StartsWithNoCase(format, i, "am/pm") || StartsWithNoCase(format, i, "a/p") ||
               StartsWithNoCase(format, i, "ampm")) {
      return true;
    }
  }
  return false;
}

class DateTimeWriter {
 public:
  // Only references are kept, so the parts and settings must outlive the writer; FormatDateTime
  // holds both as locals for the writer's whole life.
  DateTimeWriter(const DateTimeParts& parts, const TFormatSettings& settings)
      : parts_(parts), settings_(settings) {}

  const std::string& Text() const { return out_; }

  // Nested formats (c, ddddd, t, ...) go two levels deep at most, so a setting that names
  // itself cannot recurse forever.
  void Append(std::string_view format, int depth) {
    // The caller's format runs at depth 0 and each nested setting one deeper, so three levels are
    // expanded and a fourth writes nothing: with ShortDateFormat "ddddd c", the ddddd at depth 2
    // adds no text.
    if (depth > 2) return;
    // Decided over the whole string before anything is written, so a marker after the hour still
    // makes the hour 12-hour; each nested format decides again for itself.
    const bool twelveHour = UsesTwelveHourClock(format);
    // Only letter specifiers update this, not separators or literals, so in both "hh:mm" and "hh
    // mm" the m run still counts as following the h run.
    char lastLetter = 0;
    size_t i = 0;
    while (i < format.size()) {
      const char c = format[i];
      if (c == '"' || c == '\'') {
        size_t close = QuotedEnd(format, i);
        out_.append(format.substr(i + 1, close - i - 1));
        // For an unterminated quote, close is format.size(): the rest of the format is copied and
        // i passes the end, which ends the loop.
        i = close + 1;
      } else if (c == '/') {
        out_ += settings_.DateSeparator;
        ++i;
      } else if (c == ':') {
        out_ += settings_.TimeSeparator;
        ++i;
      } else if (!IsAsciiLetter(c)) {
        out_ += c;
        ++i;
      } else if (UpperAscii(c) == 'A') {
        // Any a or A is handled here before run counting, so "aa" is two separate letters and a
        // lone "a" is copied as it is.
        i += AppendMeridiem(format, i);
        lastLetter = 'A';
      } else {
        size_t count = 1;
        while (i + count < format.size() && UpperAscii(format[i + count]) == UpperAscii(c)) {
          ++count;
        }
        char token = UpperAscii(c);
        // Only one or two m right after an h run mean minutes, in any letter case; "mmm" after h
        // is still the month name.
        if (token == 'M' && lastLetter == 'H' && count <= 2) token = 'N';
        AppendSpecifier(token, format.substr(i, count), twelveHour, depth);
        // The converted token is what is recorded, so in "hh mm dd mm" the first mm is minutes, dd
        // makes the last letter D, and the second mm is the month.
        lastLetter = token;
        i += count;
      }
    }
  }

 private:
  // An "am/pm", "a/p" or "ampm" specifier at `pos`, or a plain letter; returns its length.
  size_t AppendMeridiem(std::string_view format, size_t pos) {
    // Hour 12 and every later hour count as pm.
    const bool pm = parts_.hour >= 12;
    if (StartsWithNoCase(format, pos, "am/pm")) {
      // The two letters come from the format itself, "am" at pos or "pm" at pos + 3, so "Am/Pm" in
      // the afternoon writes "Pm".
      out_.append(format.substr(pm ? pos + 3 : pos, 2));
      return 5;
    }
    if (StartsWithNoCase(format, pos, "a/p")) {
      out_ += format[pm ? pos + 2 : pos];
      return 3;
    }
    if (StartsWithNoCase(format, pos, "ampm")) {
      out_ += pm ? settings_.TimePMString : settings_.TimeAMString;
      return 4;
    }
    // A lone a or A that starts no marker is copied.
    out_ += format[pos];
    return 1;
  }

  void AppendSpecifier(char token, std::string_view run, bool twelveHour, int depth) {
    const size_t count = run.size();
    switch (token) {
      // The time is left off only when all four time fields are zero, that is, at midnight after
      // DecodeTime's millisecond rounding.
      case 'C':
        Append(settings_.ShortDateFormat, depth + 1);
        if (parts_.hour != 0 || parts_.minute != 0 || parts_.second != 0 ||
            parts_.millisecond != 0) {
          out_ += ' ';
          Append(settings_.LongTimeFormat, depth + 1);
        }
        break;
      case 'D':
        AppendDay(count, depth);
        break;
      case 'M':
        AppendMonth(count);
        break;
      case 'Y':
        if (count <= 2) {
          // Two digits of the year: 2024 gives "24" and 2005 gives "05".
          AppendNumber(out_, parts_.year % 100, 2);
        } else {
          // Three or more y pad to four digits, so year 1 prints as "0001", which StrToDate reads
          // back as year 1 rather than as a windowed year.
          AppendNumber(out_, parts_.year, 4);
        }
        break;
      case 'H': {
        int hour = parts_.hour;
        // 0 becomes 12, 12 stays 12, 13 becomes 1 and 23 becomes 11.
        if (twelveHour) hour = hour % 12 == 0 ? 12 : hour % 12;
        AppendNumber(out_, hour, count >= 2 ? 2 : 1);
        break;
      }
      case 'N':
        AppendNumber(out_, parts_.minute, count >= 2 ? 2 : 1);
        break;
      case 'S':
        AppendNumber(out_, parts_.second, count >= 2 ? 2 : 1);
        break;
      case 'Z':
        // Any run of two or more z pads to three digits: 45 ms gives "045", while a single z gives
        // "45".
        AppendNumber(out_, parts_.millisecond, count >= 2 ? 3 : 1);
        break;
      case 'T':
        Append(count >= 2 ? settings_.LongTimeFormat : settings_.ShortTimeFormat, depth + 1);
        break;
      default:
        // A letter with no meaning is copied together with its whole run, so "x" and "qq" pass
        // through.
        out_.append(run);
        break;
    }
  }

  void AppendDay(size_t count, int depth) {
    // Index 0 is Sunday, because DayOfWeek returns 1 for Sunday.
    const size_t weekday = static_cast<size_t>(parts_.dayOfWeek - 1);
    switch (count) {
      case 1:
      case 2:
        AppendNumber(out_, parts_.day, static_cast<int>(count));
        break;
      case 3:
        out_ += settings_.ShortDayNames[weekday];
        break;
      case 4:
        out_ += settings_.LongDayNames[weekday];
        break;
      case 5:
        Append(settings_.ShortDateFormat, depth + 1);
        break;
      default:
        Append(settings_.LongDateFormat, depth + 1);
        break;
    }
  }

  void AppendMonth(size_t count) {
    const size_t index = static_cast<size_t>(parts_.month - 1);
    if (count <= 2) {
      AppendNumber(out_, parts_.month, static_cast<int>(count));
    } else if (count == 3) {
      out_ += settings_.ShortMonthNames[index];
    } else {
      out_ += settings_.LongMonthNames[index];
    }
  }

  const DateTimeParts& parts_;
  const TFormatSettings& settings_;
  std::string out_;
};

}  // namespace

std::string FormatDateTime(const std::string& format, TDateTime value,
                           const TFormatSettings& settings) {
  // Date and time are decoded separately but both round to the nearest millisecond first, so
  // 23:59:59.9997 gives the next day together with 00:00:00.000, and the date and the time stay
  // consistent.
  DateTimeParts parts;
  DecodeDate(value, parts.year, parts.month, parts.day);
  DecodeTime(value, parts.hour, parts.minute, parts.second, parts.millisecond);
  parts.dayOfWeek = DayOfWeek(value);
  DateTimeWriter writer(parts, settings);
  // An empty format writes the same text as "c".
  writer.Append(format.empty() ? std::string_view("c") : std::string_view(format), 0);
  // The text is copied out into the return value before the writer, which owns it, is destroyed.
  return writer.Text();
}

std::string FormatDateTime(const std::string& format, TDateTime value) {
  return FormatDateTime(format, value, FormatSettings());
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("ddddd", value, settings);
}

std::string DateToStr(TDateTime value) { return DateToStr(value, FormatSettings()); }

std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("tt", value, settings);
}

std::string TimeToStr(TDateTime value) { return TimeToStr(value, FormatSettings()); }

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("c", value, settings);
}

std::string DateTimeToStr(TDateTime value) { return DateTimeToStr(value, FormatSettings()); }

}  // namespace korvel
