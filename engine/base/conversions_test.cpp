/*
 * Unit tests for the conversion helpers: text padding, trimming and searching, file-name cleanup,
 * LIKE matching, byte-string arithmetic, currency rounding, packed BCD, field-text validation,
 * boolean parsing, block scrambling and a delay. Each TEST_F runs in ConversionsTest. The
 * fixture's saved_ copy of the process-wide format settings is taken when the fixture is built and
 * written back in TearDown, so a test may change the decimal separator without affecting the next
 * test. Currency values here are scaled by 10000, so 1234560 is 123.456.
 */
#include "engine/base/conversions.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/field_types.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace korvel {
namespace {

// Restores the process-wide format settings after each test.
class ConversionsTest : public ::testing::Test {
 protected:
  // gtest runs TearDown after the test body even when expectations failed, so the separator change
  // made in PackedBCD is undone.
  void TearDown() override { FormatSettings() = saved_; }
  TFormatSettings saved_ = FormatSettings();
};

TEST_F(ConversionsTest, TextHelpers) {
  EXPECT_EQ(PadLeftText("7", 3, '0'), "007");
  EXPECT_EQ(PadLeftText("1234", 3, '0'), "1234");
  EXPECT_EQ(PadRightText("ab", 4, '.'), "ab..");
  EXPECT_EQ(ReplicateText("ab", 3), "ababab");
  EXPECT_EQ(ReplicateText("ab", 0), "");
  // ReplicateText caps its result at 255 characters; 200 copies of three letters would otherwise
  // be 600.
  EXPECT_EQ(ReplicateText("abc", 200).size(), 255u);
  EXPECT_EQ(LeftText("abcdef", 2), "ab");
  EXPECT_EQ(LeftText("ab", 5), "ab");
  // LastPosText gives the 1-based start of the last match. The second "ab" in "xabyab" starts at
  // index 4, so the result is 5. A result of 0 means no match.
  EXPECT_EQ(LastPosText("ab", "xabyab"), 5u);
  EXPECT_EQ(LastPosText("q", "xab"), 0u);
  EXPECT_EQ(TrimCharLeft("00120", '0'), "120");
  EXPECT_EQ(TrimCharRight("00120", '0'), "0012");
  EXPECT_EQ(TrimCharBoth("  a b  ", ' '), "a b");
  // A string made only of the trimmed character comes back empty.
  EXPECT_EQ(TrimCharRight(std::string(32, ' '), ' '), "");
  // TrimTrailingBlanks works in place on a NUL-terminated buffer, so it needs a writable array
  // rather than a literal.
  char text[] = "abc   ";
  TrimTrailingBlanks(text);
  EXPECT_STREQ(text, "abc");
  char blanks[] = "    ";
  TrimTrailingBlanks(blanks);
  EXPECT_STREQ(blanks, "");
}

TEST_F(ConversionsTest, FileNameHelpers) {
  // Only a dot in the last path component marks an extension. Dots in directory names are left
  // alone with either separator.
  EXPECT_EQ(RemoveFileExtension("C:\\DATA\\REPORTS.DAT"), "C:\\DATA\\REPORTS");
  EXPECT_EQ(RemoveFileExtension("C:\\DATA.OLD\\REPORTS"), "C:\\DATA.OLD\\REPORTS");
  EXPECT_EQ(RemoveFileExtension("/data.old/reports"), "/data.old/reports");
  EXPECT_EQ(RemoveFileExtension("reports.dat"), "reports");
  // An all-blank name gives empty text. Otherwise the name is trimmed, and the platform separator
  // is added only when the name does not already end in a backslash or slash.
  EXPECT_EQ(NormalizeDirectoryName("  "), "");
  EXPECT_EQ(NormalizeDirectoryName(" C:\\DATA "), std::string("C:\\DATA") + platform::PathSeparator());
  EXPECT_EQ(NormalizeDirectoryName("C:\\DATA\\"), "C:\\DATA\\");
  EXPECT_EQ(NormalizeDirectoryName("/data/"), "/data/");
}

TEST_F(ConversionsTest, AlphaCharacters) {
  EXPECT_TRUE(IsAlphaChar('A'));
  EXPECT_TRUE(IsAlphaChar('z'));
  // Beyond ASCII letters, the cases count bytes 129 and 254 as letters but not 128 or 255.
  EXPECT_TRUE(IsAlphaChar(129));
  EXPECT_TRUE(IsAlphaChar(254));
  EXPECT_FALSE(IsAlphaChar(128));
  EXPECT_FALSE(IsAlphaChar(255));
  EXPECT_FALSE(IsAlphaChar('1'));
  EXPECT_FALSE(IsAlphaChar('_'));
}

TEST_F(ConversionsTest, LikePatterns) {
  struct Case {
    const char* value;
    const char* pattern;
    bool match;
  } cases[] = {
      {"ABC", "A_C", true},  {"ABC", "A%", true},   {"ABC", "%C", true},    {"ABC", "%", true},
      {"ABC", "AB", false},  {"ABC", "abc", false}, {"ABC", "%B%", true},   {"ABC", "A%%C", true},
      {"ABC", "_", false},   {"ABC", "____", false}, {"", "%", true},       {"", "", true},
      {"", "%%", false},     {"", "_", false},      {"ABC", "%D", false},   {"ABCBC", "%BC", true},
      {"ABC", "ABC%", true}, {"ABC", "ABC%%", false},
  };
  // Each case is value, pattern and expected result. "_" matches exactly one character, "%"
  // matches any run including none, and case matters. A lone "%" matches empty text, but the table
  // expects a doubled "%" at the end of the pattern not to match an empty rest.
  for (const Case& c : cases)
    EXPECT_EQ(MatchLikePattern(c.value, c.pattern), c.match) << c.value << " LIKE " << c.pattern;
}

TEST_F(ConversionsTest, ByteStrings) {
  // The byte strings act as big-endian counters: adding 1 to 0x00FF carries into the first byte
  // and gives 0x0100.
  uint8_t a[] = {0x00, 0xFF};
  IncrementBytes(a, 2);
  EXPECT_EQ(a[0], 0x01);
  EXPECT_EQ(a[1], 0x00);
  // Incrementing all-0xFF bytes leaves them as they are instead of wrapping to zero.
  uint8_t full[] = {0xFF, 0xFF};
  IncrementBytes(full, 2);
  EXPECT_EQ(full[0], 0xFF);
  EXPECT_EQ(full[1], 0xFF);
  uint8_t b[] = {0x01, 0x00};
  DecrementBytes(b, 2);
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0xFF);
  // Decrementing all-zero bytes likewise leaves them unchanged.
  uint8_t zero[] = {0, 0};
  DecrementBytes(zero, 2);
  EXPECT_EQ(zero[0], 0);
  EXPECT_EQ(zero[1], 0);
  uint8_t inv[] = {0x00, 0x0F, 0xFF};
  // Only the first n bytes are inverted, so the third byte keeps 0xFF.
  InvertBytes(inv, 2);
  EXPECT_EQ(inv[0], 0xFF);
  EXPECT_EQ(inv[1], 0xF0);
  EXPECT_EQ(inv[2], 0xFF);
  const uint8_t x[] = {1, 2, 3, 4}, y[] = {1, 2, 9, 4};
  EXPECT_EQ(CommonPrefixLength(x, y, 4), 2);
  EXPECT_EQ(CommonPrefixLength(x, x, 4), 4);
  const uint8_t tail[] = {5, 0, 0, 0};
  // TrailingZeroCount takes a pointer to the last byte and counts zeros backwards over at most n
  // bytes. From tail[3] it sees 0, 0, 0, stops at 5, and returns 3.
  EXPECT_EQ(TrailingZeroCount(tail + 3, 4), 3);
  const uint8_t zeros[] = {0, 0};
  EXPECT_EQ(TrailingZeroCount(zeros + 1, 2), 2);
  EXPECT_EQ(MinInt(-3, 2), -3);
  EXPECT_EQ(MinWord(7, 65535), 7);
  EXPECT_EQ(MaxByte(7, 200), 200);
}

