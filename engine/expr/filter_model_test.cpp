// The model of the filter tests (filter_model_test.h): rows, the plain evaluation, random trees.
#include "engine/expr/filter_model_test.h"

#include <array>
#include <cstring>
#include <iterator>
#include <sstream>

#include "engine/base/coding.h"
#include "engine/base/conversions.h"
#include "engine/base/field_types.h"
#include "engine/base/locale.h"
#include "testing/table_schema.h"

namespace korvel::testing {
namespace {

// Dates are stored as 32-bit day numbers counted from this base. Generated days run from kDayBase
// to kDayBase + 8, and stamps are built from the same days so that dates and stamps can meet in
// comparisons.
constexpr int32_t kDayBase = 730000;
// Puts a day number on the time stamp's scale. A stamp is day * kDayMs plus milliseconds from
// kTimes, and CompareValues scales a date the same way when it meets a stamp.
constexpr double kDayMs = 86400000.0;
// With a locale, the hyphen and the apostrophe put texts in another order than the keys' (texts
// compare in word sort, keys in string sort).
const char* const kNames[] = {"abc", "ABC", "Abd", "abd", "b",   "B",    "bb",  "a_b",
                              "zed", "Zed", "ab",  "abcd", "a-c", "ab-c", "a'bd"};
constexpr int kNameCount = int(std::size(kNames));
const char* const kCodes[] = {"x", "xy", "X", "xyz", "q%", "_"};
const double kPrices[] = {-2.5, -1, 0, 0.5, 1, 2, 3.25, 7.75};
const int32_t kTimes[] = {0, 1000, 3600000, 43200000, 86399999};
const double kAmounts[] = {-1.5, 0, 0.25, 1, 2.75, 100};
const char* const kPatterns[] = {"a%", "%b", "_b%", "%", "A%", "x_", "%c%"};

// Field numbers are 1-based, so slot 0 is unused. The order must match ModelSchema's fields and
// the names in TTreeMaker::Field.
uint8_t TypeOf(int field) {
  static const uint8_t types[] = {
      0,         fldInteger, fldInteger, fldSmallInt,  fldWord,    fldFloat, fldString,
      fldString, fldDate,    fldTime,    fldTimeStamp, fldBoolean, fldBCD};
  return types[field];
}

std::vector<uint8_t> Bytes(const void* value, size_t size) {
  const auto* p = static_cast<const uint8_t*>(value);
  return {p, p + size};
}

// Zero-fills a buffer of size bytes and copies at most size - 1 characters, so the text is always
// terminated. For example, size 11 keeps the 10 characters the Name field holds.
std::vector<uint8_t> TextBytes(const std::string& text, size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  std::memcpy(bytes.data(), text.data(), std::min(text.size(), size - 1));
  return bytes;
}

// A random value of the field's domain, as the field's value bytes.
std::vector<uint8_t> RandomValue(int field, std::mt19937& random) {
  // Qty is drawn from -5..20, Small from -3..10, and W from 0..10, with 65535 one time in twelve.
  // Days span nine dates. Amt scales the amount by 10000 as currency and packs it with 2 decimals,
  // so 2.75 becomes 27500 before packing.
  uint8_t b[8] = {};
  auto pick = [&](int n) { return int(random() % uint32_t(n)); };
  switch (field) {
    case mfQty: EncodeI32(b, pick(26) - 5); return Bytes(b, 4);
    case mfSmall: EncodeI16(b, int16_t(pick(14) - 3)); return Bytes(b, 2);
    case mfWord: EncodeU16(b, pick(12) == 0 ? 65535 : uint16_t(pick(11))); return Bytes(b, 2);
    case mfPrice: EncodeDouble(b, kPrices[pick(8)]); return Bytes(b, 8);
    case mfName: return TextBytes(kNames[pick(kNameCount)], 11);
    case mfCode: return TextBytes(kCodes[pick(6)], 7);
    case mfDay: EncodeI32(b, kDayBase + pick(9)); return Bytes(b, 4);
    case mfTime: EncodeI32(b, kTimes[pick(5)]); return Bytes(b, 4);
    case mfStamp:
      EncodeDouble(b, (kDayBase + pick(9)) * kDayMs + kTimes[pick(3)]);
      return Bytes(b, 8);
    case mfFlag: EncodeI16(b, int16_t(pick(2))); return Bytes(b, 2);
    case mfAmt:
      EncodeI64(b, CurrencyToPackedBCD(2, Currency(kAmounts[pick(6)] * 10000)));
      return Bytes(b, 8);
    default: EncodeI32(b, pick(1000)); return Bytes(b, 4);
  }
}

// A value during evaluation: type, NULL mark and the value bytes, as the evaluator holds them.
struct TValue {
  uint8_t Type = 0;
  bool Null = false;
  // Raw starts zeroed, so Text stops after a field's bytes, and a value with no bytes set has
  // Truth 0.
  std::array<uint8_t, 256> Raw{};

