#include "cli/row_codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "cli/canonical_forms.h"
#include "cli/commands.h"
#include "engine/base/coding.h"
#include "engine/base/field_types.h"
#include "platform/rtl/date_time.h"

namespace korvel::cli {
namespace {

constexpr int64_t kMillisecondsPerDay64 = kMillisecondsPerDay;
// Day numbers count 0001-01-01 as day 1; 9999-12-31 is the last day a date can have.
constexpr int32_t kFirstDay = 1;
constexpr int32_t kLastDay = 3652059;

[[noreturn]] void Fail(const std::string& message) { throw TInputError(message); }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ---- integers ----

int64_t ReadInteger(const std::string& text, int64_t low, int64_t high, const char* typeName) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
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
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A JSON number for a BCD field, in the plain decimal form the BCD reader takes: the shortest
// text would use an exponent for small and large values (1e-04).
std::string DecimalText(double value) {
  char buffer[1100];  // enough for every finite double in fixed notation
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

double ReadFloat(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ptr != end || text.empty() || ec == std::errc::invalid_argument)
    Fail(Quoted(text) + " is not a number (decimal with \".\")");
  if (ec == std::errc::result_out_of_range) Fail(Quoted(text) + " is out of range for a Float");
  return value;
}

// ---- packed BCD: the value's digits with `decimals` decimals, then one digit for decimals ----

int64_t ReadPackedBCD(const std::string& text, int decimals) {
  const std::string expected = Quoted(text) + " is not a decimal number (digits with \".\")";
  size_t i = 0;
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

  // magnitude = the digits scaled to `decimals` places, rounded half away from zero.
  constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max());
  const uint64_t limit = (kMax - uint64_t(decimals)) / 10;
  const std::string tooLarge = Quoted(text) + " is out of range for a BCD field with " +
                               std::to_string(decimals) + " decimals";
  uint64_t magnitude = 0;
  auto addDigit = [&](int digit) {
    if (magnitude > (limit - uint64_t(digit)) / 10) Fail(tooLarge);
    magnitude = magnitude * 10 + uint64_t(digit);
  };
  for (size_t k = intStart; k < intEnd; ++k) addDigit(text[k] - '0');
  for (int k = 0; k < decimals; ++k) {
    const size_t at = fracStart + size_t(k);
    addDigit(at < fracEnd ? text[at] - '0' : 0);
  }
  const size_t roundAt = fracStart + size_t(decimals);
  if (roundAt < fracEnd && text[roundAt] >= '5') {
    if (magnitude >= limit) Fail(tooLarge);
    ++magnitude;
  }
  const int64_t packed = int64_t(magnitude * 10 + uint64_t(decimals));
  return negative && magnitude != 0 ? -packed : packed;
}

std::string PackedBCDText(int64_t packed) {
  const bool negative = packed < 0;
  const uint64_t all = negative ? 0 - uint64_t(packed) : uint64_t(packed);
  const size_t decimals = size_t(all % 10);
  std::string digits = std::to_string(all / 10);
  if (decimals > 0) {
    if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
    digits.insert(digits.size() - decimals, 1, '.');
  }
  return negative ? "-" + digits : digits;
}

// ---- dates and times ----

int32_t ReadDay(const std::string& text) {
  TDateParts parts;
  TDateTime date = 0;
  const TFormRead read = ReadCanonicalDate(text, parts, &date);
  if (read == TFormRead::NotTheForm) Fail(Quoted(text) + " is not a date (YYYY-MM-DD)");
  if (read == TFormRead::NotValid) Fail(Quoted(text) + " is not a valid date");
  return int32_t(date) + kDateDelta;
}

std::string DayText(int32_t day) {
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
  return ((t.Hour * 60 + t.Minute) * 60 + t.Second) * 1000 + t.Millisecond;
}

std::string MillisecondsText(int64_t ms) {
  if (ms < 0 || ms >= kMillisecondsPerDay64)
    Fail("the stored time (" + std::to_string(ms) + " ms) is outside a day");
  return CanonicalTimeText({int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60),
                            int(ms % 1000)});
}

double ReadTimeStamp(const std::string& text) {
  const int32_t day = ReadDay(text.substr(0, 10));
  int32_t ms = 0;
  if (text.size() > 10) {
    if (text[10] != 'T' && text[10] != ' ')
      Fail(Quoted(text) + " is not a timestamp (YYYY-MM-DDTHH:MM:SS.mmm)");
    ms = ReadMilliseconds(text.substr(11));
  }
  return double(day) * double(kMillisecondsPerDay) + double(ms);
}

