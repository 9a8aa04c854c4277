// Locale settings and collation of tables.
#include "engine/base/locale.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/locale_services.h"

namespace korvel {
namespace {

using platform::LocaleItem;

constexpr size_t kMaxShortText = 255;
// The case-mapping result is capped at 250 characters plus the NUL.
constexpr int kCaseWorkSize = 251;  // 250 characters and a NUL

// Guards every copy into or out of the process-wide format settings.
std::mutex& FormatSettingsLock() {
  static std::mutex lock;
  return lock;
}

// One locale item as text, or fallback when it cannot be read; cut to a short string.
std::string ReadText(uint32_t localeId, LocaleItem item, const char* fallback) {
  std::string value;
  // An unreadable item gives the fallback, while a readable but overlong one is cut to 255
  // characters.
  if (!platform::GetLocaleItem(localeId, item, value)) return fallback;
  if (value.size() > kMaxShortText) value.resize(kMaxShortText);
  return value;
}

// The first character of an item, or fallback when it cannot be read. An item that reads as
// empty gives the NUL character.
char ReadChar(uint32_t localeId, LocaleItem item, char fallback) {
  std::string value;
  if (!platform::GetLocaleItem(localeId, item, value)) return fallback;
  return value.empty() ? '\0' : value[0];
}

// A numeric item: unreadable counts as the text "0"; text that is not a decimal number gives
// notANumber.
int ReadNumber(uint32_t localeId, LocaleItem item, int notANumber) {
  std::string value;
  // An unreadable item parses as 0, not as notANumber. For example, "+2" gives 2, while "2x" or an
  // empty text give notANumber.
  if (!platform::GetLocaleItem(localeId, item, value)) value.assign(1, '0');
  int number = 0;
  const char* first = value.data();
  const char* last = first + value.size();
  if (first != last && *first == '+') ++first;
  auto [end, error] = std::from_chars(first, last, number);
  if (error != std::errc() || end != last || first == last) return notANumber;
  return number;
}

// The mapping also works in place with source equal to dest, because each character is read before
// it is written.
void MapAsciiCase(const char* source, char* dest, bool upper) {
  size_t i = 0;
  for (; source[i] != '\0'; ++i) {
    char c = source[i];
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    dest[i] = c;
  }
  dest[i] = '\0';
}

void MapLocaleText(uint16_t languageId, uint16_t sortId, const char* source, char* dest,
                   bool upper) {
  if (languageId == 0) {
    MapAsciiCase(source, dest, upper);
    return;
  }
  // The platform writes into a fixed buffer, and the last byte is forced to NUL. dest must
  // therefore hold up to 251 bytes.
  char work[kCaseWorkSize] = {};
  platform::MapLocaleCase(MakeLocaleId(languageId, sortId), upper, source,
                          static_cast<int>(std::strlen(source)), work, kCaseWorkSize);
  work[kCaseWorkSize - 1] = '\0';
  std::memcpy(dest, work, std::strlen(work) + 1);
}

// One entry of the collation sort: a character and the locale it is compared in.
struct CollationEntry {
  unsigned char character;
  uint32_t localeId;
};

int CompareCollationEntries(const CollationEntry* a, const CollationEntry* b) {
  return CompareLocaleChars(a->localeId, static_cast<char>(a->character),
                            static_cast<char>(b->character));
}

}  // namespace

uint32_t MakeLocaleId(uint16_t languageId, uint16_t sortId) {
  return platform::MakeLocaleId(languageId, sortId);
}

TLocaleFormatSettings BuildLocaleSettings(uint16_t languageId, uint16_t sortId) {
  TLocaleFormatSettings s;  // the built-in values
  // Language 0 keeps every built-in value, with no platform lookups.
  if (languageId == 0) return s;
  const uint32_t id = MakeLocaleId(languageId, sortId);
  s.CurrencySymbol = ReadText(id, LocaleItem::CurrencySymbol, "$");
  s.CurrencyFormat = ReadNumber(id, LocaleItem::CurrencyFormat, 0);
  s.NegativeCurrencyFormat = ReadNumber(id, LocaleItem::NegativeCurrencyFormat, 0);
  s.ThousandSeparator = ReadChar(id, LocaleItem::ThousandSeparator, ',');
  s.DecimalSeparator = ReadChar(id, LocaleItem::DecimalSeparator, '.');
  s.CurrencyDecimals = ReadNumber(id, LocaleItem::CurrencyDigits, 2);
  s.DateSeparator = ReadChar(id, LocaleItem::DateSeparator, '/');
  s.ShortDateFormat = ReadText(id, LocaleItem::ShortDate, "M/d/yyyy");
  s.LongDateFormat = ReadText(id, LocaleItem::LongDate, "dddd, MMMM dd, yyyy");
  s.TimeSeparator = ReadChar(id, LocaleItem::TimeSeparator, ':');
  s.TimeAMString = ReadText(id, LocaleItem::AMDesignator, "AM");
  s.TimePMString = ReadText(id, LocaleItem::PMDesignator, "PM");
  // The hour picture follows the locale's leading-zero and 24-hour flags; the colon is fixed.
  const std::string hour = ReadNumber(id, LocaleItem::TimeLeadingZero, 0) != 0 ? "hh" : "h";
  const std::string suffix = ReadNumber(id, LocaleItem::TimeFormat24, 0) != 0 ? "" : " AMPM";
  s.ShortTimeFormat = hour + ":mm" + suffix;
  s.LongTimeFormat = hour + ":mm:ss" + suffix;
  const TLocaleFormatSettings builtIn;
  for (int m = 0; m < 12; ++m) {
    s.ShortMonthNames[m] =
        ReadText(id, LocaleItem::AbbrevMonthName1 + m, builtIn.ShortMonthNames[m].c_str());
    s.LongMonthNames[m] = ReadText(id, LocaleItem::MonthName1 + m, builtIn.LongMonthNames[m].c_str());
  }
  // Sunday first here; the locale numbers Monday 1 .. Sunday 7.
  for (int d = 0; d < 7; ++d) {
    // d = 0 (Sunday) reads the locale's seventh day item, 6. d = 1 (Monday) reads its first item,
    // 0.
    const int item = d == 0 ? 6 : d - 1;
    s.ShortDayNames[d] =
        ReadText(id, LocaleItem::AbbrevDayName1 + item, builtIn.ShortDayNames[d].c_str());
    s.LongDayNames[d] = ReadText(id, LocaleItem::DayName1 + item, builtIn.LongDayNames[d].c_str());
  }
  return s;
}

// The copy is made under the lock, so it never sees the shared settings half-written by
// ApplyFormatSettings.
void SaveFormatSettings(TLocaleFormatSettings& settings) {
  std::lock_guard<std::mutex> lock(FormatSettingsLock());
  settings = FormatSettings();
}

void ApplyFormatSettings(const TLocaleFormatSettings& settings) {
  std::lock_guard<std::mutex> lock(FormatSettingsLock());
  FormatSettings() = settings;
}

// Saves the process-wide settings and installs the table's. The destructor puts the saved settings
// back, so nested brackets restore in reverse order.
TableLocaleBracket::TableLocaleBracket(uint16_t languageId, uint16_t sortId) {
  SaveFormatSettings(saved_);
  ApplyFormatSettings(BuildLocaleSettings(languageId, sortId));
}

TableLocaleBracket::~TableLocaleBracket() { ApplyFormatSettings(saved_); }

int CompareLocaleText(uint16_t languageId, uint16_t sortId, char* a, char* b,
                      bool caseInsensitive, int partialLength) {
  if (languageId != 0) {
    const int count = partialLength != 0 ? partialLength : -1;
    // Subtracting 2 maps the platform's result so that its equal value, 2, becomes 0, with the
    // results below and above it becoming negative and positive.
    return platform::CompareLocaleWords(MakeLocaleId(languageId, sortId), caseInsensitive, a,
                                        count, b, count) -
           2;
  }
  if (caseInsensitive) {
    // Case folding here overwrites the caller's buffers a and b.
    MapAsciiCase(a, a, true);
    MapAsciiCase(b, b, true);
  }
  size_t count = static_cast<size_t>(partialLength);
  // With no partial length the longer length is used, so the shorter string's NUL takes part: "ab"
  // against "abc" compares 3 bytes, and NUL < 'c' gives -1.
  if (partialLength == 0) count = std::max(std::strlen(a), std::strlen(b));
  return CompareBytes(a, b, static_cast<uint16_t>(count % 256), false);
}

int CompareBytes(const void* a, const void* b, uint16_t length, bool descending) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (uint16_t i = 0; i < length; ++i) {
    // The first differing byte decides, compared as unsigned, so 0x80 sorts after 'z'. descending
    // flips the sign.
    if (x[i] != y[i]) {
      const int result = x[i] > y[i] ? 1 : -1;
      return descending ? -result : result;
    }
  }
  return 0;
}

