// Picture formats for floating-point and currency values (FormatFloat, FormatCurr).
//
// A format has up to three sections separated by ";": for positive values, negative values and
// zero. The negative section prints no automatic "-"; an empty or missing section falls back to
// the first (which then gets the "-" for a negative value). A value that rounds to zero takes the
// zero section. In a section:
//   "0" digit placeholder (a digit or 0), "#" optional digit placeholder;
//   "." the place of the DecimalSeparator (the first one only; later ones are dropped);
//   "," anywhere before the decimal point turns on ThousandSeparator grouping (never printed);
//   "E+", "E-", "e+", "e-" followed by "0"s: scientific notation with at least that many exponent
//   digits ("+" prints the sign always, "-" only for negative exponents);
//   "..." and '...' copied without their quotes; any other character copied.
// Integer digits beyond the placeholders come out at the first one. Rounding is half away from
// zero at the last shown decimal: exact for currency, and for a double after it is rounded to 15
// significant digits (so 1.005 shows as "1.01" with "0.00"). An empty format gives the plain text
// of FloatToStr/CurrToStr.
#pragma once

#include <string>

#include "platform/rtl/format_settings.h"
#include "platform/rtl/number_conversions.h"

namespace korvel {

std::string FormatFloat(const std::string& format, double value);
std::string FormatFloat(const std::string& format, double value, const TFormatSettings& settings);
std::string FormatCurr(const std::string& format, Currency value);
std::string FormatCurr(const std::string& format, Currency value,
                       const TFormatSettings& settings);

}  // namespace korvel
