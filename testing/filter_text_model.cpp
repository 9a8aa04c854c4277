// The model of the filter text tests (filter_text_model.h): rows, random texts, the evaluation.
#include "testing/filter_text_model.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "engine/base/coding.h"
#include "engine/base/conversions.h"
#include "engine/base/field_types.h"
#include "engine/base/locale.h"
#include "platform/rtl/date_time.h"

namespace korvel::testing {

// A node of a filter's meaning. Relations use the engine's codes 3..8 (= <> > < >= <=).
enum class TNodeKind { And, Or, Not, FieldConst, FieldField, IsNull, IsNotNull, BareFlag };

// Fields A and B are indices into kFieldNames. Op matters only for FieldConst and FieldField. And
// and Or use L and R; Not uses L alone.
struct TTextNode {
  TNodeKind Kind = TNodeKind::FieldConst;
  int Op = 3;
  int A = 0, B = 0;  // fields
  TTextValue C;      // the constant (a String constant: its text in S; '' is the NULL constant)
  std::shared_ptr<const TTextNode> L, R;
};

namespace {

// These codes index kOps, so kOps[opGe] is ">=".
constexpr int opEq = 3, opNe = 4, opGt = 5, opLt = 6, opGe = 7, opLe = 8;
constexpr int32_t kDayBase = 730120;  // 1999-12-28
// Milliseconds in a day, 24 * 60 * 60 * 1000; a TimeStamp value is a day number times this plus
// the time of day.
constexpr double kDayMs = 86400000.0;

// kFieldNames and kTypes run in parallel, indexed by the tf field numbers; the record field number
// is one more.
const char* const kFieldNames[] = {"Id",   "Qty",  "Small", "Word", "Price", "Cash", "Name",
                                   "Code", "Day",  "Tm",    "Stamp", "Flag", "Amt"};
const uint8_t kTypes[] = {fldInteger, fldInteger, fldSmallInt, fldWord, fldFloat,
                          fldFloat,   fldString,  fldString,   fldDate, fldTime,
                          fldTimeStamp, fldBoolean, fldBCD};
// With a locale the hyphen and the apostrophe order texts otherwise than bytes do.
const char* const kNames[] = {"abc", "ABC", "Abd", "abd", "b",   "B",    "bb",      "a_b",
                              "zed", "Zed", "ab",  "abcd", "a-c", "ab-c", "O'Brien", "a*"};
const char* const kCodes[] = {"x", "xy", "X", "xyz", "q%", "_"};
// Numbers as "." texts with at most two decimals, so that every one is exact in each type.
const char* const kNumbers[] = {"-2.5", "-1", "0", "0.5", "1", "2", "3.25", "7.75", "0.25", "-1.5"};
const char* const kAmounts[] = {"-1.5", "0", "0.25", "1", "2.75", "100"};
const int32_t kTimes[] = {0, 1000, 3600000, 43200000, 45296000, 86399000};

// A uniformly random element of a fixed array.
template <typename T, size_t N>
const T& PickOf(const T (&list)[N], std::mt19937& random) {
  return list[random() % N];
}

int Pick(std::mt19937& random, int n) { return int(random() % uint32_t(n)); }

// A "." number text in 1/10000 units.
int64_t Units(const std::string& text) {
  double value = 0;
  std::sscanf(text.c_str(), "%lf", &value);
  return int64_t(value * 10000 + (value < 0 ? -0.5 : 0.5));
}

double NumberOf(const std::string& text) { return double(Units(text)) / 10000; }

bool IntegerKind(uint8_t t) { return t == fldSmallInt || t == fldInteger || t == fldWord; }

TTextValue Integer(int64_t value) {
  TTextValue v;
  v.Null = false;
  v.I = value;
  return v;
}

TTextValue Real(double value) {
  TTextValue v;
  v.Null = false;
  v.D = value;
  return v;
}

// The empty text becomes the NULL value, which matches '' standing for the NULL constant.
TTextValue Text(const std::string& value) {
  TTextValue v;
  v.Null = value.empty();
  v.S = value;
  return v;
}

// Qty -5..20, Small -3..10, Word 0..10 or 65535 (1 in 12), Day kDayBase..kDayBase+8, Flag 0 or 1,
// Amt in 1/10000 units. The default case covers Id.
TTextValue RandomValue(int field, std::mt19937& random) {
  switch (field) {
    case tfQty: return Integer(Pick(random, 26) - 5);
    case tfSmall: return Integer(Pick(random, 14) - 3);
    case tfWord: return Integer(Pick(random, 12) == 0 ? 65535 : Pick(random, 11));
    case tfPrice:
    case tfCash: return Real(NumberOf(PickOf(kNumbers, random)));
    case tfName: return Text(PickOf(kNames, random));
    case tfCode: return Text(PickOf(kCodes, random));
    case tfDay: return Integer(kDayBase + Pick(random, 9));
    case tfTime: return Integer(PickOf(kTimes, random));
    case tfStamp: return Real((kDayBase + Pick(random, 9)) * kDayMs + PickOf(kTimes, random));
    case tfFlag: return Integer(Pick(random, 2));
    case tfAmt: return Integer(Units(PickOf(kAmounts, random)));
    default: return Integer(Pick(random, 1000));
  }
}

// ---- Evaluation ----

// An operand as the engine holds it: the type, the NULL mark, and the value of its bytes (a NULL
// field's bytes are zero).
struct TOperand {
  uint8_t Type = 0;
  TTextValue V;
};

// A NULL field compares as its zero bytes. For BCD that is what packed zero converts to, so Qty <
// 1 holds for a NULL Qty.
TOperand FieldOperand(const TTextRow& row, int field) {
  TOperand o{kTypes[field], row.F[size_t(field)]};
  if (o.V.Null) {
    o.V = TTextValue{};
    if (o.Type == fldBCD) o.V.I = PackedBCDToCurrency(0);
  }
  return o;
}

// The constant of a comparison as the text compiler encodes it for the field's type.
TOperand ConstantOperand(int field, const TTextValue& value) {
  TOperand o{kTypes[field], value};
  o.V.Null = o.Type == fldString && value.S.empty();
  return o;
}

template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Copies at most 255 bytes into zero-filled buffers so both texts end in NUL. A result below -1 is
// taken by Order to mean the texts have no order.
int CompareText(const std::string& a, const std::string& b, uint16_t languageId, uint16_t sortId,
                bool caseInsensitive, int partial) {
  std::array<char, 300> x{}, y{};
  std::memcpy(x.data(), a.data(), std::min<size_t>(a.size(), 255));
  std::memcpy(y.data(), b.data(), std::min<size_t>(b.size(), 255));
  return CompareLocaleText(languageId, sortId, x.data(), y.data(), caseInsensitive, partial);
}

// A Date holds a day number. Multiplying by kDayMs puts it on a TimeStamp's scale, so Day vs Stamp
// compares milliseconds.
double Milliseconds(const TOperand& o) { return o.Type == fldDate ? o.V.I * kDayMs : o.V.D; }

double AsDouble(const TOperand& o) {
  if (o.Type == fldBCD) return double(o.V.I) / 10000;
  return IntegerKind(o.Type) ? double(o.V.I) : o.V.D;
}

// An integer in 1/10000 units (3 gives 30000), so it compares exactly with a BCD value.
int64_t AsUnits(const TOperand& o) { return o.Type == fldBCD ? o.V.I : o.V.I * 10000; }

// The order of two comparable operands; 2 when the texts have none.
int Order(const TOperand& l, const TOperand& r, uint16_t languageId, uint16_t sortId) {
  if (l.Type == fldString) {
    const int c = CompareText(l.V.S, r.V.S, languageId, sortId, false, 0);
    return c < -1 ? 2 : c;
  }
  if (IntegerKind(l.Type) && IntegerKind(r.Type)) return Sign(l.V.I, r.V.I);
  if (l.Type == fldFloat || r.Type == fldFloat) return Sign(AsDouble(l), AsDouble(r));
  if (l.Type == fldBCD || r.Type == fldBCD) return Sign(AsUnits(l), AsUnits(r));
  if (l.Type == fldDate && r.Type == fldDate) return Sign(l.V.I, r.V.I);
  if (l.Type == fldTime) return Sign(l.V.I, r.V.I);
  return Sign(Milliseconds(l), Milliseconds(r));
}

// A relation of two operands of comparable types: NULL counts for = and <> only; the others
// compare the values as they stand.
bool Relation(int op, const TOperand& l, const TOperand& r, uint16_t languageId, uint16_t sortId) {
  // NULL decides only = and <>: two NULLs are equal, and NULL against a value is unequal. The
  // ordering relations fall through and compare the zeroed values.
  if (op == opEq || op == opNe) {
    if (l.V.Null || r.V.Null) return (l.V.Null && r.V.Null) == (op == opEq);
  }
  // Booleans compare by truth, so -1 equals 1; the ordering relations never hold.
  if (l.Type == fldBoolean) {
    if (op != opEq && op != opNe) return false;
    return ((l.V.I != 0) == (r.V.I != 0)) == (op == opEq);
  }
  const int s = Order(l, r, languageId, sortId);
  // When the texts have no order, only <> holds.
  if (s == 2) return op == opNe;
  switch (op) {
    case opEq: return s == 0;
    case opNe: return s != 0;
    case opGt: return s > 0;
    case opLt: return s < 0;
    case opGe: return s >= 0;
    default: return s <= 0;
  }
}

struct TEvaluation {
  const TTextFilter& Filter;
  const TTextRow& Row;
  uint16_t LanguageId, SortId;