std::string TimeStampText(double value) {
  const double first = double(kFirstDay) * kMillisecondsPerDay;
  const double last = (double(kLastDay) + 1) * kMillisecondsPerDay;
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

// exact: the text must give all `size` bytes, else it may give fewer (the rest stay zero).
void ReadHex(const std::string& text, uint8_t* value, size_t size, bool exact) {
  if (text.size() % 2 != 0) Fail(Quoted(text) + " is not hexadecimal bytes (two digits a byte)");
  for (char c : text)
    if (HexDigit(c) < 0) Fail(Quoted(text) + " is not hexadecimal bytes (two digits a byte)");
  const size_t count = text.size() / 2;
  if (exact && count != size)
    Fail(Quoted(text) + " must give exactly " + std::to_string(size) + " bytes (" +
         std::to_string(size * 2) + " hexadecimal digits)");
  if (count > size) Fail(Quoted(text) + " is longer than " + std::to_string(size) + " bytes");
  for (size_t i = 0; i < count; ++i)
    value[i] = uint8_t(HexDigit(text[2 * i]) * 16 + HexDigit(text[2 * i + 1]));
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

bool IsIntegerType(const TFieldDescriptor& field) {
  return field.Type == fldSmallInt || field.Type == fldInteger || field.Type == fldWord;
}

}  // namespace

// EveryValueHasText below names the cases here that never raise; a case that learns to raise
// must leave its list.
std::string ValueToText(const TFieldDescriptor& field, const uint8_t* value) {
  switch (field.Type) {
    case fldString:
      return std::string(reinterpret_cast<const char*>(value),
                         strnlen(reinterpret_cast<const char*>(value), field.DataSize));
    case fldSmallInt: return std::to_string(DecodeI16(value));
    case fldInteger: return std::to_string(DecodeI32(value));
    case fldWord: return std::to_string(DecodeU16(value));
    case fldFloat: return FloatText(DecodeDouble(value));
    case fldBCD: return PackedBCDText(DecodeI64(value));
    case fldBoolean: return DecodeU16(value) != 0 ? "true" : "false";
    case fldDate: return DayText(DecodeI32(value));
    case fldTime: return MillisecondsText(DecodeI32(value));
    case fldTimeStamp: return TimeStampText(DecodeDouble(value));
    case fldBytes:
    case fldVarBytes:
    case fldCardinal:
    case fldExtended: return HexText(value, field.DataSize);
    case fldBlob: Fail("Blob values are not supported yet");
    default: Fail("fields of type code " + std::to_string(field.Type) + " cannot be read");
  }
}

bool EveryValueHasText(const TFieldDescriptor& field) {
  switch (field.Type) {
    case fldString:
    case fldSmallInt:
    case fldInteger:
    case fldWord:
    case fldFloat:
    case fldBCD:
    case fldBoolean:
    case fldBytes:
    case fldVarBytes:
    case fldCardinal:
    case fldExtended: return true;
    default: return false;
  }
}

void TextToValue(const TFieldDescriptor& field, const std::string& text, uint8_t* value) {
  std::memset(value, 0, field.DataSize);
  if (field.IsAutoInc()) Fail("an AutoInc field takes no value: the engine assigns it");
  switch (field.Type) {
    case fldString:
      if (text.find('\0') != std::string::npos) Fail("a text cannot contain a zero byte");
      if (text.size() > size_t(field.DataSize - 1))
        Fail(Quoted(text) + " is longer than " + std::to_string(field.DataSize - 1) +
             " characters");
      std::memcpy(value, text.data(), text.size());
      return;
    case fldSmallInt:
      EncodeI16(value, int16_t(ReadInteger(text, -32768, 32767, "SmallInt")));
      return;
    case fldInteger:
      EncodeI32(value, int32_t(ReadInteger(text, std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max(), "Integer")));
      return;
    case fldWord: EncodeU16(value, uint16_t(ReadInteger(text, 0, 65535, "Word"))); return;
    case fldFloat: EncodeDouble(value, ReadFloat(text)); return;
    case fldBCD: EncodeI64(value, ReadPackedBCD(text, field.Decimals)); return;
    case fldBoolean:
      if (SameNameIgnoringCase(text, "true"))
        EncodeU16(value, 1);
      else if (!SameNameIgnoringCase(text, "false"))
        Fail(Quoted(text) + " is not true or false");
      return;
    case fldDate: EncodeI32(value, ReadDay(text)); return;
    case fldTime: EncodeI32(value, ReadMilliseconds(text)); return;
    case fldTimeStamp: EncodeDouble(value, ReadTimeStamp(text)); return;
    case fldBytes:
    case fldVarBytes: ReadHex(text, value, field.DataSize, false); return;
    case fldCardinal:
    case fldExtended: ReadHex(text, value, field.DataSize, true); return;
    case fldBlob: Fail("Blob values are not supported yet (only null)");
    default: Fail("fields of type code " + std::to_string(field.Type) + " cannot be written");
  }
}

nlohmann::ordered_json ValueToJson(const TFieldDescriptor& field, const uint8_t* value) {
  switch (field.Type) {
    case fldSmallInt: return DecodeI16(value);
    case fldInteger: return DecodeI32(value);
    case fldWord: return DecodeU16(value);
    case fldBoolean: return DecodeU16(value) != 0;
    case fldFloat: {
      const double number = DecodeDouble(value);
      if (std::isfinite(number)) return number;
      return FloatText(number);
    }
    default: return ValueToText(field, value);
  }
}

TFieldText JsonToText(const TFieldDescriptor& field, const nlohmann::json& value) {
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
      if (field.Type == fldBCD) return DecimalText(value.get<double>());
      if (IsIntegerType(field)) Fail(value.dump() + " is not an integer");
      break;
    default: break;
  }
  if (field.Type == fldBoolean) Fail(value.dump() + ": expected true, false, a text or null");
  if (numeric) Fail(value.dump() + ": expected a number, a text or null");
  Fail(value.dump() + ": expected a text or null");
}