TEST_F(ConversionsTest, CurrencyRounding) {
  struct Case {
    int decimals;
    Currency value, expected;
  } cases[] = {
      {0, 25000, 30000},    {0, -25000, -30000},  {0, 24999, 20000},   {0, 0, 0},
      {2, 1234560, 1234600}, {2, 1234549, 1234500}, {2, -1234550, -1234600},
      {1, 5, 0},            {1, 500, 1000},       {1, -500, -1000},    {6, 12345, 12345},
      {4, 12345, 12345},    {3, 12345, 12350},    {3, -12345, -12350},
  };
  // Rounding is half away from zero on values scaled by 10000. For example, 2.5 at 0 decimals
  // becomes 3 (30000), -123.455 at 2 decimals becomes -123.46, and 1.2345 at 3 decimals becomes
  // 1.235. At 4 or more decimals nothing is cut.
  for (const Case& c : cases)
    EXPECT_EQ(RoundCurrency(c.decimals, c.value), c.expected) << c.decimals << " " << c.value;
}

TEST_F(ConversionsTest, PackedBCD) {
  // The format is a run of '#' and a '0', then a point and one '0' per decimal.
  EXPECT_EQ(DecimalFormatText(0), "##############0");
  EXPECT_EQ(DecimalFormatText(2), "##############0.00");
  EXPECT_EQ(CurrencyToPackedBCD(2, 1234560), 123462);  // 123.456 -> 123.46, 2 decimals
  // The packed form is the rounded digits without a separator, then one digit for the decimal
  // count. -0.5 gives digit 5 and count 1, so -51; 7 with no decimals gives 70.
  EXPECT_EQ(CurrencyToPackedBCD(1, -5000), -51);
  EXPECT_EQ(CurrencyToPackedBCD(0, 70000), 70);
  EXPECT_EQ(CurrencyToPackedBCD(2, 0), 2);  // "0.00" -> "000" -> 0002
  // Reading back splits off the last digit as the decimal count. So 52 is 5 with 2 decimals, which
  // is 0.05, or 500 in Currency units.
  EXPECT_EQ(PackedBCDToCurrency(123462), 1234600);
  EXPECT_EQ(PackedBCDToCurrency(52), 500);     // 0.05
  EXPECT_EQ(PackedBCDToCurrency(70), 70000);   // 7
  EXPECT_EQ(PackedBCDToCurrency(452), 4500);   // 0.45
  EXPECT_DOUBLE_EQ(PackedBCDToFloat(-51), -0.5);
  EXPECT_DOUBLE_EQ(PackedBCDToFloat(123452), 123.45);
  // The decimal separator of the settings is used on both sides.
  FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(CurrencyToPackedBCD(2, 1234560), 123462);
  EXPECT_EQ(PackedBCDToCurrency(123462), 1234600);
  // Round trips under the comma separator must equal the value rounded to 2 decimals. The cases
  // cover zero, a negative value and a value above a million.
  for (Currency v : {Currency(0), Currency(10000), Currency(-98765400), Currency(12345678900)})
    EXPECT_EQ(PackedBCDToCurrency(CurrencyToPackedBCD(2, v)), RoundCurrency(2, v)) << v;
}