  // = or <> of a String field with a non-empty text: a final "*" (unless switched off) makes a
  // compare on the text before it; with it or with the case-insensitive option the compare is
  // on that many characters (or all) in the chosen case, a NULL field equal to nothing.
  bool StringCompare(const TTextNode& n, bool& result) const {
    const std::string& text = n.C.S;
    if (kTypes[n.A] != fldString || (n.Op != opEq && n.Op != opNe) || text.empty()) return false;
    int partial = 0;
    std::string constant = text;
    if (!Filter.NoPartialCompare && text.size() >= 2 && text.back() == '*') {
      constant.pop_back();
      partial = int(constant.size());
    }
    // A case-sensitive full compare is exactly Relation's, so it is left to it.
    if (!Filter.CaseInsensitive && partial == 0) return false;
    const TTextValue& field = Row.F[size_t(n.A)];
    const bool equal =
        !field.Null && CompareText(field.S, constant, LanguageId, SortId, Filter.CaseInsensitive,
                                   partial) == 0;
    result = equal == (n.Op == opEq);
    return true;
  }

  bool Passes(const TTextNode& n) const {
    switch (n.Kind) {
      case TNodeKind::And: return Passes(*n.L) && Passes(*n.R);
      case TNodeKind::Or: return Passes(*n.L) || Passes(*n.R);
      case TNodeKind::Not: return !Passes(*n.L);
      case TNodeKind::IsNull: return Row.F[size_t(n.A)].Null;
      case TNodeKind::IsNotNull: return !Row.F[size_t(n.A)].Null;
      case TNodeKind::BareFlag:
        // A bare Flag means Flag = TRUE. A NULL Flag fails, because = with one NULL side is false.
        return Relation(opEq, FieldOperand(Row, n.A), {fldBoolean, Integer(-1)}, LanguageId,
                        SortId);
      case TNodeKind::FieldField:
        return Relation(n.Op, FieldOperand(Row, n.A), FieldOperand(Row, n.B), LanguageId, SortId);
      case TNodeKind::FieldConst: {
        bool result = false;
        if (StringCompare(n, result)) return result;
        return Relation(n.Op, FieldOperand(Row, n.A), ConstantOperand(n.A, n.C), LanguageId,
                        SortId);
      }
    }
    return false;
  }
};

// ---- Texts ----

std::string TwoDigits(int value) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", value);
  return b;
}

// Doubles inner quotes: O'Brien gives 'O''Brien'.
std::string Quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// The day number with time 0.
TDateTime DayDateTime(int64_t day) { return TimeStampToDateTime({0, int32_t(day)}); }

std::string CanonicalDate(int64_t day) {
  int y = 0, m = 0, d = 0;
  DecodeDate(DayDateTime(day), y, m, d);
  return std::to_string(y) + "-" + TwoDigits(m) + "-" + TwoDigits(d);
}

// 45296000 ms gives hours 12, minutes 45296000 / 60000 % 60 = 34 and seconds 56: "12:34:56.000".
std::string CanonicalTime(int64_t ms) {
  return TwoDigits(int(ms / 3600000)) + ":" + TwoDigits(int(ms / 60000 % 60)) + ":" +
         TwoDigits(int(ms / 1000 % 60)) + ".000";
}

TDateTime TimeOfDay(int64_t ms) {
  return EncodeTime(int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60), 0);
}

