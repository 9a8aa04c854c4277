// Variant construction, conversions and comparison.
#include "platform/rtl/variant.h"

#include <cmath>
#include <limits>

#include "platform/rtl/exceptions.h"

namespace korvel {

namespace {

// The 128-bit unsigned type is a compiler extension; __extension__ keeps pedantic builds quiet. It
// holds products of up to about 114 bits in CompareMagnitudes.
__extension__ typedef unsigned __int128 Uint128;

// 2^63 is exact as a double, and the int64 range is [-2^63, 2^63).
constexpr double kTwoPow63 = 9223372036854775808.0;

[[noreturn]] void ThrowCannotConvert(VariantKind from, VariantKind to) {
  throw EVariantError("Could not convert variant of type (" + Variant::KindName(from) +
                      ") into type (" + Variant::KindName(to) + ")");
}

[[noreturn]] void ThrowOverflow(VariantKind from, VariantKind to) {
  throw EVariantError("Overflow while converting variant of type (" + Variant::KindName(from) +
                      ") into type (" + Variant::KindName(to) + ")");
}

// Rounds half to even; false when the result is not finite or beyond the int64 range.
bool RoundHalfEven(double value, int64_t& result) {
  // Subtracting the floor is exact, so the half test is exact. 2.5 has floor 2, which is even, and
  // stays 2. 3.5 has floor 3, which is odd, and becomes 4. -2.5 has floor -3, which is odd, and
  // becomes -2. The range test comes after rounding, so -2^63 converts but values rounding to 2^63
  // fail.
  if (!std::isfinite(value)) return false;
  double rounded = std::floor(value);
  const double fraction = value - rounded;  // exact
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0)) rounded += 1;
  if (rounded < -kTwoPow63 || rounded >= kTwoPow63) return false;
  result = static_cast<int64_t>(rounded);
  return true;
}

// A currency value (1/10000 units) to a whole number, half to even.
int64_t CurrencyToWhole(Currency value) {
  // Integer division truncates toward zero, so rest carries the value's sign and the two tests
  // below handle each direction. 35000 (3.5) becomes 4 and 25000 stays 2. -15000 gives whole -1
  // and rest -5000, and because -1 is odd the result is -2.
  int64_t whole = value / kCurrencyScale;
  const int64_t rest = value % kCurrencyScale;
  const int64_t half = kCurrencyScale / 2;
  const bool odd = (whole & 1) != 0;
  if (rest > half || (rest == half && odd)) ++whole;
  if (rest < -half || (rest == -half && odd)) --whole;
  return whole;
}

// Floor division of `value` by a positive `scale`: value = quotient * scale + rest, 0 <= rest.
void FloorDivide(int64_t value, int64_t scale, int64_t& quotient, int64_t& rest) {
  // For example, -15000 / 10000 gives quotient -1 and rest -5000, which is adjusted to -2 and
  // 5000.
  quotient = value / scale;
  rest = value % scale;
  if (rest < 0) {
    rest += scale;
    quotient -= 1;
  }
}

int Sign(bool less, bool greater) { return less ? -1 : (greater ? 1 : 0); }

// Exact comparison of a positive double with magnitude / scale (scale 1 or 10000).
int CompareMagnitudes(double d, uint64_t magnitude, uint64_t scale) {
  // At 2^64 and above, d exceeds every uint64 magnitude divided by any scale; the check also keeps
  // the conversion of floorD below within range.
  if (d >= 18446744073709551616.0) return 1;
  const double floorD = std::floor(d);
  const auto whole = static_cast<uint64_t>(floorD);
  const double fraction = d - floorD;  // exact for a positive d, in [0, 1)
  const uint64_t quotient = magnitude / scale;
  const uint64_t rest = magnitude % scale;
  // Different integer parts decide the order; the fractions only matter when these are equal.
  if (whole != quotient) return whole < quotient ? -1 : 1;
  if (rest == 0) return fraction > 0 ? 1 : 0;
  if (fraction == 0) return -1;
  // fraction = mantissa / 2^shift exactly; compare mantissa * scale with rest * 2^shift.
  int exponent = 0;
  // frexp returns a value in [0.5, 1) with fraction = normalized * 2^exponent, and exponent is at
  // most 0. A fraction from d - floor(d) has at most 53 significant bits, so normalized * 2^53 is
  // an exact integer and shift is at least 53.
  const double normalized = std::frexp(fraction, &exponent);
  const int shift = 53 - exponent;
  // Capping shift at 100 keeps rest << shift below 2^114, because rest is below 10000, which is
  // less than 2^14. mantissa * scale is below 2^67, so both sides fit in 128 bits.
  if (shift > 100) return -1;  // fraction < 2^-47, below any 1/10000 step
  const auto mantissa = static_cast<uint64_t>(std::ldexp(normalized, 53));
  const Uint128 lhs = static_cast<Uint128>(mantissa) * scale;
  const Uint128 rhs = static_cast<Uint128>(rest) << shift;
  return Sign(lhs < rhs, lhs > rhs);
}

