// A number as a string of decimal digits: the common ground of the number-to-text routines.
//
// Internal to the run-time library (number_conversions.cpp and number_format.cpp). A double enters
// already rounded to a fixed count of significant digits, a currency value exactly; all later
// rounding is decimal, half away from zero, so the texts never show binary noise.
// Invariants: `digits` has no leading and no trailing '0'; it is empty exactly when the value is
// zero, and then `pointPos` is 0 and `negative` false.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::detail {

struct DecimalNumber {
  bool negative = false;
  std::string digits;  // significant digits
  int pointPos = 0;    // value = 0.<digits> * 10^pointPos

  bool IsZero() const { return digits.empty(); }
  // The digit at position `index` counted from the first significant digit; '0' outside.
  char DigitAt(int index) const;
};

// REQUIRES: value is finite. Rounds to `significantDigits` (1..17) digits, to nearest.
DecimalNumber DecimalFromDouble(double value, int significantDigits);
// Exact: a currency value is a count of 1/10000 units.
DecimalNumber DecimalFromCurrency(int64_t value);
// Keeps the first `keptDigits` digit positions (none when <= 0), rounding half away from zero.
void RoundToDigitCount(DecimalNumber& number, int keptDigits);
// Rounds to `decimals` digits after the decimal point, half away from zero.
inline void RoundToDecimals(DecimalNumber& number, int decimals) {
  RoundToDigitCount(number, number.pointPos + decimals);
}
// The general text of FloatToStr and CurrToStr: fixed notation when the decimal exponent is -4
// to 14, else scientific ("1.5E20", "1E-5"); "0" for zero.
std::string GeneralText(const DecimalNumber& number, char decimalSeparator);

}  // namespace korvel::detail
