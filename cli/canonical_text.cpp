/*
 * Converts validity texts between korvel's canonical forms and the texts a table stores under its
 * own format settings. CanonicalToStoredText checks the canonical shape, then rebuilds dates and
 * times in the table's field order and separators and swaps in its decimal separator.
 * StoredToCanonicalText parses with the table's settings and prints the canonical form, returning
 * the stored text unchanged when a parse fails. Both pass the DATE, TIME and NOW keywords through
 * in upper case before any type-specific handling.
 */
#include "cli/canonical_text.h"

#include "cli/canonical_forms.h"
#include "engine/base/conversions.h"
#include "engine/base/field_types.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/number_conversions.h"

namespace korvel::cli {
namespace {

// Only ASCII letters change, so keyword and true/false matching ignores case for ASCII letters
// only.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

// Keywords the engine reads as today's date, the time now, or both.
bool IsKeyword(uint8_t type, const std::string& upper) {
  switch (type) {
    case fldDate:
      return upper == "DATE";
    case fldTime:
      return upper == "TIME";
    case fldTimeStamp:
      return upper == "DATE" || upper == "TIME" || upper == "NOW";
    default:
      return false;
  }
}

// -?digits(.digits)?([eE][+-]?digits)?
bool IsCanonicalDecimal(const std::string& t) {
  // t is never empty here, since CanonicalToStoredText returns on the empty text first; "-1.5e+3"
  // passes, while "1.", ".5", "-" and "1e" fail.
  size_t i = t[0] == '-' ? 1 : 0;
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (digits == 0) return false;
  if (i < t.size() && t[i] == '.') {
    digits = 0;
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) ++digits;
    if (digits == 0) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (digits == 0) return false;
  }
  return i == t.size();
}

bool IsCanonicalInteger(const std::string& t) {
  // A lone "-" fails on the size test; no range is checked, so digits of any length pass.
  size_t from = t[0] == '-' ? 1 : 0;
  return t.size() > from && IsDigits(t, from, t.size() - from);
}

// The date in the order the table's short date format gives, so its date parser reads it back;
// the year always with four digits, which the parser takes as the year itself.
std::string StoredDate(const TDateParts& d, const TFormatSettings& s) {
  const std::string sep(1, s.DateSeparator);
  const std::string day = std::to_string(d.Day), month = std::to_string(d.Month);
  const std::string year = Padded(d.Year, 4);
  // The order comes from the first d, m or y letter of ShortDateFormat: with "m/d/yyyy", separator
  // '/', month 3, day 5 and year 987 the result is "3/5/0987"; with none of those letters the day
  // comes first.
  char first = 'd';
  for (char c : s.ShortDateFormat) {
    const char lower = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == 'd' || lower == 'm' || lower == 'y') {
      first = lower;
      break;
    }
  }
  if (first == 'y') return year + sep + month + sep + day;
  if (first == 'm') return month + sep + day + sep + year;
  return day + sep + month + sep + year;
}

// 24-hour clock with the table's time separator; the milliseconds follow a "." (always read).
std::string StoredTime(const TTimeParts& p, const TFormatSettings& s) {
  const std::string sep(1, s.TimeSeparator);
  // The hour is not padded: hour 7, minute 5, second 9 and 45 ms give "7:05:09.045", and zero
  // milliseconds are left out.
  std::string text = std::to_string(p.Hour) + sep + Padded(p.Minute, 2) + sep + Padded(p.Second, 2);
  if (p.Millisecond != 0) text += "." + Padded(p.Millisecond, 3);
  return text;
}

std::string CanonicalDate(TDateTime value) {
  TDateParts d;
  DecodeDate(value, d.Year, d.Month, d.Day);
  return CanonicalDateText(d);
}

std::string CanonicalTime(TDateTime value) {
  TTimeParts t;
  DecodeTime(value, t.Hour, t.Minute, t.Second, t.Millisecond);
  return CanonicalTimeText(t);
}

std::string WithSeparator(std::string text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
  return text;
}

