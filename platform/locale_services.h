// The national-language services the engine uses: locale information, locale-aware comparison,
// case mapping and the installed-locale test.
//
// A locale id is the Windows LCID: sort id in bits 16-19, language id in the low 16 bits. Texts
// are bytes in the locale's ANSI code page. Windows answers through GetLocaleInfoA,
// CompareStringA (string sort and word sort), LCMapStringA and IsValidLocale; Linux maps the id to an ICU
// locale, decodes the bytes from the locale's ANSI code page (windows-1252, -1250, -1251, 932,
// ...), and answers with ICU's collator, case mapping and locale data, turned into Windows
// picture strings. Language id 0 is never passed here: callers handle it themselves.
// Safe to call from several threads.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::platform {

using LocaleId = uint32_t;

// Locale items, numbered as the Windows LOCALE_* constants.
enum class LocaleItem : uint32_t {
  DecimalSeparator = 0x0E,       // LOCALE_SDECIMAL
  ThousandSeparator = 0x0F,      // LOCALE_STHOUSAND
  CurrencySymbol = 0x14,         // LOCALE_SCURRENCY
  CurrencyDigits = 0x19,         // LOCALE_ICURRDIGITS
  CurrencyFormat = 0x1B,         // LOCALE_ICURRENCY
  NegativeCurrencyFormat = 0x1C, // LOCALE_INEGCURR
  DateSeparator = 0x1D,          // LOCALE_SDATE
  TimeSeparator = 0x1E,          // LOCALE_STIME
  ShortDate = 0x1F,              // LOCALE_SSHORTDATE
  LongDate = 0x20,               // LOCALE_SLONGDATE
  TimeFormat24 = 0x23,           // LOCALE_ITIME: "1" for a 24-hour clock
  TimeLeadingZero = 0x25,        // LOCALE_ITLZERO: "1" for leading zeros in hours
  AMDesignator = 0x28,           // LOCALE_S1159
  PMDesignator = 0x29,           // LOCALE_S2359
  DayName1 = 0x2A,               // LOCALE_SDAYNAME1 (Monday) .. +6 (Sunday)
  AbbrevDayName1 = 0x31,         // LOCALE_SABBREVDAYNAME1 (Monday) .. +6 (Sunday)
  MonthName1 = 0x38,             // LOCALE_SMONTHNAME1 (January) .. +11
  AbbrevMonthName1 = 0x44,       // LOCALE_SABBREVMONTHNAME1 (January) .. +11
};

inline LocaleItem operator+(LocaleItem item, int offset) {
  return static_cast<LocaleItem>(static_cast<uint32_t>(item) + static_cast<uint32_t>(offset));
}

constexpr LocaleId MakeLocaleId(uint16_t languageId, uint16_t sortId) {
  return (static_cast<LocaleId>(sortId) << 16) | languageId;
}

// Whether the locale is installed (IsValidLocale with LCID_INSTALLED).
bool IsLocaleInstalled(LocaleId locale);
// Reads one item as text in the locale's code page; false when it cannot be read.
bool GetLocaleItem(LocaleId locale, LocaleItem item, std::string& value);
// CompareStringA with SORT_STRINGSORT (and NORM_IGNORECASE when ignoreCase): 1 less, 2 equal,
// 3 greater, 0 on failure. A length of -1 means NUL-terminated.
int CompareLocaleString(LocaleId locale, bool ignoreCase, const char* a, int aLength,
                        const char* b, int bLength);
// CompareStringA with flags 0 or NORM_IGNORECASE: word sort, where the hyphen and the apostrophe
// weigh only when the texts are otherwise equal ("coop" < "co-op" < "cop"); every other
// character weighs as in string sort. Same answers as CompareLocaleString. Linux compares the
// texts without those two marks and, at a tie, the marks and their places.
int CompareLocaleWords(LocaleId locale, bool ignoreCase, const char* a, int aLength,
                       const char* b, int bLength);
// LCMapStringA with LCMAP_UPPERCASE or LCMAP_LOWERCASE: maps length bytes of source (-1: the
// NUL-terminated text and its NUL) into dest, which holds destSize bytes; no NUL is added beyond
// the source's. Returns the number of bytes written; 0 on failure, for an empty source, or when
// dest is too small. Allocates nothing.
int MapLocaleCase(LocaleId locale, bool upper, const char* source, int length, char* dest,
                  int destSize);
// LCMapStringA with LCMAP_HALFWIDTH, plus LCMAP_UPPERCASE when upper: full-width forms become
// their half-width forms (full-width Latin letters, digits and signs, the ideographic space,
// katakana, voiced katakana as the base letter and a half-width voicing mark), then letters are
// upper-cased as MapLocaleCase does. Same buffer contract as MapLocaleCase; a character whose
// half-width form the code page cannot hold keeps its original bytes.
int MapLocaleHalfWidth(LocaleId locale, bool upper, const char* source, int length, char* dest,
                       int destSize);

// UTF-8 text into the locale's ANSI code page (MultiByteToWideChar from UTF-8, then
// WideCharToMultiByte without best-fit substitutes). False, with badAt the byte offset in utf8
// of the first offending character, when utf8 is not UTF-8 or holds a character the page has
// no bytes for; out is then unspecified.
bool Utf8ToCodePage(LocaleId locale, const std::string& utf8, std::string& out, size_t& badAt);
// The locale's code-page bytes as UTF-8 (MultiByteToWideChar, then UTF-8). Every byte sequence
// gives a text: bytes the page leaves undefined come out as characters that Utf8ToCodePage takes
// back to the same bytes on single-byte pages. False only when the locale cannot convert at all.
bool CodePageToUtf8(LocaleId locale, const std::string& bytes, std::string& out);

}  // namespace korvel::platform