class TTextMaker {
 public:
  TTextMaker(std::mt19937& random, const TConstantStyle& style) : random_(random), style_(style) {}

  // Depth 0 or below forces a leaf. Otherwise 3 in 10 give And, 2 give Or, 1 gives Not and 4 give
  // a leaf, so no path has more than depth operators above its leaf.
  std::shared_ptr<TTextNode> Make(int depth) {
    auto n = std::make_shared<TTextNode>();
    const int kind = depth <= 0 ? 9 : Pick(random_, 10);
    if (kind < 3) {
      n->Kind = TNodeKind::And;
    } else if (kind < 5) {
      n->Kind = TNodeKind::Or;
    } else if (kind < 6) {
      n->Kind = TNodeKind::Not;
      n->L = Make(depth - 1);
      return n;
    } else {
      return Leaf();
    }
    n->L = Make(depth - 1);
    n->R = Make(depth - 1);
    return n;
  }

  // The text of a node whose context binds at least as tightly as `level` (1 OR, 2 AND, 3 NOT
  // operand); parentheses where the grammar needs them and now and then where it does not.
  std::string Print(const TTextNode& n, int level) {
    const int own = Level(n);
    // An Or printed where AND binds (level 2) has own level 1, so it needs parentheses. Non-leaf
    // nodes also get unneeded ones 1 time in 6.
    const bool parens = own < level || (own < 4 && Pick(random_, 6) == 0);
    std::string text = PrintBare(n);
    return parens ? "(" + Space(true) + text + Space(true) + ")" : text;
  }

