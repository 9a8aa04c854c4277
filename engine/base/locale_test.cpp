/*
 * Tests the locale module through its public functions: format settings built per language id, the
 * process-wide save and apply, the bracket that restores settings even when an exception passes,
 * text comparison with and without a locale, case mapping, QuickSort's exact tie order and the
 * collation table. Tests that need an installed locale read the platform's locale services
 * directly, so their expectations follow what the system reports. FormatSettingsTest saves the
 * process-wide settings before each test and applies them again after it, so no test leaves them
 * changed. The helpers pass copies, because CompareLocaleText may rewrite its arguments.
 */
#include "engine/base/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/locale_services.h"

namespace korvel {
namespace {

constexpr uint16_t kEnglishUS = 1033;  // windows-1252
constexpr uint16_t kGerman = 1031;     // windows-1252
constexpr uint16_t kRussian = 1049;    // windows-1251

// CompareLocaleText on copies of the texts (it may change its arguments in place).
int Compare(uint16_t languageId, const std::string& a, const std::string& b,
            bool caseInsensitive = false, int partialLength = 0) {
  std::vector<char> x(a.begin(), a.end());
  std::vector<char> y(b.begin(), b.end());
  // Each copy is padded with NULs to at least 301 bytes, because without a locale the compared
  // count can run past a text's own end. For example, "ab" against "abc" compares three bytes, and
  // the third byte of the first copy is a pad NUL. After the modulo-256 wrap the count is at most
  // 255, so the padding always covers it.
  x.resize(std::max<size_t>(a.size(), 300) + 1, '\0');
  y.resize(std::max<size_t>(b.size(), 300) + 1, '\0');
  return CompareLocaleText(languageId, 0, x.data(), y.data(), caseInsensitive, partialLength);
}

std::string Upper(uint16_t languageId, const std::string& text) {
  // 251 bytes is the smallest destination the header allows: 250 characters and the NUL. Returning
  // the buffer copies it up to its first NUL.
  char buffer[251];
  UpperLocaleText(languageId, 0, text.c_str(), buffer);
  return buffer;
}

std::string Lower(uint16_t languageId, const std::string& text) {
  char buffer[251];
  LowerLocaleText(languageId, 0, text.c_str(), buffer);
  return buffer;
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST(LocaleSettings, LanguageZeroGivesTheBuiltInValuesForAnySortId) {
  // Several sort ids are tried to show that language 0 ignores the sort id altogether.
  for (uint16_t sortId : {0, 1, 0x0F}) {
    const TLocaleFormatSettings s = BuildLocaleSettings(0, sortId);
    EXPECT_EQ(s.CurrencySymbol, "$");
    EXPECT_EQ(s.CurrencyFormat, 0);
    EXPECT_EQ(s.NegativeCurrencyFormat, 0);
    EXPECT_EQ(s.ThousandSeparator, ',');
    EXPECT_EQ(s.DecimalSeparator, '.');
    EXPECT_EQ(s.CurrencyDecimals, 2);
    EXPECT_EQ(s.DateSeparator, '/');
    EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
    // The built-in long date has "dd", while the locale read in EnglishUnitedStates has "d", so
    // these values are built in and not read from the system.
    EXPECT_EQ(s.LongDateFormat, "dddd, MMMM dd, yyyy");
    EXPECT_EQ(s.TimeSeparator, ':');
    EXPECT_EQ(s.TimeAMString, "AM");
    EXPECT_EQ(s.TimePMString, "PM");
    EXPECT_EQ(s.ShortTimeFormat, "h:mm AMPM");
    EXPECT_EQ(s.LongTimeFormat, "h:mm:ss AMPM");
    EXPECT_EQ(s.ShortMonthNames[0], "Jan");
    EXPECT_EQ(s.ShortMonthNames[4], "May");
    EXPECT_EQ(s.LongMonthNames[4], "May");
    EXPECT_EQ(s.ShortMonthNames[11], "Dec");
    EXPECT_EQ(s.LongMonthNames[8], "September");
    EXPECT_EQ(s.ShortDayNames[0], "Sun");
    EXPECT_EQ(s.ShortDayNames[6], "Sat");
    EXPECT_EQ(s.LongDayNames[0], "Sunday");
    EXPECT_EQ(s.LongDayNames[3], "Wednesday");
  }
}

TEST(LocaleSettings, UnknownLocaleTakesTheDefaultsOfUnreadableItems) {
  // The test holds only while the platform has no such locale at either sort id, so it first
  // checks that. With every item unreadable, the result must equal a default-constructed settings
  // value in all fields but one.
  const uint32_t unknown = MakeLocaleId(0x0FFF, 0);
  EXPECT_FALSE(platform::IsLocaleInstalled(unknown));
  EXPECT_FALSE(platform::IsLocaleInstalled(MakeLocaleId(0x0FFF, 3)));
  const TLocaleFormatSettings s = BuildLocaleSettings(0x0FFF, 0);
  TLocaleFormatSettings expected;
  expected.CurrencyDecimals = 0;  // an unreadable number counts as the text "0"
  EXPECT_EQ(s, expected);
}

TEST(LocaleSettings, EnglishUnitedStates) {
  // ASSERT ends the test here if the locale is missing, because every value below is read from it.
  ASSERT_TRUE(platform::IsLocaleInstalled(MakeLocaleId(kEnglishUS, 0)));
  const TLocaleFormatSettings s = BuildLocaleSettings(kEnglishUS, 0);
  EXPECT_EQ(s.CurrencySymbol, "$");
  EXPECT_EQ(s.CurrencyFormat, 0);
  // Only the range 0..15 is checked for this value, not a single number.
  EXPECT_GE(s.NegativeCurrencyFormat, 0);
  EXPECT_LE(s.NegativeCurrencyFormat, 15);
  EXPECT_EQ(s.ThousandSeparator, ',');
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.DateSeparator, '/');
  EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(s.LongDateFormat, "dddd, MMMM d, yyyy");
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.TimePMString, "PM");
  EXPECT_EQ(s.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(s.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(s.LongMonthNames[0], "January");
  EXPECT_EQ(s.ShortMonthNames[4], "May");
  EXPECT_EQ(s.LongMonthNames[11], "December");
  EXPECT_EQ(s.LongDayNames[0], "Sunday");
  EXPECT_EQ(s.LongDayNames[1], "Monday");
  EXPECT_EQ(s.ShortDayNames[6], "Sat");
}

TEST(LocaleSettings, GermanUsesCommaDecimalsAndTwentyFourHourClock) {
  const TLocaleFormatSettings s = BuildLocaleSettings(kGerman, 0);
  EXPECT_EQ(s.DecimalSeparator, ',');
  EXPECT_EQ(s.ThousandSeparator, '.');
  EXPECT_EQ(s.DateSeparator, '.');
  EXPECT_EQ(s.TimeSeparator, ':');
  // The short date's order and digit counts are not pinned down. It only needs a four-digit year
  // and nothing but d, M, y and the dot.
  EXPECT_NE(s.ShortDateFormat.find("yyyy"), std::string::npos);
  EXPECT_EQ(s.ShortDateFormat.find_first_not_of("dMy."), std::string::npos);
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(s.CurrencySymbol, "\x80");  // the euro sign in windows-1252
  EXPECT_EQ(s.CurrencyFormat, 3);       // "1,1 EUR"
  EXPECT_EQ(s.NegativeCurrencyFormat, 8);
  EXPECT_EQ(s.LongMonthNames[2], "M\xE4rz");
  EXPECT_EQ(s.LongDayNames[0], "Sonntag");
  EXPECT_EQ(s.LongDayNames[1], "Montag");
  EXPECT_NE(s.LongDateFormat.find("MMMM"), std::string::npos);
  EXPECT_NE(s.LongDateFormat.find("yyyy"), std::string::npos);
}

TEST(LocaleSettings, RussianTextsAreInWindows1251) {
  const TLocaleFormatSettings s = BuildLocaleSettings(kRussian, 0);
  EXPECT_EQ(s.DecimalSeparator, ',');
  EXPECT_EQ(s.DateSeparator, '.');
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
  // January and Monday, whatever their letter case: "\xFF\xED\xE2" is "янв", "\xEF\xEE\xED" "пон".
  EXPECT_EQ(Lower(kRussian, s.LongMonthNames[0]).substr(0, 3), "\xFF\xED\xE2");
  EXPECT_EQ(Lower(kRussian, s.LongDayNames[1]).substr(0, 3), "\xEF\xEE\xED");
}

// The time pictures follow the locale's own leading-zero and 24-hour flags.
TEST(LocaleSettings, TimeFormatsFollowTheLeadingZeroAndClockItems) {
  // The expected pictures come from the platform's own items for each language, not from fixed
  // texts.
  for (uint16_t languageId : {kEnglishUS, kGerman, kRussian, uint16_t{1041}, uint16_t{1036}}) {
    SCOPED_TRACE(languageId);
    const uint32_t id = MakeLocaleId(languageId, 0);
    std::string leadingZero;
    std::string clock24;
    // ASSERT returns from the whole test, so an unreadable item also skips the languages still
    // left in the loop.
    ASSERT_TRUE(platform::GetLocaleItem(id, platform::LocaleItem::TimeLeadingZero, leadingZero));
    ASSERT_TRUE(platform::GetLocaleItem(id, platform::LocaleItem::TimeFormat24, clock24));
    // Worked through: leading zero "1" and 24-hour "1" give "hh:mm" and "hh:mm:ss", as German
    // expects above. "0" and "0" give "h:mm AMPM" and "h:mm:ss AMPM", as English expects.
    const std::string hour = leadingZero == "1" ? "hh" : "h";
    const std::string suffix = clock24 == "1" ? "" : " AMPM";
    const TLocaleFormatSettings s = BuildLocaleSettings(languageId, 0);
    EXPECT_EQ(s.ShortTimeFormat, hour + ":mm" + suffix);
    EXPECT_EQ(s.LongTimeFormat, hour + ":mm:ss" + suffix);
  }
}

// ---------------------------------------------------------------------------------------------
// Process-wide settings and the bracket

class FormatSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { SaveFormatSettings(original_); }
  void TearDown() override { ApplyFormatSettings(original_); }

  // Differs from the defaults in a character, a text and one array entry, so Save or Apply
  // skipping any of these would show in the comparisons.
  static TLocaleFormatSettings Custom() {
    TLocaleFormatSettings custom;
    custom.DecimalSeparator = '#';
    custom.ShortDateFormat = "yy|M|d";
    custom.LongMonthNames[4] = "Maggio";
    return custom;
  }

  TLocaleFormatSettings original_;
};

TEST_F(FormatSettingsTest, SaveAndApplyCopyAllValues) {
  ApplyFormatSettings(Custom());
  // FormatSettings() reads the process-wide values directly, so this checks Apply on its own,
  // before Save is tried.
  EXPECT_EQ(FormatSettings(), Custom());
  TLocaleFormatSettings saved;
  SaveFormatSettings(saved);
  EXPECT_EQ(saved, Custom());
}

TEST_F(FormatSettingsTest, BracketAppliesTheTableLocaleAndRestores) {
  ApplyFormatSettings(Custom());
  {
    // Inside the scope the process-wide values must equal exactly what BuildLocaleSettings gives.
    // Leaving the scope must bring Custom back.
    TableLocaleBracket bracket(kGerman, 0);
    EXPECT_EQ(FormatSettings(), BuildLocaleSettings(kGerman, 0));
    EXPECT_EQ(FormatSettings().DecimalSeparator, ',');
  }
  EXPECT_EQ(FormatSettings(), Custom());
  // Language 0 applies the built-in settings, so the action sees '.'. WithTableLocale hands back
  // the action's result, and the settings are restored afterwards.
  const char separator = WithTableLocale(0, 0, [] { return FormatSettings().DecimalSeparator; });
  EXPECT_EQ(separator, '.');
  EXPECT_EQ(FormatSettings(), Custom());
}

TEST_F(FormatSettingsTest, BracketRestoresWhenAnExceptionPasses) {
  ApplyFormatSettings(Custom());
  // The exception leaves through WithTableLocale. The bracket's destructor runs while the stack
  // unwinds, so Custom is back once the exception is caught.
  EXPECT_THROW(WithTableLocale(kEnglishUS, 0,
                               []() -> int {
                                 EXPECT_EQ(FormatSettings().DecimalSeparator, '.');
                                 throw std::runtime_error("conversion failed");
                               }),
               std::runtime_error);
  EXPECT_EQ(FormatSettings(), Custom());
}

// ---------------------------------------------------------------------------------------------
// Comparison without a locale

TEST(CompareLocaleText, WithoutLocaleCaseInsensitiveUpperCasesBothBuffersInPlace) {
  char a[] = "abc";
  char b[] = "ABD";
  // Both buffers become upper case before the bytes are compared, so "ABC" against "ABD" gives -1
  // and both callers' arrays stay changed.
  EXPECT_EQ(CompareLocaleText(0, 0, a, b, true, 0), -1);
  EXPECT_STREQ(a, "ABC");
  EXPECT_STREQ(b, "ABD");
  char c[] = "x\xE9z";  // only a..z change
  char d[] = "X\xE9Z";
  EXPECT_EQ(CompareLocaleText(0, 0, c, d, true, 0), 0);
  EXPECT_STREQ(c, "X\xE9Z");
  char e[] = "abc";
  char f[] = "ABC";
  EXPECT_EQ(CompareLocaleText(0, 0, e, f, false, 0), 1);  // case-sensitive: bytes, 'a' > 'A'
  EXPECT_STREQ(e, "abc");
}

TEST(CompareLocaleText, WithoutLocaleComparesBytes) {
  // Worked cases: "ab" against "abc" compares three bytes, a NUL against 'c'. "a" against "B" is
  // 0x61 against 0x42, byte order and not alphabetical. 0x80 against 0x7F shows the comparison is
  // unsigned. partialLength 257 wraps to 1, so only 'A' is compared.
  struct Case {
    const char* a;
    const char* b;
    int partialLength;
    int expected;
  } cases[] = {
      {"abc", "abc", 0, 0},   {"ab", "abc", 0, -1},  {"abc", "ab", 0, 1},
      {"", "a", 0, -1},       {"", "", 0, 0},        {"b", "a", 0, 1},
      {"a", "B", 0, 1},       {"\x80", "\x7F", 0, 1}, {"\xFF", "\x01", 0, 1},
      {"ABX", "ABY", 2, 0},   {"ABX", "ABY", 3, -1}, {"ABX", "ABY", 257, 0},  // 257 wraps to 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(Compare(0, c.a, c.b, false, c.partialLength), c.expected);
  }
}

TEST(CompareLocaleText, WithoutLocaleTheByteCountWrapsModulo256) {
  std::string a(300, 'k');
  std::string b = a;
  // With both texts 300 long, the count is 300 mod 256 = 44 bytes. Offset 100 lies beyond that,
  // while offset 43 is the last byte compared, and 'k' < 'z' gives -1.
  b[100] = 'z';  // beyond 300 mod 256 = 44 compared bytes
  EXPECT_EQ(Compare(0, a, b), 0);
  b[43] = 'z';
  EXPECT_EQ(Compare(0, a, b), -1);
}

TEST(CompareBytes, UnsignedAscendingAndDescending) {
  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const uint8_t same[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const uint8_t high[1] = {0x80};
  const uint8_t low[1] = {0x7F};
  // A length of zero gives 0. Descending only flips the sign, and the first differing byte
  // decides: at offset 1, 2 < 3 wins over 9 against 0 later.
  EXPECT_EQ(CompareBytes(ten, same, 10, false), 0);
  EXPECT_EQ(CompareBytes(ten, same, 10, true), 0);
  EXPECT_EQ(CompareBytes(high, low, 1, false), 1);
  EXPECT_EQ(CompareBytes(high, low, 1, true), -1);
  EXPECT_EQ(CompareBytes(low, high, 1, false), -1);
  EXPECT_EQ(CompareBytes(low, high, 1, true), 1);
  EXPECT_EQ(CompareBytes(high, low, 0, false), 0);
  const uint8_t x[3] = {1, 2, 9};
  const uint8_t y[3] = {1, 3, 0};
  EXPECT_EQ(CompareBytes(x, y, 3, false), -1);  // the first difference decides
  EXPECT_EQ(CompareBytes(x, y, 1, false), 0);
}

// ---------------------------------------------------------------------------------------------
// Comparison with a locale

TEST(CompareLocaleText, WithLocaleUsesWordSort) {
  struct Case {
    const char* a;
    const char* b;
    bool caseInsensitive;
    int partialLength;
    int expected;
  } cases[] = {
      {"abc", "abc", false, 0, 0},
      {"abc", "ABC", true, 0, 0},
      {"abc", "ABD", true, 0, -1},
      {"b", "A", false, 0, 1},        // alphabetical, not byte order
      // Word sort: the hyphen and the apostrophe weigh only where the texts are otherwise equal
      // (string sort, which keys use, puts "a-c" before "ab" and "co-op" before "coo").
      {"a-c", "ab", false, 0, 1},
      {"co-op", "coo", false, 0, 1},
      {"co-op", "coop", false, 0, 1},
      {"co-op", "cop", false, 0, -1},
      {"it's", "itr", false, 0, 1},
      {"co-op", "Coop", false, 0, -1},  // the letters' case counts before the hyphen
      {"co-op", "Coop", true, 0, 1},
      {"co op", "coop", false, 0, -1},  // other symbols keep their weight
      {"ab", "abc", false, 0, -1},
      {"ABX", "ABY", false, 2, 0},
      {"ABX", "ABY", false, 3, -1},
      {"\xE9t\xE9", "ete", true, 0, 1},  // accents count when case does not
      {"\xE9t\xE9", "f", false, 0, -1},
  };
  // Each case goes through Compare, so the case-insensitive rows cannot change the string
  // literals.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(Compare(kEnglishUS, c.a, c.b, c.caseInsensitive, c.partialLength), c.expected);
  }
  char a[] = "abc";
  char b[] = "ABC";
  // Only "not equal" is checked here, not which text sorts first.
  EXPECT_NE(CompareLocaleText(kEnglishUS, 0, a, b, false, 0), 0);
  EXPECT_STREQ(a, "abc");  // a locale never changes the caller's texts
}

TEST(CompareLocaleText, RussianLettersSortAlphabetically) {
  // The loop stops at 0xDE, so c + 1 reaches 0xDF and c + 0x21 reaches 0xFF. Each code is checked
  // against its neighbour in both blocks, and against its partner 0x20 higher without case.
  for (int c = 0xC0; c < 0xDF; ++c) {  // upper case, then lower case
    SCOPED_TRACE(c);
    EXPECT_EQ(Compare(kRussian, std::string(1, char(c)), std::string(1, char(c + 1))), -1);
    EXPECT_EQ(Compare(kRussian, std::string(1, char(c + 0x20)), std::string(1, char(c + 0x21))),
              -1);
    EXPECT_EQ(Compare(kRussian, std::string(1, char(c)), std::string(1, char(c + 0x20)), true), 0);
  }
  EXPECT_EQ(Compare(kRussian, "\xC0", "z"), 1);  // Cyrillic after Latin
  // "\xE5" e < "\xB8" yo < "\xE6" zhe
  EXPECT_EQ(Compare(kRussian, "\xE5", "\xB8"), -1);
  EXPECT_EQ(Compare(kRussian, "\xB8", "\xE6"), -1);
}

// ---------------------------------------------------------------------------------------------
// Case mapping

TEST(LocaleCase, WithoutLocaleOnlyAsciiLettersChange) {
  // Digits, other symbols and bytes above 0x7F stay as they are. '@' and '[' sit just outside
  // A..Z.
  EXPECT_EQ(Upper(0, "abc xyz 09 \xE9\xE0"), "ABC XYZ 09 \xE9\xE0");
  EXPECT_EQ(Lower(0, "ABC XYZ @[ \xC9"), "abc xyz @[ \xC9");
  // Source and destination may be the same buffer.
  char text[] = "in place";
  UpperLocaleText(0, 0, text, text);
  EXPECT_STREQ(text, "IN PLACE");
}

TEST(LocaleCase, WithLocaleMapsTheCodePage) {
  EXPECT_EQ(Upper(kEnglishUS, "abc \xE9\xE0\xFE"), "ABC \xC9\xC0\xDE");
  EXPECT_EQ(Lower(kEnglishUS, "ABC \xC9\xC0\xDE"), "abc \xE9\xE0\xFE");
  EXPECT_EQ(Upper(kRussian, "\xE0\xE1\xFF\xB8 abc"), "\xC0\xC1\xDF\xA8 ABC");
  EXPECT_EQ(Lower(kRussian, "\xC0\xC1\xDF\xA8 ABC"), "\xE0\xE1\xFF\xB8 abc");
  // In this locale every code from 0xE0 to 0xFF maps to the code 0x20 below it, and back again.
  for (int c = 0xE0; c <= 0xFF; ++c) {
    EXPECT_EQ(Upper(kRussian, std::string(1, char(c))), std::string(1, char(c - 0x20)));
    EXPECT_EQ(Lower(kRussian, std::string(1, char(c - 0x20))), std::string(1, char(c)));
  }
  // An empty text maps to an empty text; it is not treated as a failure.
  EXPECT_EQ(Upper(kEnglishUS, ""), "");
  char text[] = "in place \xE9";
  UpperLocaleText(kEnglishUS, 0, text, text);
  EXPECT_STREQ(text, "IN PLACE \xC9");
}

TEST(LocaleCase, TakesTextsOfUpTo250Characters) {
  // 250 characters is the largest text allowed; Upper's 251-byte buffer holds it with its NUL.
  const std::string text(250, 'q');
  EXPECT_EQ(Upper(kEnglishUS, text), std::string(250, 'Q'));
  EXPECT_EQ(Upper(0, text), std::string(250, 'Q'));
}

// ---------------------------------------------------------------------------------------------
// Collation table and QuickSort

TEST(QuickSort, EqualItemsEndInTheOrderOfItsSwaps) {
  // Worked by hand: every pass swaps the outermost pair and moves inwards.
  int items[] = {0, 1, 2, 3, 4};
  // The compare always says equal, so the result depends only on the partitioning steps and not on
  // the values.
  QuickSort(items, 0, 4, [](int, int) { return 0; });
  EXPECT_EQ(std::vector<int>(items, items + 5), (std::vector<int>{3, 4, 2, 0, 1}));

  // Keys 1, 0, 1, 0 tagged 'a' to 'd': sorted by key, ties in the order the partitions leave.
  struct Tagged {
    int key;
    char tag;
  } tagged[] = {{1, 'a'}, {0, 'b'}, {1, 'c'}, {0, 'd'}};
  // Traced: the first pivot is index (0 + 3) >> 1 = 1, the 0 tagged b. Swapping a and d gives d b
  // c a, and the right half then swaps c and a, giving d b a c.
  QuickSort(tagged, 0, 3, [](const Tagged& x, const Tagged& y) { return x.key - y.key; });
  std::string order;
  for (const Tagged& t : tagged) order += t.tag;
  EXPECT_EQ(order, "dbac");
}

TEST(QuickSort, SortsPointersWithAThreeWayCompare) {
  // Three items equal 5, and pointers to them cannot be told apart by value, so only
  // non-decreasing order is checked.
  int values[] = {5, 3, 9, 1, 5, 7, 2, 8, 0, 6, 4, 5};
  void* items[12];
  for (int i = 0; i < 12; ++i) items[i] = &values[i];
  QuickSort(items, 0, 11, [](void* a, void* b) {
    const int x = *static_cast<int*>(a);
    const int y = *static_cast<int*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  });
  for (int i = 0; i + 1 < 12; ++i)
    EXPECT_LE(*static_cast<int*>(items[i]), *static_cast<int*>(items[i + 1]));
  int sub[] = {3, 2, 1, 0};
  // Only indexes 1..2 are sorted; indexes 0 and 3 keep 3 and 0.
  QuickSort(sub, 1, 2, [](int x, int y) { return x - y; });  // only the given range
  EXPECT_EQ(std::vector<int>(sub, sub + 4), (std::vector<int>{3, 1, 2, 0}));
}

TEST(CollationTable, WithoutLocaleIsTheIdentity) {
  // Filled with zeros first, so a missed entry would fail the identity check.
  TCollationTable table{};
  BuildCollationTable(table, 0, 0);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(table[k], k);
}

TEST(CollationTable, WithLocaleListsEveryCodeInSortOrder) {
  TCollationTable table{};
  BuildCollationTable(table, kEnglishUS, 0);
  const uint32_t id = MakeLocaleId(kEnglishUS, 0);
  int rank[256];
  bool seen[256] = {};
  // Each code must appear exactly once, so the table is a permutation. rank is its inverse, giving
  // the position of each code.
  for (int k = 0; k < 256; ++k) {
    ASSERT_FALSE(seen[table[k]]);
    seen[table[k]] = true;
    rank[table[k]] = k;
  }
  // No pair of neighbouring entries may be out of order under the platform's comparison of single
  // characters.
  for (int k = 0; k + 1 < 256; ++k)
    EXPECT_LE(CompareLocaleChars(id, char(table[k]), char(table[k + 1])), 0) << k;
  for (int c = 0; c < 256; ++c) {
    EXPECT_LE(CompareLocaleChars(id, char(table[0]), char(c)), 0);
    EXPECT_GE(CompareLocaleChars(id, char(table[255]), char(c)), 0);
  }
  // The loop stops before 'z' because it compares c with c + 1. c - 32 is the matching capital,
  // which must lie within two places of its small letter.
  for (char c = 'a'; c < 'z'; ++c) {
    EXPECT_LT(rank[int(c)], rank[c + 1]);
    EXPECT_LT(rank[c - 32], rank[c - 31]);
    EXPECT_LE(std::abs(rank[int(c)] - rank[c - 32]), 2) << c;  // a next to A
  }
  for (char c = '0'; c < '9'; ++c) EXPECT_LT(rank[int(c)], rank[c + 1]);
  // The hyphen sorts before the digits, and the digits before the letters.
  EXPECT_LT(rank[int('-')], rank[int('0')]);
  EXPECT_LT(rank[int('9')], rank[int('a')]);
}

TEST(CollationTable, SameLocaleGivesTheSameTable) {
  TCollationTable first{};
  TCollationTable second{};
  BuildCollationTable(first, kRussian, 0);
  BuildCollationTable(second, kRussian, 0);
  // Building twice must give the same table, because tables are stored and ties follow QuickSort's
  // fixed steps.
  EXPECT_EQ(first, second);
  int rank[256];
  for (int k = 0; k < 256; ++k) rank[first[k]] = k;
  for (int c = 0xC0; c < 0xDF; ++c) EXPECT_LT(rank[c], rank[c + 1]);
}

}  // namespace
}  // namespace korvel
