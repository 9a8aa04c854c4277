// Variant: the run-time library's tagged value, as passed between the components and the
// data-access framework (field values, key values, filter constants).
//
// A Variant holds one value of one kind; it is a plain value type (copyable, movable). Arrays hold
// further Variants. Conversions (As...) follow the platform's rules:
//   - numbers convert between each other; a floating-point or currency value that becomes an
//     integer (or a double that becomes currency) is rounded half to even; a result out of range
//     raises EVariantError "Overflow while converting variant of type (X) into type (Y)";
//   - strings convert through StrToInt64/StrToFloat/StrToCurr/StrToDateTime of the current format
//     settings; to Boolean "True"/"False" in any case or a number (non-zero is true);
//   - a Boolean is -1 or 0 as a number and "True"/"False" as a string;
//   - numbers become strings with IntToStr/FloatToStr/CurrToStr, dates with DateTimeToStr;
//   - Empty converts to 0, "" and false;
//   - Null and Array converting to a scalar, and a text that does not convert, raise
//     EVariantError "Could not convert variant of type (X) into type (Y)".
// X and Y are the KindName()s of the source and the asked kind (Integer, Int64, Double, Currency,
// Date, Boolean, String).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/date_time.h"
#include "platform/rtl/number_conversions.h"

namespace korvel {

// The enumerator Currency shares its name with the Currency type on purpose (kinds are always
// written qualified, VariantKind::Currency), so -Wshadow is silenced for this declaration.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class VariantKind {
  Empty,
  Null,
  SmallInt,
  Integer,
  Double,
  Currency,
  Date,
  String,
  Boolean,
  Word,
  LongWord,
  Int64,
  Array,
};
#pragma GCC diagnostic pop

class Variant {
 public:
  // int is Integer; long and long long (int64_t is one of them on both targets) are Int64.
  Variant() = default;  // Empty
  Variant(int value) : kind_(VariantKind::Integer), integer_(value) {}
  Variant(long value) : kind_(VariantKind::Int64), integer_(value) {}
  Variant(long long value) : kind_(VariantKind::Int64), integer_(value) {}
  Variant(double value) : kind_(VariantKind::Double), real_(value) {}
  Variant(bool value) : kind_(VariantKind::Boolean), integer_(value ? 1 : 0) {}
  Variant(std::string value) : kind_(VariantKind::String), text_(std::move(value)) {}
  Variant(const char* value) : kind_(VariantKind::String), text_(value != nullptr ? value : "") {}

  static Variant Null();
  static Variant FromCurrency(Currency value);
  static Variant FromDate(TDateTime value);
  static Variant FromSmallInt(int16_t value);
  static Variant FromWord(uint16_t value);
  static Variant FromLongWord(uint32_t value);
  static Variant Array(std::vector<Variant> items);

  VariantKind Kind() const { return kind_; }
  bool IsNull() const { return kind_ == VariantKind::Null; }
  bool IsEmpty() const { return kind_ == VariantKind::Empty; }
  bool IsArray() const { return kind_ == VariantKind::Array; }
  // "Empty", "Null", "SmallInt", "Integer", ... as in the conversion messages.
  std::string KindName() const { return KindName(kind_); }
  static std::string KindName(VariantKind kind);

  // The elements of an Array. Throws EVariantError "Variant is not an array" for other kinds.
  const std::vector<Variant>& Items() const;

  // Conversions; see the header comment for the rules and the errors raised.
  int32_t AsInteger() const;
  // AsDouble() truncated toward zero (7.9 gives 7, -7.9 gives -7), where AsInteger rounds; a
  // result outside Integer's range raises the overflow EVariantError (from this variant's kind).
  int32_t TruncAsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  std::string AsString() const;

 private:
  // A variant of one of the kinds held as an integer (integers, Currency, Boolean).
  static Variant OfInteger(VariantKind kind, int64_t value);
  // The value as a whole number (before any narrowing); `target` names the asked kind in errors.
  int64_t WholeValue(VariantKind target) const;

  VariantKind kind_ = VariantKind::Empty;
  int64_t integer_ = 0;  // the integer kinds, Currency (1/10000 units) and Boolean (1 or 0)
  double real_ = 0;      // Double and Date
  std::string text_;
  std::vector<Variant> items_;
};

// -1, 0 or 1. Null and Empty sort below everything else and equal each other; numbers (with
// Boolean as -1/0, Date and Currency) compare by value, exactly; two strings byte by byte; a
// string against another kind is first converted to that kind (EVariantError when it does not
// convert). Throws EVariantError "Invalid variant operation" for an Array against a non-null value.
int VarCompare(const Variant& a, const Variant& b);

// VarCompare(a, b) == 0 for scalars; Arrays are equal when their elements are, pairwise; an Array
// never equals a scalar.
bool operator==(const Variant& a, const Variant& b);

}  // namespace korvel