 private:
  static int Level(const TTextNode& n) {
    switch (n.Kind) {
      case TNodeKind::Or: return 1;
      case TNodeKind::And: return 2;
      case TNodeKind::Not: return 3;
      default: return 4;
    }
  }

  std::string PrintBare(const TTextNode& n) {
    switch (n.Kind) {
      case TNodeKind::Or:
        // The right operand is printed at the next tighter level, so a right-nested Or or And
        // keeps its grouping in parentheses. The left one needs none.
        return Print(*n.L, 1) + Space(false) + Keyword("OR") + Space(false) + Print(*n.R, 2);
      case TNodeKind::And:
        return Print(*n.L, 2) + Space(false) + Keyword("AND") + Space(false) + Print(*n.R, 3);
      case TNodeKind::Not:  // NOT takes one comparison: anything else in parentheses
        return Keyword("NOT") + Space(false) + Print(*n.L, 4);
      case TNodeKind::IsNull:
      case TNodeKind::IsNotNull: {
        const std::string op = n.Kind == TNodeKind::IsNull ? "=" : "<>";
        // One time in four NULL comes first, as in NULL = Name.
        if (Pick(random_, 4) == 0)
          return Keyword("NULL") + Space(true) + op + Space(true) + Name(n.A);
        return Name(n.A) + Space(true) + op + Space(true) + Keyword("NULL");
      }
      case TNodeKind::BareFlag: return Name(n.A);
      case TNodeKind::FieldField:
        return Name(n.A) + Space(true) + kOps[n.Op] + Space(true) + Name(n.B);
      case TNodeKind::FieldConst: {
        const std::string constant = Constant(n.A, n.C);
        if (Pick(random_, 4) == 0)  // the constant first, the relation mirrored
          return constant + Space(true) + kOps[Mirror(n.Op)] + Space(true) + Name(n.A);
        return Name(n.A) + Space(true) + kOps[n.Op] + Space(true) + constant;
      }
    }
    return {};
  }

