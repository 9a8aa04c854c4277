// Tests of the picture formats of FormatFloat and FormatCurr.
#include "platform/rtl/number_format.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/rtl/rtl_test_support.h"

namespace korvel {
namespace {

// The fixture gives each test the default settings and restores the process-wide ones afterwards.
class NumberFormatTest : public RtlSettingsTest {};

// Rounding is half away from zero, so "0" shows -2.5 as "-3". A carry can add an integer digit, as
// 999.999 becomes "1000.00". "#" with zero prints nothing at all.
TEST_F(NumberFormatTest, FormatFloatPlaceholdersAndRounding) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  } cases[] = {
      {"#,##0.00", -1234.5, "-1,234.50"},
      {"0.###", 2.5, "2.5"},
      {"0.00", 1.005, "1.01"},  // rounded at 15 significant digits first
      {"0.00", 0.125, "0.13"},
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"0", 0.5, "1"},
      {"0", 0.49, "0"},
      {"0.0", 0.05, "0.1"},
      {"0.0", -0.05, "-0.1"},
      {"0.0", 0.25, "0.3"},
      {"0.00", 0, "0.00"},
      {"#", 0, ""},
      {"#.##", 0.5, ".5"},
      {"00000", 42, "00042"},
      {"000.000", -1.5, "-001.500"},
      {"0", 123456, "123456"},
      {".00", 12.5, "12.50"},
      {"#0.0#", 3.0, "3.0"},
      {"#0.0#", 3.14159, "3.14"},
      {"0.00.0", 1.5, "1.500"},
      {"0.00", 1e20, "100000000000000000000.00"},
      {"0.00", 999.999, "1000.00"},
      {"", 1.5, "1.5"},
      {"", 1e-7, "1E-7"},
      {"0.00", std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {"0.00", -std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFloat(c.format, c.value), c.text) << c.format << " " << c.value;
  }
}

// With "0,000", every integer place is forced, so 12 prints "0,012". A carry can also add a group,
// as 999999.995 becomes "1,000,000.00".
TEST_F(NumberFormatTest, FormatFloatThousandGrouping) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  } cases[] = {
      {"#,##0", 1234567, "1,234,567"},
      {"#,##0", 123, "123"},
      {"#,##0", 0, "0"},
      {"#,##0", -1000, "-1,000"},
      {"#,#", 1234567, "1,234,567"},
      {"0,000", 1234, "1,234"},
      {"0,000", 12, "0,012"},
      {"#,##0.00", 999999.995, "1,000,000.00"},
      {"0.0,0", 1234.5, "1234.50"},  // a comma after the point does not group
      {"#,##0.00 'EUR'", 1234.5, "1,234.50 EUR"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFloat(c.format, c.value), c.text) << c.format << " " << c.value;
  }
}

// The ";" inside the quotes of "'a;b' 0;'neg'0" is text, so the negative section is "'neg'0" and
// prints its own literal instead of "-".
TEST_F(NumberFormatTest, FormatFloatSections) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  } cases[] = {
      {"0.00;(0.00)", -5.5, "(5.50)"},
      {"0.00;(0.00)", 5.5, "5.50"},
      {"0.00;(0.00);'zero'", 0, "zero"},
      {"0.00;;zero", -1.0, "-1.00"},  // empty negative section: the first with a sign
      {"0.00;;zero", 0.0, "zero"},
      {"0.0;(0.0)", -0.04, "0.0"},  // rounds to zero: no sign, no brackets
      {"0.0;(0.0);nil", -0.04, "nil"},
      {"0.0;(0.0);nil", 0.04, "nil"},
      {"'a;b' 0;'neg'0", -3, "neg3"},  // a quoted ";" does not split
      {"0;-0;z;ignored", 0, "z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFloat(c.format, c.value), c.text) << c.format << " " << c.value;
  }
}

// The exponent is chosen after rounding: 9.96 under "0.0E+0" becomes 10 and prints "1.0E+1". Under
// "00.0E+0", two integer places and three significant digits give 12345 as "12.3E+3".
TEST_F(NumberFormatTest, FormatFloatScientificAndLiterals) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  } cases[] = {
      {"0.00E+00", 1234.5, "1.23E+03"},
      {"0.00E+00", 0.000123456, "1.23E-04"},
      {"0.00E-00", 1234.5, "1.23E03"},
      {"0.00E-00", 0.00123, "1.23E-03"},
      {"0.###E+0", 1500000, "1.5E+6"},
      {"0.00e+00", 0, "0.00e+00"},
      {"00.0E+0", 12345, "12.3E+3"},
      {"0.0E+0", 9.96, "1.0E+1"},
      {"0E+0", -25000, "-3E+4"},
      {"\"$\"#,##0.00", 1234.5, "$1,234.50"},
      {"'Total: '0", 7, "Total: 7"},
      {"0 kg", 3, "3 kg"},
      {"Ex 0", 3, "Ex 3"},  // an E without a sign is text
      {"'unterminated 0", 3, "unterminated 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFloat(c.format, c.value), c.text) << c.format << " " << c.value;
  }
}

TEST_F(NumberFormatTest, FormatsFollowTheSeparatorsOfTheSettings) {
  FormatSettings() = GermanSettings();
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5), "1.234,50");
  // 12345678 in 1/10000 units is 1234.5678, and it rounds to two decimals as "1.234,57".
  EXPECT_EQ(FormatCurr("#,##0.00", 12345678), "1.234,57");
  EXPECT_EQ(FormatFloat("", 2.5), "2,5");
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, TFormatSettings{}), "1,234.50");
}

// Rounding is exact and half away from zero: -50 (-0.005) gives "-0.01", while -49 rounds to zero
// and prints "0.00" with no sign. kInt64Min under "0" carries to -922337203685478 without
// overflow.
TEST_F(NumberFormatTest, FormatCurrIsExact) {
  const Currency max = std::numeric_limits<Currency>::max();
  const Currency min = std::numeric_limits<Currency>::min();
  struct Case {
    const char* format;
    Currency value;
    const char* text;
  } cases[] = {
      {"##############0.00", 1234567, "123.46"},
      {"0.00", 5, "0.00"},
      {"0.000", 5, "0.001"},
      {"0.00", -50, "-0.01"},
      {"0.00", -49, "0.00"},
      {"0", 5000, "1"},
      {"0", -15000, "-2"},
      {"#,##0.0000", max, "922,337,203,685,477.5807"},
      {"#,##0.0000", min, "-922,337,203,685,477.5808"},
      {"0", min, "-922337203685478"},
      {"0.00E+00", max, "9.22E+14"},
      {"", 12345, "1.2345"},
      {"", -10000, "-1"},
      {"0.00;(0.00)", -12345, "(1.23)"},
      {"0.00;(0.00);-", 0, "-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatCurr(c.format, c.value), c.text) << c.format << " " << c.value;
  }
}

TEST_F(NumberFormatTest, FormattedCurrencyParsesBack) {
  for (Currency value : {Currency{0}, Currency{1}, Currency{-1}, Currency{123456789},
                         std::numeric_limits<Currency>::max(),
                         std::numeric_limits<Currency>::min()}) {
    // "0.0000" shows all four decimals, so parsing the text back must give the exact value,
    // extremes included.
    EXPECT_EQ(StrToCurr(FormatCurr("0.0000", value)), value) << value;
  }
}

}  // namespace
}  // namespace korvel
