// Locale services on Windows: the national-language API itself.
#include "platform/locale_services.h"

#include <windows.h>

namespace korvel::platform {

bool IsLocaleInstalled(LocaleId locale) { return IsValidLocale(locale, LCID_INSTALLED) != FALSE; }

bool GetLocaleItem(LocaleId locale, LocaleItem item, std::string& value) {
  char buffer[256];
  const LCTYPE type = static_cast<LCTYPE>(item);
  int n = GetLocaleInfoA(locale, type, buffer, sizeof buffer);
  if (n > 0) {
    value.assign(buffer, static_cast<size_t>(n - 1));  // n counts the terminating NUL
    return true;
  }
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  n = GetLocaleInfoA(locale, type, nullptr, 0);
  if (n <= 0) return false;
  std::string large(static_cast<size_t>(n), '\0');
  n = GetLocaleInfoA(locale, type, large.data(), n);
  if (n <= 0) return false;
  large.resize(static_cast<size_t>(n - 1));
  value = std::move(large);
  return true;
}

int CompareLocaleString(LocaleId locale, bool ignoreCase, const char* a, int aLength,
                        const char* b, int bLength) {
  const DWORD flags = SORT_STRINGSORT | (ignoreCase ? NORM_IGNORECASE : 0);
  return CompareStringA(locale, flags, a, aLength, b, bLength);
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

}  // namespace korvel::platform