  static int Mirror(int op) {
    switch (op) {
      case opGt: return opLt;
      case opLt: return opGt;
      case opGe: return opLe;
      case opLe: return opGe;
      default: return op;
    }
  }

  // Blanks between tokens: one blank mostly, sometimes other control characters, and none where
  // a token ends by itself (next to relations, parentheses and quotes).
  std::string Space(bool mayBeNone) {
    switch (Pick(random_, 8)) {
      case 0: return mayBeNone ? "" : " ";
      case 1: return "\t";
      case 2: return " \r\n ";
      default: return " ";
    }
  }

  // A keyword in upper, lower or capitalised letters.
  std::string Keyword(const std::string& word) {
    std::string text = word;
    // Form 0 keeps upper case, 1 lowers all letters and 2 lowers all but the first. The words
    // passed in are upper case.
    const int form = Pick(random_, 3);
    for (size_t i = form == 2 ? 1 : 0; form != 0 && i < text.size(); ++i)
      text[i] = char(std::tolower(static_cast<unsigned char>(text[i])));
    return text;
  }

  std::string Name(int field) {
    std::string name = kFieldNames[field];
    // Bracketed 1 in 6, upper case 1 in 6, otherwise as defined.
    switch (Pick(random_, 6)) {
      case 0: return "[" + name + "]";
      case 1:
        for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
        return name;
      default: return name;
    }
  }

  std::string Number(const std::string& dotText, bool exponentAllowed) {
    if (exponentAllowed && Pick(random_, 5) == 0) {
      // The same value with an exponent: hundredths and E-2.
      const std::string e = Pick(random_, 2) ? "E-2" : "e-2";
      // Units / 100 gives hundredths: "3.25" gives 325 and then "325E-2". Every number has at most
      // two decimals, so nothing is cut off.
      return std::to_string(Units(dotText) / 100) + e;
    }
    const bool fraction = dotText.find('.') != std::string::npos;
    // A canonical style or a whole number keeps the "." text and is quoted 1 time in 6.
    if (style_.Canonical || !fraction) return Pick(random_, 6) == 0 ? Quoted(dotText) : dotText;
    std::string text = dotText;
    text[text.find('.')] = style_.Settings.DecimalSeparator;
    // An unquoted number reads with "." only: any other separator needs quotes.
    return style_.Settings.DecimalSeparator == '.' && Pick(random_, 6) != 0 ? text : Quoted(text);
  }

  std::string Constant(int field, const TTextValue& v) {
    switch (kTypes[field]) {
      case fldInteger:
      case fldSmallInt:
      // Integer and BCD constants never get the exponent form; only Float does.
      case fldWord: return Number(std::to_string(v.I), false);
      case fldFloat: return Number(DotText(v.D), true);
      case fldBCD: return Number(DotText(double(v.I) / 10000), false);
      case fldString: return Quoted(v.S);
      case fldBoolean: return Keyword(v.I ? "TRUE" : "FALSE");
      case fldDate:
        return Quoted(style_.Canonical ? CanonicalDate(v.I)
                                       : DateToStr(DayDateTime(v.I), style_.Settings));
      case fldTime:
        return Quoted(style_.Canonical ? CanonicalTime(v.I)
                                       : TimeToStr(TimeOfDay(v.I), style_.Settings));
      default: {  // TimeStamp
        const int64_t ms = int64_t(v.D);
        // Splits the stamp's milliseconds into a day number and a time of day.
        const int64_t day = ms / int64_t(kDayMs), time = ms % int64_t(kDayMs);
        if (style_.Canonical) return Quoted(CanonicalDate(day) + "T" + CanonicalTime(time));
        return Quoted(DateTimeToStr(DayDateTime(day) + TimeOfDay(time), style_.Settings));
      }
    }
  }