void UpperLocaleText(uint16_t languageId, uint16_t sortId, const char* source, char* dest) {
  MapLocaleText(languageId, sortId, source, dest, true);
}

void LowerLocaleText(uint16_t languageId, uint16_t sortId, const char* source, char* dest) {
  MapLocaleText(languageId, sortId, source, dest, false);
}

int CompareLocaleChars(uint32_t localeId, char c1, char c2) {
  return platform::CompareLocaleString(localeId, false, &c1, 1, &c2, 1) - 2;
}

void BuildCollationTable(TCollationTable& table, uint16_t languageId, uint16_t sortId) {
  const uint32_t localeId = MakeLocaleId(languageId, sortId);
  CollationEntry entries[256];
  CollationEntry* order[256];
  for (int k = 0; k < 256; ++k) {
    entries[k] = CollationEntry{static_cast<unsigned char>(k), localeId};
    order[k] = &entries[k];
  }
  // A locale the platform cannot compare in would never stop the partition scans: its table
  // stays the identity.
  if (languageId != 0 && CompareLocaleChars(localeId, 'a', 'a') == 0)
    QuickSort(order, 0, 255, CompareCollationEntries);
  // table[k] is the character ranked k-th in the locale's order; with language 0 it is simply k.
  for (int k = 0; k < 256; ++k) table[k] = order[k]->character;
}