  int16_t Truth() const { return DecodeI16(Raw.data()); }
  std::string Text() const { return std::string(reinterpret_cast<const char*>(Raw.data())); }
};

// True is encoded as -1 here, while Predicate writes 1. Every reader tests only Truth() != 0, so
// both count as true.
TValue Truth(bool value) {
  TValue v;
  EncodeI16(v.Raw.data(), value ? -1 : 0);
  return v;
}

bool IntegerKind(uint8_t t) { return t == fldSmallInt || t == fldInteger || t == fldWord; }
bool Number(uint8_t t) { return IntegerKind(t) || t == fldFloat || t == fldBCD; }

// Each integer kind is widened by its own sign rule. Word 65535 therefore compares above Integer
// -1 instead of matching its bits.
int64_t AsInteger(const TValue& v) {
  switch (v.Type) {
    case fldSmallInt: return DecodeI16(v.Raw.data());
    case fldWord: return DecodeU16(v.Raw.data());
    default: return DecodeI32(v.Raw.data());
  }
}

// A number in 1/10000 units: BCD decoded to currency, integers scaled.
int64_t AsCurrency(const TValue& v) {
  // Integers are scaled to the same 1/10000 unit. Integer 3 becomes 30000 and compares above a BCD
  // amount packed from 27500.
  return v.Type == fldBCD ? PackedBCDToCurrency(DecodeI64(v.Raw.data())) : AsInteger(v) * 10000;
}

double AsDouble(const TValue& v) {
  return v.Type == fldFloat || v.Type == fldTimeStamp ? DecodeDouble(v.Raw.data())
                                                      : double(AsInteger(v));
}

// Any pair not listed here makes every operator false, <> included. A Qty field against a string
// constant is such a pair.
bool Comparable(uint8_t l, uint8_t r) {
  if (l == fldString) return r == fldString;
  if (l == fldDate || l == fldTimeStamp) return r == fldDate || r == fldTimeStamp;
  if (l == fldBoolean) return r == fldBoolean;
  if (Number(l)) return Number(r);
  if (l == fldTime) return r == fldTime;
  return false;
}

template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

int CompareText(const TDataFile& file, const TValue& l, const TValue& r, bool ci, int partial) {
  // The zeroed 300-byte buffers hold all 256 raw bytes and still leave terminators after them.
  std::array<char, 300> a{}, b{};
  std::memcpy(a.data(), l.Raw.data(), 256);
  std::memcpy(b.data(), r.Raw.data(), 256);
  return CompareLocaleText(file.LanguageId(), file.SortId(), a.data(), b.data(), ci, partial);
}

// The sign of l against r for a comparable pair; 2 when no order holds (NaN).
int CompareValues(const TDataFile& file, const TValue& l, const TValue& r) {
  // Texts compare through the file's locale with no case folding and no partial length. A result
  // below -1 is treated as no order.
  if (l.Type == fldString) {
    const int c = CompareText(file, l, r, false, 0);
    return c < -1 ? 2 : c;
  }
  if (IntegerKind(l.Type) && IntegerKind(r.Type)) return Sign(AsInteger(l), AsInteger(r));
  // (The trees compare BCD values with BCD and integer constants only.)
  if (l.Type == fldBCD || r.Type == fldBCD) return Sign(AsCurrency(l), AsCurrency(r));
  // A date becomes a stamp value by scaling its day number, so a date and a stamp at midnight of
  // the same day compare equal.
  auto stamp = [](const TValue& v) {
    return v.Type == fldDate ? DecodeI32(v.Raw.data()) * kDayMs : DecodeDouble(v.Raw.data());
  };
  // This branch handles only a date against a stamp or a stamp against a date; NaN on either side
  // (a != a) gives 2. Dates and times of the same type compare as 32-bit integers below, and stamp
  // against stamp falls through to the double comparison.
  if ((l.Type == fldDate || l.Type == fldTimeStamp) && l.Type != r.Type) {
    const double a = stamp(l), b = stamp(r);
    return a != a || b != b ? 2 : Sign(a, b);
  }
  if (l.Type == fldDate || l.Type == fldTime)
    return Sign(DecodeI32(l.Raw.data()), DecodeI32(r.Raw.data()));
  // The remaining pairs, such as Float with Float or Float against an integer kind, compare as
  // doubles.
  const double a = AsDouble(l), b = AsDouble(r);
  return a != a || b != b ? 2 : Sign(a, b);
}

// Binary comparison rules (operators 3 to 8).
bool CompareRule(const TDataFile& file, uint32_t op, const TValue& l, const TValue& r) {
  if (op == opEqual || op == opNotEqual) {
    // NULLs are handled only for = and <>. = holds only when both sides are NULL, and <> when
    // exactly one is. For example, a NULL Qty against constant 3 gives = false and <> true.
    if (l.Null || r.Null) return (l.Null && r.Null) == (op == opEqual);
    if (l.Type == kTypeNone) return op == opNotEqual;
    if (r.Type == kTypeNone) return l.Type != fldBoolean && op == opNotEqual;
  }
  // Once the NULL cases are past, an incomparable pair answers false for all six operators.
  if (!Comparable(l.Type, r.Type)) return false;
  // Booleans answer only = and <>, comparing truth rather than bytes, so -1 and 1 are equal.
  if (l.Type == fldBoolean) {
    if (op != opEqual && op != opNotEqual) return false;
    return ((l.Truth() != 0) == (r.Truth() != 0)) == (op == opEqual);
  }
  const int s = CompareValues(file, l, r);
  // When no order exists (NaN), only <> holds.
  if (s == 2) return op == opNotEqual;
  switch (op) {
    case opEqual: return s == 0;
    case opNotEqual: return s != 0;
    case opGreater: return s > 0;
    case opLess: return s < 0;
    case opGreaterOrEqual: return s >= 0;
    case opLessOrEqual: return s <= 0;
    default: return false;
  }
}

// Compare-node rules (class 3).
bool CompareNodeRule(const TDataFile& file, const TExpressionNode& node, const TValue& l,
                     const TValue& r) {
  // Compare nodes answer only = and <>. The opGreater compare nodes that the tree maker builds are
  // false for every row.
  const bool ne = node.Operator == opNotEqual;
  if (node.Operator != opEqual && !ne) return false;
  // A NULL on exactly one side satisfies only <>.
  if (l.Null != r.Null) return ne;
  if (l.Type == kTypeNone) return r.Null != ne;
  if (l.Type == fldString && r.Type == kTypeNone) return l.Null != ne;
  // Strings compare with the node's case flag and partial length through the locale. Any other
  // pair, such as the Qty field against a Name constant, is false for both operators.
  if (l.Type == fldString && r.Type == fldString)
    return (CompareText(file, l, r, node.CaseInsensitive != 0, node.PartialLength) == 0) != ne;
  return false;
}

class TModel {
 public:
  TModel(const TModelRow& row, const TDataFile& file) : row_(row), file_(file) {}

