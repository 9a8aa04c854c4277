// Locale services on Windows: the national-language API itself.
#include "platform/locale_services.h"

#include <windows.h>

#include <cstdlib>

namespace korvel::platform {

bool IsLocaleInstalled(LocaleId locale) { return IsValidLocale(locale, LCID_INSTALLED) != FALSE; }

// Tries a 256-byte stack buffer first and, only when the item is longer, asks for the needed size
// with a null buffer and fetches again into a string of that size; value is left untouched on any
// failure and never includes the terminating NUL.
bool GetLocaleItem(LocaleId locale, LocaleItem item, std::string& value) {
  char buffer[256];
  const LCTYPE type = static_cast<LCTYPE>(item);
  int n = GetLocaleInfoA(locale, type, buffer, sizeof buffer);
  if (n > 0) {
    value.assign(buffer, static_cast<size_t>(n - 1));  // n counts the terminating NUL
    return true;
  }
  // Any error other than a too-small buffer means the locale or item is not there, so there is
  // nothing to retry.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  n = GetLocaleInfoA(locale, type, nullptr, 0);
  if (n <= 0) return false;
  std::string large(static_cast<size_t>(n), '\0');
  n = GetLocaleInfoA(locale, type, large.data(), n);
  if (n <= 0) return false;
  // As in the short path, n counts the NUL, so a needed size of 12 leaves 11 characters.
  large.resize(static_cast<size_t>(n - 1));
  value = std::move(large);
  return true;
}

int CompareLocaleString(LocaleId locale, bool ignoreCase, const char* a, int aLength,
                        const char* b, int bLength) {
  // SORT_STRINGSORT treats hyphens and apostrophes as ordinary symbols, whereas CompareLocaleWords
  // below uses the word sort, where they carry less weight; both return 1, 2 or 3 for less, equal
  // or greater, and 0 when CompareStringA fails.
  const DWORD flags = SORT_STRINGSORT | (ignoreCase ? NORM_IGNORECASE : 0);
  return CompareStringA(locale, flags, a, aLength, b, bLength);
}

int CompareLocaleWords(LocaleId locale, bool ignoreCase, const char* a, int aLength,
                       const char* b, int bLength) {
  return CompareStringA(locale, ignoreCase ? NORM_IGNORECASE : 0, a, aLength, b, bLength);
}

int MapLocaleCase(LocaleId locale, bool upper, const char* source, int length, char* dest,
                  int destSize) {
  if (destSize <= 0) return 0;  // LCMapStringA would answer the size it needs
  return LCMapStringA(locale, upper ? LCMAP_UPPERCASE : LCMAP_LOWERCASE, source, length, dest,
                      destSize);
}

int MapLocaleHalfWidth(LocaleId locale, bool upper, const char* source, int length, char* dest,
                       int destSize) {
  if (destSize <= 0) return 0;
  const DWORD flags = LCMAP_HALFWIDTH | (upper ? LCMAP_UPPERCASE : 0);
  return LCMapStringA(locale, flags, source, length, dest, destSize);
}

namespace {

// The default ANSI code page arrives as decimal text; 0 stands for an unknown locale or unreadable
// text, and the callers treat it as failure.
UINT AnsiCodePageOf(LocaleId locale) {
  char buffer[8];
  if (GetLocaleInfoA(locale, LOCALE_IDEFAULTANSICODEPAGE, buffer, sizeof buffer) <= 0) return 0;
  return static_cast<UINT>(std::atoi(buffer));
}

// UTF-16 of bytes in a code page; false when MultiByteToWideChar refuses them.
bool Widen(UINT codePage, DWORD flags, const std::string& bytes, std::wstring& wide) {
  wide.clear();
  if (bytes.empty()) return true;
  const int length = static_cast<int>(bytes.size());
  // The first call only measures; the second must fill exactly the measured count.
  const int n = MultiByteToWideChar(codePage, flags, bytes.data(), length, nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<size_t>(n));
  return MultiByteToWideChar(codePage, flags, bytes.data(), length, wide.data(), n) == n;
}

// Bytes in a code page of UTF-16 text; false when a character has no bytes there (or, for a
// page that cannot tell, when its default character had to be used).
bool Narrow(UINT codePage, const wchar_t* wide, int length, std::string& bytes) {
  bytes.clear();
  if (length == 0) return true;
  const bool utf8 = codePage == CP_UTF8;
  // Without WC_NO_BEST_FIT_CHARS a character with no exact mapping could become a look-alike;
  // CP_UTF8 takes neither that flag nor a used-default pointer, so both are left out there.
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* used = utf8 ? nullptr : &usedDefault;
  const int n = WideCharToMultiByte(codePage, flags, wide, length, nullptr, 0, nullptr, used);
  if (n <= 0 || usedDefault) return false;
  bytes.resize(static_cast<size_t>(n));
  return WideCharToMultiByte(codePage, flags, wide, length, bytes.data(), n, nullptr, used) == n &&
         !usedDefault;
}

}  // namespace

// Converts the whole text through UTF-16 in one go; only when that fails does it walk the text
// character by character to set badAt, the byte offset of the first character that cannot be
// converted on its own.
bool Utf8ToCodePage(LocaleId locale, const std::string& utf8, std::string& out, size_t& badAt) {
  badAt = 0;
  const UINT codePage = AnsiCodePageOf(locale);
  std::wstring wide;
  if (codePage != 0 && Widen(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, wide) &&
      Narrow(codePage, wide.data(), static_cast<int>(wide.size()), out))
    return true;
  // Find the first character that does not convert, for the caller's message.
  for (size_t at = 0; at < utf8.size();) {
    size_t length = 1;
    const unsigned char lead = static_cast<unsigned char>(utf8[at]);
    // The sequence length comes from the lead byte: 0xC3 gives 2, 0xE2 gives 3; a stray
    // continuation byte counts as 1 and then fails in Widen.
    if (lead >= 0xF0) length = 4; else if (lead >= 0xE0) length = 3; else if (lead >= 0xC0) length = 2;
    std::string piece;
    if (codePage == 0 || at + length > utf8.size() ||
        !Widen(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.substr(at, length), wide) ||
        !Narrow(codePage, wide.data(), static_cast<int>(wide.size()), piece)) {
      badAt = at;
      return false;
    }
    at += length;
  }
  // When every character converts on its own, no offset can be named and badAt stays 0.
  badAt = 0;
  return false;
}

// Bytes go through UTF-16 into UTF-8; fails when the locale has no known code page.
bool CodePageToUtf8(LocaleId locale, const std::string& bytes, std::string& out) {
  const UINT codePage = AnsiCodePageOf(locale);
  std::wstring wide;
  if (codePage == 0 || !Widen(codePage, 0, bytes, wide)) return false;
  return Narrow(CP_UTF8, wide.data(), static_cast<int>(wide.size()), out);
}

}  // namespace korvel::platform