bool SameTextIgnoringCase(uint16_t languageId, uint16_t sortId, const std::string& a,
                          const std::string& b) {
  if (languageId != 0) {
    const int r = platform::CompareLocaleString(MakeLocaleId(languageId, sortId), true, a.data(),
                                                int(a.size()), b.data(), int(b.size()));
    // A platform result of 0 means the compare failed, and then the ASCII fold below decides. Any
    // other result decides directly, with 2 meaning equal.
    if (r != 0) return r == 2;
  }
  // Only ASCII letters are folded, and the lengths must match.
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return upper(x) == upper(y); });
}

bool TableTextFromUtf8(uint16_t languageId, uint16_t sortId, const std::string& utf8,
                       std::string& text, size_t& badAt) {
  // badAt is reset first. Language 0 copies the bytes unchanged and always succeeds.
  badAt = 0;
  if (languageId == 0) {
    text = utf8;
    return true;
  }
  return platform::Utf8ToCodePage(MakeLocaleId(languageId, sortId), utf8, text, badAt);
}

std::string TableTextToUtf8(uint16_t languageId, uint16_t sortId, const std::string& text) {
  std::string utf8;
  if (languageId == 0 ||
      !platform::CodePageToUtf8(MakeLocaleId(languageId, sortId), text, utf8))
    return text;
  return utf8;
}

}  // namespace korvel