  // An unknown node class gives an empty value, whose truth is 0.
  TValue Eval(const TExpressionNode& node) {
    switch (node.NodeClass) {
      case nodeConstant: return ConstantValue(node);
      case nodeField: return FieldValue(node);
      case nodeUnary: return Unary(node);
      case nodeBinary: return Binary(node);
      case nodeCompare:
        return Truth(CompareNodeRule(file_, node, Eval(*node.Left), Eval(*node.Right)));
      case nodeFunction: return Function(node);
      case nodePredicate: return Predicate(node);
      default: return TValue{};
    }
  }

 private:
  static TValue ConstantValue(const TExpressionNode& node) {
    TValue v;
    v.Type = node.DataType;
    v.Null = node.IsNull != 0;
    std::memcpy(v.Raw.data(), node.Value, kExprValueSize);
    return v;
  }

  TValue FieldValue(const TExpressionNode& node) {
    TValue v;
    v.Type = TypeOf(node.FieldNo);
    // FieldNo indexes the row from 1. A missing byte vector marks the value NULL and leaves Raw
    // zero.
    const auto& bytes = row_.Fields[size_t(node.FieldNo - 1)];
    v.Null = !bytes;
    if (bytes) std::memcpy(v.Raw.data(), bytes->data(), bytes->size());
    return v;
  }