// Exact comparison of a double with value / scale (scale 1 or 10000). NaN sorts first.
int CompareDoubleToScaled(double d, int64_t value, int64_t scale) {
  // NaN compares below every value.
  if (std::isnan(d)) return -1;
  const int signD = Sign(d < 0, d > 0);
  const int signValue = Sign(value < 0, value > 0);
  // Different signs, or both zero (including -0.0), are decided by the signs alone.
  if (signD != signValue || signD == 0) return Sign(signD < signValue, signD > signValue);
  const auto unsignedScale = static_cast<uint64_t>(scale);
  if (signD > 0) return CompareMagnitudes(d, static_cast<uint64_t>(value), unsignedScale);
  // Negative values compare their magnitudes with the result reversed. The unsigned subtraction
  // gives the magnitude 2^63 for INT64_MIN without signed overflow.
  return -CompareMagnitudes(-d, 0 - static_cast<uint64_t>(value), unsignedScale);
}

// A numeric variant in one of three exact forms.
struct Number {
  enum class Form { Integer, Currency, Real } form;
  int64_t integer = 0;  // Integer; Currency in 1/10000 units
  double real = 0;
};

// Double and Date compare as reals and Currency as scaled units. Every other kind goes through
// AsInt64, so a true Boolean counts as -1.
Number ToNumber(const Variant& v) {
  switch (v.Kind()) {
    case VariantKind::Currency:
      return Number{Number::Form::Currency, v.AsCurrency()};
    case VariantKind::Double:
    case VariantKind::Date:
      return Number{Number::Form::Real, 0, v.AsDouble()};
    default:
      return Number{Number::Form::Integer, v.AsInt64()};
  }
}

int CompareNumbers(const Number& a, const Number& b) {
  using Form = Number::Form;
  if (a.form == Form::Real && b.form == Form::Real) return Sign(a.real < b.real, a.real > b.real);
  if (a.form == Form::Real) {
    // A real against an integer or currency is compared exactly, without converting the int64 to
    // double.
    return CompareDoubleToScaled(a.real, b.integer, b.form == Form::Currency ? kCurrencyScale : 1);
  }
  // Mixed pairs are reduced to the real-first or integer-first order, and the swapped result is
  // negated.
  if (b.form == Form::Real) return -CompareNumbers(b, a);
  if (a.form == b.form) return Sign(a.integer < b.integer, a.integer > b.integer);
  if (a.form == Form::Currency) return -CompareNumbers(b, a);
  // a whole number against a currency value
  int64_t quotient = 0;
  int64_t rest = 0;
  FloorDivide(b.integer, kCurrencyScale, quotient, rest);
  if (a.integer != quotient) return a.integer < quotient ? -1 : 1;
  return rest > 0 ? -1 : 0;
}

// A string variant converted to the kind of the value it is compared with.
Variant StringAsKindOf(const Variant& text, VariantKind kind) {
  // The string takes the other operand's kind so the comparison happens in that kind. For other
  // kinds the string tries an int64 first and then a double, so "1.5" against Integer 1 compares
  // 1.5 with 1. Failed conversions throw.
  switch (kind) {
    case VariantKind::Double:
      return Variant(text.AsDouble());
    case VariantKind::Currency:
      return Variant::FromCurrency(text.AsCurrency());
    case VariantKind::Date:
      return Variant::FromDate(text.AsDateTime());
    case VariantKind::Boolean:
      return Variant(text.AsBoolean());
    default: {
      const std::string value = text.AsString();
      int64_t whole = 0;
      if (TryStrToInt64(value, whole)) return Variant(static_cast<long long>(whole));
      double real = 0;
      if (!TryStrToFloat(value, real)) ThrowCannotConvert(VariantKind::String, kind);
      return Variant(real);
    }
  }
}

bool IsNullOrEmpty(const Variant& v) { return v.IsNull() || v.IsEmpty(); }

}  // namespace

// Only the kind and integer payload are set; the other members keep their defaults.
Variant Variant::OfInteger(VariantKind kind, int64_t value) {
  Variant v;
  v.kind_ = kind;
  v.integer_ = value;
  return v;
}

Variant Variant::Null() {
  Variant v;
  v.kind_ = VariantKind::Null;
  return v;
}

Variant Variant::FromCurrency(Currency value) { return OfInteger(VariantKind::Currency, value); }

Variant Variant::FromDate(TDateTime value) {
  Variant v;
  v.kind_ = VariantKind::Date;
  v.real_ = value;
  return v;
}

Variant Variant::FromSmallInt(int16_t value) { return OfInteger(VariantKind::SmallInt, value); }

