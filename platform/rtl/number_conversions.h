// Text <-> number conversions of the run-time library: integers, floating-point values and
// currency, in the classic desktop run-time library's forms.
//
// The decimal separator comes from a TFormatSettings: every overload without one reads the
// process-wide FormatSettings(). Nothing here depends on the C library's locale, so both targets
// produce and accept the same texts. "Blanks" are spaces and tabs.
// Currency is a signed 64-bit count of 1/10000 units (range +-922337203685477.5807).
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/format_settings.h"

namespace korvel {

using Currency = int64_t;
inline constexpr Currency kCurrencyScale = 10000;

// Integers: leading blanks, an optional sign, then decimal digits or hexadecimal digits after
// "$", "0x" or "0X"; nothing may follow (no trailing blanks). A hexadecimal text may use the full
// unsigned width of the type and is read as its two's-complement pattern ("$FFFFFFFF" is -1 for
// StrToInt). Overflow fails.
// Throws EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const std::string& text);
bool TryStrToInt(const std::string& text, int32_t& value);
int64_t StrToInt64(const std::string& text);
bool TryStrToInt64(const std::string& text, int64_t& value);

// Floating point: blanks around, an optional sign, digits with at most one DecimalSeparator (at
// least one digit), an optional exponent "E"/"e" with optional sign and digits. No thousand
// separators. Correctly rounded; a value too small for a double gives 0, one too large fails.
// Throws EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(const std::string& text);
double StrToFloat(const std::string& text, const TFormatSettings& settings);
bool TryStrToFloat(const std::string& text, double& value);
bool TryStrToFloat(const std::string& text, double& value, const TFormatSettings& settings);

// Currency: the syntax of StrToFloat; the exact decimal value rounded to 4 decimals, half away
// from zero; beyond the currency range fails. Same message as StrToFloat.
Currency StrToCurr(const std::string& text);
Currency StrToCurr(const std::string& text, const TFormatSettings& settings);
bool TryStrToCurr(const std::string& text, Currency& value);
bool TryStrToCurr(const std::string& text, Currency& value, const TFormatSettings& settings);

std::string IntToStr(int64_t value);

// The shortest text of the value rounded to 15 significant digits: fixed notation for decimal
// exponents -4 to 14 ("0.0001", "123.5"), else scientific ("1E-5", "1.5E20", "-2.5E-10");
// "NAN", "INF", "-INF" for the non-finite values.
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& settings);

// Up to 4 decimals, trailing zeros and a bare separator removed ("12.5", "-3", "0.0001").
std::string CurrToStr(Currency value);
std::string CurrToStr(Currency value, const TFormatSettings& settings);

}  // namespace korvel