TRowCodec::TRowCodec(TDataFile& data) : data_(data) {
  size_t largest = 8;
  for (const TFieldDescriptor& field : data.Fields(TFieldList::Cursor))
    largest = std::max<size_t>(largest, field.DataSize);
  value_.assign(largest, 0);
}

const TFieldDescriptor& TRowCodec::Field(int number) const {
  return data_.GetFieldDescriptor(TFieldList::Cursor, number);
}

int TRowCodec::FindField(const std::string& name) const {
  for (int number = 1; number <= FieldCount(); ++number)
    if (SameNameIgnoringCase(Field(number).Name, name)) return number;
  return 0;
}

int TRowCodec::RequireField(const std::string& name) const {
  const int number = FindField(name);
  if (number == 0) Fail("no field '" + name + "' in the table");
  return number;
}

TFieldText TRowCodec::ReadText(const uint8_t* record, int number) const {
  if (data_.GetField(TFieldList::Cursor, number, record, value_.data())) return std::nullopt;
  try {
    return ValueToText(Field(number), value_.data());
  } catch (const TInputError& e) {
    Fail("field '" + Field(number).Name + "': " + e.what());
  }
}

TFieldText TRowCodec::JsonText(int number, const nlohmann::json& value) const {
  try {
    return JsonToText(Field(number), value);
  } catch (const TInputError& e) {
    Fail("field '" + Field(number).Name + "': " + e.what());
  }
}

nlohmann::ordered_json TRowCodec::ReadJson(const uint8_t* record, int number) const {
  if (data_.GetField(TFieldList::Cursor, number, record, value_.data())) return nullptr;
  try {
    return ValueToJson(Field(number), value_.data());
  } catch (const TInputError& e) {
    Fail("field '" + Field(number).Name + "': " + e.what());
  }
}

void TRowCodec::Write(uint8_t* record, int number, const TFieldText& text) {
  const TFieldDescriptor& field = Field(number);
  if (!text) {
    data_.SetField(TFieldList::Cursor, number, record, nullptr);
    return;
  }
  try {
    TextToValue(field, *text, value_.data());
  } catch (const TInputError& e) {
    Fail("field '" + field.Name + "': " + e.what());
  }
  data_.SetField(TFieldList::Cursor, number, record, value_.data());
}

std::vector<uint8_t> TRowCodec::NewRecord() {
  std::vector<uint8_t> record(data_.RecordBufferSize(), 0);
  InitRecord(record.data());
  return record;
}

void TRowCodec::InitRecord(uint8_t* record) { data_.InitRecord(record); }

}  // namespace korvel::cli