  TValue Unary(const TExpressionNode& node) {
    const TValue c = Eval(*node.Left);
    switch (node.Operator) {
      case opIsNull: return Truth(c.Null);
      case opIsNotNull: return Truth(!c.Null);
      case opNot: return Truth(c.Truth() == 0);
      default: return TValue{};
    }
  }

  TValue Binary(const TExpressionNode& node) {
    if (node.Operator == opAnd || node.Operator == opOr) {
      // Right is evaluated first; when it decides the result, Left is skipped. Evaluation has no
      // side effects, so this order changes only the work done.
      const bool r = Eval(*node.Right).Truth() != 0;
      if (node.Operator == opAnd && !r) return Truth(false);
      if (node.Operator == opOr && r) return Truth(true);
      return Truth(Eval(*node.Left).Truth() != 0);
    }
    const TValue r = Eval(*node.Right);
    const TValue l = Eval(*node.Left);
    // Operators from opEqual to opLessOrEqual are comparisons; every other binary operator is
    // handled as arithmetic.
    if (node.Operator >= opEqual && node.Operator <= opLessOrEqual)
      return Truth(CompareRule(file_, node.Operator, l, r));
    return Arithmetic(node, l, r);
  }

  static TValue Arithmetic(const TExpressionNode& node, const TValue& l, const TValue& r) {
    // The result takes the node's own DataType and NULL mark, which the tree maker sets to Integer
    // or Float.
    TValue v = ConstantValue(node);
    // Integer operands stay integers except under division. The 64-bit result is cut to 32 bits by
    // wrapping; for example, Small 10 * 2 gives 20.
    if (IntegerKind(l.Type) && IntegerKind(r.Type) && node.Operator != opDivide) {
      const int64_t a = AsInteger(l), b = AsInteger(r);
      const int64_t x = node.Operator == opAdd        ? a + b
                        : node.Operator == opSubtract ? a - b
                                                      : a * b;
      EncodeI32(v.Raw.data(), int32_t(uint32_t(x)));
      return v;
    }
    // Division always goes through doubles, so Qty 7 / 2 gives 3.5. A zero divisor makes the
    // result NULL instead of a number.
    const double a = AsDouble(l), b = AsDouble(r);
    double x = 0;
    switch (node.Operator) {
      case opAdd: x = a + b; break;
      case opSubtract: x = a - b; break;
      case opMultiply: x = a * b; break;
      case opDivide:
        if (b == 0) {
          v.Null = true;
          return v;
        }
        x = a / b;
        break;
      default: return v;
    }
    EncodeDouble(v.Raw.data(), x);
    return v;
  }

  TValue Function(const TExpressionNode& node) {
    TValue v = Eval(*node.Left);
    // Only UPPER changes the value; other function operators pass the operand through. The
    // 300-byte buffers leave room for termination after the 255 copied bytes.
    if (node.Operator == opUpper) {
      std::array<char, 300> source{}, dest{};
      std::memcpy(source.data(), v.Raw.data(), 255);
      UpperLocaleText(file_.LanguageId(), file_.SortId(), source.data(), dest.data());
      std::memcpy(v.Raw.data(), dest.data(), 255);
    }
    return v;
  }

