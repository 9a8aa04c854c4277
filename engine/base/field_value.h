// Field values: the one codec between a field's native value and its stored value bytes (the
// field's DataSize bytes, as TDataFile::GetField gives and SetField takes them), and the one
// packed-BCD codec. Used by korvel, the field classes and filter evaluation alike.
//
// Native forms (TFieldValue alternatives) by field type:
//   String                   std::string: the text in the table's code page, no zero byte, at
//                            most DataSize - 1 bytes
//   SmallInt, Integer, Word  int64_t within the type's range (AutoInc is an Integer)
//   Float (Money), TimeStamp double (TimeStamp: day number * 86400000 + milliseconds)
//   BCD                      TDecimal, stored with the field's decimals (rounded half away from
//                            zero when it has more)
//   Boolean                  bool
//   Date                     int64_t day number (0001-01-01 is day 1)
//   Time                     int64_t milliseconds since midnight
//   Bytes                    std::string of at most DataSize bytes; the rest is stored as zero
//   VarBytes                 std::string of at most DataSize - 2 bytes, stored after its length
//                            as an unsigned 16-bit number (the framework's buffer layout)
//   Cardinal, Extended       std::string of exactly DataSize bytes, as given
// Packed BCD: a signed 64-bit number whose decimal digits are the value's digits followed by one
// digit giving its number of decimals (0 to 9); 123.46 with 2 decimals is 123462.
// Failures raise EKORVELEngineError 9492 (the value does not fit the field) naming the field;
// decoding raises it for stored bytes that are no value of the type (a VarBytes length beyond
// the field). Nothing here keeps state or reads format settings.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "engine/base/field_descriptor.h"
#include "platform/rtl/conversions.h"

namespace korvel {

// A decimal number: (Negative ? -1 : 1) * Digits / 10^Decimals. Zero is never negative.
struct TDecimal {
  bool Negative = false;
  uint64_t Digits = 0;
  int Decimals = 0;
  bool operator==(const TDecimal&) const = default;
};

inline constexpr int kMaxPackedDecimals = 9;

// The same number with `decimals` decimals, rounded half away from zero. Raises 9492 when it
// does not fit 64 bits, or decimals is outside 0..kMaxPackedDecimals.
TDecimal RescaleDecimal(const TDecimal& value, int decimals);
// Raises 9492 when the digits and the decimals digit do not fit a signed 64-bit number.
int64_t EncodePackedBCD(const TDecimal& value);
// Raises 9492 for a packed value whose last digit is not a decimals count it can have.
TDecimal DecodePackedBCD(int64_t packed);
// Currency (units of 1/10000) as a decimal with 4 decimals, and back (rounded to 4 decimals;
// raises 9492 beyond the currency range).
TDecimal CurrencyToDecimal(Currency value);
Currency DecimalToCurrency(const TDecimal& value);
// The nearest double.
double DecimalToDouble(const TDecimal& value);
// -1, 0 or 1 as a is less than, equal to or greater than b as numbers (exact, whatever their
// decimals: 0.50 equals 0.5).
int CompareDecimals(const TDecimal& a, const TDecimal& b);

using TFieldValue = std::variant<int64_t, double, bool, TDecimal, std::string>;

// Writes field.DataSize bytes. Raises 9492 for a value the field cannot hold (also for a native
// form that is not the type's, and for Blob fields, whose values are BLOB references).
void EncodeFieldValue(const TFieldDescriptor& field, const TFieldValue& value, uint8_t* bytes);
// Reads field.DataSize bytes into the type's native form.
TFieldValue DecodeFieldValue(const TFieldDescriptor& field, const uint8_t* bytes);

}  // namespace korvel
