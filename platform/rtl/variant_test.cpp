// Tests of the Variant kinds, conversions, error messages and comparison.
#include "platform/rtl/variant.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/rtl_test_support.h"

namespace korvel {
namespace {

// All tests below share this fixture; the conversions they check read the current format settings,
// which two of the tests replace with German settings partway through.
class VariantTest : public RtlSettingsTest {};

// Runs f and returns the Message() of the EVariantError it throws, or "<no exception>" when f
// returns normally; an exception of any other type is not caught here and so fails the test
// instead of being compared as text.
std::string VariantErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVariantError& e) {
    return e.Message();
  }
  return "<no exception>";
}

// Each row pairs a constructor or factory with the kind it must produce and the name KindName()
// must report; the int64_t, 5L and 5LL rows check that long and long long both give Int64,
// whichever of them int64_t is on the target.
TEST_F(VariantTest, ConstructorsAndFactoriesChooseTheKind) {
  struct Case {
    Variant value;
    VariantKind kind;
    const char* name;
  } cases[] = {
      {Variant(), VariantKind::Empty, "Empty"},
      {Variant::Null(), VariantKind::Null, "Null"},
      {Variant::FromSmallInt(-3), VariantKind::SmallInt, "SmallInt"},
      {Variant(5), VariantKind::Integer, "Integer"},
      {Variant(2.5), VariantKind::Double, "Double"},
      {Variant::FromCurrency(12345), VariantKind::Currency, "Currency"},
      {Variant::FromDate(45000.5), VariantKind::Date, "Date"},
      {Variant("text"), VariantKind::String, "String"},
      {Variant(std::string("text")), VariantKind::String, "String"},
      {Variant(true), VariantKind::Boolean, "Boolean"},
      {Variant::FromWord(65535), VariantKind::Word, "Word"},
      {Variant::FromLongWord(4294967295u), VariantKind::LongWord, "LongWord"},
      {Variant(int64_t{5}), VariantKind::Int64, "Int64"},
      {Variant(5L), VariantKind::Int64, "Int64"},
      {Variant(5LL), VariantKind::Int64, "Int64"},
      {Variant::Array({Variant(1), Variant("a")}), VariantKind::Array, "Array"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.Kind(), c.kind) << c.name;
    EXPECT_EQ(c.value.KindName(), c.name);
  }
  // Null and Empty are separate kinds even though VarCompare treats them as equal, and Variant(0)
  // is an Integer that is neither.
  EXPECT_TRUE(Variant::Null().IsNull());
  EXPECT_FALSE(Variant::Null().IsEmpty());
  EXPECT_TRUE(Variant().IsEmpty());
  EXPECT_FALSE(Variant(0).IsNull());
  // A null C string goes through the const char* constructor's nullptr check and becomes an empty
  // String.
  EXPECT_EQ(Variant(static_cast<const char*>(nullptr)).AsString(), "");
}

// Items() keeps the elements in their given order, Null ones included, and a copied Array equals
// the original through the pairwise operator==.
TEST_F(VariantTest, ArraysHoldTheirItems) {
  Variant array = Variant::Array({Variant(1), Variant("a"), Variant::Null()});
  ASSERT_EQ(array.Items().size(), 3u);
  EXPECT_EQ(array.Items()[1].AsString(), "a");
  EXPECT_TRUE(array.Items()[2].IsNull());
  // Asking a scalar for its items raises instead of giving an empty vector.
  EXPECT_EQ(VariantErrorOf([] { Variant(1).Items(); }), "Variant is not an array");
  Variant copy = array;
  EXPECT_TRUE(copy == array);
}

// Doubles exactly at .5 round to the even neighbour (2.5 gives 2, 3.5 gives 4, -2.5 gives -2),
// while 2.4999 and 2.5001 round normally; Currency follows the same rule in 1/10000 units, so
// 25000 is exactly 2.5 and gives 2, but 25001 gives 3. The text "2.5" also gives 2, the "$" prefix
// reads "$10" as hexadecimal 16, true is -1, and Int64's value -2147483648 is the lowest that
// still fits.
TEST_F(VariantTest, ToIntegerRoundsHalfToEven) {
  struct Case {
    Variant value;
    int32_t expected;
  } cases[] = {
      {Variant(2.5), 2},
      {Variant(3.5), 4},
      {Variant(-2.5), -2},
      {Variant(-3.5), -4},
      {Variant(2.4999), 2},
      {Variant(2.5001), 3},
      {Variant(0.5), 0},
      {Variant(1.5), 2},
      {Variant::FromCurrency(25000), 2},
      {Variant::FromCurrency(35000), 4},
      {Variant::FromCurrency(-25000), -2},
      {Variant::FromCurrency(-35000), -4},
      {Variant::FromCurrency(25001), 3},
      {Variant::FromCurrency(-24999), -2},
      {Variant::FromDate(45000.75), 45001},
      {Variant("12"), 12},
      {Variant(" -7"), -7},
      {Variant("2.5"), 2},
      {Variant("$10"), 16},
      {Variant(true), -1},
      {Variant(false), 0},
      {Variant(), 0},
      {Variant::FromSmallInt(-32768), -32768},
      {Variant::FromWord(65535), 65535},
      {Variant(int64_t{-2147483648LL}), std::numeric_limits<int32_t>::min()},
  };
  // The kind name and the expected value go into the failure message because the rows carry no
  // label of their own.
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.AsInteger(), c.expected) << c.value.KindName() << " " << c.expected;
  }
}

