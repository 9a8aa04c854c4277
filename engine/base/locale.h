// A table's locale: its format settings, the table-locale bracket around text conversions, the
// locale-aware comparison and case mapping of texts, and the 256-byte collation table.
//
// A table's locale is a language id and a sort id. Language id 0 means no locale: texts compare
// byte by byte, case maps for a..z only, and conversions use the built-in United States settings;
// it never reaches the operating system's locale services. Any other language id is answered by
// the platform's national-language services with the locale id MakeLocaleId builds.
//
// Invariants: the process-wide format settings change only through ApplyFormatSettings, and each
// Save/Apply copies all eighteen values under one lock, so no copy is ever half done. The
// conversions inside a bracket run outside the lock: two threads bracketing at the same time can
// see each other's settings. Everything else here keeps no state and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/rtl/format_settings.h"

namespace korvel {

// The eighteen number and date format values of a locale, as the run-time library keeps them.
using TLocaleFormatSettings = TFormatSettings;

// Entry k is the character code whose sort rank is k.
using TCollationTable = std::array<uint8_t, 256>;

// Sort id in bits 16 and up, language id in the low 16 bits.
uint32_t MakeLocaleId(uint16_t languageId, uint16_t sortId);

// Language id 0: the built-in settings. Otherwise every value read from the locale, an item that
// cannot be read taking its default; texts longer than 255 characters are cut to 255.
TLocaleFormatSettings BuildLocaleSettings(uint16_t languageId, uint16_t sortId);

// Copy the process-wide settings out of, or into, the run-time library under the settings lock.
void SaveFormatSettings(TLocaleFormatSettings& settings);
void ApplyFormatSettings(const TLocaleFormatSettings& settings);

// The table-locale bracket: saves the process-wide settings and applies the table's locale for
// the life of the object; the destructor applies the saved settings again, also when an
// exception leaves the scope.
class TableLocaleBracket {
 public:
  TableLocaleBracket(uint16_t languageId, uint16_t sortId);
  ~TableLocaleBracket();
  TableLocaleBracket(const TableLocaleBracket&) = delete;
  TableLocaleBracket& operator=(const TableLocaleBracket&) = delete;

 private:
  TLocaleFormatSettings saved_;
};

// Runs action() inside the table-locale bracket and returns its result.
template <typename Action>
decltype(auto) WithTableLocale(uint16_t languageId, uint16_t sortId, Action&& action) {
  TableLocaleBracket bracket(languageId, sortId);
  return std::forward<Action>(action)();
}

// The texts of programs that speak UTF-8 (korvel) and a table's texts, which are in its locale's
// ANSI code page. Without a locale a table's texts are bytes and stay as they are. With one,
// TableTextFromUtf8 is false, with badAt the byte offset in utf8 of the first character the code
// page cannot hold (or the first bytes that are not UTF-8); TableTextToUtf8 never fails (a locale
// that cannot convert at all gives the bytes as they are).
bool TableTextFromUtf8(uint16_t languageId, uint16_t sortId, const std::string& utf8,
                       std::string& text, size_t& badAt);
std::string TableTextToUtf8(uint16_t languageId, uint16_t sortId, const std::string& text);

// Compares NUL-terminated texts: -1, 0 or 1. partialLength 0 compares whole texts, otherwise
// that many bytes of each. With a locale the answer is the platform's word sort, where the hyphen
// and the apostrophe weigh only at a tie (a failed comparison gives -2); string sort is the keys'
// order (key.h), not this one. Without one, caseInsensitive first upper-cases a..z of both texts IN
// PLACE; then the bytes compare unsigned over partialLength, or over the longer text's length,
// counted modulo 256, so a shorter text's NUL takes part.
// REQUIRES: without a locale, both buffers hold at least the compared count of bytes.
int CompareLocaleText(uint16_t languageId, uint16_t sortId, char* a, char* b,
                      bool caseInsensitive, int partialLength);

// Whether two names are equal without regard to letter case in the table's locale (names of
// fields and indexes). A locale the platform cannot compare in falls back to the letters a..z.
bool SameTextIgnoringCase(uint16_t languageId, uint16_t sortId, const std::string& a,
                          const std::string& b);

// Unsigned comparison of exactly length bytes: -1, 0 or 1, reversed when descending.
int CompareBytes(const void* a, const void* b, uint16_t length, bool descending);

// Case mapping of a NUL-terminated text of at most 250 characters into dest (at least 251
// bytes), which may be source. Without a locale only a..z (A..Z) change; with one, a text the
// platform cannot map becomes empty.
void UpperLocaleText(uint16_t languageId, uint16_t sortId, const char* source, char* dest);
void LowerLocaleText(uint16_t languageId, uint16_t sortId, const char* source, char* dest);

// The platform's string-sort comparison of two single characters: -1, 0 or 1 (-2 on failure).
int CompareLocaleChars(uint32_t localeId, char c1, char c2);

// Fills table with the 256 character codes in the locale's sort order; the identity without a
// locale. Characters the locale ranks equal keep the order QuickSort leaves them in.
void BuildCollationTable(TCollationTable& table, uint16_t languageId, uint16_t sortId);

// In-place sort of items[l..r] (inclusive) with a three-way compare(item, item). The exact
// sequence of comparisons and swaps is part of the contract: items that compare equal end in
// the order this particular partitioning leaves them, and stored collation tables depend on it.
template <typename Item, typename Compare>
void QuickSort(Item* items, int l, int r, Compare compare) {
  int i;
  do {
    i = l;
    int j = r;
    const Item pivot = items[static_cast<unsigned>(l + r) >> 1];
    do {
      while (compare(items[i], pivot) < 0) ++i;
      while (compare(items[j], pivot) > 0) --j;
      if (i <= j) {
        std::swap(items[i], items[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) QuickSort(items, l, j, compare);
    l = i;
  } while (i < r);
}

}  // namespace korvel
