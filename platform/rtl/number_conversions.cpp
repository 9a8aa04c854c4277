// Integer, floating-point and currency parsing and their plain texts.
#include "platform/rtl/number_conversions.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/rtl/decimal_number.h"
#include "platform/rtl/exceptions.h"

namespace korvel {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Returns -1 for a non-digit or a digit not below base, so 'a' fails in a decimal text.
int DigitValue(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9') {
    d = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    d = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    d = c - 'A' + 10;
  }
  return d < base ? d : -1;
}

// Reads an integer text of `bits` (32 or 64) bits; the result is sign-extended into `value`.
bool ScanInteger(const std::string& text, int bits, int64_t& value) {
  // Only leading blanks are skipped. Any character left after the digits fails the loop below.
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < n && text[i] == '$') {
    base = 16;
    i += 1;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A text that is empty, or has only blanks, a sign or a hex prefix, has no digits and fails.
  if (i == n) return false;
  const uint64_t signedMax = bits == 32 ? 0x7FFFFFFFu : 0x7FFFFFFFFFFFFFFFu;
  // A negative decimal text may reach one past the signed maximum, so "-2147483648" fits in 32
  // bits.
  uint64_t limit = signedMax + (negative ? 1 : 0);
  // A hexadecimal text may use the full unsigned width whatever its sign, so "$FFFFFFFF" reads as
  // 4294967295 before truncation.
  if (base == 16) limit = bits == 32 ? 0xFFFFFFFFu : std::numeric_limits<uint64_t>::max();
  uint64_t magnitude = 0;
  for (; i < n; ++i) {
    int d = DigitValue(text[i], base);
    if (d < 0) return false;
    uint64_t digit = static_cast<uint64_t>(d);
    // The check is done before multiplying, so it never wraps. For 32-bit decimal, a magnitude of
    // 214748364 followed by digit 8 fails, because (2147483647-8)/10 is 214748363.
    if (magnitude > (limit - digit) / static_cast<uint64_t>(base)) return false;
    magnitude = magnitude * static_cast<uint64_t>(base) + digit;
  }
  // Two's-complement arithmetic: a hexadecimal text is a bit pattern of the type's width.
  uint64_t pattern = negative ? 0 - magnitude : magnitude;
  // The pattern is truncated to 32 bits and then sign-extended, so "$FFFFFFFF" becomes -1.
  value = bits == 32 ? static_cast<int32_t>(static_cast<uint32_t>(pattern))
                     : static_cast<int64_t>(pattern);
  return true;
}

// The parts of a floating-point text: sign, digits before and after the separator, exponent.
struct FloatText {
  bool negative = false;
  std::string intDigits;
  std::string fracDigits;
  int64_t exponent = 0;  // saturated at +-1e9
};

// Blanks are trimmed at both ends. A second separator or any other character ends the digit loop,
// and unless that character starts an exponent, the final i == n test fails.
bool ScanFloatText(const std::string& text, char decimalSeparator, FloatText& parts) {
  size_t i = 0;
  size_t n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  while (n > i && IsBlank(text[n - 1])) --n;
  if (i < n && (text[i] == '+' || text[i] == '-')) parts.negative = text[i++] == '-';
  bool seenSeparator = false;
  for (; i < n; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      (seenSeparator ? parts.fracDigits : parts.intDigits) += c;
    } else if (c == decimalSeparator && !seenSeparator) {
      seenSeparator = true;
    } else {
      break;
    }
  }
  // ".5" and "5." are accepted, but a lone separator or sign is not.
  if (parts.intDigits.empty() && parts.fracDigits.empty()) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    // An exponent marker without digits, as in "1e" or "1e-", fails.
    if (i == n) return false;
    int64_t exponent = 0;
    for (; i < n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      // Once the exponent reaches 1e9 it stops growing, so int64 cannot overflow however many
      // digits follow. Each digit is still checked.
      if (exponent < 1000000000) exponent = exponent * 10 + (text[i] - '0');
    }
    parts.exponent = negativeExponent ? -exponent : exponent;
  }
  return i == n;
}

// Decimal position of the first significant digit (value is below 1 when it is <= 0); 0 for a
// zero value (then nothing can be out of range).
int64_t Magnitude(const FloatText& parts) {
  // The result matches the 0.<digits>*10^pos form: "123" gives 3, and "0.05" gives -1, since 0.05
  // is 0.5*10^-1.
  size_t first = parts.intDigits.find_first_not_of('0');
  if (first != std::string::npos) {
    return static_cast<int64_t>(parts.intDigits.size() - first) + parts.exponent;
  }
  first = parts.fracDigits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  return -static_cast<int64_t>(first) + parts.exponent;
}

bool FloatFromParts(const FloatText& parts, double& value) {
  // The parts are rebuilt with '.' and an explicit exponent, so from_chars never sees the
  // settings' separator: "12", "5" and exponent -1 become "12.5e-1".
  std::string normal = parts.intDigits.empty() ? "0" : parts.intDigits;
  if (!parts.fracDigits.empty()) normal += "." + parts.fracDigits;
  normal += "e" + std::to_string(parts.exponent);
  double magnitude = 0;
  auto result = std::from_chars(normal.data(), normal.data() + normal.size(), magnitude,
                                std::chars_format::general);
  // from_chars reports both overflow and underflow as out of range, and the decimal magnitude
  // tells them apart. A positive magnitude means the value is too large.
  if (result.ec == std::errc::result_out_of_range) {
    if (Magnitude(parts) > 0) return false;  // too large for a double
    magnitude = 0;                           // too small: underflows to zero
  } else if (result.ec != std::errc() || result.ptr != normal.data() + normal.size()) {
    return false;
  }
  if (!std::isfinite(magnitude)) return false;
  // value is written only on success, so a failed Try call leaves it unchanged.
  value = parts.negative ? -magnitude : magnitude;
  return true;
}

