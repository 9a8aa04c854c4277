/*
 * Converts each field type's native value to and from its stored bytes. It also does exact decimal
 * arithmetic for BCD and currency. EncodeFieldValue zero-fills the field and then writes the
 * type's layout after range and size checks. DecodeFieldValue reads the same layout back. BCD
 * values pass through RescaleDecimal and then EncodePackedBCD, and DecodePackedBCD takes the
 * reverse path. Every failure surfaces as error 9492.
 */
#include "engine/base/field_value.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "engine/base/coding.h"
#include "engine/base/errors.h"
#include "engine/base/field_types.h"

namespace korvel {
namespace {

// Upper bound for digits, so that signed 64-bit results (packed BCD, currency) never overflow.
constexpr uint64_t kInt64Max = uint64_t(std::numeric_limits<int64_t>::max());

// Raises 9492 with an empty file name and the field name, if one is given.
[[noreturn]] void RaiseDoesNotFit(const std::string& fieldName = {}) {
  RaiseEngineError(kErrFieldLimits, "", fieldName);
}

// No overflow check here. Callers keep the exponent at most 19, and 10^19 still fits in 64
// unsigned bits.
uint64_t PowerOfTen(int exponent) {
  uint64_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

// The value as the type's native alternative, or 9492 naming the field.
template <typename T>
const T& Native(const TFieldDescriptor& field, const TFieldValue& value) {
  // get_if returns null when the variant holds another alternative. An Integer field given a
  // string therefore raises 9492 naming the field.
  if (const T* native = std::get_if<T>(&value)) return *native;
  RaiseDoesNotFit(field.Name);
}

// The bounds are inclusive; the field name goes into the error.
int64_t IntegerIn(const TFieldDescriptor& field, const TFieldValue& value, int64_t low,
                  int64_t high) {
  const int64_t n = Native<int64_t>(field, value);
  if (n < low || n > high) RaiseDoesNotFit(field.Name);
  return n;
}

// Copies only the value's bytes. The caller has already zeroed the field and checked the size, so
// the rest stays zero.
void EncodeBytes(const std::string& bytes, uint8_t* out) {
  std::memcpy(out, bytes.data(), bytes.size());
}

}  // namespace

TDecimal RescaleDecimal(const TDecimal& value, int decimals) {
  // The value.Decimals bound of 19 keeps every scale below within 10^19.
  if (decimals < 0 || decimals > kMaxPackedDecimals || value.Decimals < 0 ||
      value.Decimals > 19)
    RaiseDoesNotFit();
  TDecimal result{value.Negative, value.Digits, decimals};
  if (decimals >= value.Decimals) {
    const uint64_t scale = PowerOfTen(decimals - value.Decimals);
    // Raises if Digits * scale would exceed the signed maximum. For example, 9223372037 scaled to
    // 9 decimals is over the limit.
    if (value.Digits > kInt64Max / scale) RaiseDoesNotFit();
    result.Digits = value.Digits * scale;
  } else {
    const uint64_t scale = PowerOfTen(value.Decimals - decimals);
    // Rounds the magnitude half away from zero. Example: 123456 at 3 decimals to 2 uses scale 10,
    // giving 12345 remainder 6; since 6 >= (10+1)/2 = 5, the result is 12346.
    result.Digits = value.Digits / scale;
    if (value.Digits % scale >= (scale + 1) / 2) ++result.Digits;
    // Reachable only when the input digits already exceed the signed maximum and the scale-down is
    // too small to bring them under it.
    if (result.Digits > kInt64Max) RaiseDoesNotFit();
  }
  // A value rounded to zero loses its sign. For example, -0.004 at 2 decimals becomes plain 0.
  result.Negative = value.Negative && result.Digits != 0;
  return result;
}

int64_t EncodePackedBCD(const TDecimal& value) {
  if (value.Decimals < 0 || value.Decimals > kMaxPackedDecimals) RaiseDoesNotFit();
  // Checks that Digits * 10 + Decimals stays within the signed maximum. 922337203685477580 with 0
  // decimals fits; 922337203685477581 does not.
  if (value.Digits > (kInt64Max - uint64_t(value.Decimals)) / 10) RaiseDoesNotFit();
  const int64_t packed = int64_t(value.Digits * 10 + uint64_t(value.Decimals));
  // The sign covers the decimals digit too: -0.5 with 1 decimal packs as -51.
  return value.Negative && value.Digits != 0 ? -packed : packed;
}

TDecimal DecodePackedBCD(int64_t packed) {
  const bool negative = packed < 0;
  // Subtracting from 0 in unsigned arithmetic also gives the magnitude of the most negative int64,
  // which cannot be negated as a signed number.
  const uint64_t all = negative ? 0 - uint64_t(packed) : uint64_t(packed);
  // The last decimal digit is the decimals count and the rest are the digits. A zero magnitude is
  // never negative.
  return {negative && all / 10 != 0, all / 10, int(all % 10)};
}

TDecimal CurrencyToDecimal(Currency value) {
  const bool negative = value < 0;
  // Currency is in units of 1/10000, so its units are the digits of a value with 4 decimals.
  return {negative, negative ? 0 - uint64_t(value) : uint64_t(value), 4};
}

Currency DecimalToCurrency(const TDecimal& value) {
  const TDecimal units = RescaleDecimal(value, 4);
  if (units.Digits > kInt64Max) RaiseDoesNotFit();
  return units.Negative ? -Currency(units.Digits) : Currency(units.Digits);
}

double DecimalToDouble(const TDecimal& value) {
  // Through the decimal text, so that the result is the double nearest to the exact value.
  std::string text = std::to_string(value.Digits);
  if (value.Decimals > 0) {
    // Pads with zeros so at least one digit stays before the decimal point.
    if (text.size() <= size_t(value.Decimals))
      text.insert(0, size_t(value.Decimals) + 1 - text.size(), '0');
    text.insert(text.size() - size_t(value.Decimals), 1, '.');
  }
  double result = 0;
  std::from_chars(text.data(), text.data() + text.size(), result);
  return value.Negative ? -result : result;
}

namespace {

// Compares magnitudes digits / 10^decimals exactly: the one with fewer decimals is scaled up;
// when that would pass 64 bits, it is the larger one.
int CompareMagnitudes(const TDecimal& a, const TDecimal& b) {
  // x is the magnitude with fewer decimals and gets scaled up; y is kept as is.
  const bool aScaled = a.Decimals < b.Decimals;
  uint64_t x = aScaled ? a.Digits : b.Digits;
  const uint64_t y = aScaled ? b.Digits : a.Digits;
  for (int d = std::min(a.Decimals, b.Decimals); d < std::max(a.Decimals, b.Decimals); ++d) {
    // If x cannot take another factor of 10, it already exceeds every uint64, so the scaled side
    // is the larger.
    if (x > std::numeric_limits<uint64_t>::max() / 10) return aScaled ? 1 : -1;
    x *= 10;
  }
  const int order = x < y ? -1 : x > y ? 1 : 0;
  // order compares x with y. When b was the one scaled, x is b, so the sign is flipped. Example:
  // 0.50 against 0.5 scales b's 5 to 50, giving equal.
  return aScaled ? order : -order;
}

}  // namespace

int CompareDecimals(const TDecimal& a, const TDecimal& b) {
  // Zero counts as non-negative whatever its flag, so -0 equals 0.
  const bool negA = a.Negative && a.Digits != 0, negB = b.Negative && b.Digits != 0;
  if (negA != negB) return negA ? -1 : 1;
  const int magnitude = CompareMagnitudes(a, b);
  // For two negatives, the larger magnitude is the smaller number.
  return negA ? -magnitude : magnitude;
}

void EncodeFieldValue(const TFieldDescriptor& field, const TFieldValue& value, uint8_t* bytes) {
  // Zero-filling first pads short Bytes and VarBytes values with zeros and gives String its
  // terminator.
  std::memset(bytes, 0, field.DataSize);
  switch (field.Type) {
    case fldString: {
      const std::string& text = Native<std::string>(field, value);
      // At most DataSize - 1 bytes, so the last byte stays zero. An embedded zero byte is refused
      // because decoding stops at the first zero.
      if (field.DataSize == 0 || text.size() > size_t(field.DataSize - 1) ||
          text.find('\0') != std::string::npos)
        RaiseDoesNotFit(field.Name);
      EncodeBytes(text, bytes);
      return;
    }
    case fldSmallInt: EncodeI16(bytes, int16_t(IntegerIn(field, value, -32768, 32767))); return;
    case fldInteger:
      EncodeI32(bytes, int32_t(IntegerIn(field, value, std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max())));
      return;
    case fldWord: EncodeU16(bytes, uint16_t(IntegerIn(field, value, 0, 65535))); return;
    case fldDate:
    case fldTime:
      EncodeI32(bytes, int32_t(IntegerIn(field, value, std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max())));
      return;
    case fldFloat:
    case fldTimeStamp: EncodeDouble(bytes, Native<double>(field, value)); return;
    case fldBoolean: EncodeU16(bytes, Native<bool>(field, value) ? 1 : 0); return;
    case fldBCD: {
      // RescaleDecimal and EncodePackedBCD raise without a field name; the catch re-raises naming
      // the field.
      try {
        EncodeI64(bytes, EncodePackedBCD(RescaleDecimal(Native<TDecimal>(field, value),
                                                        field.Decimals)));
      } catch (const EKORVELEngineError&) {
        RaiseDoesNotFit(field.Name);
      }
      return;
    }
    case fldBytes: {
      const std::string& data = Native<std::string>(field, value);
      if (data.size() > field.DataSize) RaiseDoesNotFit(field.Name);
      EncodeBytes(data, bytes);
      return;
    }
    case fldVarBytes: {
      const std::string& data = Native<std::string>(field, value);
      // An empty value is accepted even when the field has no room for the length word, and leaves
      // the field all zero.
      if (data.empty() && field.DataSize < 2) return;
      if (field.DataSize < 2 || data.size() > size_t(field.DataSize - 2))
        RaiseDoesNotFit(field.Name);
      // A 2-byte length, then the data.
      EncodeU16(bytes, uint16_t(data.size()));
      EncodeBytes(data, bytes + 2);
      return;
    }
    case fldCardinal:
    case fldExtended: {
      const std::string& data = Native<std::string>(field, value);
      // These types must get exactly the field's size, neither shorter nor longer.
      if (data.size() != field.DataSize) RaiseDoesNotFit(field.Name);
      EncodeBytes(data, bytes);
      return;
    }
    // Blob and any unknown type raise here.
    default: RaiseDoesNotFit(field.Name);
  }
}

TFieldValue DecodeFieldValue(const TFieldDescriptor& field, const uint8_t* bytes) {
  const char* chars = reinterpret_cast<const char*>(bytes);
  switch (field.Type) {
    // Stops at the first zero byte, or at DataSize if there is none.
    case fldString: return std::string(chars, strnlen(chars, field.DataSize));
    case fldSmallInt: return int64_t(DecodeI16(bytes));
    case fldInteger:
    case fldDate:
    case fldTime: return int64_t(DecodeI32(bytes));
    case fldWord: return int64_t(DecodeU16(bytes));
    case fldFloat:
    case fldTimeStamp: return DecodeDouble(bytes);
    // Any nonzero stored word reads as true.
    case fldBoolean: return DecodeU16(bytes) != 0;
    case fldBCD: return DecodePackedBCD(DecodeI64(bytes));
    case fldVarBytes: {
      // A field too small for the length word can only hold the empty value.
      if (field.DataSize < 2) return std::string();
      const size_t length = DecodeU16(bytes);
      // A stored length beyond the field's room raises instead of reading past the field.
      if (length > size_t(field.DataSize - 2)) RaiseDoesNotFit(field.Name);
      return std::string(chars + 2, length);
    }
    case fldBytes:
    case fldCardinal:
    case fldExtended: return std::string(chars, field.DataSize);
    default: RaiseDoesNotFit(field.Name);
  }
}

}  // namespace korvel
