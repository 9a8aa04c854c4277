// The half-width mapping that index keys of tables with a locale go through.
#include <gtest/gtest.h>

#include <string>

#include "platform/locale_services.h"

namespace korvel::platform {
namespace {

constexpr LocaleId kEnglishUS = 0x0409;
constexpr LocaleId kRussian = 0x0419;
constexpr LocaleId kJapanese = 0x0411;  // code page 932

std::string HalfWidth(LocaleId locale, bool upper, const std::string& text) {
  char buffer[64];
  const int n = MapLocaleHalfWidth(locale, upper, text.data(), int(text.size()), buffer,
                                   int(sizeof buffer));
  EXPECT_GT(n, 0) << text;
  return std::string(buffer, size_t(n > 0 ? n : 0));
}

TEST(LocaleHalfWidth, FullWidthFormsBecomeHalfWidth) {
  struct Case {
    bool upper;
    const char* source;
    const char* expected;
  } cases[] = {
      // Full-width A, a, 1 and ! (two bytes each) become ASCII.
      {false, "\x82\x60\x82\x81\x82\x50\x81\x49", "Aa1!"},
      {true, "\x82\x60\x82\x81\x82\x50", "AA1"},
      // Katakana a, ga (base + voicing mark), pa (base + semi-voicing mark), long vowel mark.
      {false, "\x83\x41\x83\x4B\x83\x70\x81\x5B", "\xB1\xB6\xDE\xCA\xDF\xB0"},
      // The ideographic space; ASCII is upper-cased; hiragana has no half-width form.
      {true, "\x81\x40x\x82\xA0", " X\x82\xA0"},
      // Half-width katakana stays.
      {true, "\xB1\xB6", "\xB1\xB6"},
  };
  for (const Case& c : cases) EXPECT_EQ(HalfWidth(kJapanese, c.upper, c.source), c.expected);
}

TEST(LocaleHalfWidth, SingleByteCodePagesOnlyChangeCase) {
  EXPECT_EQ(HalfWidth(kEnglishUS, false, "abc\xE9"), "abc\xE9");
  EXPECT_EQ(HalfWidth(kEnglishUS, true, "abc\xE9"), "ABC\xC9");
  EXPECT_EQ(HalfWidth(kRussian, true, "\xE0\xE1z"), "\xC0\xC1Z");
  char small[2];
  EXPECT_EQ(MapLocaleHalfWidth(kEnglishUS, true, "abc", 3, small, 2), 0);
}

}  // namespace
}  // namespace korvel::platform
