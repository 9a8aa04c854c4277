// Tests of integer, floating-point and currency parsing and their plain texts.
#include "platform/rtl/number_conversions.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/rtl_test_support.h"

namespace korvel {
namespace {

// The exact int32 and int64 limits serve as expected values at the edges of the accepted ranges,
// so no case depends on a hand-typed extreme.
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// Tests on this fixture start from default TFormatSettings, and the process-wide settings are put
// back afterwards, so a test that switches to GermanSettings cannot affect the next one.
class NumberConversionsTest : public RtlSettingsTest {};

// A "$" or "0x" prefix selects hexadecimal after optional leading blanks and sign. Hex texts are
// read as 32-bit patterns: "$FFFFFFFF" gives -1 and "$80000000" gives kInt32Min, while the decimal
// "2147483648" is rejected in the next test.
TEST_F(NumberConversionsTest, StrToIntAcceptsDecimalAndHexadecimal) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0", 0},           {"123", 123},          {"  42", 42},         {"\t5", 5},
      {"+7", 7},          {"-7", -7},            {"007", 7},           {"2147483647", kInt32Max},
      {"-2147483648", kInt32Min},                {"$FF", 255},         {"$ff", 255},
      {"0x1f", 31},       {"0X1F", 31},          {"-$10", -16},        {"$7FFFFFFF", kInt32Max},
      {"$FFFFFFFF", -1},  {"$80000000", kInt32Min},                    {"-0", 0},
  };
  for (const Case& c : cases) {
    // The value starts at 99, which no case expects, so a TryStrToInt that reports success without
    // storing its result fails the comparison below.
    int32_t value = 99;
    EXPECT_TRUE(TryStrToInt(c.text, value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    // The throwing StrToInt must give the same result as TryStrToInt for every accepted text.
    EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
  }
}

// Leading blanks are allowed but trailing ones are not: "12 " fails while "  42" passes. Blanks
// between the sign and the digits also fail. "$100000000" needs nine hex digits, which is more
// than 32 bits hold.
TEST_F(NumberConversionsTest, StrToIntRejectsMalformedAndOverflowingTexts) {
  const char* cases[] = {"",     " ",   "2147483648", "-2147483649", "12 ", "1 2", "+",
                         "-",    "$",   "0x",         "12a",         "1.0", "1e3", "- 5",
                         "$100000000", "abc", "0x-1", "--1", "$ 1", "99999999999999999999"};
  for (const char* text : cases) {
    int32_t value = 99;
    EXPECT_FALSE(TryStrToInt(text, value)) << text;
    // A failed parse must leave the output variable exactly as it was.
    EXPECT_EQ(value, 99) << "value changed on failure: " << text;
    // MessageOf lets an exception of another type pass on. When nothing is thrown it returns "<no
    // exception>". Either way this check fails unless StrToInt throws EConvertError with exactly
    // this text.
    EXPECT_EQ(MessageOf<EConvertError>([&] { StrToInt(text); }),
              std::string("'") + text + "' is not a valid integer value");
  }
}

// The hex width follows the target type. Here "$FFFFFFFF" is 4294967295, not the -1 it gives as
// int32. A full 64-bit pattern such as "$FFFFFFFFFFFFFFFF" wraps to -1.
TEST_F(NumberConversionsTest, StrToInt64CoversTheFullRange) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"9223372036854775807", true, kInt64Max},
      {"-9223372036854775808", true, kInt64Min},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"4294967296", true, 4294967296LL},
      {"$FFFFFFFF", true, 4294967295LL},
      {"$FFFFFFFFFFFFFFFF", true, -1},
      {"$8000000000000000", true, kInt64Min},
      {"$10000000000000000", false, 0},
      {" -0x10", true, -16},
      {"12 ", false, 0},
  };
  for (const Case& c : cases) {
    int64_t value = 0;
    EXPECT_EQ(TryStrToInt64(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
      EXPECT_EQ(StrToInt64(c.text), c.value) << c.text;
    } else {
      // Every text rejected by TryStrToInt64 must make StrToInt64 throw EConvertError.
      EXPECT_THROW(StrToInt64(c.text), EConvertError) << c.text;
    }
  }
}