// Exact decimal to 1/10000 units, half away from zero.
bool CurrencyFromParts(const FloatText& parts, Currency& value) {
  // Works on the decimal digits without a double. "12.34567" gives digits "1234567" with pointPos
  // 2 and kept 6. That makes units 123456, and the next digit '7' rounds it up to 123457, which is
  // 12.3457.
  std::string digits = parts.intDigits + parts.fracDigits;
  int64_t pointPos = static_cast<int64_t>(parts.intDigits.size()) + parts.exponent;
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    value = 0;
    return true;
  }
  digits.erase(0, first);
  pointPos -= static_cast<int64_t>(first);
  // kept may be zero or negative for values below one unit. Then the loop adds nothing, and with
  // kept 0, "0.00005" rounds up to 1 unit.
  int64_t kept = pointPos + 4;  // digits of the scaled integer part
  // More than 19 integer digits of units is at least 10^19, which is beyond int64.
  if (kept > 19) return false;  // at least 10^19 units
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) +
                         (parts.negative ? 1 : 0);
  uint64_t units = 0;
  for (int64_t k = 0; k < kept; ++k) {
    // If there are fewer digits than kept positions, zeros fill the rest: "12" becomes 120000
    // units.
    uint64_t digit = k < static_cast<int64_t>(digits.size())
                         ? static_cast<uint64_t>(digits[static_cast<size_t>(k)] - '0')
                         : 0;
    if (units > (limit - digit) / 10) return false;
    units = units * 10 + digit;
  }
  if (kept >= 0 && kept < static_cast<int64_t>(digits.size()) &&
      digits[static_cast<size_t>(kept)] >= '5') {
    // At the limit, rounding up would pass the range.
    if (units == limit) return false;
    ++units;
  }
  // limit allows one extra unit for negatives, so the most negative currency value is
  // representable.
  value = static_cast<int64_t>(parts.negative ? 0 - units : units);
  return true;
}

[[noreturn]] void ThrowInvalidInteger(const std::string& text) {
  throw EConvertError("'" + text + "' is not a valid integer value");
}

[[noreturn]] void ThrowInvalidFloat(const std::string& text) {
  throw EConvertError("'" + text + "' is not a valid floating point value");
}

}  // namespace

bool TryStrToInt(const std::string& text, int32_t& value) {
  int64_t wide = 0;
  if (!ScanInteger(text, 32, wide)) return false;
  // ScanInteger has already produced a sign-extended 32-bit value, so the narrowing keeps it.
  value = static_cast<int32_t>(wide);
  return true;
}

int32_t StrToInt(const std::string& text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) ThrowInvalidInteger(text);
  return value;
}

bool TryStrToInt64(const std::string& text, int64_t& value) { return ScanInteger(text, 64, value); }

int64_t StrToInt64(const std::string& text) {
  int64_t value = 0;
  if (!TryStrToInt64(text, value)) ThrowInvalidInteger(text);
  return value;
}

bool TryStrToFloat(const std::string& text, double& value, const TFormatSettings& settings) {
  FloatText parts;
  // The && short-circuit means a text that does not scan never reaches conversion. On failure,
  // value is left as the caller had it.
  return ScanFloatText(text, settings.DecimalSeparator, parts) && FloatFromParts(parts, value);
}

bool TryStrToFloat(const std::string& text, double& value) {
  return TryStrToFloat(text, value, FormatSettings());
}

double StrToFloat(const std::string& text, const TFormatSettings& settings) {
  double value = 0;
  if (!TryStrToFloat(text, value, settings)) ThrowInvalidFloat(text);
  return value;
}

double StrToFloat(const std::string& text) { return StrToFloat(text, FormatSettings()); }

bool TryStrToCurr(const std::string& text, Currency& value, const TFormatSettings& settings) {
  FloatText parts;
  return ScanFloatText(text, settings.DecimalSeparator, parts) && CurrencyFromParts(parts, value);
}

bool TryStrToCurr(const std::string& text, Currency& value) {
  return TryStrToCurr(text, value, FormatSettings());
}

Currency StrToCurr(const std::string& text, const TFormatSettings& settings) {
  Currency value = 0;
  // Currency texts fail with the floating-point message, not a currency-specific one.
  if (!TryStrToCurr(text, value, settings)) ThrowInvalidFloat(text);
  return value;
}

Currency StrToCurr(const std::string& text) { return StrToCurr(text, FormatSettings()); }

std::string IntToStr(int64_t value) {
  // 24 chars hold the 20 characters of INT64_MIN.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string FloatToStr(double value, const TFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // 15 significant digits hide binary noise: 0.1+0.2 prints "0.3", not 0.30000000000000004.
  return detail::GeneralText(detail::DecimalFromDouble(value, 15), settings.DecimalSeparator);
}

std::string FloatToStr(double value) { return FloatToStr(value, FormatSettings()); }

std::string CurrToStr(Currency value, const TFormatSettings& settings) {
  // Currency is converted exactly, so no rounding happens before formatting.
  return detail::GeneralText(detail::DecimalFromCurrency(value), settings.DecimalSeparator);
}

std::string CurrToStr(Currency value) { return CurrToStr(value, FormatSettings()); }

}  // namespace korvel