Variant Variant::FromWord(uint16_t value) { return OfInteger(VariantKind::Word, value); }

Variant Variant::FromLongWord(uint32_t value) { return OfInteger(VariantKind::LongWord, value); }

Variant Variant::Array(std::vector<Variant> items) {
  Variant v;
  v.kind_ = VariantKind::Array;
  v.items_ = std::move(items);
  return v;
}

std::string Variant::KindName(VariantKind kind) {
  switch (kind) {
    case VariantKind::Empty:
      return "Empty";
    case VariantKind::Null:
      return "Null";
    case VariantKind::SmallInt:
      return "SmallInt";
    case VariantKind::Integer:
      return "Integer";
    case VariantKind::Double:
      return "Double";
    case VariantKind::Currency:
      return "Currency";
    case VariantKind::Date:
      return "Date";
    case VariantKind::String:
      return "String";
    case VariantKind::Boolean:
      return "Boolean";
    case VariantKind::Word:
      return "Word";
    case VariantKind::LongWord:
      return "LongWord";
    case VariantKind::Int64:
      return "Int64";
    case VariantKind::Array:
      return "Array";
  }
  return "Unknown";
}

const std::vector<Variant>& Variant::Items() const {
  if (kind_ != VariantKind::Array) throw EVariantError("Variant is not an array");
  return items_;
}

// AsInt64 and AsInteger share this; target only names the goal in error messages. A true Boolean
// gives -1. String texts try an exact int64 first, then a double rounded half to even, so "2.5"
// gives 2 and "3.5" gives 4.
int64_t Variant::WholeValue(VariantKind target) const {
  int64_t result = 0;
  switch (kind_) {
    case VariantKind::Empty:
      return 0;
    case VariantKind::Boolean:
      return integer_ != 0 ? -1 : 0;
    case VariantKind::Currency:
      return CurrencyToWhole(integer_);
    case VariantKind::Double:
    case VariantKind::Date:
      if (!RoundHalfEven(real_, result)) ThrowOverflow(kind_, target);
      return result;
    case VariantKind::String: {
      if (TryStrToInt64(text_, result)) return result;
      double real = 0;
      if (!TryStrToFloat(text_, real)) ThrowCannotConvert(kind_, target);
      if (!RoundHalfEven(real, result)) ThrowOverflow(kind_, target);
      return result;
    }
    case VariantKind::Null:
    case VariantKind::Array:
      // ThrowCannotConvert never returns, so control does not fall into the default case.
      ThrowCannotConvert(kind_, target);
    default:
      return integer_;
  }
}

// This truncates toward zero (2.7 gives 2) after AsDouble's conversion, unlike AsInteger, which
// rounds half to even.
int32_t Variant::TruncAsInteger() const {
  const double whole = std::trunc(AsDouble());
  // The range test is written so that NaN fails it too.
  if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max()))
    ThrowOverflow(kind_, VariantKind::Integer);
  return static_cast<int32_t>(whole);
}

int64_t Variant::AsInt64() const { return WholeValue(VariantKind::Int64); }

int32_t Variant::AsInteger() const {
  // The 32-bit range is checked on the 64-bit result, so an overflow raises EVariantError instead
  // of wrapping.
  const int64_t wide = WholeValue(VariantKind::Integer);
  if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) {
    ThrowOverflow(kind_, VariantKind::Integer);
  }
  return static_cast<int32_t>(wide);
}

double Variant::AsDouble() const {
  switch (kind_) {
    case VariantKind::Empty:
      return 0;
    case VariantKind::Boolean:
      return integer_ != 0 ? -1 : 0;
    case VariantKind::Currency:
      return static_cast<double>(integer_) / kCurrencyScale;
    case VariantKind::Double:
    case VariantKind::Date:
      return real_;
    case VariantKind::String: {
      double result = 0;
      if (!TryStrToFloat(text_, result)) ThrowCannotConvert(kind_, VariantKind::Double);
      return result;
    }
    case VariantKind::Null:
    case VariantKind::Array:
      ThrowCannotConvert(kind_, VariantKind::Double);
    default:
      return static_cast<double>(integer_);
  }
}

Currency Variant::AsCurrency() const {
  const VariantKind target = VariantKind::Currency;
  // Integer kinds are multiplied by kCurrencyScale only when their magnitude is at most this
  // limit, so the product cannot overflow int64.
  const int64_t limit = std::numeric_limits<int64_t>::max() / kCurrencyScale;
  int64_t result = 0;
  switch (kind_) {
    case VariantKind::Empty:
      return 0;
    case VariantKind::Boolean:
      return integer_ != 0 ? -kCurrencyScale : 0;
    case VariantKind::Currency:
      return integer_;
    case VariantKind::Double:
    case VariantKind::Date:
      // A double is scaled to 1/10000 units in floating point and then rounded half to even.
      // Overflow and non-finite values raise an overflow error.
      if (!RoundHalfEven(real_ * kCurrencyScale, result)) ThrowOverflow(kind_, target);
      return result;
    case VariantKind::String:
      // A string goes through TryStrToCurr, which rounds the fifth decimal of the text exactly,
      // half away from zero.
      if (!TryStrToCurr(text_, result)) ThrowCannotConvert(kind_, target);
      return result;
    case VariantKind::Null:
    case VariantKind::Array:
      ThrowCannotConvert(kind_, target);
    default:
      if (integer_ > limit || integer_ < -limit) ThrowOverflow(kind_, target);
      return integer_ * kCurrencyScale;
  }
}