// Unlike integers, blanks on both sides are accepted (" -2.25 "). Long inputs must round correctly
// to the nearest double, including subnormals such as 1e-310. An underflow such as "1e-400" gives
// zero instead of failing. Because EXPECT_EQ treats -0.0 and 0.0 as equal, the sign of that zero
// is not checked.
TEST_F(NumberConversionsTest, StrToFloatParsesTheClassicSyntax) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"0", 0.0},
      {"1.5", 1.5},
      {" -2.25 ", -2.25},
      {"+.5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"1E-3", 0.001},
      {"1.5e+2", 150.0},
      {"0.1", 0.1},
      {"-0.3", -0.3},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0.1000000000000000055511151231257827", 0.1},
      {"1e-400", 0.0},
      {"-1e-400", 0.0},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"1e-310", 1e-310},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"000123.4500", 123.45},
  };
  for (const Case& c : cases) {
    // The value starts at -1, which no case expects, so success without a store is detected.
    double value = -1;
    EXPECT_TRUE(TryStrToFloat(c.text, value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(StrToFloat(c.text), c.value) << c.text;
  }
}

// With the default settings "," is neither a decimal separator nor a thousands separator. Hex
// prefixes are rejected, and so is "1e400", which overflows. "NAN" and "INF" are rejected even
// though FloatToStr prints them.
TEST_F(NumberConversionsTest, StrToFloatRejectsMalformedTexts) {
  const char* cases[] = {"",    " ",     ".",    "-",       "1.2.3", "1,5", "1e",    "1e+",
                         "e5",  "1 000", "1.5x", "0x10",    "$10",   "1e400", "NAN", "INF",
                         "1,000.5", "- 1", "1 e5", "1e5.5"};
  for (const char* text : cases) {
    double value = 7;
    EXPECT_FALSE(TryStrToFloat(text, value)) << text;
    EXPECT_EQ(value, 7) << text;
    EXPECT_EQ(MessageOf<EConvertError>([&] { StrToFloat(text); }),
              std::string("'") + text + "' is not a valid floating point value");
  }
}

TEST_F(NumberConversionsTest, FloatParsingFollowsTheDecimalSeparator) {
  // Assigning to FormatSettings() changes the process-wide settings that the one-argument
  // overloads read; the fixture undoes the change in TearDown.
  FormatSettings() = GermanSettings();
  EXPECT_EQ(StrToFloat("1,5"), 1.5);
  EXPECT_EQ(StrToFloat("-0,25e1"), -2.5);
  EXPECT_THROW(StrToFloat("1.5"), EConvertError);
  EXPECT_THROW(StrToFloat("1.000,5"), EConvertError);  // no thousand separators
  // The currency parse also uses the decimal comma: 1,5 units is 1.5 * 10000 = 15000 in 1/10000
  // steps.
  EXPECT_EQ(StrToCurr("1,5"), 15000);
  // The explicit settings win over the process-wide ones.
  EXPECT_EQ(StrToFloat("1.5", TFormatSettings{}), 1.5);
}

// Currency holds 1/10000 units. The fifth decimal is rounded half away from zero using every digit
// of the text, not a double: "1.23455" gives 12346 and "-1.23455" gives -12346, while "1.23454999"
// stays 12345. Very large exponents on zero or tiny values are accepted. "922337203685477.58074"
// rounds down onto kInt64Max.
TEST_F(NumberConversionsTest, StrToCurrRoundsExactlyHalfAwayFromZero) {
  struct Case {
    const char* text;
    Currency value;
  } cases[] = {
      {"1.2345", 12345},
      {"1.23455", 12346},
      {"-1.23455", -12346},
      {"1.23454999", 12345},
      {"0.00005", 1},
      {"-0.00005", -1},
      {"0.00004999", 0},
      {"0.1", 1000},
      {"5", 50000},
      {" 7 ", 70000},
      {"1e4", 100000000},
      {"12.5e-2", 1250},
      {"0e999999999", 0},
      {"1e-999999", 0},
      {"123456789012345.6789", 1234567890123456789LL},
      {"922337203685477.5807", kInt64Max},
      {"922337203685477.58074", kInt64Max},
      {"-922337203685477.5808", kInt64Min},
      {"0000000000000000000000001.5", 15000},
  };
  for (const Case& c : cases) {
    // The value starts at -1, so a success that stores nothing does not go unnoticed.
    Currency value = -1;
    EXPECT_TRUE(TryStrToCurr(c.text, value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(StrToCurr(c.text), c.value) << c.text;
  }
}

// "922337203685477.58075" rounds up past kInt64Max and so is rejected, as is "1e15" (10^15 * 10000
// exceeds int64). The error message is the same one StrToFloat uses.
TEST_F(NumberConversionsTest, StrToCurrRejectsOutOfRangeAndMalformedTexts) {
  const char* cases[] = {"922337203685477.5808", "922337203685477.58075",
                         "-922337203685477.5809", "1e15", "99999999999999999999", "1,5",
                         "", "abc", "1e"};
  for (const char* text : cases) {
    Currency value = 3;
    EXPECT_FALSE(TryStrToCurr(text, value)) << text;
    EXPECT_EQ(value, 3) << text;
    EXPECT_EQ(MessageOf<EConvertError>([&] { StrToCurr(text); }),
              std::string("'") + text + "' is not a valid floating point value");
  }
}

// kInt64Min must print without negating it first, because its magnitude has no int64
// representation.
TEST_F(NumberConversionsTest, IntToStr) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-42), "-42");
  EXPECT_EQ(IntToStr(kInt64Max), "9223372036854775807");
  EXPECT_EQ(IntToStr(kInt64Min), "-9223372036854775808");
}