TEST_F(ConversionsTest, FieldTextChecks) {
  struct Case {
    const char* text;
    int type;
    bool valid;
  } cases[] = {
      {"", fldDate, true},          {"anything", fldString, true}, {"xyz", fldBytes, true},
      {"DaTe", fldDate, true},      {"1/2/2020", fldDate, true},   {"13/45/2020", fldDate, false},
      {"true", fldBoolean, true},   {"FALSE", fldBoolean, true},   {"yes", fldBoolean, false},
      {"32767", fldSmallInt, true}, {"32768", fldSmallInt, false}, {"-32768", fldSmallInt, true},
      {"-32769", fldSmallInt, false}, {"2147483647", fldInteger, true},
      {"2147483648", fldInteger, false}, {"1.5", fldInteger, false}, {"1.5E3", fldFloat, true},
      {"1,5", fldFloat, false},     {"12.3456", fldBCD, true},     {"abc", fldBCD, false},
      {"time", fldTime, true},      {"12:30", fldTime, true},      {"25:00", fldTime, false},
      {"now", fldTimeStamp, true},  {"date", fldTimeStamp, true},  {"TIME", fldTimeStamp, true},
      {"1/2/2020 10:00", fldTimeStamp, true}, {"10:00", fldTimeStamp, true},
      {"x", fldTimeStamp, false},   {"65535", fldWord, true},      {"65536", fldWord, false},
      {"-1", fldWord, false},       {"junk", 99, true},
  };
  // Empty text passes, as shown for a date. Keywords such as "date", "time" and "now" pass in any
  // case. Integer types are range-checked. A type code the check does not handle accepts any text.
  for (const Case& c : cases)
    EXPECT_EQ(IsValidFieldText(c.text, c.type), c.valid) << c.text << " type " << c.type;
}

TEST_F(ConversionsTest, TextToBooleanAcceptsOnlyTrueAndFalse) {
  EXPECT_TRUE(TextToBoolean("true"));
  EXPECT_TRUE(TextToBoolean("TrUe"));
  EXPECT_FALSE(TextToBoolean("false"));
  // Anything but true or false, in any case, throws EConvertError, and its message quotes the
  // rejected text.
  try {
    TextToBoolean("yes");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'yes' is not a valid boolean value");
  }
}

TEST_F(ConversionsTest, ScrambleBlockIsItsOwnInverse) {
  uint8_t data[300];
  for (int i = 0; i < 300; ++i) data[i] = uint8_t(i * 13);
  uint8_t copy[300];
  std::memcpy(copy, data, sizeof data);
  // Each byte is XORed with two key bytes. The first key rises by one per byte and the second
  // falls by one, both wrapping at 256, so at byte 256 the keys are back to 0x5A and 0xC3. Because
  // of XOR, a second pass with the same keys restores the data.
  ScrambleBlock(data, 300, 0x5A, 0xC3);
  // First bytes by hand: b0 ^ 5A ^ C3, then keys 5B and C2.
  EXPECT_EQ(data[0], uint8_t(copy[0] ^ 0x5A ^ 0xC3));
  EXPECT_EQ(data[1], uint8_t(copy[1] ^ 0x5B ^ 0xC2));
  EXPECT_EQ(data[256], uint8_t(copy[256] ^ uint8_t(0x5A + 256) ^ uint8_t(0xC3 - 256)));
  ScrambleBlock(data, 300, 0x5A, 0xC3);
  EXPECT_EQ(std::memcmp(data, copy, sizeof data), 0);
  // A zero length leaves every byte untouched.
  ScrambleBlock(data, 0, 1, 2);
  EXPECT_EQ(std::memcmp(data, copy, sizeof data), 0);
}

TEST_F(ConversionsTest, DelayWaitsAtLeastTheTime) {
  uint32_t start = platform::TickCount();
  DelayMilliseconds(20);
  EXPECT_GT(platform::TickCount() - start, 20u);
}

}  // namespace
}  // namespace korvel