  TValue Predicate(const TExpressionNode& node) {
    TValue result;
    bool holds = false;
    const TValue l = Eval(*node.Left);
    switch (node.Operator) {
      case opLike:
      case opNotLike: {
        const TValue r = Eval(*node.Right);
        // LIKE needs both sides non-NULL, so NOT LIKE holds for a NULL field.
        const bool like =
            !l.Null && !r.Null && MatchLikePattern(l.Text().c_str(), r.Text().c_str());
        holds = like != (node.Operator == opNotLike);
        break;
      }
      case opIn:
      case opNotIn: {
        bool in = false;
        // IN walks the constant list chained through Right and stops at the first match. It uses
        // the = rule, so a NULL field matches a NULL constant in the list.
        for (const TExpressionNode* e = node.Right; e && !in; e = e->Right)
          in = CompareRule(file_, opEqual, l, Eval(*e));
        holds = in != (node.Operator == opNotIn);
        break;
      }
      case opBetween:
      case opNotBetween: {
        // The low bound is node.Right and the high bound is the next constant in its Right chain;
        // both comparisons must hold.
        const bool between = CompareRule(file_, opGreaterOrEqual, l, Eval(*node.Right)) &&
                             CompareRule(file_, opLessOrEqual, l, Eval(*node.Right->Right));
        holds = between != (node.Operator == opNotBetween);
        break;
      }
      default: break;
    }
    // Predicates write 1 for true and leave the type at 0.
    EncodeI16(result.Raw.data(), holds ? 1 : 0);
    return result;
  }

