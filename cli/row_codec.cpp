/*
 * Converts field values between the engine's stored bytes and the texts and JSON values the
 * commands read and write. The free functions parse one canonical text form per field type into a
 * TFieldValue for the engine's codec and format decoded values back; bad input raises TInputError.
 * TRowCodec binds them to one TDataFile. It converts text between the table's code page and UTF-8,
 * stages each field in the value_ buffer before SetField, and queues Blob values per record buffer
 * until StoreBlobs writes them and ReleaseBlobs closes them. In tables with language id 0, text
 * bytes that are not UTF-8 travel through JSON as U+F780..U+F7FF.
 */
#include "cli/row_codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "cli/canonical_forms.h"
#include "cli/commands.h"
#include "engine/base/coding.h"
#include "engine/base/errors.h"
#include "engine/base/field_types.h"
#include "engine/base/field_value.h"
#include "engine/base/locale.h"
#include "platform/rtl/date_time.h"

namespace korvel::cli {

// OpenBlob's modes.
constexpr uint8_t kOpenBlobForReading = 1;
constexpr uint8_t kOpenBlobForWriting = 2;

namespace {

// A 64-bit copy, so the splitting in TimeStampText and the range test in MillisecondsText work on
// int64_t.
constexpr int64_t kMillisecondsPerDay64 = kMillisecondsPerDay;
// Day numbers count 0001-01-01 as day 1; 9999-12-31 is the last day a date can have.
constexpr int32_t kFirstDay = 1;
constexpr int32_t kLastDay = 3652059;

// Every parse and format failure here raises TInputError. TRowCodec's methods catch it and raise
// it again with the field's name in front.
[[noreturn]] void Fail(const std::string& message) { throw TInputError(message); }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ---- integers ----

int64_t ReadInteger(const std::string& text, int64_t low, int64_t high, const char* typeName) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes an optional '-' but no '+' or spaces, and it stops at the first other
  // character, so "12x" fails as not an integer. An overflowing text such as
  // "99999999999999999999" reaches the range message instead.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ptr != end || text.empty() || ec == std::errc::invalid_argument)
    Fail(Quoted(text) + " is not an integer");
  if (ec == std::errc::result_out_of_range || value < low || value > high)
    Fail(Quoted(text) + " is out of range for a " + typeName + " (" + std::to_string(low) + " to " +
         std::to_string(high) + ")");
  return value;
}

// ---- floating point ----

std::string FloatText(double value) {
  char buffer[64];
  // Gives the shortest text that reads back to the same double, for example 0.1 as "0.1".
  // Infinities and NaNs come out as words such as "inf" and "nan".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A JSON number for a BCD field, in the plain decimal form the BCD reader takes: the shortest
// text would use an exponent for small and large values (1e-04).
std::string FixedText(double value) {
  char buffer[1100];  // enough for every finite double in fixed notation
  // For example, 1e-4 comes out as "0.0001", which ReadDecimal accepts.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

double ReadFloat(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  // general accepts both "1.5" and "1.5e3". A magnitude beyond a double's range, such as "1e400",
  // is the out-of-range case.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ptr != end || text.empty() || ec == std::errc::invalid_argument)
    Fail(Quoted(text) + " is not a number (decimal with \".\")");
  if (ec == std::errc::result_out_of_range) Fail(Quoted(text) + " is out of range for a Float");
  return value;
}

// ---- decimals (BCD): digits with ".", packed by the engine's codec ----

// The decimal a text gives, with at most maxDecimals of its decimals: the one after the
// field's last is all that rounding half away from zero needs.
TDecimal ReadDecimal(const std::string& text, int maxDecimals) {
  const std::string expected = Quoted(text) + " is not a decimal number (digits with \".\")";
  // The accepted form is an optional '-', one or more digits, then optionally '.' and one or more
  // digits, so ".5", "5." and "+5" all fail.
  size_t i = 0;
  TDecimal value;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  const size_t intStart = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  const size_t intEnd = i;
  size_t fracStart = i, fracEnd = i;
  if (i < text.size() && text[i] == '.') {
    fracStart = ++i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    fracEnd = i;
    if (fracEnd == fracStart) Fail(expected);
  }
  if (intEnd == intStart || i != text.size()) Fail(expected);
  // The caller passes the field's decimals plus one, so maxDecimals - 1 names the field's own
  // count.
  const std::string tooLarge = Quoted(text) + " is out of range for a BCD field with " +
                               std::to_string(maxDecimals - 1) + " decimals";
  constexpr uint64_t kLimit = uint64_t(std::numeric_limits<int64_t>::max());
  auto addDigit = [&](char digit) {
    // Digits * 10 + d stays within int64_t exactly when Digits <= (limit - d) / 10, so the test
    // rejects the digit before the multiplication can overflow.
    if (value.Digits > (kLimit - uint64_t(digit - '0')) / 10) Fail(tooLarge);
    value.Digits = value.Digits * 10 + uint64_t(digit - '0');
  };
  for (size_t k = intStart; k < intEnd; ++k) addDigit(text[k]);
  // Decimals past maxDecimals are dropped, not rounded: with maxDecimals 3, "1.23456" gives Digits
  // 1234 and Decimals 3.
  for (size_t k = fracStart; k < fracEnd && value.Decimals < maxDecimals; ++k) {
    addDigit(text[k]);
    ++value.Decimals;
  }
  // A zero such as "-0.00" is stored as not negative.
  value.Negative = negative && value.Digits != 0;
  return value;
}

std::string DecimalText(const TDecimal& value) {
  std::string digits = std::to_string(value.Digits);
  const size_t decimals = size_t(value.Decimals);
  if (decimals > 0) {
    // Short digit strings get leading zeros so one digit stays before the point. Digits 5 with 3
    // decimals becomes "0005", then "0.005"; Digits 1234 with 2 decimals becomes "12.34".
    if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
    digits.insert(digits.size() - decimals, 1, '.');
  }
  return value.Negative ? "-" + digits : digits;
}

// ---- dates and times ----

int32_t ReadDay(const std::string& text) {
  TDateParts parts;
  TDateTime date = 0;
  const TFormRead read = ReadCanonicalDate(text, parts, &date);
  if (read == TFormRead::NotTheForm) Fail(Quoted(text) + " is not a date (YYYY-MM-DD)");
  if (read == TFormRead::NotValid) Fail(Quoted(text) + " is not a valid date");
  // kDateDelta moves the TDateTime day count into the day numbering above, and DayText subtracts
  // it again.
  return int32_t(date) + kDateDelta;
}

std::string DayText(int32_t day) {
  // A stored day outside the range raises TInputError here instead of reaching DecodeDate.
  if (day < kFirstDay || day > kLastDay)
    Fail("the stored date (day " + std::to_string(day) + ") is outside 0001-01-01..9999-12-31");
  TDateParts parts;
  DecodeDate(TDateTime(day - kDateDelta), parts.Year, parts.Month, parts.Day);
  return CanonicalDateText(parts);
}

// HH:MM, HH:MM:SS or HH:MM:SS.mmm as milliseconds since midnight.
int32_t ReadMilliseconds(const std::string& text) {
  TTimeParts t;
  const TFormRead read = ReadCanonicalTime(text, t);
  if (read == TFormRead::NotTheForm) Fail(Quoted(text) + " is not a time (HH:MM:SS.mmm)");
  if (read == TFormRead::NotValid) Fail(Quoted(text) + " is not a valid time");
  // Example: 01:02:03.004 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004.
  return ((t.Hour * 60 + t.Minute) * 60 + t.Second) * 1000 + t.Millisecond;
}

std::string MillisecondsText(int64_t ms) {
  if (ms < 0 || ms >= kMillisecondsPerDay64)
    Fail("the stored time (" + std::to_string(ms) + " ms) is outside a day");
  // Example: 3723004 splits into hour 1, minute 62 % 60 = 2, second 3723 % 60 = 3 and millisecond
  // 4.
  return CanonicalTimeText({int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60),
                            int(ms % 1000)});
}

double ReadTimeStamp(const std::string& text) {
  // The first ten characters must be the date. A date alone means midnight, and any time after it
  // must follow a 'T' or a space.
  const int32_t day = ReadDay(text.substr(0, 10));
  int32_t ms = 0;
  if (text.size() > 10) {
    if (text[10] != 'T' && text[10] != ' ')
      Fail(Quoted(text) + " is not a timestamp (YYYY-MM-DDTHH:MM:SS.mmm)");
    ms = ReadMilliseconds(text.substr(11));
  }
  // The stored form counts milliseconds from day 0, so 0001-01-01T00:00 is exactly one day's
  // milliseconds.
  return double(day) * double(kMillisecondsPerDay) + double(ms);
}

std::string TimeStampText(double value) {
  const double first = double(kFirstDay) * kMillisecondsPerDay;
  const double last = (double(kLastDay) + 1) * kMillisecondsPerDay;
  // The negated test also rejects NaN, for which both comparisons are false. The upper bound is
  // the start of the day after the last day.
  if (!(value >= first && value < last) || value != std::floor(value))
    Fail("the stored timestamp (" + FloatText(value) +
         " ms) is not a whole millisecond between 0001-01-01 and 9999-12-31");
  const auto all = int64_t(value);
  return DayText(int32_t(all / kMillisecondsPerDay64)) + "T" +
         MillisecondsText(all % kMillisecondsPerDay64);
}

// ---- hexadecimal bytes ----

std::string HexText(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    // Each byte gives two lowercase digits, high half first: the byte 165 gives "a5".
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a hexadecimal text: at most `size` of them, or exactly `size` when exact.
std::string ReadHex(const std::string& text, size_t size, bool exact) {
  // Checks run in order: odd length, a non-hexadecimal digit, the exact count, then the maximum.
  // An empty text gives no bytes unless exact demands some; "0a1B" gives the bytes 10 and 27.
  if (text.size() % 2 != 0) Fail(Quoted(text) + " is not hexadecimal bytes (two digits a byte)");
  for (char c : text)
    if (HexDigit(c) < 0) Fail(Quoted(text) + " is not hexadecimal bytes (two digits a byte)");
  const size_t count = text.size() / 2;
  if (exact && count != size)
    Fail(Quoted(text) + " must give exactly " + std::to_string(size) + " bytes (" +
         std::to_string(size * 2) + " hexadecimal digits)");
  if (count > size) Fail(Quoted(text) + " is longer than " + std::to_string(size) + " bytes");
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i)
    bytes[i] = char(HexDigit(text[2 * i]) * 16 + HexDigit(text[2 * i + 1]));
  return bytes;
}

std::string HexText(const std::string& bytes) {
  return HexText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The bytes a VarBytes field can hold after its 16-bit length.
size_t VarBytesCapacity(const TFieldDescriptor& field) {
  // A field smaller than the 2-byte length prefix gives 0.
  return field.DataSize < 2 ? 0 : size_t(field.DataSize - 2);
}

// The native value of stored bytes; a stored VarBytes length beyond the field is named.
TFieldValue Decode(const TFieldDescriptor& field, const uint8_t* value) {
  try {
    // Any engine error from decoding becomes TInputError, so a corrupt stored value is reported
    // like bad input. The VarBytes message reads the length from the value's first two bytes.
    return DecodeFieldValue(field, value);
  } catch (const EKORVELEngineError&) {
    if (field.Type == fldVarBytes)
      Fail("the stored length " + std::to_string(DecodeU16(value)) + " is more than the " +
           std::to_string(VarBytesCapacity(field)) + " bytes the field holds");
    Fail("the stored bytes are no value of type code " + std::to_string(field.Type));
  }
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  // Only ASCII letters are folded; other bytes must match exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// ---- texts that are not UTF-8 (tables without a locale) ----

constexpr uint32_t kByteEscapeBase = 0xF700;

// The length of the well-formed UTF-8 sequence at text[at], or 0 when there is none.
size_t Utf8SequenceLength(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return uint8_t(text[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length;
  uint32_t c;
  // Lead bytes C0, C1 and F5..FF never start a well-formed sequence, and a sequence cut off by the
  // end of the text counts as none.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(at + i) & 0x3Fu);
  }
  // Rejects overlong forms, surrogates and code points past U+10FFFF. For example, E0 80 80
  // decodes to 0, below the 0x800 a three-byte form needs, so it gives 0.
  const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

void AppendUtf8(uint32_t c, std::string& out) {
  // Only the three-byte form is written, which covers the escape characters U+F780..U+F7FF that
  // EscapeNonUtf8 passes in.
  out += char(0xE0 | (c >> 12));
  out += char(0x80 | ((c >> 6) & 0x3F));
  out += char(0x80 | (c & 0x3F));
}

// The character U+F700..U+F7FF at text[at] (three bytes), or -1.
int ByteEscapeAt(const std::string& text, size_t at) {
  if (at + 3 > text.size() || uint8_t(text[at]) != 0xEF) return -1;
  const uint8_t b1 = uint8_t(text[at + 1]), b2 = uint8_t(text[at + 2]);
  // U+F700..U+F7FF is encoded as EF 9C 80 through EF 9F BF, and the result is the code point's low
  // byte. For example, EF 9E 80 (U+F780) gives 128.
  if (b1 < 0x9C || b1 > 0x9F || (b2 & 0xC0) != 0x80) return -1;
  return int(((b1 & 0x3Fu) << 6 | (b2 & 0x3Fu)) & 0xFFu);
}

// Bytes that are not UTF-8 as U+F700 + the byte.
std::string EscapeNonUtf8(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
      // Only bytes 80..FF get here, since every byte below 80 is a sequence of length 1. A lone E9
      // becomes U+F7E9, the bytes EF 9F A9.
      AppendUtf8(kByteEscapeBase + uint8_t(text[at]), out);
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

// U+F780..U+F7FF back to the bytes 80..FF.
std::string UnescapeBytes(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const int escaped = ByteEscapeAt(text, at);
    // U+F700..U+F77F is not an escape EscapeNonUtf8 makes, so it is copied byte by byte like any
    // other text.
    if (escaped >= 0x80) {
      out += char(escaped);
      at += 3;
    } else {
      out += text[at++];
    }
  }
  return out;
}

bool IsIntegerType(const TFieldDescriptor& field) {
  return field.Type == fldSmallInt || field.Type == fldInteger || field.Type == fldWord;
}

}  // namespace

bool IsMemoField(const TFieldDescriptor& field) {
  // Memo and formatted memo Blobs count as text; other Blobs are handled as bytes in hexadecimal.
  return field.Type == fldBlob &&
         (field.SubType == fldstMemo || field.SubType == fldstFormattedMemo);
}

std::string BlobValueToText(const TFieldDescriptor& field, const std::string& value) {
  return IsMemoField(field) ? value : HexText(value);
}

std::string TextToBlobValue(const TFieldDescriptor& field, const std::string& text) {
  // The limit passed is half the text's length, so any even-length hexadecimal text fits.
  return IsMemoField(field) ? text : ReadHex(text, text.size() / 2, false);
}

// EveryValueHasText below names the cases here that never raise; a case that learns to raise
// must leave its list.
std::string ValueToText(const TFieldDescriptor& field, const uint8_t* value) {
  // Blob values never go through here; ReadText and ReadJson read them with ReadBlobValue.
  if (field.Type == fldBlob) Fail("Blob values are not supported yet");
  const TFieldValue native = Decode(field, value);
  switch (field.Type) {
    case fldString: return std::get<std::string>(native);
    case fldSmallInt:
    case fldInteger:
    case fldWord: return std::to_string(std::get<int64_t>(native));
    case fldFloat: return FloatText(std::get<double>(native));
    case fldBCD: return DecimalText(std::get<TDecimal>(native));
    case fldBoolean: return std::get<bool>(native) ? "true" : "false";
    case fldDate: return DayText(int32_t(std::get<int64_t>(native)));
    case fldTime: return MillisecondsText(std::get<int64_t>(native));
    case fldTimeStamp: return TimeStampText(std::get<double>(native));
    case fldBytes:
    case fldVarBytes:
    case fldCardinal:
    // These types are shown as the hexadecimal of the bytes DecodeFieldValue gives for them.
    case fldExtended: return HexText(std::get<std::string>(native));
    default: Fail("fields of type code " + std::to_string(field.Type) + " cannot be read");
  }
}

namespace {

// The native value of a canonical text; raises TInputError naming the value.
TFieldValue ReadNative(const TFieldDescriptor& field, const std::string& text) {
  switch (field.Type) {
    case fldString:
      if (text.find('\0') != std::string::npos) Fail("a text cannot contain a zero byte");
      // At most DataSize - 1 bytes of text fit in the field.
      if (text.size() > size_t(field.DataSize - 1))
        Fail(Quoted(text) + " is longer than " + std::to_string(field.DataSize - 1) +
             " characters");
      return text;
    case fldSmallInt: return ReadInteger(text, -32768, 32767, "SmallInt");
    case fldInteger:
      return ReadInteger(text, std::numeric_limits<int32_t>::min(),
                         std::numeric_limits<int32_t>::max(), "Integer");
    case fldWord: return ReadInteger(text, 0, 65535, "Word");
    case fldFloat: return ReadFloat(text);
    case fldBCD: return ReadDecimal(text, field.Decimals + 1);
    case fldBoolean:
      // Case is ignored, so "TRUE" and "False" are accepted.
      if (SameNameIgnoringCase(text, "true")) return true;
      if (!SameNameIgnoringCase(text, "false")) Fail(Quoted(text) + " is not true or false");
      return false;
    case fldDate: return int64_t(ReadDay(text));
    case fldTime: return int64_t(ReadMilliseconds(text));
    case fldTimeStamp: return ReadTimeStamp(text);
    case fldBytes: return ReadHex(text, field.DataSize, false);
    case fldVarBytes: return ReadHex(text, VarBytesCapacity(field), false);
    case fldCardinal:
    // Cardinal and Extended values must give exactly the field's size in bytes; Bytes and VarBytes
    // take anything up to their capacity.
    case fldExtended: return ReadHex(text, field.DataSize, true);
    case fldBlob: Fail("Blob values are not supported yet (only null)");
    default: Fail("fields of type code " + std::to_string(field.Type) + " cannot be written");
  }
}

}  // namespace

void TextToValue(const TFieldDescriptor& field, const std::string& text, uint8_t* value) {
  // The whole field is zeroed first, before any check that may raise.
  std::memset(value, 0, field.DataSize);
  if (field.IsAutoInc()) Fail("an AutoInc field takes no value: the engine assigns it");
  const TFieldValue native = ReadNative(field, text);
  try {
    EncodeFieldValue(field, native, value);
  } catch (const EKORVELEngineError&) {
    // The texts are checked against the field above; only a BCD value can still not fit.
    Fail(Quoted(text) + " is out of range for a BCD field with " +
         std::to_string(field.Decimals) + " decimals");
  }
}

nlohmann::ordered_json ValueToJson(const TFieldDescriptor& field, const uint8_t* value) {
  switch (field.Type) {
    // Integers and booleans come straight from the stored bytes as JSON numbers and true or false.
    // A Boolean is true for any nonzero 16-bit value.
    case fldSmallInt: return DecodeI16(value);
    case fldInteger: return DecodeI32(value);
    case fldWord: return DecodeU16(value);
    case fldBoolean: return DecodeU16(value) != 0;
    case fldFloat: {
      const double number = DecodeDouble(value);
      if (std::isfinite(number)) return number;
      // JSON has no NaN or infinity, so such a Float is written as its text.
      return FloatText(number);
    }
    default: return ValueToText(field, value);
  }
}

TFieldText JsonToText(const TFieldDescriptor& field, const nlohmann::json& value) {
  // A JSON string is accepted for every type and parsed later as canonical text; null gives a null
  // field. Other JSON types fit only where the field's type allows them. For example, 3.5 for an
  // Integer fails as not an integer, and 7 for a String field gives "expected a text or null".
  const bool numeric = IsIntegerType(field) || field.Type == fldFloat || field.Type == fldBCD;
  switch (value.type()) {
    case nlohmann::json::value_t::null: return std::nullopt;
    case nlohmann::json::value_t::string: return value.get<std::string>();
    case nlohmann::json::value_t::boolean:
      if (field.Type == fldBoolean) return value.get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      if (numeric) return std::to_string(value.get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      if (numeric) return std::to_string(value.get<uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      if (field.Type == fldFloat) return FloatText(value.get<double>());
      if (field.Type == fldBCD) return FixedText(value.get<double>());
      if (IsIntegerType(field)) Fail(value.dump() + " is not an integer");
      break;
    default: break;
  }
  if (field.Type == fldBoolean) Fail(value.dump() + ": expected true, false, a text or null");
  if (numeric) Fail(value.dump() + ": expected a number, a text or null");
  Fail(value.dump() + ": expected a text or null");
}

std::string JsonOutputText(const nlohmann::ordered_json& value, int indent) {
  // ensure_ascii is off and invalid UTF-8 is replaced instead of raising, so dump does not fail on
  // text.
  const std::string text = value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const int escaped = ByteEscapeAt(text, at);
    if (escaped < 0) {
      out += text[at++];
      continue;
    }
    out += "\\uf7";
    out += kDigits[escaped >> 4];
    out += kDigits[escaped & 15];
    at += 3;
  }
  return out;
}

TRowCodec::TRowCodec(TDataFile& data)
    : data_(data), languageId_(data.LanguageId()), sortId_(data.SortId()) {
  // value_ must hold any one field's bytes: it takes the size of the largest cursor field, and at
  // least 8 bytes.
  size_t largest = 8;
  for (const TFieldDescriptor& field : data.Fields(TFieldList::Cursor))
    largest = std::max<size_t>(largest, field.DataSize);
  value_.assign(largest, 0);
}

const TFieldDescriptor& TRowCodec::Field(int number) const {
  return data_.GetFieldDescriptor(TFieldList::Cursor, number);
}

int TRowCodec::FindField(const std::string& name) const {
  // Names match ignoring ASCII case, and the first match wins. A result of 0 means no match, which
  // RequireField turns into TInputError.
  for (int number = 1; number <= FieldCount(); ++number)
    if (SameNameIgnoringCase(Field(number).Name, name)) return number;
  return 0;
}

int TRowCodec::RequireField(const std::string& name) const {
  const int number = FindField(name);
  if (number == 0) Fail("no field '" + name + "' in the table");
  return number;
}

std::string TRowCodec::Utf8Text(const std::string& tableText) const {
  return TableTextToUtf8(languageId_, sortId_, tableText);
}

std::string TRowCodec::TableText(const TFieldDescriptor& field, const std::string& utf8) const {
  std::string text;
  size_t badAt = 0;
  // TableTextFromUtf8 gives the position of the first character the code page lacks, and the
  // message quotes that character.
  if (TableTextFromUtf8(languageId_, sortId_, utf8, text, badAt)) return text;
  Fail("field '" + field.Name + "': " + UnheldCharacterText(utf8, badAt));
}

bool TRowCodec::IsText(const TFieldDescriptor& field) const {
  return field.Type == fldString || IsMemoField(field);
}

std::string TRowCodec::ReadBlobValue(const uint8_t* record, int number) const {
  const TFieldDescriptor& field = Field(number);
  // Opening a BLOB writes its handle into the buffer: a copy takes it.
  blobRecord_.assign(record, record + data_.RecordBufferSize());
  uint8_t* copy = blobRecord_.data();
  // A nonzero code raises the engine's error with the file name and the field name.
  auto check = [&](TEngineErrorCode code) {
    if (code != 0) RaiseEngineError(code, data_.FileName(), field.Name);
  };
  check(data_.OpenBlob(TFieldList::Cursor, number, copy, kOpenBlobForReading));
  std::string value;
  try {
    uint32_t size = 0, read = 0;
    check(data_.GetBlobSize(TFieldList::Cursor, number, copy, size));
    value.resize(size);
    check(data_.ReadBlob(TFieldList::Cursor, number, copy, 0, size, value.data(), read));
  } catch (...) {
    // On a failed size or read, the Blob is closed before the error goes on. The close's own code
    // is ignored, so the first error is the one reported.
    data_.CloseBlob(TFieldList::Cursor, number, copy);
    throw;
  }
  check(data_.CloseBlob(TFieldList::Cursor, number, copy));
  return value;
}

TFieldText TRowCodec::ReadText(const uint8_t* record, int number) const {
  // A true result from GetField is taken as a null field.
  if (data_.GetField(TFieldList::Cursor, number, record, value_.data())) return std::nullopt;
  try {
    const TFieldDescriptor& field = Field(number);
    if (field.Type == fldBlob) {
      const std::string text = BlobValueToText(field, ReadBlobValue(record, number));
      // Memo text is converted from the code page to UTF-8; binary Blobs come back as hexadecimal,
      // unconverted.
      return IsMemoField(field) ? Utf8Text(text) : text;
    }
    if (field.Type == fldString) return Utf8Text(ValueToText(field, value_.data()));
    return ValueToText(field, value_.data());
  } catch (const TInputError& e) {
    // The field's name is put in front, for example "field 'Born': the stored date (day 0) is
    // outside ...".
    Fail("field '" + Field(number).Name + "': " + e.what());
  }
}

TFieldText TRowCodec::JsonText(int number, const nlohmann::json& value) const {
  try {
    // For tables with language id 0, a text field's JSON string is turned back into raw bytes,
    // undoing the escaping ReadJson applies.
    if (IsText(Field(number)) && languageId_ == 0 && value.is_string())
      return UnescapeBytes(value.get<std::string>());
    return JsonToText(Field(number), value);
  } catch (const TInputError& e) {
    Fail("field '" + Field(number).Name + "': " + e.what());
  }
}

nlohmann::ordered_json TRowCodec::ReadJson(const uint8_t* record, int number) const {
  if (data_.GetField(TFieldList::Cursor, number, record, value_.data())) return nullptr;
  try {
    const TFieldDescriptor& field = Field(number);
    // String and memo texts are escaped after conversion, so bytes that are not UTF-8 survive as
    // U+F780..U+F7FF inside the JSON string.
    if (IsMemoField(field)) return EscapeNonUtf8(Utf8Text(ReadBlobValue(record, number)));
    if (field.Type == fldBlob) return BlobValueToText(field, ReadBlobValue(record, number));
    if (field.Type == fldString) return EscapeNonUtf8(Utf8Text(ValueToText(field, value_.data())));
    return ValueToJson(field, value_.data());
  } catch (const TInputError& e) {
    Fail("field '" + Field(number).Name + "': " + e.what());
  }
}

void TRowCodec::Write(uint8_t* record, int number, const TFieldText& text) {
  const TFieldDescriptor& field = Field(number);
  // Blob values are only queued here; StoreBlobs writes them into the record later.
  if (field.Type == fldBlob) return KeepBlob(record, number, text);
  if (!text) {
    data_.SetField(TFieldList::Cursor, number, record, nullptr);
    return;
  }
  // Only a table with a language id converts the text; with id 0 the given bytes are stored as
  // they are.
  const bool converted = field.Type == fldString && languageId_ != 0;
  const std::string value = converted ? TableText(field, *text) : *text;
  // The converted text's size is what counts; the message shows the text as it was given.
  if (converted && value.size() > size_t(field.DataSize - 1))
    Fail("field '" + field.Name + "': " + Quoted(*text) + " is longer than " +
         std::to_string(field.DataSize - 1) + " characters");
  try {
    TextToValue(field, value, value_.data());
  } catch (const TInputError& e) {
    Fail("field '" + field.Name + "': " + e.what());
  }
  data_.SetField(TFieldList::Cursor, number, record, value_.data());
}

void TRowCodec::KeepBlob(uint8_t* record, int number, const TFieldText& text) {
  const TFieldDescriptor& field = Field(number);
  TFieldText value;
  if (text) {
    const bool converted = IsMemoField(field) && languageId_ != 0;
    const std::string given = converted ? TableText(field, *text) : *text;
    try {
      value = TextToBlobValue(field, given);
    } catch (const TInputError& e) {
      Fail("field '" + field.Name + "': " + e.what());
    }
  }
  // Entries are keyed by the record buffer's address and the field number. A second Write to the
  // same field replaces the queued value, and a null keeps an entry whose value is nullopt.
  for (TPendingBlob& pending : pendingBlobs_)
    if (pending.Record == record && pending.Number == number) {
      pending.Value = std::move(value);
      return;
    }
  pendingBlobs_.push_back({record, number, std::move(value)});
}

void TRowCodec::StoreBlobs(uint8_t* record) {
  for (const TPendingBlob& pending : pendingBlobs_) {
    if (pending.Record != record) continue;
    const TFieldDescriptor& field = Field(pending.Number);
    auto check = [&](TEngineErrorCode code) {
      if (code != 0) RaiseEngineError(code, data_.FileName(), field.Name);
    };
    // Each queued Blob of this record is opened for writing, cut to zero and, when it has bytes,
    // written whole. A null value and an empty value both leave an empty Blob. The Blobs stay open
    // and queued until ReleaseBlobs runs.
    check(data_.OpenBlob(TFieldList::Cursor, pending.Number, record, kOpenBlobForWriting));
    check(data_.TruncateBlob(TFieldList::Cursor, pending.Number, record, 0));
    if (pending.Value && !pending.Value->empty())
      check(data_.WriteBlob(TFieldList::Cursor, pending.Number, record, 0,
                            uint32_t(pending.Value->size()), pending.Value->data()));
  }
}

void TRowCodec::ReleaseBlobs(uint8_t* record) {
  // Only Blobs the engine reports open are closed, so this also copes with a StoreBlobs that
  // stopped partway.
  for (const TPendingBlob& pending : pendingBlobs_)
    if (pending.Record == record && data_.IsBlobOpen(TFieldList::Cursor, pending.Number, record))
      data_.CloseBlob(TFieldList::Cursor, pending.Number, record);
  ForgetBlobs(record);
}

void TRowCodec::ForgetBlobs(const uint8_t* record) {
  std::erase_if(pendingBlobs_, [record](const TPendingBlob& p) { return p.Record == record; });
}

std::vector<uint8_t> TRowCodec::NewRecord() {
  std::vector<uint8_t> record(data_.RecordBufferSize(), 0);
  InitRecord(record.data());
  return record;
}

void TRowCodec::InitRecord(uint8_t* record) {
  // The buffer's queued Blobs are dropped first, so a reused buffer never stores an earlier row's
  // values.
  ForgetBlobs(record);
  data_.InitRecord(record);
}

std::string UnheldCharacterText(const std::string& utf8, size_t badAt) {
  // The character at badAt is shown whole, or as one byte when no well-formed sequence starts
  // there, and the byte position counts from 1. For "aé" with badAt 1, the result ends "'é' at
  // byte 2".
  const size_t length = std::max<size_t>(1, Utf8SequenceLength(utf8, badAt));
  return Quoted(utf8) + " has a character the table's code page cannot hold: " +
         Quoted(utf8.substr(badAt, length)) + " at byte " + std::to_string(badAt + 1);
}

}  // namespace korvel::cli
