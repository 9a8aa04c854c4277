/*
 * Checks the locale layer against fixed expectations for a few locales: item text such as
 * separators, date pictures and day names, three-way string and word comparison, case mapping, and
 * conversion between UTF-8 and each locale's ANSI code page. Expected strings are raw code-page
 * bytes, not UTF-8, so a Japanese item is matched as code page 932 bytes and a German one as
 * single bytes. The helpers Item and MapCase report a failed call through gtest but still return
 * text, so one bad row does not stop the rest of a table. Date pictures go through Shape where
 * only their layout is fixed.
 */
#include "platform/locale_services.h"

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace korvel::platform {
namespace {

constexpr LocaleId kEnglishUS = 0x0409;
constexpr LocaleId kGerman = 0x0407;
constexpr LocaleId kRussian = 0x0419;
constexpr LocaleId kJapanese = 0x0411;  // code page 932, two bytes per kana or kanji

// Fetches one item; a failed lookup records a test failure tagged with the item's number, and
// whatever value then holds is returned, so table-driven tests carry on.
std::string Item(LocaleId locale, LocaleItem item) {
  std::string value;
  EXPECT_TRUE(GetLocaleItem(locale, item, value)) << static_cast<int>(item);
  return value;
}

// A date picture with each run of one letter shortened to that letter: "dd.MM.yyyy" -> "d.M.y".
// Windows and ICU agree on the shape of a locale's dates more often than on zero padding.
std::string Shape(const std::string& picture) {
  // A character is kept unless it is a letter equal to the last one kept, so "dddd, MMMM d, yyyy"
  // becomes "d, M d, y"; punctuation is never merged, so ".." stays two dots.
  std::string shape;
  for (char c : picture)
    if (shape.empty() || c != shape.back() || !std::isalpha(static_cast<unsigned char>(c)))
      shape += c;
  return shape;
}

// Maps into a 64-byte stack buffer and expects the result to be exactly as long as the input; a
// zero or negative count yields an empty string rather than a bad length.
std::string MapCase(LocaleId locale, bool upper, const std::string& text) {
  char buffer[64];
  int n = MapLocaleCase(locale, upper, text.data(), static_cast<int>(text.size()), buffer,
                        sizeof buffer);
  EXPECT_EQ(n, static_cast<int>(text.size()));
  return std::string(buffer, static_cast<size_t>(n > 0 ? n : 0));
}

TEST(LocaleServices, InstalledLocales) {
  for (LocaleId id : {kEnglishUS, kGerman, kRussian, kJapanese, LocaleId{0x040C}})
    EXPECT_TRUE(IsLocaleInstalled(id)) << id;
  // An id that is not installed stays unknown with a second argument added as well.
  EXPECT_FALSE(IsLocaleInstalled(0x0FFF));
  EXPECT_FALSE(IsLocaleInstalled(MakeLocaleId(0x0FFF, 0)));
  // The expected 0x10407 is 0x0407 with the second argument placed above the low 16 bits, 1 << 16.
  EXPECT_EQ(MakeLocaleId(0x0407, 1), 0x10407u);
}

// Adding n to a first-day or first-month item steps to later days or months; days start on Monday,
// so DayName1 + 6 is Sunday and AbbrevMonthName1 + 8 is the ninth month.
TEST(LocaleServices, EnglishItems) {
  struct Case {
    LocaleItem item;
    const char* expected;
  } cases[] = {
      {LocaleItem::DecimalSeparator, "."},     {LocaleItem::ThousandSeparator, ","},
      {LocaleItem::CurrencySymbol, "$"},       {LocaleItem::CurrencyDigits, "2"},
      {LocaleItem::CurrencyFormat, "0"},       {LocaleItem::DateSeparator, "/"},
      {LocaleItem::TimeSeparator, ":"},        {LocaleItem::ShortDate, "M/d/yyyy"},
      {LocaleItem::LongDate, "dddd, MMMM d, yyyy"},
      {LocaleItem::TimeFormat24, "0"},         {LocaleItem::TimeLeadingZero, "0"},
      {LocaleItem::AMDesignator, "AM"},        {LocaleItem::PMDesignator, "PM"},
      {LocaleItem::DayName1, "Monday"},        {LocaleItem::DayName1 + 6, "Sunday"},
      {LocaleItem::AbbrevDayName1, "Mon"},     {LocaleItem::AbbrevDayName1 + 5, "Sat"},
      {LocaleItem::MonthName1, "January"},     {LocaleItem::MonthName1 + 11, "December"},
      {LocaleItem::AbbrevMonthName1 + 8, "Sep"},
  };
  for (const Case& c : cases) EXPECT_EQ(Item(kEnglishUS, c.item), c.expected) << int(c.item);
}

TEST(LocaleServices, GermanItems) {
  EXPECT_EQ(Item(kGerman, LocaleItem::DecimalSeparator), ",");
  EXPECT_EQ(Item(kGerman, LocaleItem::ThousandSeparator), ".");
  EXPECT_EQ(Item(kGerman, LocaleItem::CurrencySymbol), "\x80");  // euro sign, windows-1252
  EXPECT_EQ(Item(kGerman, LocaleItem::CurrencyFormat), "3");
  EXPECT_EQ(Item(kGerman, LocaleItem::NegativeCurrencyFormat), "8");
  EXPECT_EQ(Item(kGerman, LocaleItem::DateSeparator), ".");
  // The shape check allows an unpadded day and month, while the next line requires the four-digit
  // year that the shape would hide.
  EXPECT_EQ(Shape(Item(kGerman, LocaleItem::ShortDate)), "d.M.y");
  EXPECT_NE(Item(kGerman, LocaleItem::ShortDate).find("yyyy"), std::string::npos);
  EXPECT_EQ(Item(kGerman, LocaleItem::TimeFormat24), "1");
  EXPECT_EQ(Item(kGerman, LocaleItem::TimeLeadingZero), "1");
  EXPECT_EQ(Item(kGerman, LocaleItem::MonthName1 + 2), "M\xE4rz");
  EXPECT_EQ(Item(kGerman, LocaleItem::DayName1 + 6), "Sonntag");
}

TEST(LocaleServices, JapaneseItemsAreInCodePage932) {
  // Year first, then month, then day, with slashes.
  EXPECT_EQ(Shape(Item(kJapanese, LocaleItem::ShortDate)), "y/M/d");
  EXPECT_EQ(Item(kJapanese, LocaleItem::MonthName1), "1\x8C\x8E");  // "1" and the month sign
  // The year, month and day signs follow their fields.
  const std::string longDate = Item(kJapanese, LocaleItem::LongDate);
  // find gives npos for a missing sign, and npos is larger than any position, so the EXPECT_LT
  // chain alone would pass with the day sign absent; the npos check on daySign closes that gap.
  const size_t year = longDate.find("yyyy");
  const size_t yearSign = longDate.find("\x94\x4E");
  const size_t monthSign = longDate.find("\x8C\x8E");
  const size_t daySign = longDate.find("\x93\xFA");
  // The long date picture must begin with the year field.
  EXPECT_EQ(year, 0u) << longDate;
  EXPECT_LT(year, yearSign);
  EXPECT_LT(yearSign, monthSign);
  EXPECT_LT(monthSign, daySign);
  EXPECT_NE(daySign, std::string::npos);
  EXPECT_EQ(Item(kJapanese, LocaleItem::TimeFormat24), "1");
}

// Items whose values are numbers come back as decimal text; from_chars must consume the whole
// string, so text such as "3 " or "" fails, and the value must lie in 0 to 15.
TEST(LocaleServices, NumericItemsAreDecimalText) {
  const LocaleItem numeric[] = {LocaleItem::CurrencyDigits, LocaleItem::CurrencyFormat,
                                LocaleItem::NegativeCurrencyFormat, LocaleItem::TimeFormat24,
                                LocaleItem::TimeLeadingZero};
  for (LocaleId id : {kEnglishUS, kGerman, kRussian, kJapanese, LocaleId{0x040C}}) {
    for (LocaleItem item : numeric) {
      const std::string text = Item(id, item);
      // The -1 start stays if parsing fails, so EXPECT_GE reports that case too.
      int value = -1;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      EXPECT_TRUE(error == std::errc() && end == text.data() + text.size()) << text;
      EXPECT_GE(value, 0);
      EXPECT_LE(value, 15);
    }
  }
}

TEST(LocaleServices, UnknownLocaleHasNoItems) {
  std::string value = "kept";
  // The same id that IsLocaleInstalled rejects also yields no item.
  EXPECT_FALSE(GetLocaleItem(0x0FFF, LocaleItem::DecimalSeparator, value));
}

// Results are three-valued: 1 when the first text sorts before the second, 2 when equal, 3 when
// after; a length of -1 takes the text up to its nul.
TEST(LocaleServices, CompareAnswersOneTwoOrThree) {
  // Byte order would put "Banana" first since 'B' is below 'a'; the locale order weighs letters
  // before case.
  EXPECT_EQ(CompareLocaleString(kEnglishUS, false, "apple", -1, "Banana", -1), 1);
  EXPECT_EQ(CompareLocaleString(kEnglishUS, false, "apple", -1, "apple", -1), 2);
  EXPECT_EQ(CompareLocaleString(kEnglishUS, false, "b", -1, "A", -1), 3);
  EXPECT_EQ(CompareLocaleString(kEnglishUS, true, "APPLE", -1, "apple", -1), 2);
  EXPECT_EQ(CompareLocaleString(kEnglishUS, false, "APPLE", -1, "apple", -1), 3);  // lower first
  // Only the first five bytes count: "apple" against "apple".
  EXPECT_EQ(CompareLocaleString(kEnglishUS, false, "apple pie", 5, "apples", 5), 2);
  // String sort treats the hyphen as an ordinary character sorting before letters, so "a-c"
  // precedes "ab"; word sort gives 3 for the same pair.
  EXPECT_EQ(CompareLocaleString(kEnglishUS, false, "a-c", -1, "ab", -1), 1);  // string sort
  // Kana in code page 932: a before i.
  EXPECT_EQ(CompareLocaleString(kJapanese, false, "\x82\xA0", -1, "\x82\xA2", -1), 1);
  EXPECT_EQ(CompareLocaleString(kJapanese, false, "\x82\xA2", -1, "\x82\xA0", -1), 3);
}

// Word sort first compares with hyphens and apostrophes set aside: "co-op" against "coo" is "coop"
// against "coo", so 3; against "coop" it is a tie, and then the hyphenated word sorts later. At a
// tie an apostrophe sorts before a hyphen ("a'b" gives 1), while spaces and dots are not set aside
// ("a b" and "a.b" precede "ab"). A case difference decides before the hyphen: "co-op" precedes
// "Coop" unless case is ignored.
TEST(LocaleServices, WordSortWeighsHyphensAndApostrophesOnlyAtATie) {
  struct Case {
    const char* a;
    const char* b;
    bool ignoreCase;
    int expected;
  } cases[] = {
      {"co-op", "coo", false, 3},  {"co-op", "cop", false, 1},   {"co-op", "coop", false, 3},
      {"coop", "co-op", false, 1}, {"it's", "itr", false, 3},    {"it's", "its", false, 3},
      {"it's", "itt", false, 1},   {"a-c", "ab", false, 3},      {"-ab", "ab", false, 3},
      {"ab-", "ab", false, 3},     {"a--b", "a-b", false, 3},    {"a-bc", "ab-c", false, 3},
      {"a'b", "a-b", false, 1},    {"abc", "ab-c", false, 1},    {"a-b", "a-b", false, 2},
      {"co-op", "Coop", false, 1}, {"Co-op", "coop", false, 3},  {"co-op", "Coop", true, 3},
      {"a-b", "A-b", true, 2},     {"AB", "a-b", true, 1},       {"a b", "ab", false, 1},
      {"a.b", "ab", false, 1},     {"co-op", "coop", false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b + (c.ignoreCase ? " ignoring case" : ""));
    EXPECT_EQ(CompareLocaleWords(kEnglishUS, c.ignoreCase, c.a, -1, c.b, -1), c.expected);
  }
  // Four bytes each: "co-o" against "co-o", so equal.
  EXPECT_EQ(CompareLocaleWords(kEnglishUS, false, "co-op", 4, "co-ox", 4), 2);
  // The same tie rule applies to a kana followed by a hyphen in code page 932.
  EXPECT_EQ(CompareLocaleWords(kJapanese, false, "\x82\xA0-", -1, "\x82\xA0", -1), 3);
}

TEST(LocaleServices, CaseMappingKeepsTheCodePage) {
  // Output lengths equal input lengths, so each character keeps its single-byte form in the
  // locale's code page.
  EXPECT_EQ(MapCase(kEnglishUS, true, "abc\xE9\xFF"), "ABC\xC9\x9F");  // y diaeresis is 0x9F
  EXPECT_EQ(MapCase(kEnglishUS, false, "ABC\xC9"), "abc\xE9");
  // ASCII letters map as well under the Cyrillic code page.
  EXPECT_EQ(MapCase(kRussian, true, "\xE0\xFF\xB8z"), "\xC0\xDF\xA8Z");
  // Full-width a becomes full-width A; a kanji stays as it is.
  EXPECT_EQ(MapCase(kJapanese, true, "a\x82\x81\x88\x9F"), "A\x82\x60\x88\x9F");
  EXPECT_EQ(MapCase(kJapanese, false, "A\x82\x60\x88\x9F"), "a\x82\x81\x88\x9F");
}

TEST(LocaleServices, CaseMappingOfNulTerminatedTextIncludesTheNul) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  // A count of -1 takes the text with its terminating nul, so three letters give 4 bytes; the
  // buffer was filled with 'x' first, so EXPECT_STREQ passes only if the nul was written.
  EXPECT_EQ(MapLocaleCase(kEnglishUS, true, "abc", -1, buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "ABC");
  // Six bytes cannot go into three, and the call answers 0.
  EXPECT_EQ(MapLocaleCase(kEnglishUS, true, "abcdef", 6, buffer, 3), 0);  // does not fit
}

// Every thread keeps its own ICU objects; results must not depend on who else is comparing.
TEST(LocaleServices, Utf8ConvertsToTheAnsiCodePageAndBack) {
  struct TCase {
    LocaleId Locale;
    std::string Utf8;
    std::string Bytes;
  };
  const TCase cases[] = {
      {kGerman, "\xC3\x84pfel \xC3\x9F\xE2\x82\xAC", "\xC4pfel \xDF\x80"},  // Äpfel ß€
      {kRussian, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
       "\xCF\xF0\xE8\xE2\xE5\xF2"},                                         // Привет
      {kJapanese, "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"},               // 日本
      {kEnglishUS, "", ""},
  };
  for (const TCase& c : cases) {
    std::string bytes, utf8;
    // badAt starts at a value no case reaches; it is not checked on success.
    size_t badAt = 99;
    // Each case is converted both ways, and the empty text converts to empty text.
    EXPECT_TRUE(Utf8ToCodePage(c.Locale, c.Utf8, bytes, badAt)) << c.Utf8;
    EXPECT_EQ(bytes, c.Bytes);
    EXPECT_TRUE(CodePageToUtf8(c.Locale, c.Bytes, utf8));
    EXPECT_EQ(utf8, c.Utf8);
  }
}

// badAt is the byte offset in the UTF-8 where the first character that cannot be converted begins,
// whether it is valid UTF-8 missing from the code page or malformed: in "ab\xD0\x96" the two-byte
// sequence starts at 2, and in "a\xC3" the cut sequence at 1.
TEST(LocaleServices, Utf8ThatTheCodePageCannotHoldIsRefusedWithItsPlace) {
  struct TCase {
    LocaleId Locale;
    std::string Utf8;
    size_t BadAt;
  };
  const TCase cases[] = {
      {kGerman, "ab\xD0\x96", 2},      // Ж is not in windows-1252
      {kRussian, "\xC3\x84", 0},       // Ä is not in windows-1251
      {kGerman, "a\xC3", 1},            // cut UTF-8
      {kGerman, "ab\xFF", 2},           // not UTF-8 at all
      {kJapanese, "\xF0\x9F\x98\x80", 0},  // an emoji is not in 932
  };
  for (const TCase& c : cases) {
    std::string bytes;
    // The sentinel 99 differs from every expected offset, so a call that leaves badAt unset fails
    // the check.
    size_t badAt = 99;
    EXPECT_FALSE(Utf8ToCodePage(c.Locale, c.Utf8, bytes, badAt)) << c.Utf8;
    EXPECT_EQ(badAt, c.BadAt) << c.Utf8;
  }
}

TEST(LocaleServices, EveryByteOfASingleByteCodePageComesBackFromUtf8) {
  std::string all;
  // Bytes 1 to 255, so the text holds every nonzero byte value once.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  for (LocaleId locale : {kGerman, kRussian}) {
    std::string utf8, back;
    size_t badAt = 0;
    // ASSERT ends the test at the first locale with a byte that has no UTF-8 form.
    ASSERT_TRUE(CodePageToUtf8(locale, all, utf8));
    ASSERT_TRUE(Utf8ToCodePage(locale, utf8, back, badAt)) << badAt;
    // Equality needs each byte to map to its own character; two bytes sharing one would come back
    // as the same byte.
    EXPECT_EQ(back, all);
  }
}

TEST(LocaleServices, ComparesFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Each thread counts into its own slot, so no two threads write one counter, and the counts are
  // read only after the joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 500; ++i) {
        // (i + t) % 2 alternates the locale each iteration and gives neighbouring threads opposite
        // locales at the same i.
        const LocaleId id = (i + t) % 2 ? kRussian : kGerman;
        if (CompareLocaleString(id, false, "abc", -1, "abd", -1) != 1) ++failures[t];
        if (CompareLocaleString(id, true, "ABC", -1, "abc", -1) != 2) ++failures[t];
        char out[4];
        // Three letters into a 4-byte buffer with an explicit count, so no nul is added and the
        // count must be 3.
        if (MapLocaleCase(id, true, "xyz", 3, out, 4) != 3 || out[0] != 'X') ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Comparing the whole vector shows which thread failed.
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace korvel::platform
