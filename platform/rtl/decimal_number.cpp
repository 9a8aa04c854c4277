// Decimal digit strings from doubles and currency values, and their decimal rounding.
#include "platform/rtl/decimal_number.h"

#include <charconv>
#include <cmath>

namespace korvel::detail {

namespace {

// Restores the invariants: no leading or trailing zeros, and zero as the default value.
void Normalize(DecimalNumber& number) {
  // Leading zeros move the point: digits "00123" with pointPos 2 become "123" with pointPos 0,
  // since 0.00123*10^2 equals 0.123*10^0. An empty or all-zero string resets to the default, which
  // also clears the sign.
  size_t first = number.digits.find_first_not_of('0');
  if (first == std::string::npos) {
    number = DecimalNumber{};
    return;
  }
  number.digits.erase(0, first);
  number.pointPos -= static_cast<int>(first);
  // Trailing zeros come after every significant digit, so removing them leaves pointPos unchanged.
  // A non-zero digit exists at this point, so find_last_not_of cannot return npos.
  number.digits.erase(number.digits.find_last_not_of('0') + 1);
}

}  // namespace

char DecimalNumber::DigitAt(int index) const {
  // Returning '0' outside the stored digits lets callers pad, for example the integer part of "12"
  // with pointPos 4 printing as "1200".
  if (index < 0 || index >= static_cast<int>(digits.size())) return '0';
  return digits[static_cast<size_t>(index)];
}

DecimalNumber DecimalFromDouble(double value, int significantDigits) {
  DecimalNumber number;
  if (value == 0) return number;
  // Scientific form "d.ddd...e+XX": correctly rounded to the asked digit count.
  char buffer[64];
  // The magnitude is printed, so the text has no sign. Precision significantDigits-1 gives one
  // digit before the point plus that many after: 1234.5 with 3 digits gives "1.23e+03", stored as
  // digits "123".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                              std::chars_format::scientific, significantDigits - 1);
  std::string text(buffer, result.ptr);
  size_t e = text.find('e');
  for (size_t i = 0; i < e; ++i) {
    if (text[i] != '.') number.digits.push_back(text[i]);
  }
  int exponent = 0;
  const char* expBegin = text.data() + e + 1;
  // std::from_chars accepts a leading '-' but not a '+', so the '+' is skipped here.
  if (*expBegin == '+') ++expBegin;
  std::from_chars(expBegin, text.data() + text.size(), exponent);
  // The text "d.ddd" has its point after the first digit, while the stored form is 0.ddd, hence
  // the +1: "1.23e+03" gives pointPos 4, and 0.123*10^4 is 1230.
  number.pointPos = exponent + 1;
  number.negative = value < 0;
  Normalize(number);
  return number;
}

DecimalNumber DecimalFromCurrency(int64_t value) {
  DecimalNumber number;
  // Negating in unsigned arithmetic keeps INT64_MIN representable as a magnitude.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
  number.digits.assign(buffer, result.ptr);
  // The last four digits are fractional units: 12500 gives "12500" with pointPos 1, which
  // normalizes to "125", that is 1.25.
  number.pointPos = static_cast<int>(number.digits.size()) - 4;
  number.negative = value < 0;
  Normalize(number);
  return number;
}

void RoundToDigitCount(DecimalNumber& number, int keptDigits) {
  if (number.IsZero() || keptDigits >= static_cast<int>(number.digits.size())) return;
  if (keptDigits < 0) {
    number = DecimalNumber{};
    return;
  }
  // Only the magnitude is rounded and the sign is kept apart, so this rounds half away from zero.
  // With keptDigits 0, the first digit alone decides: 0.6 rounds to digits "1" with pointPos 1.
  bool roundUp = number.digits[static_cast<size_t>(keptDigits)] >= '5';
  number.digits.resize(static_cast<size_t>(keptDigits));
  if (roundUp) {
    int i = keptDigits - 1;
    // A carry clears trailing nines: "1996" kept to 3 digits becomes "200". When every kept digit
    // is 9, as with "995" kept to 2, a '1' is prepended and the point moves right, giving 100.
    while (i >= 0 && number.digits[static_cast<size_t>(i)] == '9') {
      number.digits[static_cast<size_t>(i)] = '0';
      --i;
    }
    if (i >= 0) {
      ++number.digits[static_cast<size_t>(i)];
    } else {
      number.digits.insert(number.digits.begin(), '1');
      ++number.pointPos;
    }
  }
  Normalize(number);  // drops the zeros left by a carry; a zero result loses its sign
}

std::string GeneralText(const DecimalNumber& number, char decimalSeparator) {
  if (number.IsZero()) return "0";
  std::string text = number.negative ? "-" : "";
  int length = static_cast<int>(number.digits.size());
  int exponent = number.pointPos - 1;
  // pointPos-1 is the exponent of the d.ddd form, so 1.5E20 has pointPos 21.
  if (exponent < -4 || exponent > 14) {
    text += number.digits[0];
    if (length > 1) {
      text += decimalSeparator;
      text.append(number.digits, 1);
    }
    text += 'E';
    text += std::to_string(exponent);
    return text;
  }
  // For a value below 1, DigitAt returns '0' at negative indices, so the fraction loop writes the
  // leading zeros: digits "15" with pointPos -1 prints "0.015".
  if (number.pointPos <= 0) {
    text += '0';
  } else {
    for (int i = 0; i < number.pointPos; ++i) text += number.DigitAt(i);
  }
  if (length > number.pointPos) {
    text += decimalSeparator;
    for (int i = number.pointPos; i < length; ++i) text += number.DigitAt(i);
  }
  return text;
}

}  // namespace korvel::detail
