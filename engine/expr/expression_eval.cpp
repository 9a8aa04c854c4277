// Evaluating an expression tree against one record.
//
// Each level of the recursion keeps its operands in node-sized records on the stack and writes
// its value into the caller's result record; nothing is allocated (case mapping in a table
// locale is the platform's affair). A value is read from a record by its type code: 16-bit
// SmallInt, Word and Boolean, 32-bit Integer, Date and Time, doubles for Float and TimeStamp,
// 64-bit packed BCD, NUL-terminated text for String. Texts are read with the last value byte
// forced to NUL, so a value that fills the whole area still ends inside it.
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/base/coding.h"
#include "engine/base/conversions.h"
#include "engine/base/errors.h"
#include "engine/base/field_value.h"
#include "engine/base/locale.h"
#include "engine/expr/expression.h"

namespace korvel {
namespace {

__extension__ typedef __int128 TWide;
__extension__ typedef unsigned __int128 TWideUnsigned;

constexpr double kMsPerDay = 86400000.0;
constexpr size_t kMaxText = kExprValueSize - 1;  // characters a value area holds with its NUL
constexpr size_t kMaxCaseMappedText = 250;       // what the case-mapping work buffer holds
constexpr int kIncomparable = 2;
// Day number (0001-01-01 = 1) of 1970-01-01, the origin of the calendar conversion below.
constexpr int64_t kUnixEpochDayNumber = 719163;

struct TEvaluation {
  const uint8_t* Record;
  void* Handler;
  uint16_t SortId;
  uint16_t LanguageId;
  TFieldValueCallback Callback;
};

void Evaluate(const TExpressionNode& node, const TEvaluation& ev, TExpressionNode& result,
              int depth);

// ---- Reading and writing values ----

int16_t I16(const TExpressionNode& n) { return DecodeI16(n.Value); }
int32_t I32(const TExpressionNode& n) { return DecodeI32(n.Value); }
double F64(const TExpressionNode& n) { return DecodeDouble(n.Value); }

char* Text(TExpressionNode& n) {
  n.Value[kMaxText] = 0;
  return reinterpret_cast<char*>(n.Value);
}

void SetTruth(TExpressionNode& result, bool value) { EncodeI16(result.Value, value ? -1 : 0); }
void SetPredicate(TExpressionNode& result, bool value) { EncodeI16(result.Value, value ? 1 : 0); }
// 32-bit results wrap around like the engine's 32-bit integers.
void SetI32(TExpressionNode& result, int64_t value) { EncodeU32(result.Value, uint32_t(value)); }

enum class TKind { Integer, Float, BCD, Other };

TKind KindOf(uint8_t type) {
  switch (type) {
    case fldSmallInt:
    case fldInteger:
    case fldWord: return TKind::Integer;
    case fldFloat: return TKind::Float;
    case fldBCD: return TKind::BCD;
    default: return TKind::Other;
  }
}

int64_t IntegerOf(const TExpressionNode& n) {
  switch (n.DataType) {
    case fldSmallInt: return I16(n);
    case fldWord: return DecodeU16(n.Value);
    default: return I32(n);
  }
}

uint64_t PowerOfTen(int exponent) {
  uint64_t p = 1;
  while (exponent-- > 0) p *= 10;
  return p;
}

// Packed BCD to currency (1/10000 units), rounded half away from zero like PackedBCDToCurrency;
// a value beyond the currency range is held at its end instead of raising mid-scan.
Currency CurrencyFromPacked(int64_t packed) {
  const bool negative = packed < 0;
  const uint64_t magnitude = negative ? 0 - uint64_t(packed) : uint64_t(packed);
  const int decimals = int(magnitude % 10);
  uint64_t units = magnitude / 10;
  if (decimals > 4) {
    const uint64_t unit = PowerOfTen(decimals - 4);
    units = units / unit + (units % unit >= unit - units % unit ? 1 : 0);
  } else {
    const uint64_t scale = PowerOfTen(4 - decimals);
    units = units > uint64_t(std::numeric_limits<int64_t>::max()) / scale
                ? uint64_t(std::numeric_limits<int64_t>::max())
                : units * scale;
  }
  return negative ? -Currency(units) : Currency(units);
}

// Currency to packed BCD with the decimals, as CurrencyToPackedBCD; false when it cannot be
// packed (decimals above 9, or too many digits for 64 bits).
bool PackedFromCurrency(Currency value, int decimals, int64_t& packed) {
  if (decimals < 0 || decimals > kMaxPackedDecimals) return false;
  const bool negative = value < 0;
  uint64_t digits = negative ? 0 - uint64_t(value) : uint64_t(value);
  if (decimals < 4) {
    const uint64_t unit = PowerOfTen(4 - decimals);
    digits = digits / unit + (digits % unit >= unit - digits % unit ? 1 : 0);
  } else {
    const uint64_t scale = PowerOfTen(decimals - 4);
    if (digits > std::numeric_limits<uint64_t>::max() / scale) return false;
    digits *= scale;
  }
  if (digits > (uint64_t(std::numeric_limits<int64_t>::max()) - uint64_t(decimals)) / 10)
    return false;
  const int64_t result = int64_t(digits * 10 + uint64_t(decimals));
  packed = negative && digits != 0 ? -result : result;
  return true;
}

Currency CurrencyOf(const TExpressionNode& n) {
  return n.DataType == fldBCD ? CurrencyFromPacked(DecodeI64(n.Value))
                              : IntegerOf(n) * kCurrencyScale;
}

double FloatOf(const TExpressionNode& n) {
  switch (KindOf(n.DataType)) {
    case TKind::Float: return F64(n);
    case TKind::BCD: return double(CurrencyOf(n)) / double(kCurrencyScale);
    default: return double(IntegerOf(n));
  }
}

// A number in 1/10000 units as a double (BCD is already in them).
double ScaledOf(const TExpressionNode& n) {
  return n.DataType == fldBCD ? double(CurrencyOf(n)) : FloatOf(n) * double(kCurrencyScale);
}

// Dates and timestamps as timestamp milliseconds (a date at 00:00).
double MillisecondsOf(const TExpressionNode& n) {
  return n.DataType == fldDate ? double(I32(n)) * kMsPerDay : F64(n);
}

// ---- Comparison ----

template <typename T>
int Three(T a, T b) {
  if (a < b) return -1;
  if (b < a) return 1;
  if (a == b) return 0;
  return kIncomparable;  // NaN
}

int Sign(int compared) { return compared < 0 ? -1 : (compared > 0 ? 1 : 0); }

// The types that take part in comparisons at all (left types of the pair table).
bool ComparableType(uint8_t type) {
  switch (type) {
    case fldString:
    case fldDate:
    case fldBoolean:
    case fldSmallInt:
    case fldInteger:
    case fldFloat:
    case fldBCD:
    case fldTime:
    case fldTimeStamp:
    case fldWord: return true;
    default: return false;
  }
}

// -1, 0 or 1 for an ordered pair, kIncomparable for a pair that the rules cannot compare.
int CompareOrdered(TExpressionNode& l, TExpressionNode& r, const TEvaluation& ev) {
  const uint8_t lt = l.DataType;
  const uint8_t rt = r.DataType;
  if (lt == fldString && rt == fldString)
    return Sign(CompareLocaleText(ev.LanguageId, ev.SortId, Text(l), Text(r), false, 0));
  const bool lDay = lt == fldDate || lt == fldTimeStamp;
  const bool rDay = rt == fldDate || rt == fldTimeStamp;
  if (lDay && rDay) {
    if (lt == fldDate && rt == fldDate) return Three(I32(l), I32(r));
    return Three(MillisecondsOf(l), MillisecondsOf(r));
  }
  if (lt == fldTime && rt == fldTime) return Three(I32(l), I32(r));
  const TKind lk = KindOf(lt);
  const TKind rk = KindOf(rt);
  if (lk == TKind::Other || rk == TKind::Other) return kIncomparable;
  const bool anyFloat = lk == TKind::Float || rk == TKind::Float;
  if (lk == TKind::BCD || rk == TKind::BCD)
    return anyFloat ? Three(ScaledOf(l), ScaledOf(r)) : Three(CurrencyOf(l), CurrencyOf(r));
  if (anyFloat) return Three(FloatOf(l), FloatOf(r));
  return Three(IntegerOf(l), IntegerOf(r));
}

bool Holds(uint32_t op, int compared) {
  if (compared == kIncomparable) return false;
  switch (op) {
    case opEqual: return compared == 0;
    case opNotEqual: return compared != 0;
    case opGreater: return compared > 0;
    case opLess: return compared < 0;
    case opGreaterOrEqual: return compared >= 0;
    case opLessOrEqual: return compared <= 0;
    default: return false;
  }
}

// The comparison operators 3 to 8 of binary nodes, IN and BETWEEN.
bool CompareRule(uint32_t op, TExpressionNode& l, TExpressionNode& r, const TEvaluation& ev) {
  const bool equality = op == opEqual || op == opNotEqual;
  if (equality && (l.IsNull != 0 || r.IsNull != 0)) {
    const bool same = l.IsNull != 0 && r.IsNull != 0;
    return op == opEqual ? same : !same;
  }
  if (l.DataType == kTypeNone) return op == opNotEqual;
  if (r.DataType == kTypeNone)
    return op == opNotEqual && ComparableType(l.DataType) && l.DataType != fldBoolean;
  if (l.DataType == fldBoolean && r.DataType == fldBoolean) {
    if (!equality) return false;
    const bool same = (I16(l) != 0) == (I16(r) != 0);
    return op == opEqual ? same : !same;
  }
  return Holds(op, CompareOrdered(l, r, ev));
}

// Compare nodes: = and <> of a field with a constant, with the node's case flag and partial
// length for texts.
bool CompareNodeRule(const TExpressionNode& node, TExpressionNode& l, TExpressionNode& r,
                     const TEvaluation& ev) {
  if (node.Operator != opEqual && node.Operator != opNotEqual) return false;
  const bool equal = node.Operator == opEqual;
  const bool lNull = l.IsNull != 0;
  const bool rNull = r.IsNull != 0;
  if (lNull != rNull) return !equal;
  if (l.DataType == kTypeNone) return equal == rNull;
  if (l.DataType == fldString && r.DataType == kTypeNone) return equal == lNull;
  if (l.DataType == fldString && r.DataType == fldString) {
    const bool same = CompareLocaleText(ev.LanguageId, ev.SortId, Text(l), Text(r),
                                        node.CaseInsensitive != 0, node.PartialLength) == 0;
    return equal == same;
  }
  return false;
}

// ---- Arithmetic ----

void SetNull(TExpressionNode& result) { result.IsNull = 1; }

// n / d rounded half away from zero into a currency; false when it does not fit. REQUIRES: d != 0.
bool DivideRounded(TWide n, TWide d, Currency& q) {
  const bool negative = (n < 0) != (d < 0);
  const TWideUnsigned un = n < 0 ? TWideUnsigned(0) - TWideUnsigned(n) : TWideUnsigned(n);
  const TWideUnsigned ud = d < 0 ? TWideUnsigned(0) - TWideUnsigned(d) : TWideUnsigned(d);
  TWideUnsigned uq = un / ud;
  const TWideUnsigned rest = un % ud;
  if (rest >= ud - rest) ++uq;
  if (uq > TWideUnsigned(std::numeric_limits<int64_t>::max())) return false;
  q = negative ? -Currency(uq) : Currency(uq);
  return true;
}

bool CurrencyArithmetic(uint32_t op, Currency a, Currency b, Currency& c) {
  switch (op) {
    case opAdd: return !__builtin_add_overflow(a, b, &c);
    case opSubtract: return !__builtin_sub_overflow(a, b, &c);
    case opMultiply: return DivideRounded(TWide(a) * b, kCurrencyScale, c);
    case opDivide: return DivideRounded(TWide(a) * kCurrencyScale, b, c);
    default: return false;
  }
}

double FloatArithmetic(uint32_t op, double a, double b) {
  switch (op) {
    case opAdd: return a + b;
    case opSubtract: return a - b;
    case opMultiply: return a * b;
    default: return a / b;
  }
}

int64_t IntegerArithmetic(uint32_t op, int64_t a, int64_t b) {
  switch (op) {
    case opAdd: return a + b;
    case opSubtract: return a - b;
    default: return a * b;
  }
}

void Concatenate(TExpressionNode& l, TExpressionNode& r, TExpressionNode& result) {
  const size_t lLength = std::strlen(Text(l));
  const size_t rLength = std::strlen(Text(r));
  const size_t rTaken = lLength + rLength > kMaxText ? kMaxText - lLength : rLength;
  std::memcpy(result.Value, l.Value, lLength);
  std::memcpy(result.Value + lLength, r.Value, rTaken);
  result.Value[lLength + rTaken] = 0;
}

double TimeStampPlusDays(const TExpressionNode& stamp, const TExpressionNode& days, bool add) {
  const double shift = double(IntegerOf(days)) * kMsPerDay;
  return add ? F64(stamp) + shift : F64(stamp) - shift;
}

// The + and - rules of texts, dates, times and timestamps; false when the pair is none of them.
bool DateTimeArithmetic(uint32_t op, TExpressionNode& l, TExpressionNode& r,
                        TExpressionNode& result) {
  const bool add = op == opAdd;
  const uint8_t lt = l.DataType;
  const uint8_t rt = r.DataType;
  const bool lInt = KindOf(lt) == TKind::Integer;
  const bool rInt = KindOf(rt) == TKind::Integer;
  // Dates count days and times count milliseconds: both move by whole integers.
  const bool lCount = lt == fldDate || lt == fldTime;
  const bool rCount = rt == fldDate || rt == fldTime;
  if (lt == fldString && rt == fldString) {
    if (add) Concatenate(l, r, result);
  } else if (lCount && rInt) {
    SetI32(result, add ? I32(l) + IntegerOf(r) : I32(l) - IntegerOf(r));
  } else if (add && lInt && rCount) {
    SetI32(result, IntegerOf(l) + I32(r));
  } else if (!add && lCount && rt == lt) {
    SetI32(result, int64_t(I32(l)) - I32(r));
  } else if (lt == fldTimeStamp && rInt) {
    EncodeDouble(result.Value, TimeStampPlusDays(l, r, add));
  } else if (add && lInt && rt == fldTimeStamp) {
    EncodeDouble(result.Value, TimeStampPlusDays(r, l, true));
  } else if (!add && lt == fldTimeStamp && rt == fldTimeStamp) {
    EncodeDouble(result.Value, F64(l) - F64(r));
  } else if (!add && lt == fldTimeStamp && rCount) {
    const TTimeStamp stamp = MSecsToTimeStamp(F64(l));
    SetI32(result, int64_t(rt == fldDate ? stamp.Date : stamp.Time) - I32(r));
  } else {
    return false;
  }
  return true;
}

void Arithmetic(uint32_t op, TExpressionNode& l, TExpressionNode& r, TExpressionNode& result) {
  if ((op == opAdd || op == opSubtract) && DateTimeArithmetic(op, l, r, result)) return;
  const TKind lk = KindOf(l.DataType);
  const TKind rk = KindOf(r.DataType);
  if (lk == TKind::Other || rk == TKind::Other) return;
  if (lk == TKind::Float || rk == TKind::Float) {
    const double divisor = FloatOf(r);
    if (op == opDivide && divisor == 0) return SetNull(result);
    return EncodeDouble(result.Value, FloatArithmetic(op, FloatOf(l), divisor));
  }
  if (lk == TKind::BCD || rk == TKind::BCD) {
    const Currency divisor = CurrencyOf(r);
    if (op == opDivide && divisor == 0) return SetNull(result);
    const int decimals = lk == TKind::BCD ? l.Decimals : r.Decimals;
    Currency value = 0;
    int64_t packed = 0;
    // A result beyond the currency range or the packed form is no value: NULL, like x / 0.
    if (!CurrencyArithmetic(op, CurrencyOf(l), divisor, value) ||
        !PackedFromCurrency(value, decimals, packed))
      return SetNull(result);
    return EncodeI64(result.Value, packed);
  }
  const int64_t divisor = IntegerOf(r);
  if (op == opDivide) {
    if (divisor == 0) return SetNull(result);
    return EncodeDouble(result.Value, double(IntegerOf(l)) / double(divisor));
  }
  SetI32(result, IntegerArithmetic(op, IntegerOf(l), divisor));
}

// ---- Node classes ----

// The node's attributes and value as the start of its result. The field name stays behind: no
// rule reads a result's name, and a filter evaluates every record, so the copy is kept small
// (EvaluateExpression hands the root's name to its caller).
void StartResult(const TExpressionNode& node, TExpressionNode& result) {
  result.NodeClass = node.NodeClass;
  result.Operator = node.Operator;
  result.IndexUse = node.IndexUse;
  result.FieldNo = node.FieldNo;
  std::memcpy(result.Value, node.Value, kExprValueSize);
  result.IsNull = node.IsNull;
  result.PartialLength = node.PartialLength;
  result.CaseInsensitive = node.CaseInsensitive;
  result.DataType = node.DataType;
  result.DataSize = node.DataSize;
  result.Decimals = node.Decimals;
  result.Left = node.Left;
  result.Right = node.Right;
}

// A missing operand of a built tree counts as a typeless NULL.
void EvaluateOperand(const TExpressionNode* node, const TEvaluation& ev, TExpressionNode& result,
                     int depth) {
  if (node != nullptr) return Evaluate(*node, ev, result, depth);
  std::memset(&result, 0, sizeof(result));
  result.NodeClass = nodeConstant;
  result.Operator = opConstant;
  result.IsNull = 1;
}

void Negate(const TExpressionNode& c, TExpressionNode& result) {
  switch (c.DataType) {
    case fldDate:
    case fldInteger:
    case fldTime: return SetI32(result, -int64_t(I32(c)));
    case fldSmallInt:
    case fldWord: return EncodeU16(result.Value, uint16_t(0 - DecodeU16(c.Value)));
    case fldFloat:
    case fldTimeStamp: return EncodeDouble(result.Value, -F64(c));
    case fldBCD: {
      int64_t packed = 0;
      if (!PackedFromCurrency(-CurrencyOf(c), c.Decimals, packed)) return SetNull(result);
      return EncodeI64(result.Value, packed);
    }
    default: return;
  }
}

void EvaluateUnary(const TExpressionNode& node, const TEvaluation& ev, TExpressionNode& result,
                   int depth) {
  TExpressionNode c;
  EvaluateOperand(node.Left, ev, c, depth + 1);
  switch (node.Operator) {
    case opIsNull: return SetTruth(result, c.IsNull != 0);
    case opIsNotNull: return SetTruth(result, c.IsNull == 0);
    case opNot: return SetTruth(result, I16(c) == 0);
    case opNegate: return Negate(c, result);
    case opPlus: std::memcpy(result.Value, c.Value, kExprValueSize); return;
    default: return;
  }
}

void EvaluateBinary(const TExpressionNode& node, const TEvaluation& ev, TExpressionNode& result,
                    int depth) {
  TExpressionNode r;
  EvaluateOperand(node.Right, ev, r, depth + 1);
  // AND and OR leave the left side alone when the right one decides.
  if ((node.Operator == opAnd && I16(r) == 0) || (node.Operator == opOr && I16(r) != 0)) {
    StartResult(r, result);
    return;
  }
  TExpressionNode l;
  EvaluateOperand(node.Left, ev, l, depth + 1);
  switch (node.Operator) {
    case opAnd: return SetTruth(result, I16(l) != 0 && I16(r) != 0);
    case opOr: return SetTruth(result, I16(l) != 0 || I16(r) != 0);
    case opAdd:
    case opSubtract:
    case opMultiply:
    case opDivide: return Arithmetic(node.Operator, l, r, result);
    default:
      if (node.Operator >= opEqual && node.Operator <= opLessOrEqual)
        SetTruth(result, CompareRule(node.Operator, l, r, ev));
      return;
  }
}

void EvaluateCompare(const TExpressionNode& node, const TEvaluation& ev, TExpressionNode& result,
                     int depth) {
  TExpressionNode l;
  TExpressionNode r;
  EvaluateOperand(node.Left, ev, l, depth + 1);
  EvaluateOperand(node.Right, ev, r, depth + 1);
  SetTruth(result, CompareNodeRule(node, l, r, ev));
}

void Substring(const TExpressionNode& node, TExpressionNode& result) {
  char* text = Text(result);
  const int64_t length = int64_t(std::strlen(text));
  int64_t start = node.Right != nullptr ? I32(*node.Right) : 1;
  int64_t count =
      node.Right != nullptr && node.Right->Right != nullptr ? I32(*node.Right->Right) : length;
  if (start < 1) start = 1;
  const int64_t available = start > length ? 0 : length - start + 1;
  if (count < 0) count = 0;
  if (count > available) count = available;
  if (count > 0) std::memmove(text, text + start - 1, size_t(count));
  text[count] = 0;
}

void Trim(uint32_t op, const TExpressionNode& node, TExpressionNode& result) {
  const char c = node.Right != nullptr ? char(node.Right->Value[0]) : ' ';
  char* text = Text(result);
  size_t end = std::strlen(text);
  size_t begin = 0;
  if (op != opTrimLeft)
    while (end > 0 && text[end - 1] == c) --end;
  if (op != opTrimRight)
    while (begin < end && text[begin] == c) ++begin;
  std::memmove(text, text + begin, end - begin);
  text[end - begin] = 0;
}

// Proleptic Gregorian calendar date of a day number (0001-01-01 = 1).
void CalendarDate(int64_t dayNumber, int64_t& year, int64_t& month, int64_t& day) {
  const int64_t z = dayNumber - kUnixEpochDayNumber + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

void DatePart(const TExpressionNode& node, const TEvaluation& ev, TExpressionNode& result,
              int depth) {
  TExpressionNode a;
  EvaluateOperand(node.Left, ev, a, depth + 1);
  int64_t dayNumber = 0;
  if (a.DataType == fldDate) {
    dayNumber = I32(a);
  } else if (a.DataType == fldTimeStamp) {
    dayNumber = MSecsToTimeStamp(std::round(F64(a))).Date;
  } else {
    return SetI32(result, 0);
  }
  int64_t year = 0, month = 0, day = 0;
  CalendarDate(dayNumber, year, month, day);
  SetI32(result, node.Operator == opYear ? year : (node.Operator == opMonth ? month : day));
}

bool IsTextFunction(uint32_t op) {
  return op == opUpper || op == opLower || (op >= opSubstring && op <= opTrimBoth);
}

void EvaluateFunction(const TExpressionNode& node, const TEvaluation& ev, TExpressionNode& result,
                      int depth) {
  const uint32_t op = node.Operator;
  if (op == opYear || op == opMonth || op == opDay) return DatePart(node, ev, result, depth);
  if (!IsTextFunction(op) && (op < opPassFirst || op > opPassLast)) return;
  EvaluateOperand(node.Left, ev, result, depth + 1);
  if (!IsTextFunction(op) || result.DataType != fldString) return;
  if (op == opUpper || op == opLower) {
    char* text = Text(result);
    text[kMaxCaseMappedText] = 0;
    if (op == opUpper)
      UpperLocaleText(ev.LanguageId, ev.SortId, text, text);
    else
      LowerLocaleText(ev.LanguageId, ev.SortId, text, text);
    return;
  }
  if (op == opSubstring) return Substring(node, result);
  Trim(op, node, result);
}

bool Like(const TExpressionNode& node, const TEvaluation& ev, int depth) {
  TExpressionNode l;
  TExpressionNode r;
  EvaluateOperand(node.Left, ev, l, depth + 1);
  EvaluateOperand(node.Right, ev, r, depth + 1);
  return l.IsNull == 0 && r.IsNull == 0 && MatchLikePattern(Text(l), Text(r));
}

bool In(const TExpressionNode& node, const TEvaluation& ev, int depth) {
  TExpressionNode l;
  TExpressionNode e;
  EvaluateOperand(node.Left, ev, l, depth + 1);
  for (const TExpressionNode* element = node.Right; element != nullptr; element = element->Right) {
    Evaluate(*element, ev, e, depth + 1);
    if (CompareRule(opEqual, l, e, ev)) return true;
  }
  return false;
}

bool Between(const TExpressionNode& node, const TEvaluation& ev, int depth) {
  TExpressionNode l;
  TExpressionNode bound;
  EvaluateOperand(node.Left, ev, l, depth + 1);
  EvaluateOperand(node.Right, ev, bound, depth + 1);
  if (!CompareRule(opGreaterOrEqual, l, bound, ev)) return false;
  EvaluateOperand(node.Right != nullptr ? node.Right->Right : nullptr, ev, bound, depth + 1);
  return CompareRule(opLessOrEqual, l, bound, ev);
}

void EvaluatePredicate(const TExpressionNode& node, const TEvaluation& ev, TExpressionNode& result,
                       int depth) {
  switch (node.Operator) {
    case opLike: return SetPredicate(result, Like(node, ev, depth));
    case opNotLike: return SetPredicate(result, !Like(node, ev, depth));
    case opIn: return SetPredicate(result, In(node, ev, depth));
    case opNotIn: return SetPredicate(result, !In(node, ev, depth));
    case opBetween: return SetPredicate(result, Between(node, ev, depth));
    case opNotBetween: return SetPredicate(result, !Between(node, ev, depth));
    default: return;
  }
}

// Comparison and logical results of a node typed Boolean are stored as 0 or 1.
void NormaliseBoolean(TExpressionNode& result) {
  if (result.DataType == fldBoolean && I16(result) != 0 && I16(result) != 1)
    EncodeI16(result.Value, 1);
}

void Evaluate(const TExpressionNode& node, const TEvaluation& ev, TExpressionNode& result,
              int depth) {
  // Built trees are checked when their nodes are made, but a caller can link nodes by hand.
  if (depth > kMaxExpressionDepth) RaiseEngineError(kErrInvalidFilter, {}, {}, "tree too deep");
  StartResult(node, result);
  switch (node.NodeClass) {
    case nodeField:
      if (ev.Callback != nullptr) ev.Callback(ev.Handler, ev.Record, result);
      break;
    case nodeUnary:
      EvaluateUnary(node, ev, result, depth);
      NormaliseBoolean(result);
      break;
    case nodeBinary:
      EvaluateBinary(node, ev, result, depth);
      NormaliseBoolean(result);
      break;
    case nodeCompare:
      EvaluateCompare(node, ev, result, depth);
      NormaliseBoolean(result);
      break;
    case nodeFunction: EvaluateFunction(node, ev, result, depth); break;
    case nodePredicate: EvaluatePredicate(node, ev, result, depth); break;
    default: break;  // constants, and classes without rules, are their own value
  }
  result.NodeClass = nodeConstant;
  result.Left = nullptr;
  result.Right = nullptr;
}

}  // namespace

void EvaluateExpression(const TExpressionNode& node, const uint8_t* record, void* handler,
                        TExpressionNode& result, uint16_t sortId, uint16_t languageId,
                        TFieldValueCallback callback) {
  const TEvaluation ev{record, handler, sortId, languageId, callback};
  const size_t nameLength = strnlen(node.FieldName, sizeof(node.FieldName) - 1);
  std::memcpy(result.FieldName, node.FieldName, nameLength);
  result.FieldName[nameLength] = 0;
  Evaluate(node, ev, result, 1);
}

}  // namespace korvel
