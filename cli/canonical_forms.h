// The date and time forms korvel reads and writes on every machine, YYYY-MM-DD and HH:MM:SS.mmm
// (HH:MM and HH:MM:SS are read too), and the digit helpers of its text readers. One grammar
// serves row values and the validity texts of a schema.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/date_time.h"

namespace korvel::cli {

// True when text[from, from + count) exists and is all ASCII digits.
bool IsDigits(const std::string& text, size_t from, size_t count);
// The number those digits spell. REQUIRES: IsDigits(text, from, count).
int Number(const std::string& text, size_t from, size_t count);
// value in decimal, with leading zeros up to width digits.
std::string Padded(int64_t value, size_t width);

enum class TFormRead { Ok, NotTheForm, NotValid };

struct TDateParts {
  int Year = 0, Month = 0, Day = 0;
};
struct TTimeParts {
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// NotTheForm when text is not YYYY-MM-DD, NotValid for a day the calendar does not have.
// encoded (when given) receives the day as a date-time value.
TFormRead ReadCanonicalDate(const std::string& text, TDateParts& date,
                            TDateTime* encoded = nullptr);
// NotTheForm when text is not HH:MM, HH:MM:SS or HH:MM:SS.mmm, NotValid past 23:59:59.
TFormRead ReadCanonicalTime(const std::string& text, TTimeParts& time);

std::string CanonicalDateText(const TDateParts& date);
std::string CanonicalTimeText(const TTimeParts& time);

}  // namespace korvel::cli