// Double and Date pass their real value unchanged, strings are parsed as date-time text, and other
// kinds take their AsDouble value (Empty 0, true -1).
TDateTime Variant::AsDateTime() const {
  switch (kind_) {
    case VariantKind::Double:
    case VariantKind::Date:
      return real_;
    case VariantKind::String: {
      TDateTime result = 0;
      if (!TryStrToDateTime(text_, result)) ThrowCannotConvert(kind_, VariantKind::Date);
      return result;
    }
    case VariantKind::Null:
    case VariantKind::Array:
      ThrowCannotConvert(kind_, VariantKind::Date);
    default:
      return AsDouble();
  }
}

// A string is checked in order: TRUE or FALSE in any ASCII case, then an integer, then a float,
// and is true when nonzero. "0.0" gives false, while text such as "yes" throws.
bool Variant::AsBoolean() const {
  switch (kind_) {
    case VariantKind::Double:
    case VariantKind::Date:
      return real_ != 0;
    case VariantKind::String: {
      std::string upper = text_;
      for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      if (upper == "TRUE") return true;
      if (upper == "FALSE") return false;
      int64_t whole = 0;
      if (TryStrToInt64(text_, whole)) return whole != 0;
      double real = 0;
      if (TryStrToFloat(text_, real)) return real != 0;
      ThrowCannotConvert(kind_, VariantKind::Boolean);
    }
    case VariantKind::Null:
    case VariantKind::Array:
      ThrowCannotConvert(kind_, VariantKind::Boolean);
    default:
      return integer_ != 0;  // Empty, integer kinds, Currency, Boolean
  }
}

std::string Variant::AsString() const {
  switch (kind_) {
    case VariantKind::Empty:
      return "";
    case VariantKind::Boolean:
      return integer_ != 0 ? "True" : "False";
    case VariantKind::Double:
      // Doubles and currency use the plain texts under the process-wide settings, so the decimal
      // separator follows FormatSettings().
      return FloatToStr(real_);
    case VariantKind::Date:
      return DateTimeToStr(real_);
    case VariantKind::Currency:
      return CurrToStr(integer_);
    case VariantKind::String:
      return text_;
    case VariantKind::Null:
    case VariantKind::Array:
      ThrowCannotConvert(kind_, VariantKind::String);
    default:
      return IntToStr(integer_);
  }
}

int VarCompare(const Variant& a, const Variant& b) {
  // Null and Empty sort below every other value and compare equal to each other. When both are
  // null-like the result is 0; when only a is, it is -1.
  if (IsNullOrEmpty(a) || IsNullOrEmpty(b)) return Sign(!IsNullOrEmpty(b), !IsNullOrEmpty(a));
  if (a.IsArray() || b.IsArray()) throw EVariantError("Invalid variant operation");
  const bool aText = a.Kind() == VariantKind::String;
  const bool bText = b.Kind() == VariantKind::String;
  if (aText && bText) {
    // Two strings compare byte by byte with std::string::compare, which is case-sensitive.
    const int c = a.AsString().compare(b.AsString());
    return Sign(c < 0, c > 0);
  }
  // The string side is converted to the other operand's kind first, which can throw EVariantError
  // or EConvertError.
  if (aText) return CompareNumbers(ToNumber(StringAsKindOf(a, b.Kind())), ToNumber(b));
  if (bText) return CompareNumbers(ToNumber(a), ToNumber(StringAsKindOf(b, a.Kind())));
  return CompareNumbers(ToNumber(a), ToNumber(b));
}

bool operator==(const Variant& a, const Variant& b) {
  // Arrays are equal element by element, recursively. An array against a non-array is simply
  // unequal here, whereas VarCompare would throw.
  if (a.IsArray() || b.IsArray()) {
    if (!a.IsArray() || !b.IsArray()) return false;
    const std::vector<Variant>& x = a.Items();
    const std::vector<Variant>& y = b.Items();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!(x[i] == y[i])) return false;
    }
    return true;
  }
  // Other values use VarCompare, so Null equals Empty and a String "1" equals Integer 1 after
  // conversion.
  return VarCompare(a, b) == 0;
}

}  // namespace korvel