// Each message names the source kind and the asked kind. LongWord 4294967295 is too big for
// Integer but fits Int64. For Currency the limit is the 1/10000 scaling: 1e15 times 10000 is 1e19,
// above the Int64 maximum of about 9.22e18.
TEST_F(VariantTest, ConversionsOutOfRangeOverflow) {
  EXPECT_EQ(VariantErrorOf([] { Variant(int64_t{3000000000LL}).AsInteger(); }),
            "Overflow while converting variant of type (Int64) into type (Integer)");
  EXPECT_EQ(VariantErrorOf([] { Variant(3e9).AsInteger(); }),
            "Overflow while converting variant of type (Double) into type (Integer)");
  EXPECT_EQ(VariantErrorOf([] { Variant::FromLongWord(4294967295u).AsInteger(); }),
            "Overflow while converting variant of type (LongWord) into type (Integer)");
  EXPECT_EQ(VariantErrorOf([] { Variant(1e19).AsInt64(); }),
            "Overflow while converting variant of type (Double) into type (Int64)");
  EXPECT_EQ(VariantErrorOf([] { Variant(int64_t{1000000000000000LL}).AsCurrency(); }),
            "Overflow while converting variant of type (Int64) into type (Currency)");
  EXPECT_EQ(VariantErrorOf([] { Variant(1e15).AsCurrency(); }),
            "Overflow while converting variant of type (Double) into type (Currency)");
  EXPECT_EQ(VariantErrorOf([] { Variant("3000000000").AsInteger(); }),
            "Overflow while converting variant of type (String) into type (Integer)");
  EXPECT_EQ(Variant::FromLongWord(4294967295u).AsInt64(), 4294967295LL);
  // -2^63 is exactly a double and in range, but +2^63 on the next line is one past the Int64
  // maximum, so the two ends of the range behave differently.
  EXPECT_EQ(Variant(-9223372036854775808.0).AsInt64(), std::numeric_limits<int64_t>::min());
  EXPECT_THROW(Variant(9223372036854775808.0).AsInt64(), EVariantError);
  // NaN has no integer value, so the conversion must raise.
  EXPECT_THROW(Variant(std::numeric_limits<double>::quiet_NaN()).AsInteger(), EVariantError);
}