  const TModelRow& row_;
  const TDataFile& file_;
};

}  // namespace

TTableSchema ModelSchema(const TModelOptions& options) {
  TTableSchema s;
  // This field order fixes the field numbers used by TypeOf, RandomValue and TTreeMaker::Field.
  // Name holds 10 characters, so its value buffer is 11 bytes.
  s.Fields = {Field("Id", fldInteger),     Field("Qty", fldInteger),
              Field("Small", fldSmallInt), Field("W", fldWord),
              Field("Price", fldFloat),    Field("Name", fldString, 10),
              Field("Code", fldString, 6), Field("Day", fldDate),
              Field("Tm", fldTime),        Field("Stamp", fldTimeStamp),
              Field("Flag", fldBoolean),   Field("Amt", fldBCD)};
  // Two decimals match the packing in RandomValue and the decimals given to Amt constants.
  s.Fields.back().Decimals = 2;
  // The indexes vary the key layout: BySmall is descending, ByPrice has a descending field,
  // ByNameCI is case-insensitive, and ByQty and ByNameCI use different compression settings.
  TIndexSchema small = Index("BySmall", {"Small"});
  small.Descending = true;
  TIndexSchema nameCi = Index("ByNameCI", {"Name"});
  nameCi.CaseInsensitive = true;
  nameCi.Compression = 3;
  TIndexSchema price = Index("ByPrice", {"Price"});
  price.FieldDescending = {true};
  TIndexSchema qty = Index("ByQty", {"Qty"});
  qty.Compression = 1;
  s.Indexes = {qty,
               small,
               price,
               Index("ByName", {"Name"}),
               nameCi,
               Index("ByDay", {"Day"}),
               Index("ByStamp", {"Stamp"}),
               Index("ByFlag", {"Flag"}),
               Index("ByAmt", {"Amt"})};
  // Id is either the primary key or the unique ById index. The differential test selects ById by
  // name when the table has no primary index.
  if (options.Primary) {
    s.Primary.Fields = {"Id"};
  } else {
    TIndexSchema byId = Index("ById", {"Id"});
    byId.Unique = true;
    s.Indexes.push_back(byId);
  }
  s.LanguageId = options.LanguageId;
  return s;
}

// Requires field 0 to be present, which Make always sets.
int32_t TModelRow::Id() const { return DecodeI32(Fields[0]->data()); }

TModelRow TRowMaker::Make(int32_t id) {
  TModelRow row;
  row.Fields.resize(mfFieldCount);
  uint8_t b[4];
  EncodeI32(b, id);
  row.Fields[0] = Bytes(b, 4);
  for (int field = mfQty; field <= mfFieldCount; ++field)
    if (random_() % 100 >= 15) row.Fields[size_t(field - 1)] = RandomValue(field, random_);
  return row;
}

std::vector<uint8_t> RecordOf(TDataFile& file, const TModelRow& row) {
  std::vector<uint8_t> record(file.RecordBufferSize());
  file.InitRecord(record.data());
  for (int field = 1; field <= mfFieldCount; ++field) {
    const auto& bytes = row.Fields[size_t(field - 1)];
    // Absent fields are passed to SetField as nullptr.
    file.SetField(TFieldList::Cursor, field, record.data(), bytes ? bytes->data() : nullptr);
  }
  return record;
}

TModelRow RowOf(const TDataFile& file, const uint8_t* record) {
  TModelRow row;
  row.Fields.resize(mfFieldCount);
  for (int field = 1; field <= mfFieldCount; ++field) {
    std::vector<uint8_t> bytes(file.GetFieldDescriptor(TFieldList::Cursor, field).DataSize);
    // A field is kept only when GetField returns false; otherwise it stays absent in the row.
    if (!file.GetField(TFieldList::Cursor, field, record, bytes.data()))
      row.Fields[size_t(field - 1)] = bytes;
  }
  return row;
}

std::string RowText(const TModelRow& row) {
  std::ostringstream out;
  for (const auto& field : row.Fields) {
    if (!field) {
      out << "- ";
      continue;
    }
    out << 'v';
    // A present field is written as 'v' followed by two lowercase hex digits per byte, so bytes 01
    // ff give "v01ff". An absent field is written as "-". RowFromText reads this form back.
    for (uint8_t b : *field) out << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
    out << ' ';
  }
  return out.str();
}

TModelRow RowFromText(const std::string& text) {
  TModelRow row;
  std::istringstream in(text);
  std::string word;
  auto nibble = [](char c) { return uint8_t(c <= '9' ? c - '0' : c - 'a' + 10); };
  while (in >> word) {
    if (word == "-") {
      row.Fields.emplace_back();
      continue;
    }
    std::vector<uint8_t> bytes;
    // Reading starts at 1 to skip the 'v'. A lone "v" yields a present field with no bytes.
    for (size_t i = 1; i + 1 < word.size(); i += 2)
      bytes.push_back(uint8_t(nibble(word[i]) << 4 | nibble(word[i + 1])));
    row.Fields.emplace_back(std::move(bytes));
  }
  return row;
}

bool ModelPasses(const TExpressionNode& root, const TModelRow& row, const TDataFile& file) {
  return TModel(row, file).Eval(root).Truth() != 0;
}

TExpressionNode* TTreeMaker::Make(int depth) {
  // depth is the budget of logical nodes above a leaf, and one time in three a leaf is chosen
  // early. Otherwise the node is NOT with chance 1/5, AND with 2/5 and OR with 2/5.
  if (depth <= 0 || Pick(3) == 0) return Leaf();
  switch (Pick(5)) {
    case 0: return NewExpressionNode(nodeUnary, opNot, Make(depth - 1));
    case 1:
    case 2: return NewExpressionNode(nodeBinary, opAnd, Make(depth - 1), Make(depth - 1));
    default: return NewExpressionNode(nodeBinary, opOr, Make(depth - 1), Make(depth - 1));
  }
}

TExpressionNode* TTreeMaker::Leaf() {
  // Out of twelve picks: one is IS [NOT] NULL on any field including Id, two are compare nodes,
  // one a predicate, one an arithmetic comparison, one the bare Flag field used as a truth, and
  // six plain comparisons.
  switch (Pick(12)) {
    case 0:
      return NewExpressionNode(nodeUnary, Pick(2) ? opIsNull : opIsNotNull,
                               Field(1 + Pick(mfFieldCount)));
    case 1:
    case 2: return CompareNode();
    case 3: return Predicate();
    case 4: return Arithmetic();
    case 5: return Field(mfFlag);
    default: return Comparison();
  }
}

TExpressionNode* TTreeMaker::Field(int field) {
  // Indexed by field number; slot 0 is unused.
  static const char* const names[] = {"",     "Id",  "Qty", "Small", "W",    "Price", "Name",
                                      "Code", "Day", "Tm",  "Stamp", "Flag", "Amt"};
  return NewFieldNode(file_, names[field]);
}

TExpressionNode* TTreeMaker::Constant(int field) {
  // One constant in twenty is the NULL constant, typed as a string.
  const int kind = Pick(20);
  if (kind == 0) return NewConstantNode(fldString, nullptr, 1);  // the NULL constant
  if (kind == 1) {
    // Another type: an integer against any field, a date against the time stamp.
    uint8_t b[4];
    if (field == mfStamp) {
      EncodeI32(b, kDayBase + Pick(9));
      return NewConstantNode(fldDate, b, 4);
    }
    EncodeI32(b, Pick(12) - 2);
    return NewConstantNode(fldInteger, b, 4);
  }
  if (kind == 2 && field == mfSmall) {
    uint8_t b[4];
    // For Small, 70000 lies outside the SmallInt range and so cannot be a value the field holds,
    // while -3 can.
    EncodeI32(b, Pick(2) ? 70000 : -3);
    return NewConstantNode(fldInteger, b, 4);
  }
  if (field == mfName || field == mfCode) {
    // One text constant in five lies outside the generated domain; for example, twelve Zs are
    // longer than Name's ten characters. The size passed includes the terminator.
    const std::string text = Pick(5) == 0 ? std::string(field == mfName ? "ZZZZZZZZZZZZ" : "ab ")
                             : field == mfName ? kNames[Pick(kNameCount)]
                                               : kCodes[Pick(6)];
    return NewConstantNode(fldString, text.c_str(), uint8_t(text.size() + 1));
  }
  const std::vector<uint8_t> value = RandomValue(field, random_);
  return NewConstantNode(TypeOf(field), value.data(), uint8_t(value.size()),
                         field == mfAmt ? 2 : 0);
}

TExpressionNode* TTreeMaker::Comparison() {
  // Picks field numbers 2..mfFieldCount, which is every field but Id.
  const int field = 2 + Pick(mfFieldCount - 1);
  const uint32_t op = opEqual + uint32_t(Pick(6));
  // One Name comparison in four wraps the field in UPPER, with the function node typed as an
  // 11-byte string.
  if (field == mfName && Pick(4) == 0) {
    TExpressionNode* upper = NewExpressionNode(nodeFunction, opUpper, Field(field));
    upper->DataType = fldString;
    upper->DataSize = 11;
    return NewExpressionNode(nodeBinary, op, upper, Constant(field));
  }
  return NewExpressionNode(nodeBinary, op, Field(field), Constant(field));
}

TExpressionNode* TTreeMaker::CompareNode() {
  // When Qty is chosen, it is paired with a Name-domain constant, which CompareNodeRule answers
  // false except when exactly one side is NULL.
  const int field = Pick(6) == 0 ? mfQty : Pick(2) ? mfName : mfCode;
  const uint32_t op = Pick(10) == 0 ? opGreater : Pick(2) ? opEqual : opNotEqual;
  TExpressionNode* node =
      NewExpressionNode(nodeCompare, op, Field(field), Constant(field == mfQty ? mfName : field));
  node->CaseInsensitive = uint8_t(Pick(2));
  // One time in three the partial length is 1 to 3 characters; otherwise it is 0, meaning the
  // whole value.
  node->PartialLength = uint8_t(Pick(3) == 0 ? 1 + Pick(3) : 0);
  return node;
}

TExpressionNode* TTreeMaker::Predicate() {
  const int kind = Pick(3);
  if (kind == 0) {
    const int field = Pick(2) ? mfName : mfCode;
    const char* pattern = kPatterns[Pick(7)];
    return NewExpressionNode(
        nodePredicate, Pick(2) ? opLike : opNotLike, Field(field),
        NewConstantNode(fldString, pattern, uint8_t(std::strlen(pattern) + 1)));
  }
  const int field = 2 + Pick(mfFieldCount - 1);
  if (kind == 1) {
    TExpressionNode* first = Constant(field);
    TExpressionNode* last = first;
    // IN lists hold one to three constants chained through Right. IN is chosen over NOT IN two
    // times in three.
    for (int n = Pick(3); n > 0; --n) last = last->Right = Constant(field);
    return NewExpressionNode(nodePredicate, Pick(3) ? opIn : opNotIn, Field(field), first);
  }
  TExpressionNode* low = Constant(field);
  // BETWEEN takes its high bound as the low bound's Right.
  low->Right = Constant(field);
  return NewExpressionNode(nodePredicate, Pick(3) ? opBetween : opNotBetween, Field(field), low);
}

TExpressionNode* TTreeMaker::Arithmetic() {
  static const uint32_t ops[] = {opAdd, opSubtract, opMultiply, opDivide};
  const uint32_t op = ops[Pick(4)];
  const int field = Pick(3) == 0 ? mfPrice : Pick(2) ? mfQty : mfSmall;
  uint8_t b[4];
  // The operand constant is -1..2, so a zero divisor occurs, and the model then yields NULL.
  EncodeI32(b, Pick(4) - 1);
  TExpressionNode* sum =
      NewExpressionNode(nodeBinary, op, Field(field), NewConstantNode(fldInteger, b, 4));
  // Price operands and division give an 8-byte Float result; all other cases give a 4-byte
  // Integer.
  const bool real = field == mfPrice || op == opDivide;
  sum->DataType = real ? fldFloat : fldInteger;
  sum->DataSize = real ? 8 : 4;
  // The sum is compared with -3..6 under any of the six comparison operators.
  EncodeI32(b, Pick(10) - 3);
  return NewExpressionNode(nodeBinary, opEqual + uint32_t(Pick(6)), sum,
                           NewConstantNode(fldInteger, b, 4));
}

}  // namespace korvel::testing