bool ToStoredTimeStamp(const std::string& t, const TFormatSettings& s, std::string& stored) {
  TDateParts d;
  // A text shorter than ten characters fails inside ReadCanonicalDate, so t[10] below exists; a
  // "T" or blank with nothing after it fails the time reader.
  if (ReadCanonicalDate(t.substr(0, 10), d) != TFormRead::Ok) return false;
  if (t.size() == 10) {
    stored = StoredDate(d, s);
    return true;
  }
  TTimeParts p;
  if ((t[10] != 'T' && t[10] != ' ') || ReadCanonicalTime(t.substr(11), p) != TFormRead::Ok)
    return false;
  stored = StoredDate(d, s) + " " + StoredTime(p, s);
  return true;
}

}  // namespace

bool CanonicalToStoredText(uint8_t type, const std::string& text, const TFormatSettings& table,
                           std::string& stored) {
  stored.clear();
  if (text.empty()) return true;
  const std::string upper = Upper(text);
  // Keywords are tested before the type switch, so "now" becomes "NOW" for a TimeStamp, while a
  // Date accepts only DATE.
  if (IsKeyword(type, upper)) {
    stored = upper;
    return true;
  }
  TDateParts date;
  TTimeParts time;
  switch (type) {
    case fldBoolean:
      // stored is set before the check, so on false it holds "false".
      stored = upper == "TRUE" ? "true" : "false";
      return upper == "TRUE" || upper == "FALSE";
    case fldSmallInt:
    case fldInteger:
    case fldWord:
      stored = text;
      return IsCanonicalInteger(text);
    case fldFloat:
    case fldBCD:
      // The separator is swapped on the copy but the original text is checked: "1.5" becomes "1,5"
      // for a table whose decimal separator is ','.
      stored = WithSeparator(text, '.', table.DecimalSeparator);
      return IsCanonicalDecimal(text);
    case fldDate:
      if (ReadCanonicalDate(text, date) != TFormRead::Ok) return false;
      stored = StoredDate(date, table);
      return true;
    case fldTime:
      if (ReadCanonicalTime(text, time) != TFormRead::Ok) return false;
      stored = StoredTime(time, table);
      return true;
    case fldTimeStamp:
      return ToStoredTimeStamp(text, table, stored);
    default:
      stored = text;
      return true;
  }
}

std::string StoredToCanonicalText(uint8_t type, const std::string& stored,
                                  const TFormatSettings& table) {
  // Checks use a copy trimmed of blanks and tabs; an empty copy and every failed parse return
  // stored untrimmed.
  const std::string text = TrimCharBoth(TrimCharBoth(stored, ' '), '\t');
  const std::string upper = Upper(text);
  if (text.empty()) return stored;
  if (IsKeyword(type, upper)) return upper;
  TDateTime value = 0;
  int32_t integer = 0;
  double number = 0;
  Currency currency = 0;
  switch (type) {
    case fldBoolean:
      return upper == "TRUE" ? "true" : upper == "FALSE" ? "false" : stored;
    case fldSmallInt:
    case fldInteger:
    case fldWord:
      return TryStrToInt(text, integer) ? std::to_string(integer) : stored;
    case fldFloat:
      // The stored digits are kept and only the decimal separator turns back into "."; the parse
      // just decides whether to convert.
      return TryStrToFloat(text, number, table) ? WithSeparator(text, table.DecimalSeparator, '.')
                                                : stored;
    case fldBCD:
      return TryStrToCurr(text, currency, table) ? WithSeparator(text, table.DecimalSeparator, '.')
                                                 : stored;
    case fldDate:
      return TryStrToDate(text, value, table) ? CanonicalDate(value) : stored;
    case fldTime:
      return TryStrToTime(text, value, table) ? CanonicalTime(value) : stored;
    case fldTimeStamp:
      if (!TryStrToDateTime(text, value, table)) return stored;
      // The time is always written in full, so midnight gives "T00:00:00.000".
      return CanonicalDate(value) + "T" + CanonicalTime(value);
    default:
      return stored;
  }
}

}  // namespace korvel::cli