// Truncation drops the fraction: 7.5 gives 7 where AsInteger would give 8, Currency 79999 (7.9999)
// gives 7, and "8.99" gives 8. 2147483647.9 and -2147483648.9 truncate to the Integer limits and
// stay in range.
TEST_F(VariantTest, TruncAsIntegerCutsTowardZero) {
  struct Case {
    Variant value;
    int32_t expected;
  } cases[] = {
      {Variant(7.9), 7},   {Variant(-7.9), -7}, {Variant(7.5), 7},
      {Variant(12), 12},   {Variant::FromCurrency(79999), 7},
      {Variant("8.99"), 8}, {Variant(2147483647.9), 2147483647}, {Variant(-2147483648.9), -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.TruncAsInteger(), c.expected) << c.value.AsString();
  // 2147483648.0 truncates to one past the Integer maximum, so it overflows, as -2147483649.0 does
  // at the low end.
  EXPECT_EQ(VariantErrorOf([] { Variant(2147483648.0).TruncAsInteger(); }),
            "Overflow while converting variant of type (Double) into type (Integer)");
  EXPECT_THROW(Variant(-2147483649.0).TruncAsInteger(), EVariantError);
  EXPECT_THROW(Variant(std::numeric_limits<double>::quiet_NaN()).TruncAsInteger(), EVariantError);
  // Null has no numeric value, so truncation raises just as the rounding conversions do.
  EXPECT_THROW(Variant::Null().TruncAsInteger(), EVariantError);
}

// Each row holds only the tail of the message, and the loop adds the common "Could not convert"
// prefix. The empty string raises for Integer, unlike Empty, which converts to 0.
TEST_F(VariantTest, ConversionErrorsNameBothKinds) {
  struct Case {
    std::function<void()> convert;
    const char* message;
  } cases[] = {
      {[] { Variant::Null().AsInteger(); }, "(Null) into type (Integer)"},
      {[] { Variant::Null().AsInt64(); }, "(Null) into type (Int64)"},
      {[] { Variant::Null().AsDouble(); }, "(Null) into type (Double)"},
      {[] { Variant::Null().AsCurrency(); }, "(Null) into type (Currency)"},
      {[] { Variant::Null().AsDateTime(); }, "(Null) into type (Date)"},
      {[] { Variant::Null().AsBoolean(); }, "(Null) into type (Boolean)"},
      {[] { Variant::Null().AsString(); }, "(Null) into type (String)"},
      {[] { Variant::Array({}).AsInteger(); }, "(Array) into type (Integer)"},
      {[] { Variant::Array({}).AsString(); }, "(Array) into type (String)"},
      {[] { Variant("abc").AsInteger(); }, "(String) into type (Integer)"},
      {[] { Variant("abc").AsInt64(); }, "(String) into type (Int64)"},
      {[] { Variant("abc").AsDouble(); }, "(String) into type (Double)"},
      {[] { Variant("abc").AsCurrency(); }, "(String) into type (Currency)"},
      {[] { Variant("abc").AsDateTime(); }, "(String) into type (Date)"},
      {[] { Variant("abc").AsBoolean(); }, "(String) into type (Boolean)"},
      {[] { Variant("").AsInteger(); }, "(String) into type (Integer)"},
      {[] { Variant("12 ").AsCurrency(); }, "<no error>"},  // StrToCurr trims
  };
  for (const Case& c : cases) {
    std::string message = VariantErrorOf(c.convert);
    // The "<no error>" marker stands for a row that must not throw at all.
    if (std::string(c.message) == "<no error>") {
      EXPECT_EQ(message, "<no exception>");
    } else {
      EXPECT_EQ(message, std::string("Could not convert variant of type ") + c.message);
    }
  }
}

// Currency 12345 prints as 1.2345 because it is held in 1/10000 units. A date with no fraction
// prints only the date, and a half day adds 12:00:00 PM. A large double prints with an exponent,
// as "1E20".
TEST_F(VariantTest, ToStringUsesThePlainTexts) {
  EXPECT_EQ(Variant(42).AsString(), "42");
  EXPECT_EQ(Variant::FromSmallInt(-5).AsString(), "-5");
  EXPECT_EQ(Variant::FromLongWord(4294967295u).AsString(), "4294967295");
  EXPECT_EQ(Variant(int64_t{-9000000000LL}).AsString(), "-9000000000");
  EXPECT_EQ(Variant(1.5).AsString(), "1.5");
  EXPECT_EQ(Variant(1e20).AsString(), "1E20");
  EXPECT_EQ(Variant::FromCurrency(12345).AsString(), "1.2345");
  EXPECT_EQ(Variant(true).AsString(), "True");
  EXPECT_EQ(Variant(false).AsString(), "False");
  EXPECT_EQ(Variant::FromDate(EncodeDate(2024, 3, 5)).AsString(), "3/5/2024");
  EXPECT_EQ(Variant::FromDate(EncodeDate(2024, 3, 5) + 0.5).AsString(), "3/5/2024 12:00:00 PM");
  EXPECT_EQ(Variant().AsString(), "");
  // The checks that follow in this test run under the German settings, which change the decimal
  // separator and the order and separators of the date.
  FormatSettings() = GermanSettings();
  EXPECT_EQ(Variant(1.5).AsString(), "1,5");
  EXPECT_EQ(Variant::FromDate(EncodeDate(2024, 3, 5)).AsString(), "05.03.2024");
}

// Text is first matched to True/False in any case and is otherwise read as a number, so "0.0" is
// false and "-0.5" true. "yes" is neither and raises.
TEST_F(VariantTest, ToBoolean) {
  struct Case {
    Variant value;
    bool expected;
  } cases[] = {
      {Variant("true"), true},   {Variant("FALSE"), false}, {Variant("TrUe"), true},
      {Variant("0"), false},     {Variant("2"), true},      {Variant("0.0"), false},
      {Variant("-0.5"), true},   {Variant(0.1), true},      {Variant(0.0), false},
      {Variant(), false},        {Variant(0), false},       {Variant(-1), true},
      {Variant::FromCurrency(1), true},                     {Variant(true), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.AsBoolean(), c.expected) << c.value.AsString();
  EXPECT_THROW(Variant("yes").AsBoolean(), EVariantError);
}

// 1.23456 times 10000 is 12345.6, which rounds to 12346. The text "1.23455" gives 12346 through
// StrToCurr's own rounding. Currency 15000 read as a date is 1.5 days, and 2^53 is converted to a
// double exactly.
TEST_F(VariantTest, ToDoubleCurrencyAndDate) {
  EXPECT_EQ(Variant::FromCurrency(12345).AsDouble(), 1.2345);
  EXPECT_EQ(Variant(true).AsDouble(), -1.0);
  EXPECT_EQ(Variant("1.5").AsDouble(), 1.5);
  EXPECT_EQ(Variant(int64_t{1} << 53).AsDouble(), 9007199254740992.0);
  EXPECT_EQ(Variant().AsDouble(), 0.0);
  EXPECT_EQ(Variant(1.23456).AsCurrency(), 12346);
  EXPECT_EQ(Variant(-1.23456).AsCurrency(), -12346);
  EXPECT_EQ(Variant(7).AsCurrency(), 70000);
  EXPECT_EQ(Variant(true).AsCurrency(), -10000);
  EXPECT_EQ(Variant("1.23455").AsCurrency(), 12346);  // StrToCurr: half away from zero
  EXPECT_EQ(Variant::FromDate(2.5).AsCurrency(), 25000);
  EXPECT_EQ(Variant("3/5/2024").AsDateTime(), EncodeDate(2024, 3, 5));
  EXPECT_EQ(Variant("3/5/2024 12:00").AsDateTime(), EncodeDate(2024, 3, 5) + 0.5);
  EXPECT_EQ(Variant(2.5).AsDateTime(), 2.5);
  EXPECT_EQ(Variant(2).AsDateTime(), 2.0);
  EXPECT_EQ(Variant::FromCurrency(15000).AsDateTime(), 1.5);
  FormatSettings() = GermanSettings();
  EXPECT_EQ(Variant("1,5").AsDouble(), 1.5);
  EXPECT_EQ(Variant("1,5").AsCurrency(), 15000);
  EXPECT_EQ(Variant("05.03.2024").AsDateTime(), EncodeDate(2024, 3, 5));
  // Under the German settings "." is not the decimal separator, so "1.5" no longer parses.
  EXPECT_THROW(Variant("1.5").AsDouble(), EVariantError);
}

// Mixed kinds must compare by exact value, not after a lossy conversion to double. (1LL<<53)+1
// becomes 2^53 as a double yet must still compare above 9007199254740992.0. Currency 1 is below
// the double 0.0001. The Currency minimum, -922337203685477.5808, falls between -...477.625 and
// -...477.5. True equals -1, so false sorts above true.
TEST_F(VariantTest, VarCompareOrdersNullAndNumbersExactly) {
  const int64_t maxInt64 = std::numeric_limits<int64_t>::max();
  const int64_t minInt64 = std::numeric_limits<int64_t>::min();
  struct Case {
    Variant a;
    Variant b;
    int expected;
  } cases[] = {
      {Variant::Null(), Variant::Null(), 0},
      {Variant::Null(), Variant(), 0},
      {Variant::Null(), Variant(0), -1},
      {Variant(-5), Variant::Null(), 1},
      {Variant(), Variant(""), -1},
      {Variant(1), Variant(2), -1},
      {Variant(2), Variant(2.0), 0},
      {Variant(int64_t{maxInt64}), Variant(9223372036854775808.0), -1},
      {Variant(int64_t{(1LL << 53) + 1}), Variant(9007199254740992.0), 1},
      {Variant(-1.5), Variant(-1), -1},
      {Variant(-0.5), Variant(-1), 1},
      {Variant::FromCurrency(15000), Variant(1.5), 0},
      {Variant::FromCurrency(1), Variant(0.0001), -1},  // the double is slightly above 1/10000
      {Variant::FromCurrency(-1), Variant(-0.0001), 1},
      {Variant(0.5), Variant::FromCurrency(5000), 0},
      {Variant::FromCurrency(10000), Variant(1), 0},
      {Variant::FromCurrency(10001), Variant(1), 1},
      {Variant::FromCurrency(-1), Variant(0), -1},
      {Variant(-1), Variant::FromCurrency(-10001), 1},
      {Variant::FromCurrency(maxInt64), Variant(1e15), -1},
      {Variant(true), Variant(-1), 0},
      {Variant(false), Variant(true), 1},
      {Variant::FromDate(2.0), Variant(2), 0},
      {Variant::FromWord(65535), Variant::FromSmallInt(-1), 1},
      {Variant(1e300), Variant(int64_t{maxInt64}), 1},
      {Variant::FromCurrency(-10000), Variant(-1.0), 0},
      {Variant::FromCurrency(-15000), Variant(-1.5), 0},
      {Variant::FromCurrency(-1), Variant(-0.00005), -1},
      {Variant(-1), Variant(-0.9999999999999999), -1},
      {Variant::FromCurrency(minInt64), Variant(-922337203685477.625), 1},
      {Variant::FromCurrency(minInt64), Variant(-922337203685477.5), -1},
      {Variant(int64_t{minInt64}), Variant(-9223372036854775808.0), 0},
      {Variant(int64_t{minInt64}), Variant(-1e300), 1},
  };
  // Each row is also checked with its operands swapped, so VarCompare must give the negated result
  // in both orders.
  for (const Case& c : cases) {
    EXPECT_EQ(VarCompare(c.a, c.b), c.expected) << c.a.KindName() << " " << c.b.KindName();
    EXPECT_EQ(VarCompare(c.b, c.a), -c.expected) << c.b.KindName() << " " << c.a.KindName();
  }
}

// Two strings compare as unsigned bytes, and a proper prefix sorts first. A string against another
// kind is converted to that kind first, so "10" is above 9 numerically, and "1.23455" equals
// Currency 12346 after StrToCurr rounds it.
TEST_F(VariantTest, VarCompareWithStrings) {
  struct Case {
    Variant a;
    Variant b;
    int expected;
  } cases[] = {
      {Variant("abc"), Variant("abd"), -1},
      {Variant("b"), Variant("abc"), 1},
      {Variant("ab"), Variant("abc"), -1},
      {Variant("\xE9"), Variant("z"), 1},  // bytes compare unsigned
      {Variant("same"), Variant("same"), 0},
      {Variant("10"), Variant(9), 1},  // numerically, not as text
      {Variant("1.5"), Variant(1.5), 0},
      {Variant("1.5"), Variant(1), 1},
      {Variant("1.23455"), Variant::FromCurrency(12346), 0},
      {Variant("True"), Variant(true), 0},
      {Variant("3/5/2024"), Variant::FromDate(EncodeDate(2024, 3, 5)), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VarCompare(c.a, c.b), c.expected) << c.a.AsString() << " " << c.b.AsString();
    EXPECT_EQ(VarCompare(c.b, c.a), -c.expected) << c.b.AsString() << " " << c.a.AsString();
  }
  // The error names the kind the string was converted to, Integer or Double, which is taken from
  // the other operand whichever side the string is on.
  EXPECT_EQ(VariantErrorOf([] { VarCompare(Variant("abc"), Variant(1)); }),
            "Could not convert variant of type (String) into type (Integer)");
  EXPECT_EQ(VariantErrorOf([] { VarCompare(Variant(1.5), Variant("x")); }),
            "Could not convert variant of type (String) into type (Double)");
  // An Array against a non-null value raises, but Null against an Array still orders the Null
  // below.
  EXPECT_EQ(VariantErrorOf([] { VarCompare(Variant::Array({}), Variant(1)); }),
            "Invalid variant operation");
  EXPECT_EQ(VarCompare(Variant::Null(), Variant::Array({})), -1);
}

// Scalars are equal when VarCompare returns 0, so Integer 1 equals Double 1.0 and the text "1".
// Null equals Empty but not 0, and text equality is case-sensitive. Arrays must match in length
// and in each element, and an Array never equals a scalar in either order.
TEST_F(VariantTest, Equality) {
  EXPECT_TRUE(Variant(1) == Variant(1.0));
  EXPECT_TRUE(Variant("1") == Variant(1));
  EXPECT_TRUE(Variant(1) != Variant(2));
  EXPECT_TRUE(Variant::Null() == Variant());
  EXPECT_FALSE(Variant::Null() == Variant(0));
  EXPECT_TRUE(Variant("a") != Variant("A"));
  const Variant array = Variant::Array({Variant(1), Variant("x")});
  EXPECT_TRUE(array == Variant::Array({Variant(1.0), Variant("x")}));
  EXPECT_FALSE(array == Variant::Array({Variant(1), Variant("y")}));
  EXPECT_FALSE(array == Variant::Array({Variant(1)}));
  EXPECT_FALSE(array == Variant(1));
  EXPECT_FALSE(Variant(1) == array);
}

}  // namespace
}  // namespace korvel