namespace korvel::testing {

// Renders a tree as text for failure traces. Constants show their type code and decoded value,
// with Right chains printed comma-separated. Other nodes show class/operator, ci and partial
// length for compare nodes, and IndexUse.
std::string DescribeTree(const TExpressionNode* node) {
  if (!node) return "nil";
  std::ostringstream out;
  switch (node->NodeClass) {
    case nodeField: return node->FieldName;
    case nodeConstant: {
      if (node->IsNull) return "NULL";
      out << "c" << int(node->DataType) << ":";
      // The numeric type code chooses how the value bytes are decoded for display.
      if (node->DataType == 1) {
        out << '\'' << reinterpret_cast<const char*>(node->Value) << '\'';
      } else if (node->DataType == 7 || node->DataType == 11) {
        out << DecodeDouble(node->Value);
      } else if (node->DataType == 5) {
        out << DecodeI16(node->Value);
      } else if (node->DataType == 12 || node->DataType == 4) {
        out << DecodeU16(node->Value);
      } else {
        out << DecodeI32(node->Value);
      }
      if (node->Right) out << ", " << DescribeTree(node->Right);
      return out.str();
    }
    default:
      out << "(" << node->NodeClass << "/" << node->Operator;
      if (node->NodeClass == nodeCompare)
        out << " ci" << int(node->CaseInsensitive) << " p" << int(node->PartialLength);
      out << " use" << int(node->IndexUse) << " " << DescribeTree(node->Left);
      // Unary and function nodes print only their Left operand.
      if (node->NodeClass != nodeUnary && node->NodeClass != nodeFunction)
        out << " " << DescribeTree(node->Right);
      out << ")";
      return out.str();
  }
}

}  // namespace korvel::testing