// Values print with at most 15 significant digits and no trailing zeros. The fixed form is used
// from 0.0001 up to below 1e15, and the E form outside that range. Rounding happens before the
// form is chosen, so 999999999999999.9 becomes 1E15. -0.0 prints as "0", and 0.1 + 0.2 prints
// "0.3".
TEST_F(NumberConversionsTest, FloatToStrChoosesFixedOrScientificForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012345.0, "123456789012345"},
      {100000000000000.0, "100000000000000"},
      {1e15, "1E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      {999999999999999.9, "1E15"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {0.00001, "1E-5"},
      {1.5e20, "1.5E20"},
      {1e-7, "1E-7"},
      {-2.5e-10, "-2.5E-10"},
      {1e100, "1E100"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {4.9406564584124654e-324, "4.94065645841247E-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
}

// The last call shows that an explicit TFormatSettings overrides the German process-wide settings.
TEST_F(NumberConversionsTest, PlainTextsUseTheDecimalSeparator) {
  FormatSettings() = GermanSettings();
  EXPECT_EQ(FloatToStr(1.5), "1,5");
  EXPECT_EQ(FloatToStr(-1.5e20), "-1,5E20");
  EXPECT_EQ(CurrToStr(15000), "1,5");
  EXPECT_EQ(FloatToStr(1.5, TFormatSettings{}), "1.5");
}

// Trailing zeros of the four decimals are dropped, along with a point left with no digits after
// it, and no thousands separator is printed. kInt64Min prints its full magnitude.
TEST_F(NumberConversionsTest, CurrToStrDropsTrailingZeros) {
  struct Case {
    Currency value;
    const char* text;
  } cases[] = {
      {0, "0"},         {10000, "1"},      {12345, "1.2345"},
      {15000, "1.5"},   {-5, "-0.0005"},   {1, "0.0001"},
      {-120000, "-12"}, {kInt64Max, "922337203685477.5807"},
      {kInt64Min, "-922337203685477.5808"},
  };
  for (const Case& c : cases) EXPECT_EQ(CurrToStr(c.value), c.text) << c.text;
}

// The double nearest to `value` rounded to 15 significant digits.
double RoundedTo15Digits(double value) {
  // Sixty-four characters hold any double in scientific form with 14 fraction digits, including
  // sign and exponent.
  char buffer[64];
  // Scientific form with precision 14 gives one digit before the point and 14 after, 15
  // significant digits in all. For example, 1.0 / 3 becomes 3.33333333333333e-01.
  auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
  double result = 0;
  // from_chars reads the rounded text back as its nearest double, the value StrToFloat is expected
  // to produce.
  std::from_chars(buffer, end.ptr, result);
  return result;
}

TEST_F(NumberConversionsTest, FloatTextsRoundTripTo15Digits) {
  // The fixed seed makes every run test the same 20000 values.
  std::mt19937_64 random(20240305);
  for (int i = 0; i < 20000; ++i) {
    double value = 0;
    // Even iterations reinterpret random bit patterns, which covers every exponent including
    // subnormals. NaN and infinity are skipped because StrToFloat rejects the "NAN" and "INF"
    // texts. Odd iterations cover everyday magnitudes between about 1e-30 and 1e31.
    if (i % 2 == 0) {
      uint64_t bits = random();
      std::memcpy(&value, &bits, sizeof value);
      if (!std::isfinite(value)) continue;
    } else {
      std::uniform_real_distribution<double> mantissa(-10, 10);
      std::uniform_int_distribution<int> exponent(-30, 30);
      value = mantissa(random) * std::pow(10.0, exponent(random));
    }
    const std::string text = FloatToStr(value);
    // The text must equal the value rounded to 15 digits and must reproduce itself when parsed and
    // printed again, so FloatToStr is stable on its own output.
    ASSERT_EQ(StrToFloat(text), RoundedTo15Digits(value)) << text;
    ASSERT_EQ(FloatToStr(StrToFloat(text)), text);
  }
}

TEST_F(NumberConversionsTest, CurrencyTextsRoundTripExactly) {
  std::mt19937_64 random(7);
  // The German settings make the round trip go through the decimal comma in both directions.
  FormatSettings() = GermanSettings();
  for (int i = 0; i < 20000; ++i) {
    // Reinterpreting the random bits covers the whole int64 range, including negatives.
    Currency value = static_cast<Currency>(random());
    // The C++ remainder keeps the sign of the value, so these cases are small values of either
    // sign, below 10000 units in magnitude.
    if (i % 3 == 0) value %= 100000000;  // small values with few digits
    const std::string text = CurrToStr(value);
    ASSERT_EQ(StrToCurr(text), value) << text;
  }
}

}  // namespace
}  // namespace korvel