  // 3.25 gives "3.25", 0.5 gives "0.50" then "0.5", and 2 gives "2.00" then "2". A negative zero
  // prints as "-0" and becomes "0".
  static std::string DotText(double value) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", value);
    std::string text = b;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
  }

  // A constant for the field: a value its rows may hold, or for strings a changed case, a
  // prefix with "*", the empty text, a lone "*" or a text no row holds.
  TTextValue ConstantFor(int field) {
    if (kTypes[field] == fldBoolean) return Integer(Pick(random_, 2));
    // 2.5 is not among kAmounts, so no row equals it.
    if (field == tfAmt && Pick(random_, 4) == 0) return Integer(Units("2.5"));
    if (kTypes[field] != fldString) return RandomValue(field, random_);
    std::string text = field == tfName ? PickOf(kNames, random_) : PickOf(kCodes, random_);
    switch (Pick(random_, 9)) {
      case 0:
      // A prefix of 1..all characters plus "*": "abc" can give "ab*".
      case 1: return Text(text.substr(0, 1 + size_t(Pick(random_, int(text.size())))) + "*");
      case 2:
        for (char& c : text)
          c = char(Pick(random_, 2) ? std::toupper(static_cast<unsigned char>(c))
                                    : std::tolower(static_cast<unsigned char>(c)));
        return Text(text);
      // '' is the NULL constant; a lone "*" is too short for a partial compare and matches no row
      // literally.
      case 3: return Text(Pick(random_, 2) ? "" : "*");
      case 4: return Text(Pick(random_, 2) ? "abz" : "a");
      default: return Text(text);
    }
  }

  std::shared_ptr<TTextNode> Leaf() {
    static const int kPairs[][2] = {{tfQty, tfSmall},   {tfQty, tfWord},   {tfSmall, tfWord},
                                    {tfPrice, tfQty},   {tfPrice, tfCash}, {tfCash, tfSmall},
                                    {tfAmt, tfQty},     {tfSmall, tfAmt},  {tfDay, tfStamp},
                                    {tfStamp, tfDay},   {tfName, tfCode},  {tfCode, tfName}};
    auto n = std::make_shared<TTextNode>();
    // 8 in 12 compare a field with a constant, 1 compares two fields, 1 tests NULL and 2 are a
    // bare Flag.
    const int kind = Pick(random_, 12);
    if (kind < 8) {
      n->Kind = TNodeKind::FieldConst;
      // Field 0 (Id) is never picked, since its value is unique per row.
      n->A = 1 + Pick(random_, tfCount - 1);
      if (kind < 2) n->A = tfName;  // the string compares get a larger share
      n->Op = 3 + Pick(random_, 6);
      // String comparisons get = or <> half the time, so partial and case-insensitive compares
      // come up more often.
      if (kTypes[n->A] == fldString && Pick(random_, 2)) n->Op = 3 + Pick(random_, 2);
      n->C = ConstantFor(n->A);
    } else if (kind == 8) {
      const auto& pair = PickOf(kPairs, random_);
      n->Kind = TNodeKind::FieldField;
      n->A = pair[0];
      n->B = pair[1];
      n->Op = 3 + Pick(random_, 6);
    } else if (kind == 9) {
      n->Kind = Pick(random_, 2) ? TNodeKind::IsNull : TNodeKind::IsNotNull;
      n->A = 1 + Pick(random_, tfCount - 1);
    } else {
      n->Kind = TNodeKind::BareFlag;
      n->A = tfFlag;
    }
    return n;
  }

  // Indexed by relation code; codes 0..2 are unused.
  static constexpr const char* kOps[] = {"", "", "", "=", "<>", ">", "<", ">=", "<="};
  std::mt19937& random_;
  const TConstantStyle& style_;
};

}  // namespace

const char* TextFieldName(int field) { return kFieldNames[field]; }

