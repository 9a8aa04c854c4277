// Evaluation rules of expression trees: one table of built trees and the values they must give,
// then the rules that need a record (field reads, NULL fields, skipped operands).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/expr/expression.h"
#include "engine/expr/expression_test_support.h"
#include "platform/rtl/date_time.h"
#include "testing/engine_fixture.h"

namespace korvel {
namespace {

using namespace testing;  // NOLINT: the node helpers

// What a case's result must hold.
struct TExpected {
  // Picks how ExpectResult reads the result's Value. Truth only checks truthiness, the three
  // integer kinds decode exactly that width, Double decodes a double, Text reads a zero-terminated
  // string, and Null checks only the IsNull flag.
  enum TKind { Truth, Int16, Int32, Int64, Double, Text, Null } Kind;
  // Exact expected value for the Int16, Int32 and Int64 kinds. For Truth only zero versus nonzero
  // matters.
  int64_t Integer = 0;
  // Used only by the Double kind, where gtest's EXPECT_DOUBLE_EQ allows a difference of a few ULPs
  // rather than demanding identical bits.
  double Real = 0;
  // Used only by the Text kind. An empty string means the result's first byte must be zero.
  std::string Chars;
};
// Aggregate order follows the member order Kind, Integer, Real, Chars, so fields a kind does not
// use keep their zero or empty defaults.
TExpected Expect(TExpected::TKind kind, int64_t integer = 0, double real = 0, std::string chars = {}) {
  return {kind, integer, real, std::move(chars)};
}
// Stores 1, but ExpectResult tests Truth through ExpressionResultTrue, so a result holding -1 also
// passes; use I16Is when the stored value itself matters.
TExpected True() { return Expect(TExpected::Truth, 1); }
TExpected False() { return Expect(TExpected::Truth, 0); }
// Demands the exact 16-bit value. For example, I16Is(-1) for "1 AND 2" fails on a result of 1,
// where True() would pass.
TExpected I16Is(int64_t v) { return Expect(TExpected::Int16, v); }
TExpected I32Is(int64_t v) { return Expect(TExpected::Int32, v); }
TExpected I64Is(int64_t v) { return Expect(TExpected::Int64, v); }
// Integer stays 0 and the value goes into Real, which is the only field the Double kind compares.
TExpected DoubleIs(double v) { return Expect(TExpected::Double, 0, v); }
TExpected TextIs(std::string v) { return Expect(TExpected::Text, 0, 0, std::move(v)); }
// Only IsNull == 1 is checked; the Value bytes of a NULL result are not looked at.
TExpected IsNullResult() { return Expect(TExpected::Null); }

// One row of the evaluation table: a label printed with every failing expectation, a tree factory
// and the value the tree must give.
struct TCase {
  const char* What;
  // A factory rather than a built tree, so the static table never holds nodes and every test run
  // of a row starts from a freshly built tree that no earlier evaluation has touched.
  std::function<TExpressionNode*()> Build;
  TExpected Expected;
};

// Checks the result's shape before its value. Every evaluation must collapse to a constant node
// with no Left child, whatever the expected kind.
void ExpectResult(const TCase& c, const TExpressionNode& r) {
  const TExpected& e = c.Expected;
  EXPECT_EQ(r.NodeClass, nodeConstant) << c.What;
  EXPECT_EQ(r.Left, nullptr) << c.What;
  // Any non-NULL expectation requires IsNull == 0, so a NULL result, such as 10 / 0, cannot pass
  // as a zero or empty value.
  if (e.Kind != TExpected::Null) {
    EXPECT_EQ(r.IsNull, 0) << c.What;
  }
  switch (e.Kind) {
    // Compares truthiness on both sides, so the width and sign the evaluator chose for true do not
    // matter here.
    case TExpected::Truth: EXPECT_EQ(ExpressionResultTrue(r), e.Integer != 0) << c.What; break;
    // The decode width must match the width the evaluator wrote. A SmallInt negation is checked
    // through DecodeI16, an Integer one through DecodeI32.
    case TExpected::Int16: EXPECT_EQ(DecodeI16(r.Value), e.Integer) << c.What; break;
    case TExpected::Int32: EXPECT_EQ(DecodeI32(r.Value), e.Integer) << c.What; break;
    case TExpected::Int64: EXPECT_EQ(DecodeI64(r.Value), e.Integer) << c.What; break;
    case TExpected::Double: EXPECT_DOUBLE_EQ(DecodeDouble(r.Value), e.Real) << c.What; break;
    case TExpected::Text:
      // Value is read up to its first zero byte, so text results must be zero-terminated, and the
      // 254-character concatenation case checks the terminator lands right after the cut.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Value)), e.Chars) << c.What;
      break;
    // The flag alone is checked here because the check above is skipped for Null.
    case TExpected::Null: EXPECT_EQ(r.IsNull, 1) << c.What; break;
  }
}

// Builds a compare node, which the table treats apart from the plain binary node that Bin makes.
// For example, case-insensitive with partial 3, 'abcdef' = 'ABC' holds, while 'ab' = 'ABC' does
// not.
TExpressionNode* Cmp(uint32_t op, bool caseInsensitive, uint8_t partial, TExpressionNode* l,
                     TExpressionNode* r) {
  TExpressionNode* node = NewExpressionNode(nodeCompare, op, l, r);
  // The node stores a 0/1 byte, not a bool.
  node->CaseInsensitive = caseInsensitive ? 1 : 0;
  // 0 means the whole text is compared. Being a uint8_t, the length caps at 255 characters.
  node->PartialLength = partial;
  return node;
}

// An arithmetic or function node states its result type itself.
TExpressionNode* Typed(TExpressionNode* node, uint8_t type, uint8_t decimals = 0) {
  // Written after the node is built. The type then decides the result's form: comparing 1 = 1
  // typed fldBoolean gives the 16-bit value 1, while an untyped AND of 1 and 2 gives -1.
  node->DataType = type;
  node->Decimals = decimals;
  return node;
}
// The same node Bin builds, under a name that marks arithmetic rows. Untyped rows rely on the
// evaluator's own result type, e.g. Float 1.5 + Integer 2 gives Double 3.5.
TExpressionNode* Arith(uint32_t op, TExpressionNode* l, TExpressionNode* r) {
  return Bin(op, l, r);
}
// The argument goes left and any extra operands go right. Substring takes a start or a
// start-and-length list there, and the trim functions take the character to strip.
TExpressionNode* Func(uint32_t op, TExpressionNode* arg, TExpressionNode* stored = nullptr) {
  return NewExpressionNode(nodeFunction, op, arg, stored);
}
// Right holds the LIKE pattern, the IN list, or the two BETWEEN bounds linked by List.
TExpressionNode* Pred(uint32_t op, TExpressionNode* l, TExpressionNode* r) {
  return NewExpressionNode(nodePredicate, op, l, r);
}
// A list of nodes linked through Right, as IN lists and BETWEEN bounds are.
TExpressionNode* List(std::vector<TExpressionNode*> items) {
  // Each item's Right points to the next, and the last item's Right is left as built. The vector
  // must be non-empty, since front() is taken below.
  for (size_t i = 0; i + 1 < items.size(); ++i) items[i]->Right = items[i + 1];
  // Only the head is returned; the chain lives in the nodes themselves once the vector goes out of
  // scope.
  return items.front();
}
// A four-byte fldBytes constant. The table uses it to show that Bytes never compare: even two
// identical ones are not equal, and <> typeless is false too.
TExpressionNode* BytesConst() {
  const uint8_t b[4] = {1, 2, 3, 4};
  return NewConstantNode(fldBytes, b, 4);
}

// Milliseconds per day (24 * 60 * 60 * 1000). TimeStamp constants are day * kDay + milliseconds,
// so StampConst(2 * kDay) is day 2 at 00:00 and equals Date 2.
constexpr double kDay = 86400000.0;

// Turns a calendar date into the day count a Date constant holds: EncodeDate's value shifted by
// kDateDelta. The table's "day 1 is 0001-01-01" row pins where that count starts.
int32_t DayNumber(int year, int month, int day) {
  return int32_t(EncodeDate(year, month, day)) + kDateDelta;
}

// Every row is built from constants only, so evaluating any of them must never call the field
// source. Both tests below run the whole table and share this one vector.
const std::vector<TCase>& EvaluationCases() {
  // A function-local static is built once, on first call, and then reused by both tests.
  static const std::vector<TCase> cases = {
      // NULL rules of = and <>, and the bytes for the others.
      {"NULL = NULL", [] { return Bin(opEqual, NullConst(fldInteger), NullConst(fldInteger)); }, True()},
      {"NULL <> NULL", [] { return Bin(opNotEqual, NullConst(fldInteger), NullConst()); }, False()},
      {"1 = NULL", [] { return Bin(opEqual, IntConst(1), NullConst(fldInteger)); }, False()},
      {"NULL <> 1", [] { return Bin(opNotEqual, NullConst(fldInteger), IntConst(1)); }, True()},
      {"1 > NULL compares the bytes", [] { return Bin(opGreater, IntConst(1), NullConst(fldInteger)); }, True()},
      {"0 >= NULL compares the bytes", [] { return Bin(opGreaterOrEqual, IntConst(0), NullConst(fldInteger)); }, True()},
      // Typeless operands.
      {"typeless = 1", [] { return Bin(opEqual, TypelessConst(), IntConst(1)); }, False()},
      {"typeless <> 1", [] { return Bin(opNotEqual, TypelessConst(), IntConst(1)); }, True()},
      {"typeless > 1", [] { return Bin(opGreater, TypelessConst(), IntConst(1)); }, False()},
      {"1 = typeless", [] { return Bin(opEqual, IntConst(1), TypelessConst()); }, False()},
      {"1 <> typeless", [] { return Bin(opNotEqual, IntConst(1), TypelessConst()); }, True()},
      {"'a' <> typeless", [] { return Bin(opNotEqual, TextConst("a"), TypelessConst()); }, True()},
      {"1 < typeless", [] { return Bin(opLess, IntConst(1), TypelessConst()); }, False()},
      {"Boolean = typeless", [] { return Bin(opEqual, BoolConst(1), TypelessConst()); }, False()},
      {"Boolean <> typeless", [] { return Bin(opNotEqual, BoolConst(1), TypelessConst()); }, False()},
      {"Bytes <> typeless", [] { return Bin(opNotEqual, BytesConst(), TypelessConst()); }, False()},
      // Numbers across each other.
      {"SmallInt 5 = Float 5.0", [] { return Bin(opEqual, SmallIntConst(5), FloatConst(5.0)); }, True()},
      {"Word 65535 > SmallInt -1", [] { return Bin(opGreater, WordConst(65535), SmallIntConst(-1)); }, True()},
      {"SmallInt -1 < Word 0", [] { return Bin(opLess, SmallIntConst(-1), WordConst(0)); }, True()},
      {"Integer 70000 > Word 65535", [] { return Bin(opGreater, IntConst(70000), WordConst(65535)); }, True()},
      {"Word 7 = Integer 7", [] { return Bin(opEqual, WordConst(7), IntConst(7)); }, True()},
      {"Integer -2 <= SmallInt -2", [] { return Bin(opLessOrEqual, IntConst(-2), SmallIntConst(-2)); }, True()},
      {"Integer 3 <> Float 3.5", [] { return Bin(opNotEqual, IntConst(3), FloatConst(3.5)); }, True()},
      {"Float 3.5 > Word 3", [] { return Bin(opGreater, FloatConst(3.5), WordConst(3)); }, True()},
      {"BCD 1.5 = Float 1.5", [] { return Bin(opEqual, BcdConst(151), FloatConst(1.5)); }, True()},
      {"Float 1.5 = BCD 1.50", [] { return Bin(opEqual, FloatConst(1.5), BcdConst(1502)); }, True()},
      {"BCD 1.5 = BCD 1.50", [] { return Bin(opEqual, BcdConst(151), BcdConst(1502)); }, True()},
      {"BCD 0.15 < BCD 1.5", [] { return Bin(opLess, BcdConst(152), BcdConst(151)); }, True()},
      {"Integer 2 > BCD 1.99", [] { return Bin(opGreater, IntConst(2), BcdConst(1992)); }, True()},
      {"BCD 7 = Word 7", [] { return Bin(opEqual, BcdConst(70), WordConst(7)); }, True()},
      {"BCD -0.5 < SmallInt 0", [] { return Bin(opLess, BcdConst(-51), SmallIntConst(0)); }, True()},
      {"Float 2.5 < BCD 2.51", [] { return Bin(opLess, FloatConst(2.5), BcdConst(2512)); }, True()},
      {"BCD 0.00005 rounds to 0.0001", [] { return Bin(opEqual, BcdConst(55), BcdConst(14)); }, True()},
      // Dates, times and timestamps.
      {"Date 2 = TimeStamp of day 2 at 00:00", [] { return Bin(opEqual, DateConst(2), StampConst(2 * kDay)); }, True()},
      {"Date 2 < TimeStamp later that day", [] { return Bin(opLess, DateConst(2), StampConst(2 * kDay + 1)); }, True()},
      {"TimeStamp day 2 00:00 >= Date 2", [] { return Bin(opGreaterOrEqual, StampConst(2 * kDay), DateConst(2)); }, True()},
      {"TimeStamp < TimeStamp", [] { return Bin(opLess, StampConst(kDay), StampConst(kDay + 1)); }, True()},
      {"Date 3 > Date 2", [] { return Bin(opGreater, DateConst(3), DateConst(2)); }, True()},
      {"Time 1000 < Time 2000", [] { return Bin(opLess, TimeConst(1000), TimeConst(2000)); }, True()},
      {"Time = Integer", [] { return Bin(opEqual, TimeConst(5), IntConst(5)); }, False()},
      {"Time <> Integer", [] { return Bin(opNotEqual, TimeConst(5), IntConst(5)); }, False()},
      {"Date = Time", [] { return Bin(opEqual, DateConst(5), TimeConst(5)); }, False()},
      {"Date = Integer", [] { return Bin(opEqual, DateConst(5), IntConst(5)); }, False()},
      // Texts and Booleans.
      {"String = Integer", [] { return Bin(opEqual, TextConst("5"), IntConst(5)); }, False()},
      {"String <> Integer", [] { return Bin(opNotEqual, TextConst("5"), IntConst(5)); }, False()},
      {"'abc' < 'abd'", [] { return Bin(opLess, TextConst("abc"), TextConst("abd")); }, True()},
      {"'b' > 'abc'", [] { return Bin(opGreater, TextConst("b"), TextConst("abc")); }, True()},
      {"'abc' = 'ABC' is case-sensitive", [] { return Bin(opEqual, TextConst("abc"), TextConst("ABC")); }, False()},
      {"'ab' < 'abc'", [] { return Bin(opLess, TextConst("ab"), TextConst("abc")); }, True()},
      {"Boolean -1 = Boolean 1", [] { return Bin(opEqual, BoolConst(-1), BoolConst(1)); }, True()},
      {"Boolean 0 <> Boolean 1", [] { return Bin(opNotEqual, BoolConst(0), BoolConst(1)); }, True()},
      {"Boolean > Boolean", [] { return Bin(opGreater, BoolConst(1), BoolConst(0)); }, False()},
      {"Boolean = Integer", [] { return Bin(opEqual, BoolConst(1), IntConst(1)); }, False()},
      {"Bytes = Bytes", [] { return Bin(opEqual, BytesConst(), BytesConst()); }, False()},
      // Compare nodes.
      {"abcdef = ABC, case-insensitive, 3 characters",
       [] { return Cmp(opEqual, true, 3, TextConst("abcdef"), TextConst("ABC")); }, True()},
      {"abcdef = ABC, case-sensitive, 3 characters",
       [] { return Cmp(opEqual, false, 3, TextConst("abcdef"), TextConst("ABC")); }, False()},
      {"ab = ABC, case-insensitive, 3 characters",
       [] { return Cmp(opEqual, true, 3, TextConst("ab"), TextConst("ABC")); }, False()},
      {"abc <> ABC, case-insensitive", [] { return Cmp(opNotEqual, true, 0, TextConst("abc"), TextConst("ABC")); }, False()},
      {"abc <> ABC", [] { return Cmp(opNotEqual, false, 0, TextConst("abc"), TextConst("ABC")); }, True()},
      {"compare node with >", [] { return Cmp(opGreater, false, 0, TextConst("b"), TextConst("a")); }, False()},
      {"compare NULL = 'a'", [] { return Cmp(opEqual, false, 0, NullConst(), TextConst("a")); }, False()},
      {"compare NULL <> 'a'", [] { return Cmp(opNotEqual, false, 0, NullConst(), TextConst("a")); }, True()},
      {"compare 'a' = NULL", [] { return Cmp(opEqual, false, 0, TextConst("a"), NullConst()); }, False()},
      {"compare NULL = NULL texts", [] { return Cmp(opEqual, false, 0, NullConst(), NullConst()); }, True()},
      {"compare typeless NULL = NULL", [] { return Cmp(opEqual, false, 0, NullConst(kTypeNone), NullConst()); }, True()},
      {"compare typeless = 'a'", [] { return Cmp(opEqual, false, 0, TypelessConst(), TextConst("a")); }, False()},
      {"compare typeless <> 'a'", [] { return Cmp(opNotEqual, false, 0, TypelessConst(), TextConst("a")); }, True()},
      {"compare 'a' = typeless", [] { return Cmp(opEqual, false, 0, TextConst("a"), TypelessConst()); }, False()},
      {"compare 'a' <> typeless", [] { return Cmp(opNotEqual, false, 0, TextConst("a"), TypelessConst()); }, True()},
      {"compare Integer = Integer", [] { return Cmp(opEqual, false, 0, IntConst(1), IntConst(1)); }, False()},
      {"compare Integer <> Integer", [] { return Cmp(opNotEqual, false, 0, IntConst(1), IntConst(2)); }, False()},
      // Logic.
      {"1 AND 2", [] { return Bin(opAnd, IntConst(1), IntConst(2)); }, I16Is(-1)},
      {"1 AND 0", [] { return Bin(opAnd, IntConst(1), IntConst(0)); }, False()},
      {"0 OR 0", [] { return Bin(opOr, IntConst(0), IntConst(0)); }, False()},
      {"3 OR 0", [] { return Bin(opOr, IntConst(3), IntConst(0)); }, I16Is(-1)},
      {"0 OR 3 is the right side", [] { return Bin(opOr, IntConst(0), IntConst(3)); }, I16Is(3)},
      {"AND ignores NULL", [] { return Bin(opAnd, NullConst(fldInteger), IntConst(1)); }, False()},
      {"NOT 0", [] { return Un(opNot, IntConst(0)); }, I16Is(-1)},
      {"NOT 5", [] { return Un(opNot, IntConst(5)); }, False()},
      {"NULL is NULL", [] { return Un(opIsNull, NullConst(fldInteger)); }, True()},
      {"1 is NULL", [] { return Un(opIsNull, IntConst(1)); }, False()},
      {"1 is not NULL", [] { return Un(opIsNotNull, IntConst(1)); }, True()},
      {"Boolean node: 1 = 1 gives 1", [] { return Typed(Bin(opEqual, IntConst(1), IntConst(1)), fldBoolean); }, I16Is(1)},
      {"Boolean node: NOT 0 gives 1", [] { return Typed(Un(opNot, IntConst(0)), fldBoolean); }, I16Is(1)},
      {"Boolean node: AND short-cut keeps 0", [] { return Typed(Bin(opAnd, IntConst(1), IntConst(0)), fldBoolean); }, I16Is(0)},
      // Arithmetic.
      {"10 / 4", [] { return Typed(Arith(opDivide, IntConst(10), IntConst(4)), fldFloat); }, DoubleIs(2.5)},
      {"10 / 0", [] { return Typed(Arith(opDivide, IntConst(10), IntConst(0)), fldFloat); }, IsNullResult()},
      {"7 - 10", [] { return Typed(Arith(opSubtract, IntConst(7), IntConst(10)), fldInteger); }, I32Is(-3)},
      {"SmallInt 300 * Word 300", [] { return Typed(Arith(opMultiply, SmallIntConst(300), WordConst(300)), fldInteger); }, I32Is(90000)},
      {"Integer overflow wraps", [] { return Arith(opAdd, IntConst(2147483647), IntConst(1)); }, I32Is(-2147483647 - 1)},
      {"Float 1.5 + Integer 2", [] { return Arith(opAdd, FloatConst(1.5), IntConst(2)); }, DoubleIs(3.5)},
      {"Integer 3 / Float 1.5", [] { return Arith(opDivide, IntConst(3), FloatConst(1.5)); }, DoubleIs(2.0)},
      {"Float / 0.0", [] { return Arith(opDivide, FloatConst(1.5), FloatConst(0.0)); }, IsNullResult()},
      {"Float / Integer 0", [] { return Arith(opDivide, FloatConst(1.5), IntConst(0)); }, IsNullResult()},
      {"BCD 1.50 + Integer 2", [] { return Arith(opAdd, BcdConst(1502), IntConst(2)); }, I64Is(3502)},
      {"Integer 2 * BCD 1.5", [] { return Arith(opMultiply, IntConst(2), BcdConst(151)); }, I64Is(301)},
      {"BCD 10.00 / BCD 4.0", [] { return Arith(opDivide, BcdConst(10002), BcdConst(401)); }, I64Is(2502)},
      {"BCD 1.00 / BCD 3", [] { return Arith(opDivide, BcdConst(1002), BcdConst(30)); }, I64Is(332)},
      {"BCD 2.50 - BCD 3.125", [] { return Arith(opSubtract, BcdConst(2502), BcdConst(31253)); }, I64Is(-632)},
      {"BCD / BCD 0", [] { return Arith(opDivide, BcdConst(1502), BcdConst(2)); }, IsNullResult()},
      {"BCD / Integer 0", [] { return Arith(opDivide, BcdConst(1502), IntConst(0)); }, IsNullResult()},
      {"BCD 1.25 + Float 1", [] { return Arith(opAdd, BcdConst(1252), FloatConst(1)); }, DoubleIs(2.25)},
      {"BCD result too large to pack", [] { return Arith(opMultiply, BcdConst(9000000000000000), BcdConst(9000000000000000)); }, IsNullResult()},
      {"'ab' + 'cd'", [] { return Typed(Arith(opAdd, TextConst("ab"), TextConst("cd")), fldString); }, TextIs("abcd")},
      {"'ab' - 'cd' has no rule", [] { return Arith(opSubtract, TextConst("ab"), TextConst("cd")); }, TextIs("")},
      {"200 + 100 characters cut to 254",
       [] { return Arith(opAdd, TextConst(std::string(200, 'a')), TextConst(std::string(100, 'b'))); },
       TextIs(std::string(200, 'a') + std::string(54, 'b'))},
      {"Date 10 + Integer 5", [] { return Arith(opAdd, DateConst(10), IntConst(5)); }, I32Is(15)},
      {"Word 5 + Date 10", [] { return Arith(opAdd, WordConst(5), DateConst(10)); }, I32Is(15)},
      {"Date 10 - SmallInt 3", [] { return Arith(opSubtract, DateConst(10), SmallIntConst(3)); }, I32Is(7)},
      {"Date 10 - Date 3", [] { return Arith(opSubtract, DateConst(10), DateConst(3)); }, I32Is(7)},
      {"Integer - Date has no rule", [] { return Arith(opSubtract, IntConst(10), DateConst(3)); }, I32Is(0)},
      {"Date * Integer has no rule", [] { return Arith(opMultiply, DateConst(10), IntConst(3)); }, I32Is(0)},
      {"Date + Float has no rule", [] { return Arith(opAdd, DateConst(10), FloatConst(3)); }, I32Is(0)},
      {"Time 5000 + Integer 1000", [] { return Arith(opAdd, TimeConst(5000), IntConst(1000)); }, I32Is(6000)},
      {"Integer 1000 + Time 5000", [] { return Arith(opAdd, IntConst(1000), TimeConst(5000)); }, I32Is(6000)},
      {"Time 5000 - Time 2000", [] { return Arith(opSubtract, TimeConst(5000), TimeConst(2000)); }, I32Is(3000)},
      {"TimeStamp + Integer 2 days", [] { return Arith(opAdd, StampConst(10 * kDay + 5000), IntConst(2)); }, DoubleIs(12 * kDay + 5000)},
      {"Integer 2 + TimeStamp", [] { return Arith(opAdd, IntConst(2), StampConst(10 * kDay + 5000)); }, DoubleIs(12 * kDay + 5000)},
      {"TimeStamp - Word 2", [] { return Arith(opSubtract, StampConst(10 * kDay + 5000), WordConst(2)); }, DoubleIs(8 * kDay + 5000)},
      {"TimeStamp - Date", [] { return Arith(opSubtract, StampConst(10 * kDay + 5000), DateConst(3)); }, I32Is(7)},
      {"TimeStamp - Time", [] { return Arith(opSubtract, StampConst(10 * kDay + 5000), TimeConst(1000)); }, I32Is(4000)},
      {"TimeStamp - TimeStamp", [] { return Arith(opSubtract, StampConst(10 * kDay + 5000), StampConst(9 * kDay)); }, DoubleIs(kDay + 5000)},
      {"-Integer", [] { return Un(opNegate, IntConst(5)); }, I32Is(-5)},
      {"-SmallInt", [] { return Un(opNegate, SmallIntConst(5)); }, I16Is(-5)},
      {"-Date", [] { return Un(opNegate, DateConst(3)); }, I32Is(-3)},
      {"-Float", [] { return Un(opNegate, FloatConst(2.5)); }, DoubleIs(-2.5)},
      {"-BCD", [] { return Un(opNegate, BcdConst(1502)); }, I64Is(-1502)},
      {"+Float", [] { return Un(opPlus, FloatConst(2.5)); }, DoubleIs(2.5)},
      {"+String", [] { return Un(opPlus, TextConst("abc")); }, TextIs("abc")},
      // Functions.
      {"pass-through 23", [] { return Func(opPassFirst, IntConst(7)); }, I32Is(7)},
      {"pass-through 27", [] { return Func(opPassLast, TextConst("x")); }, TextIs("x")},
      {"upper", [] { return Func(opUpper, TextConst("abC1")); }, TextIs("ABC1")},
      {"lower", [] { return Func(opLower, TextConst("ABc1")); }, TextIs("abc1")},
      {"upper of an Integer leaves it", [] { return Func(opUpper, IntConst(97)); }, I32Is(97)},
      {"substring 2, 3", [] { return Func(opSubstring, TextConst("abcdef"), List({IntConst(2), IntConst(3)})); }, TextIs("bcd")},
      {"substring 2", [] { return Func(opSubstring, TextConst("abcdef"), IntConst(2)); }, TextIs("bcdef")},
      {"substring 5, 9", [] { return Func(opSubstring, TextConst("abcdef"), List({IntConst(5), IntConst(9)})); }, TextIs("ef")},
      {"substring 7", [] { return Func(opSubstring, TextConst("abcdef"), IntConst(7)); }, TextIs("")},
      {"substring 0, 2", [] { return Func(opSubstring, TextConst("abcdef"), List({IntConst(0), IntConst(2)})); }, TextIs("ab")},
      {"substring 2, -1", [] { return Func(opSubstring, TextConst("abcdef"), List({IntConst(2), IntConst(-1)})); }, TextIs("")},
      {"trim left", [] { return Func(opTrimLeft, TextConst("--ab--"), TextConst("-")); }, TextIs("ab--")},
      {"trim right", [] { return Func(opTrimRight, TextConst("--ab--"), TextConst("-")); }, TextIs("--ab")},
      {"trim both", [] { return Func(opTrimBoth, TextConst("--ab--"), TextConst("-")); }, TextIs("ab")},
      {"trim both of only the character", [] { return Func(opTrimBoth, TextConst("---"), TextConst("-")); }, TextIs("")},
      {"year of a Date", [] { return Func(opYear, DateConst(DayNumber(2024, 3, 15))); }, I32Is(2024)},
      {"month of a Date", [] { return Func(opMonth, DateConst(DayNumber(2024, 3, 15))); }, I32Is(3)},
      {"day of a Date", [] { return Func(opDay, DateConst(DayNumber(2024, 3, 15))); }, I32Is(15)},
      {"day 1 is 0001-01-01", [] { return Func(opYear, DateConst(1)); }, I32Is(1)},
      {"day of a TimeStamp", [] { return Func(opDay, StampConst(DayNumber(2000, 2, 29) * kDay + 3600000)); }, I32Is(29)},
      {"TimeStamp rounds to whole milliseconds",
       [] { return Func(opDay, StampConst(DayNumber(1999, 12, 31) * kDay + kDay - 0.4)); }, I32Is(1)},
      {"year of an Integer", [] { return Func(opYear, IntConst(730000)); }, I32Is(0)},
      // Predicates.
      {"'abc' LIKE 'a%'", [] { return Pred(opLike, TextConst("abc"), TextConst("a%")); }, I16Is(1)},
      {"'abc' LIKE 'a_d'", [] { return Pred(opLike, TextConst("abc"), TextConst("a_d")); }, I16Is(0)},
      {"'abc' NOT LIKE 'a_d'", [] { return Pred(opNotLike, TextConst("abc"), TextConst("a_d")); }, I16Is(1)},
      {"NULL LIKE '%'", [] { return Pred(opLike, NullConst(), TextConst("%")); }, I16Is(0)},
      {"NULL NOT LIKE '%'", [] { return Pred(opNotLike, NullConst(), TextConst("%")); }, I16Is(1)},
      {"'abc' LIKE NULL", [] { return Pred(opLike, TextConst("abc"), NullConst()); }, I16Is(0)},
      {"3 IN (1, 2, 3)", [] { return Pred(opIn, IntConst(3), List({IntConst(1), WordConst(2), FloatConst(3)})); }, I16Is(1)},
      {"4 IN (1, 2, 3)", [] { return Pred(opIn, IntConst(4), List({IntConst(1), IntConst(2), IntConst(3)})); }, I16Is(0)},
      {"4 NOT IN (1, 2, 3)", [] { return Pred(opNotIn, IntConst(4), List({IntConst(1), IntConst(2), IntConst(3)})); }, I16Is(1)},
      {"3 NOT IN (3)", [] { return Pred(opNotIn, IntConst(3), IntConst(3)); }, I16Is(0)},
      {"NULL IN (1, NULL)", [] { return Pred(opIn, NullConst(fldInteger), List({IntConst(1), NullConst(fldInteger)})); }, I16Is(1)},
      {"'b' IN ('a', 'b')", [] { return Pred(opIn, TextConst("b"), List({TextConst("a"), TextConst("b")})); }, I16Is(1)},
      {"5 BETWEEN 1 AND 10", [] { return Pred(opBetween, IntConst(5), List({IntConst(1), IntConst(10)})); }, I16Is(1)},
      {"1 BETWEEN 1 AND 1", [] { return Pred(opBetween, IntConst(1), List({IntConst(1), IntConst(1)})); }, I16Is(1)},
      {"11 BETWEEN 1 AND 10", [] { return Pred(opBetween, IntConst(11), List({IntConst(1), IntConst(10)})); }, I16Is(0)},
      {"0 BETWEEN 1 AND 10", [] { return Pred(opBetween, IntConst(0), List({IntConst(1), IntConst(10)})); }, I16Is(0)},
      {"11 NOT BETWEEN 1 AND 10", [] { return Pred(opNotBetween, IntConst(11), List({IntConst(1), IntConst(10)})); }, I16Is(1)},
      {"5 NOT BETWEEN 1 AND 10", [] { return Pred(opNotBetween, IntConst(5), List({IntConst(1), IntConst(10)})); }, I16Is(0)},
      {"Date BETWEEN TimeStamps", [] { return Pred(opBetween, DateConst(2), List({StampConst(kDay), StampConst(2 * kDay)})); }, I16Is(1)},
  };
  // The reference stays valid for the rest of the run because the vector is static.
  return cases;
}

// An empty subclass that gives these tests their own suite name. The fixture members used below
// (source_, record_, table_) come from ExpressionTest.
class ExpressionEvalTest : public ExpressionTest {};

TEST_F(ExpressionEvalTest, EvaluationRules) {
  for (const TCase& c : EvaluationCases()) {
    // Each row gets a new tree. Rows never share nodes, so one row's evaluation cannot change
    // another's inputs.
    TTree tree(c.Build());
    ExpectResult(c, Evaluate(*tree.Root));
    // Calls is not reset between rows. A field read in any row would therefore also show up in the
    // checks of every row after it.
    EXPECT_EQ(source_.Calls, 0) << c.What;
  }
}

// Evaluation must not change the tree it walks. If the first evaluation folded or rewrote nodes,
// the second evaluation of the same tree would give a different value.
TEST_F(ExpressionEvalTest, EvaluationLeavesTheTreeAsItWas) {
  for (const TCase& c : EvaluationCases()) {
    TTree tree(c.Build());
    // The copy is taken before any evaluation, so it records the tree exactly as built.
    TTree copy(CopyExpressionTree(tree.Root));
    // The value is thrown away; only what this evaluation might have changed in the tree matters
    // here.
    Evaluate(*tree.Root);
    ExpectResult(c, Evaluate(*copy.Root));  // the copy gives the same value, again
    // The original tree, evaluated a second time, must still give the table's value.
    ExpectResult(c, Evaluate(*tree.Root));
  }
}

// Unlike TCase, the outcome here is only whether Passes accepts the record, not a typed value.
struct TRecordCase {
  const char* What;
  std::function<TExpressionNode*()> Build;
  bool Expected;
};

TEST_F(ExpressionEvalTest, FieldsAreReadThroughTheCallback) {
  // Filled before the cases run. Every row below reads these values through the fixture's
  // callback.
  SetText(kName, "abcdef");
  // Small and Qty hold the same 16-bit pattern. Qty > Small holds only if Qty is read unsigned
  // (65535) and Small signed (-1).
  SetI16(kSmall, -1);
  SetI16(kQty, -1);  // Word 65535
  SetI32(kCount, 5);
  // Count 5 as an integer and Price 5.0 as a double, so Count = Price compares across number
  // types.
  SetDouble(kPrice, 5.0);
  // The same number the table's BcdConst(1502), labelled "BCD 1.50", uses, which is why Amount =
  // 1.5 is expected to hold.
  SetI64(kAmount, 1502);
  // Day 2 at 00:00, which must equal Date 2, as the constant-only table also requires.
  SetDouble(kStamp, 2 * kDay);
  const uint8_t raw[4] = {1, 2, 3, 4};
  // The same four bytes BytesConst builds, yet Raw = Raw is expected to fail because Bytes do not
  // compare.
  Set(kRaw, raw);
  // Born is not set here, and the rows treat it as a NULL field: equal to a NULL date, unequal to
  // 5, and below 5 by comparing zero bytes.
  const std::vector<TRecordCase> cases = {
      {"Name = ABC, 3 characters, case-insensitive",
       [this] { return Cmp(opEqual, true, 3, FieldNode("Name"), TextConst("ABC")); }, true},
      {"Name = ABC, case-insensitive", [this] { return Cmp(opEqual, true, 0, FieldNode("Name"), TextConst("ABC")); }, false},
      {"Qty > Small", [this] { return Bin(opGreater, FieldNode("Qty"), FieldNode("Small")); }, true},
      {"Count = Price", [this] { return Bin(opEqual, FieldNode("Count"), FieldNode("Price")); }, true},
      {"Amount = 1.5", [this] { return Bin(opEqual, FieldNode("Amount"), FloatConst(1.5)); }, true},
      {"Stamp = Date 2", [this] { return Bin(opEqual, FieldNode("Stamp"), DateConst(2)); }, true},
      {"Born is NULL", [this] { return Un(opIsNull, FieldNode("Born")); }, true},
      {"Born = NULL", [this] { return Bin(opEqual, FieldNode("Born"), NullConst(fldDate)); }, true},
      {"Born <> 5 for a NULL field", [this] { return Bin(opNotEqual, FieldNode("Born"), DateConst(5)); }, true},
      {"Born < 5 for a NULL field compares zero bytes", [this] { return Bin(opLess, FieldNode("Born"), DateConst(5)); }, true},
      {"Raw = Raw (Bytes do not compare)", [this] { return Bin(opEqual, FieldNode("Raw"), FieldNode("Raw")); }, false},
      {"Raw <> typeless", [this] { return Bin(opNotEqual, FieldNode("Raw"), TypelessConst()); }, false},
  };
  for (const TRecordCase& c : cases) {
    TTree tree(c.Build());
    // Only the pass/fail outcome is checked; the number of field reads is not counted in this
    // test.
    EXPECT_EQ(Passes(*tree.Root), c.Expected) << c.What;
  }
}

// An empty text constant must match Name exactly when Name is NULL, through both the plain = node
// and a case-insensitive compare node with no partial length.
TEST_F(ExpressionEvalTest, EmptyTextMatchesExactlyTheNullFields) {
  auto compare = [&](bool caseInsensitive) {
    // A fresh builder for each call, so every packed expression holds only this one comparison.
    TPackedExpressionBuilder b;
    auto field = b.Field("Name");
    auto empty = b.Text("");
    // caseInsensitive picks a Compare node with partial length 0; otherwise a plain Binary
    // equality is packed.
    const std::vector<uint8_t> packed =
        caseInsensitive ? b.Pack(b.Compare(opEqual, true, 0, field, empty))
                        : b.Pack(b.Binary(opEqual, field, empty));
    // The packed bytes are decoded against *table_, so the tree evaluated here comes from the
    // packed form rather than from built nodes.
    TTree tree(DecodeFilterExpression(packed.data(), packed.size(), *table_));
    return Passes(*tree.Root);
  };
  for (bool caseInsensitive : {false, true}) {
    // Each pass starts by setting Name to NULL again, because the previous pass left it at "x".
    Set(kName, nullptr);
    EXPECT_TRUE(compare(caseInsensitive)) << caseInsensitive;
    SetText(kName, "x");
    // A non-empty Name must not match the empty text, so equality with '' is not simply "always
    // true".
    EXPECT_FALSE(compare(caseInsensitive)) << caseInsensitive;
  }
}

// Once one operand decides the result, the other operands are not read. countIsFive is the only
// part that calls the field source.
TEST_F(ExpressionEvalTest, DecidedOperandsLeaveTheOtherFieldsUnread) {
  SetI32(kCount, 5);
  // Called inside each Build, so every tree gets its own copy of this subtree.
  const auto countIsFive = [this] { return Bin(opEqual, FieldNode("Count"), IntConst(5)); };
  struct TReadCase {
    const char* What;
    std::function<TExpressionNode*()> Build;
    bool Expected;
    // The number of field-callback calls expected while evaluating the case.
    int Reads;
  };
  // "x AND false" reads nothing, so the constant side is enough to decide. BETWEEN stops once 0
  // falls below the lower bound 1, and IN stops at its first match; 5 IN (1, x) must read x to
  // find its match.
  const std::vector<TReadCase> cases = {
      {"x AND false", [&] { return Bin(opAnd, countIsFive(), Bin(opEqual, IntConst(1), IntConst(2))); }, false, 0},
      {"x OR true", [&] { return Bin(opOr, countIsFive(), Bin(opEqual, IntConst(1), IntConst(1))); }, true, 0},
      {"x AND true", [&] { return Bin(opAnd, countIsFive(), Bin(opEqual, IntConst(1), IntConst(1))); }, true, 1},
      {"x OR false", [&] { return Bin(opOr, countIsFive(), Bin(opEqual, IntConst(1), IntConst(2))); }, true, 1},
      {"0 BETWEEN 1 AND x", [this] { return Pred(opBetween, IntConst(0), List({IntConst(1), FieldNode("Count")})); }, false, 0},
      {"1 IN (1, x)", [this] { return Pred(opIn, IntConst(1), List({IntConst(1), FieldNode("Count")})); }, true, 0},
      {"5 IN (1, x)", [this] { return Pred(opIn, IntConst(5), List({IntConst(1), FieldNode("Count")})); }, true, 1},
  };
  for (const TReadCase& c : cases) {
    TTree tree(c.Build());
    // Reset before each case because the counter adds up across evaluations.
    source_.Calls = 0;
    EXPECT_EQ(Passes(*tree.Root), c.Expected) << c.What;
    EXPECT_EQ(source_.Calls, c.Reads) << c.What;
  }
}

// With a null callback, field reads yield zero bytes, so Count = 0 holds even though the record
// stores 5 in Count.
TEST_F(ExpressionEvalTest, WithoutACallbackFieldsAreZeroBytes) {
  SetI32(kCount, 5);
  TTree tree(Bin(opEqual, FieldNode("Count"), IntConst(0)));
  // Filled in by EvaluateExpression, which takes it as an output argument.
  TExpressionNode result;
  // The record is passed, but with no callback its stored Count of 5 is not what the comparison
  // sees.
  EvaluateExpression(*tree.Root, record_.data(), nullptr, result, 0, 0, nullptr);
  EXPECT_TRUE(ExpressionResultTrue(result));
}

}  // namespace
}  // namespace korvel
