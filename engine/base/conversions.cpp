/*
 * Implements the stateless helpers declared in conversions.h. Text results are capped at
 * kMaxShortString, either by capping the requested length or by cutting with Cut. Key bytes are
 * treated as big-endian unsigned numbers for increment and decrement. Currency arithmetic works on
 * an integer count of ten-thousandths, so rounding stays exact. File copying and delays go through
 * the platform layer's file and clock calls.
 */
#include "engine/base/conversions.h"

#include <algorithm>
#include <vector>

#include "engine/base/field_types.h"
#include "engine/base/field_value.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/os_file.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace korvel {
namespace {

std::string Cut(std::string s) {
  if (s.size() > kMaxShortString) s.resize(kMaxShortString);
  return s;
}

// Only ASCII a–z change, so keyword checks such as "TRUE" or "DATE" ignore letter case whatever
// the locale, and other bytes pass through untouched.
std::string UpperAZ(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string PadLeftText(const std::string& text, size_t length, char c) {
  // The requested length is capped at 255, so padding never yields more than 255 characters, but a
  // text already longer is returned uncut.
  length = std::min(length, kMaxShortString);
  return text.size() < length ? std::string(length - text.size(), c) + text : text;
}

std::string PadRightText(const std::string& text, size_t length, char c) {
  length = std::min(length, kMaxShortString);
  return text.size() < length ? text + std::string(length - text.size(), c) : text;
}

std::string ReplicateText(const std::string& text, size_t count) {
  std::string result;
  // The loop stops once 255 characters are reached, and Cut trims the last copy's overshoot. For
  // example, "abc" repeated 100 times stops after 85 copies.
  for (size_t i = 0; i < count && result.size() < kMaxShortString; ++i) result += text;
  return Cut(std::move(result));
}

std::string LeftText(const std::string& text, size_t count) { return text.substr(0, count); }

size_t LastPosText(const std::string& sub, const std::string& text) {
  // An empty sub would otherwise match at the end under rfind; here it reports no match.
  if (sub.empty() || sub.size() > text.size()) return 0;
  size_t pos = text.rfind(sub);
  // Converts the 0-based index to 1-based: "b" in "abcb" is at index 3, so the result is 4.
  return pos == std::string::npos ? 0 : pos + 1;
}

std::string TrimCharLeft(const std::string& text, char c) {
  size_t first = text.find_first_not_of(c);
  // A text made only of c trims to empty.
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string TrimCharRight(const std::string& text, char c) {
  size_t last = text.find_last_not_of(c);
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string TrimCharBoth(const std::string& text, char c) {
  return TrimCharLeft(TrimCharRight(text, c), c);
}

void TrimTrailingBlanks(char* text) {
  size_t n = std::char_traits<char>::length(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

std::string RemoveFileExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return path;
  size_t separator = path.find_last_of("\\/");
  // A dot before the last separator belongs to a directory name, so "dir.v/file" comes back
  // unchanged.
  if (separator != std::string::npos && separator > dot) return path;
  return path.substr(0, dot);
}

std::string NormalizeDirectoryName(const std::string& path) {
  std::string result = TrimCharBoth(path, ' ');
  // An empty or all-blank path stays empty rather than becoming a lone separator.
  if (!result.empty() && !IsSeparator(result.back())) result += platform::PathSeparator();
  return Cut(std::move(result));
}

bool IsAlphaChar(unsigned char c) {
  // Bytes 129 to 254 count as letters; 128 and 255 do not.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 129 && c <= 254);
}

bool MatchLikePattern(const char* value, const char* pattern) {
  for (;;) {
    // A final "%" matches whatever remains, including nothing.
    if (pattern[0] == '%' && pattern[1] == '\0') return true;
    if (*value == '\0') return *pattern == '\0';
    if (*pattern == '%') {
      // Either "%" matches nothing more here, or it swallows one more value character.
      if (MatchLikePattern(value, pattern + 1)) return true;
      ++value;
      continue;
    }
    // "_" never consumes past the end, because an exhausted value was already handled above.
    if (*pattern != '_' && *pattern != *value) return false;
    ++value;
    ++pattern;
  }
}

void InvertBytes(uint8_t* buffer, size_t count) {
  for (size_t i = 0; i < count; ++i) buffer[i] = uint8_t(~buffer[i]);
}

void IncrementBytes(uint8_t* buffer, size_t count) {
  // An all-0xFF buffer is left as is; otherwise the carry runs from the last byte, e.g. {01,FF}
  // becomes {02,00}.
  if (std::all_of(buffer, buffer + count, [](uint8_t b) { return b == 0xFF; })) return;
  for (size_t i = count; i-- > 0;) {
    if (++buffer[i] != 0) return;
  }
}

void DecrementBytes(uint8_t* buffer, size_t count) {
  if (std::all_of(buffer, buffer + count, [](uint8_t b) { return b == 0; })) return;
  for (size_t i = count; i-- > 0;) {
    // The borrow runs from the last byte: {02,00} becomes {01,FF}.
    if (buffer[i]-- != 0) return;
  }
}

std::string DecimalFormatText(int decimals) {
  std::string text = "##############0";
  // With 2 decimals the result is "##############0.00".
  if (decimals > 0) text += "." + std::string(size_t(decimals), '0');
  return text;
}

Currency RoundCurrency(int decimals, Currency value) {
  if (value == 0) return 0;
  int d = std::min(decimals, 4);
  if (d <= 0) {
    // Rounds to whole units half away from zero: 125000 (12.5) gives 130000, and -125000 gives
    // -130000 because the division truncates toward zero.
    Currency shifted = value > 0 ? value + 5000 : value - 5000;
    return shifted / 10000 * 10000;
  }
  Currency unit = 1;
  // unit is 10^(4-d), so d = 2 gives 100.
  for (int i = d; i < 4; ++i) unit *= 10;
  // Value / unit + 0.5, truncated toward zero, in exact integer arithmetic.
  Currency q = value / unit;
  Currency rest = value % unit;
  // For d = 2, 12345 has rest 45 and stays 12300, while 12350 has rest 50 and rounds up to 12400.
  if (2 * (rest < 0 ? -rest : rest) >= unit) q += value > 0 ? 1 : -1;
  return q * unit;
}

int64_t CurrencyToPackedBCD(int decimals, Currency value) {
  return EncodePackedBCD(RescaleDecimal(CurrencyToDecimal(value), decimals));
}

Currency PackedBCDToCurrency(int64_t packed) { return DecimalToCurrency(DecodePackedBCD(packed)); }

double PackedBCDToFloat(int64_t packed) { return DecimalToDouble(DecodePackedBCD(packed)); }

bool IsValidFieldText(const std::string& text, int fieldType) {
  if (text.empty()) return true;
  const std::string upper = UpperAZ(text);
  TDateTime date = 0;
  int32_t integer = 0;
  double number = 0;
  Currency currency = 0;
  try {
    switch (fieldType) {
      case fldDate: return upper == "DATE" || TryStrToDate(text, date);
      case fldBoolean: return upper == "TRUE" || upper == "FALSE";
      // Accepts only values in the signed 16-bit range.
      case fldSmallInt: return TryStrToInt(text, integer) && integer >= -32768 && integer <= 32767;
      case fldInteger: return TryStrToInt(text, integer);
      case fldFloat: return TryStrToFloat(text, number);
      case fldBCD: return TryStrToCurr(text, currency);
      case fldTime: return upper == "TIME" || TryStrToTime(text, date);
      case fldTimeStamp:
        return upper == "NOW" || upper == "DATE" || upper == "TIME" || TryStrToDate(text, date) ||
               TryStrToDateTime(text, date) || TryStrToTime(text, date);
      case fldWord: return TryStrToInt(text, integer) && integer >= 0 && integer <= 65535;
      default: return true;
    }
  } catch (const std::exception&) {
    // A conversion that throws makes the text invalid rather than propagating the exception.
    return false;
  }
}

bool TextToBoolean(const std::string& text) {
  const std::string upper = UpperAZ(text);
  if (upper == "TRUE") return true;
  if (upper == "FALSE") return false;
  throw EConvertError("'" + text + "' is not a valid boolean value");
}

void ScrambleBlock(uint8_t* buffer, uint16_t length, uint8_t key1, uint8_t key2) {
  for (uint16_t i = 0; i < length; ++i) {
    // Each byte uses a different key pair, because key1 rises and key2 falls by one per byte,
    // wrapping mod 256.
    buffer[i] = uint8_t(buffer[i] ^ key1 ^ key2);
    ++key1;
    --key2;
  }
}

void DelayMilliseconds(uint32_t milliseconds) {
  const uint32_t start = platform::TickCount();
  // Sleeps the remaining time, then 1 ms at a time. The loop ends only once elapsed exceeds the
  // requested time, so elapsed == milliseconds still sleeps once more.
  for (uint32_t elapsed = 0; elapsed <= milliseconds; elapsed = platform::TickCount() - start)
    platform::SleepMilliseconds(elapsed < milliseconds ? milliseconds - elapsed : 1);
}

CopyResult CopyFileContents(platform::OsFile& source, const std::string& destName,
                            int64_t& bytesCopied) {
  constexpr uint32_t kChunk = 65535;
  bytesCopied = 0;
  platform::OsFile dest;
  if (!dest.Create(destName, false)) return CopyResult::CreateFailed;
  std::vector<uint8_t> chunk(kChunk);
  for (;;) {
    int64_t n = source.ReadAt(bytesCopied, chunk.data(), kChunk);
    if (n < 0) return CopyResult::ReadFailed;  // never mistaken for the end of the file
    if (n > 0) {
      // bytesCopied counts only the bytes written before a failure.
      if (dest.WriteAt(bytesCopied, chunk.data(), uint32_t(n)) != n) return CopyResult::WriteFailed;
      bytesCopied += n;
    }
    // A short read is taken as the end of the file; a file that is an exact multiple of 65535
    // bytes ends with a zero-byte read.
    if (n < kChunk) break;
  }
  dest.Close();
  return CopyResult::Ok;
}

uint16_t CommonPrefixLength(const uint8_t* a, const uint8_t* b, uint16_t length) {
  uint16_t n = 0;
  while (n < length && a[n] == b[n]) ++n;
  return n;
}

uint8_t TrailingZeroCount(const uint8_t* last, uint8_t length) {
  uint8_t n = 0;
  while (n < length && *(last - n) == 0) ++n;
  return n;
}

}  // namespace korvel