TTableSchema TextModelSchema(const TTextTableOptions& options) {
  std::vector<TFieldSchema> fields;
  for (int f = 0; f < tfCount; ++f) {
    TFieldSchema field;
    field.Name = kFieldNames[f];
    field.Type = kTypes[f];
    // Name holds up to 10 characters and Code 6; the other types have fixed sizes.
    field.Size = f == tfName ? 10 : f == tfCode ? 6 : 0;
    if (f == tfCash) field.SubType = fldstMoney;
    if (f == tfAmt) field.Decimals = 2;
    fields.push_back(field);
  }
  TTableSchema s;
  s.Fields = fields;
  auto index = [](const std::string& name, const std::string& field) {
    TIndexSchema i;
    i.Name = name;
    i.Fields = {field};
    return i;
  };
  TIndexSchema nameCi = index("ByNameCI", "Name");
  nameCi.CaseInsensitive = true;
  s.Indexes = {index("ByQty", "Qty"), index("ByName", "Name"), nameCi, index("ByDay", "Day")};
  // With Primary, Id is the primary key; otherwise a unique ById index is added after the other
  // four.
  if (options.Primary) {
    s.Primary.Fields = {"Id"};
  } else {
    TIndexSchema byId = index("ById", "Id");
    byId.Unique = true;
    s.Indexes.push_back(byId);
  }
  s.LanguageId = options.LanguageId;
  return s;
}

// The secondary index names in schema order; ById comes last when there is no primary.
std::vector<std::string> TextModelIndexes(const TTextTableOptions& options) {
  std::vector<std::string> names;
  for (const TIndexSchema& i : TextModelSchema(options).Indexes) names.push_back(i.Name);
  return names;
}

TTextRow MakeTextRow(int32_t id, std::mt19937& random) {
  TTextRow row;
  row.F[tfId] = Integer(id);
  for (int f = 1; f < tfCount; ++f)
    if (Pick(random, 6) != 0) row.F[size_t(f)] = RandomValue(f, random);
  return row;
}

void AppendTextRows(TDataFile& file, const std::vector<TTextRow>& rows) {
  std::vector<uint8_t> record(file.RecordBufferSize());
  for (const TTextRow& row : rows) {
    // Each record starts from InitRecord, so a skipped NULL field keeps the state InitRecord gave
    // it.
    file.InitRecord(record.data());
    for (int f = 0; f < tfCount; ++f) {
      const TTextValue& v = row.F[size_t(f)];
      if (v.Null) continue;
      uint8_t b[16] = {};
      switch (kTypes[f]) {
        case fldSmallInt:
        // Boolean is written as a 16-bit integer, and Date, Time and the integer default as
        // 32-bit.
        case fldBoolean: EncodeI16(b, int16_t(v.I)); break;
        case fldWord: EncodeU16(b, uint16_t(v.I)); break;
        case fldFloat:
        case fldTimeStamp: EncodeDouble(b, v.D); break;
        case fldBCD: EncodeI64(b, CurrencyToPackedBCD(2, v.I)); break;
        // The terminator is copied too; the longest name, "O'Brien", needs 8 of the 16 bytes.
        case fldString: std::memcpy(b, v.S.c_str(), v.S.size() + 1); break;
        default: EncodeI32(b, int32_t(v.I)); break;
      }
      // Record field numbers start at 1, so field f is f + 1.
      file.SetField(TFieldList::Cursor, f + 1, record.data(), b);
    }
    file.AppendRecord(record.data());
  }
}

TTextFilter MakeTextFilter(std::mt19937& random, const TConstantStyle& style, int depth) {
  TTextMaker maker(random, style);
  TTextFilter filter;
  // The options are drawn before the tree. The same seed and style therefore give the same filter
  // text.
  filter.CaseInsensitive = Pick(random, 3) == 0;
  filter.NoPartialCompare = Pick(random, 4) == 0;
  auto root = maker.Make(depth);
  // Printed at level 1, so the root needs no parentheses.
  filter.Text = maker.Print(*root, 1);
  filter.Root = root;
  return filter;
}

bool TextModelPasses(const TTextFilter& filter, const TTextRow& row, uint16_t languageId,
                     uint16_t sortId) {
  return TEvaluation{filter, row, languageId, sortId}.Passes(*filter.Root);
}

}  // namespace korvel::testing
