// The engine's small value routines: short-string text helpers, wildcard matching, byte-string
// helpers for keys, currency rounding and packed BCD of currency values, field text checks, the block scrambler,
// the delay between lock retries and the copy of a file's contents.
//
// Texts are short strings: results longer than 255 characters are cut to 255. Number and date
// texts are read and written with the run-time library's conversions, which follow the
// process-wide format settings (callers apply a table's locale with the table-locale bracket).
// Nothing here keeps state; everything is safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/conversions.h"

namespace korvel {

namespace platform {
class OsFile;
}

inline constexpr size_t kMaxShortString = 255;

std::string PadLeftText(const std::string& text, size_t length, char c);
std::string PadRightText(const std::string& text, size_t length, char c);
std::string ReplicateText(const std::string& text, size_t count);
std::string LeftText(const std::string& text, size_t count);
// 1-based position of the last occurrence of sub in text, 0 when none.
size_t LastPosText(const std::string& sub, const std::string& text);
std::string TrimCharLeft(const std::string& text, char c);
std::string TrimCharRight(const std::string& text, char c);
std::string TrimCharBoth(const std::string& text, char c);
// In place on a NUL-terminated text: removes trailing blanks.
void TrimTrailingBlanks(char* text);
// Cuts the extension when the last "." follows the last directory separator ("\" or "/").
std::string RemoveFileExtension(const std::string& path);
// Trims blanks; a non-empty result not ending in a separator gets the platform's separator.
std::string NormalizeDirectoryName(const std::string& path);
bool IsAlphaChar(unsigned char c);
// Case-sensitive LIKE match of NUL-terminated texts: "%" any run, "_" any one character.
bool MatchLikePattern(const char* value, const char* pattern);

void InvertBytes(uint8_t* buffer, size_t count);
// Adds 1 to the big-endian number; all 0xFF stays all 0xFF.
void IncrementBytes(uint8_t* buffer, size_t count);
// Subtracts 1 from the big-endian number; all 0 stays all 0.
void DecrementBytes(uint8_t* buffer, size_t count);
std::string DecimalFormatText(int decimals);
// Rounds half away from zero to min(decimals, 4) places.
Currency RoundCurrency(int decimals, Currency value);
// Packed BCD of currency values, through the packed-BCD codec of field_value.h (exact; raise 9492
// where that codec does: a value too large for its decimals, decimals above 9).
int64_t CurrencyToPackedBCD(int decimals, Currency value);
Currency PackedBCDToCurrency(int64_t packed);
double PackedBCDToFloat(int64_t packed);

// Whether text is a valid default, minimum or maximum for a field of the given type code.
bool IsValidFieldText(const std::string& text, int fieldType);
// "TRUE"/"FALSE" in any letter case; anything else raises EConvertError.
bool TextToBoolean(const std::string& text);

// XORs each byte with key1 ^ key2, then key1++ and key2-- (mod 256). Its own inverse.
void ScrambleBlock(uint8_t* buffer, uint16_t length, uint8_t key1, uint8_t key2);
// Waits until more than the given milliseconds have passed (polling the tick count).
void DelayMilliseconds(uint32_t milliseconds);

// Result of CopyFileContents.
enum class CopyResult { Ok, CreateFailed, ReadFailed, WriteFailed };
// Creates destName (replacing a file of that name, no sharing) and copies source into it in
// chunks of 65535 bytes. On CreateFailed the OS error is in platform::LastOsError().
CopyResult CopyFileContents(platform::OsFile& source, const std::string& destName,
                            int64_t& bytesCopied);

inline int32_t MinInt(int32_t a, int32_t b) { return a < b ? a : b; }
inline uint16_t MinWord(uint16_t a, uint16_t b) { return a < b ? a : b; }
inline uint8_t MaxByte(uint8_t a, uint8_t b) { return a > b ? a : b; }
// Number of leading bytes in which a and b agree.
uint16_t CommonPrefixLength(const uint8_t* a, const uint8_t* b, uint16_t length);
// Number of zero bytes at the end of the block whose last byte is last.
uint8_t TrailingZeroCount(const uint8_t* last, uint8_t length);

}  // namespace korvel
