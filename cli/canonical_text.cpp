#include "cli/canonical_text.h"

#include "engine/base/conversions.h"
#include "engine/base/field_types.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/number_conversions.h"

namespace korvel::cli {
namespace {

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

bool IsDigits(const std::string& text, size_t from, size_t count) {
  if (from + count > text.size()) return false;
  for (size_t i = from; i < from + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

int Number(const std::string& text, size_t from, size_t count) {
  int value = 0;
  for (size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

std::string Padded(int value, int width) {
  std::string s = std::to_string(value);
  return s.size() < size_t(width) ? std::string(size_t(width) - s.size(), '0') + s : s;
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
  size_t from = t[0] == '-' ? 1 : 0;
  return t.size() > from && IsDigits(t, from, t.size() - from);
}

struct TDateParts {
  int Year = 0, Month = 0, Day = 0;
};
struct TTimeParts {
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

bool ReadCanonicalDate(const std::string& t, TDateParts& d) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-' || !IsDigits(t, 0, 4) || !IsDigits(t, 5, 2) ||
      !IsDigits(t, 8, 2))
    return false;
  d = {Number(t, 0, 4), Number(t, 5, 2), Number(t, 8, 2)};
  TDateTime check;
  return TryEncodeDate(d.Year, d.Month, d.Day, check);
}

// HH:MM, HH:MM:SS or HH:MM:SS.mmm
bool ReadCanonicalTime(const std::string& t, TTimeParts& p) {
  if (t.size() < 5 || !IsDigits(t, 0, 2) || t[2] != ':' || !IsDigits(t, 3, 2)) return false;
  p = {Number(t, 0, 2), Number(t, 3, 2), 0, 0};
  if (t.size() > 5) {
    if (t.size() < 8 || t[5] != ':' || !IsDigits(t, 6, 2)) return false;
    p.Second = Number(t, 6, 2);
    if (t.size() > 8 && (t.size() != 12 || t[8] != '.' || !IsDigits(t, 9, 3))) return false;
    if (t.size() == 12) p.Millisecond = Number(t, 9, 3);
  }
  TDateTime check;
  return TryEncodeTime(p.Hour, p.Minute, p.Second, p.Millisecond, check);
}

// The date in the order the table's short date format gives, so its date parser reads it back;
// the year always with four digits, which the parser takes as the year itself.
std::string StoredDate(const TDateParts& d, const TFormatSettings& s) {
  const std::string sep(1, s.DateSeparator);
  const std::string day = std::to_string(d.Day), month = std::to_string(d.Month);
  const std::string year = Padded(d.Year, 4);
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
  std::string text = std::to_string(p.Hour) + sep + Padded(p.Minute, 2) + sep + Padded(p.Second, 2);
  if (p.Millisecond != 0) text += "." + Padded(p.Millisecond, 3);
  return text;
}

std::string CanonicalDate(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  return Padded(y, 4) + "-" + Padded(m, 2) + "-" + Padded(d, 2);
}

std::string CanonicalTime(TDateTime value) {
  int h, n, s, z;
  DecodeTime(value, h, n, s, z);
  return Padded(h, 2) + ":" + Padded(n, 2) + ":" + Padded(s, 2) + "." + Padded(z, 3);
}

std::string WithSeparator(std::string text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
  return text;
}

bool ToStoredTimeStamp(const std::string& t, const TFormatSettings& s, std::string& stored) {
  TDateParts d;
  if (!ReadCanonicalDate(t.substr(0, 10), d)) return false;
  if (t.size() == 10) {
    stored = StoredDate(d, s);
    return true;
  }
  TTimeParts p;
  if ((t[10] != 'T' && t[10] != ' ') || !ReadCanonicalTime(t.substr(11), p)) return false;
  stored = StoredDate(d, s) + " " + StoredTime(p, s);
  return true;
}

}  // namespace

bool CanonicalToStoredText(uint8_t type, const std::string& text, const TFormatSettings& table,
                           std::string& stored) {
  stored.clear();
  if (text.empty()) return true;
  const std::string upper = Upper(text);
  if (IsKeyword(type, upper)) {
    stored = upper;
    return true;
  }
  TDateParts date;
  TTimeParts time;
  switch (type) {
    case fldBoolean:
      stored = upper == "TRUE" ? "true" : "false";
      return upper == "TRUE" || upper == "FALSE";
    case fldSmallInt:
    case fldInteger:
    case fldWord:
      stored = text;
      return IsCanonicalInteger(text);
    case fldFloat:
    case fldBCD:
      stored = WithSeparator(text, '.', table.DecimalSeparator);
      return IsCanonicalDecimal(text);
    case fldDate:
      if (!ReadCanonicalDate(text, date)) return false;
      stored = StoredDate(date, table);
      return true;
    case fldTime:
      if (!ReadCanonicalTime(text, time)) return false;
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
      return CanonicalDate(value) + "T" + CanonicalTime(value);
    default:
      return stored;
  }
}

}  // namespace korvel::cli
