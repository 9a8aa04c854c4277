/*
 * Reads and writes korvel's fixed date and time texts by position: the readers test separators and
 * digit runs at fixed offsets with IsDigits and take values with Number, so a text of the wrong
 * shape gives NotTheForm before any range check can give NotValid; the writers rebuild the shapes
 * with Padded.
 */
#include "cli/canonical_forms.h"

#include "platform/rtl/date_time.h"

namespace korvel::cli {

bool IsDigits(const std::string& text, size_t from, size_t count) {
  // A run past the end is false, so Number never reads beyond the text.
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

std::string Padded(int64_t value, size_t width) {
  std::string s = std::to_string(value);
  // A wider value is kept whole: Padded(7, 3) gives "007", Padded(12345, 4) gives "12345".
  return s.size() < width ? std::string(width - s.size(), '0') + s : s;
}

TFormRead ReadCanonicalDate(const std::string& t, TDateParts& date, TDateTime* encoded) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-' || !IsDigits(t, 0, 4) || !IsDigits(t, 5, 2) ||
      !IsDigits(t, 8, 2))
    return TFormRead::NotTheForm;
  date = {Number(t, 0, 4), Number(t, 5, 2), Number(t, 8, 2)};
  TDateTime check = 0;
  if (!TryEncodeDate(date.Year, date.Month, date.Day, check)) return TFormRead::NotValid;
  if (encoded) *encoded = check;
  return TFormRead::Ok;
}

TFormRead ReadCanonicalTime(const std::string& t, TTimeParts& time) {
  if (t.size() < 5 || !IsDigits(t, 0, 2) || t[2] != ':' || !IsDigits(t, 3, 2))
    return TFormRead::NotTheForm;
  time = {Number(t, 0, 2), Number(t, 3, 2), 0, 0};
  if (t.size() > 5) {
    // Accepted lengths are 5, 8 and 12; lengths 6 and 7 fail here, 9 to 11 and over 12 fail below.
    if (t.size() < 8 || t[5] != ':' || !IsDigits(t, 6, 2)) return TFormRead::NotTheForm;
    time.Second = Number(t, 6, 2);
    if (t.size() > 8 && (t.size() != 12 || t[8] != '.' || !IsDigits(t, 9, 3)))
      return TFormRead::NotTheForm;
    if (t.size() == 12) time.Millisecond = Number(t, 9, 3);
  }
  // Milliseconds need no check, since three digits never exceed 999.
  return time.Hour <= 23 && time.Minute <= 59 && time.Second <= 59 ? TFormRead::Ok
                                                                    : TFormRead::NotValid;
}

std::string CanonicalDateText(const TDateParts& date) {
  return Padded(date.Year, 4) + "-" + Padded(date.Month, 2) + "-" + Padded(date.Day, 2);
}

std::string CanonicalTimeText(const TTimeParts& time) {
  return Padded(time.Hour, 2) + ":" + Padded(time.Minute, 2) + ":" + Padded(time.Second, 2) +
         "." + Padded(time.Millisecond, 3);
}

}  // namespace korvel::cli
