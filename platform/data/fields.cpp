/*
 * Implements field classes that convert one stored value to and from strings, integers, floats,
 * currency, booleans, dates and variants. Each class reads and writes its dataset buffer as raw
 * bytes in its type's layout, through ReadData/GetData and SetData and the local Load and Bytes
 * helpers. The integer and date families route all conversions through a virtual read/write pair,
 * which subclasses override for their narrower layouts, and integer writes pass through
 * StoreChecked. BLOB fields work through a stream the dataset creates per call. CreateFieldOfType
 * picks the class for a field type.
 */
#include "platform/data/fields.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/data/data_messages.h"
#include "platform/data/dataset.h"
#include "platform/rtl/conversions.h"
#include "platform/rtl/text.h"

namespace korvel::data {

namespace {

// Copies the first sizeof(T) bytes into a T in machine layout; the buffer must hold at least that
// many bytes, and every caller here sizes it exactly.
template <class T>
T Load(const std::vector<uint8_t>& data) {
  T value;
  std::memcpy(&value, data.data(), sizeof value);
  return value;
}

// The inverse of Load: the value's raw bytes in a buffer of exactly sizeof(T), ready for SetData.
template <class T>
std::vector<uint8_t> Bytes(T value) {
  std::vector<uint8_t> data(sizeof value);
  std::memcpy(data.data(), &value, sizeof value);
  return data;
}

// A null and an empty Variant both count as no value, so each SetAsVariant clears the field for
// either.
bool IsNullish(const Variant& value) { return value.IsNull() || value.IsEmpty(); }

// Rounds half to even (the process runs in the default rounding mode).
double RoundEven(double value) { return std::nearbyint(value); }

}  // namespace

// ---- TStringField ----

TStringField::TStringField(TComponent* owner, int size)
    : TField(owner, TFieldType::ftString, size) {}

// The buffer is one byte longer than DataSize and zeroed, so the text is terminated even when the
// stored bytes hold no NUL; the string ends at the first NUL.
Variant TStringField::AsVariant() const {
  std::vector<char> data(static_cast<size_t>(DataSize()) + 1, '\0');
  if (!GetData(data.data())) return Variant::Null();
  return Variant(std::string(data.data()));
}

std::string TStringField::AsString() const {
  std::vector<char> data(static_cast<size_t>(DataSize()) + 1, '\0');
  if (!GetData(data.data())) return {};
  return std::string(data.data());
}

// Copies at most Size characters into a zeroed Size+1 buffer, so the last byte stays NUL; with
// Size 5, "abcdefg" is stored as "abcde".
void TStringField::SetAsString(const std::string& value) {
  std::vector<char> data(static_cast<size_t>(DataSize()), '\0');
  const size_t length = std::min(value.size(), static_cast<size_t>(Size()));
  std::memcpy(data.data(), value.data(), length);
  SetData(data.data());
}

// Each numeric getter returns 0 for a null field without parsing; each setter stores the formatted
// text, which is cut to Size like any string.
int32_t TStringField::AsInteger() const { return IsNull() ? 0 : StrToInt(AsString()); }
void TStringField::SetAsInteger(int32_t value) { SetAsString(IntToStr(value)); }
int64_t TStringField::AsLargeInt() const { return IsNull() ? 0 : StrToInt64(AsString()); }
void TStringField::SetAsLargeInt(int64_t value) { SetAsString(IntToStr(value)); }
double TStringField::AsFloat() const { return IsNull() ? 0 : StrToFloat(AsString()); }
void TStringField::SetAsFloat(double value) { SetAsString(FloatToStr(value)); }
Currency TStringField::AsCurrency() const { return IsNull() ? 0 : StrToCurr(AsString()); }
void TStringField::SetAsCurrency(Currency value) { SetAsString(CurrToStr(value)); }
TDateTime TStringField::AsDateTime() const { return IsNull() ? 0 : StrToDateTime(AsString()); }
void TStringField::SetAsDateTime(TDateTime value) { SetAsString(DateTimeToStr(value)); }

// The text is upper-cased so matching ignores case, and a null field reads as empty text and so as
// false; any other text goes to ConvertErrorFmt with the original text and the display name.
bool TStringField::AsBoolean() const {
  const std::string text = UpperCase(AsString());
  if (text.empty()) return false;
  if (text == "T" || text == "TRUE" || text == "Y" || text == "YES") return true;
  if (text == "F" || text == "FALSE" || text == "N" || text == "NO") return false;
  ConvertErrorFmt(kInvalidBoolean, {AsString(), DisplayName()});
}

void TStringField::SetAsBoolean(bool value) { SetAsString(value ? "True" : "False"); }

// ---- TIntegerField and its kinds ----

TIntegerField::TIntegerField(TComponent* owner)
    : TIntegerField(owner, TFieldType::ftInteger, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max()) {}

// typeMin and typeMax are the stored type's bounds, and StoreChecked checks them on every write;
// subclasses pass their own, such as 0..65535 for TWordField.
TIntegerField::TIntegerField(TComponent* owner, TFieldType type, int64_t typeMin, int64_t typeMax)
    : TField(owner, type, 0), typeMin_(typeMin), typeMax_(typeMax) {}

// Reads the 4-byte int32 layout into a zeroed buffer, so a buffer that ReadData leaves untouched
// loads as 0; the return value reports presence.
bool TIntegerField::ReadInteger(int64_t& value) const {
  std::vector<uint8_t> data(4);
  const bool present = ReadData(data.data());
  value = Load<int32_t>(data);
  return present;
}

// In this file it is reached only through StoreChecked, whose bounds keep the value within the
// stored type, so the cast keeps the value intact.
void TIntegerField::WriteInteger(int64_t value) {
  SetData(Bytes(static_cast<int32_t>(value)).data());
}

// The narrower range applies when MinValue or MaxValue is non-zero, and then both are used. For a
// TSmallintField with MinValue 0 and MaxValue 100, the range is 0..100, so 150 raises RangeError
// with those bounds.
void TIntegerField::StoreChecked(int64_t value) {
  int64_t low = typeMin_;
  int64_t high = typeMax_;
  if (minValue_ != 0 || maxValue_ != 0) {
    low = std::max(low, minValue_);
    high = std::min(high, maxValue_);
  }
  if (value < low || value > high) RangeError(IntToStr(value), IntToStr(low), IntToStr(high));
  WriteInteger(value);
}

Variant TIntegerField::AsVariant() const {
  int64_t value = 0;
  if (!ReadInteger(value)) return Variant::Null();
  // Narrowed to int here; TLargeintField overrides this so values outside int32 keep their width.
  return Variant(static_cast<int>(value));
}

void TIntegerField::SetAsVariant(const Variant& value) {
  // Strings are parsed, doubles and dates are rounded through SetAsFloat, currency goes through
  // SetAsCurrency, and arrays raise kFieldValueError. Every other kind is read as int64 and
  // range-checked.
  if (IsNullish(value)) return Clear();
  switch (value.Kind()) {
    case VariantKind::String: return SetAsString(value.AsString());
    case VariantKind::Double:
    case VariantKind::Date: return SetAsFloat(value.AsDouble());
    case VariantKind::Currency: return SetAsCurrency(value.AsCurrency());
    case VariantKind::Array: DatabaseErrorFmt(kFieldValueError, {DisplayName()});
    default: return StoreChecked(value.AsInt64());
  }
}

std::string TIntegerField::AsString() const {
  int64_t value = 0;
  return ReadInteger(value) ? IntToStr(value) : std::string();
}

void TIntegerField::SetAsString(const std::string& value) {
  // Empty text clears the field instead of failing the parse; other text that does not parse
  // raises kInvalidInteger.
  if (value.empty()) return Clear();
  int64_t number = 0;
  if (!TryStrToInt64(value, number)) ConvertErrorFmt(kInvalidInteger, {value});
  StoreChecked(number);
}

// Works on the int64 value, so a TLargeintField holding 3000000000 raises RangeError with the
// int32 bounds instead of wrapping.
int32_t TIntegerField::AsInteger() const {
  const int64_t value = AsLargeInt();
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    RangeError(IntToStr(value), IntToStr(std::numeric_limits<int32_t>::min()),
               IntToStr(std::numeric_limits<int32_t>::max()));
  }
  return static_cast<int32_t>(value);
}

void TIntegerField::SetAsInteger(int32_t value) { StoreChecked(value); }

// Presence is ignored, so a null field reads as 0.
int64_t TIntegerField::AsLargeInt() const {
  int64_t value = 0;
  ReadInteger(value);
  return value;
}

void TIntegerField::SetAsLargeInt(int64_t value) { StoreChecked(value); }

double TIntegerField::AsFloat() const { return static_cast<double>(AsLargeInt()); }

void TIntegerField::SetAsFloat(double value) {
  // Rounds half to even: 2.5 gives 2 and 3.5 gives 4. On a TSmallintField, 32767.5 rounds to 32768
  // and fails the type bound.
  const double rounded = RoundEven(value);
  // The bounds of int64 itself: 2^63 is not representable, so compare below it.
  if (!(rounded >= static_cast<double>(typeMin_) && rounded < 9223372036854775808.0 &&
        rounded <= static_cast<double>(typeMax_))) {
    // The negated form also catches NaN, which fails every comparison; the error reports the
    // unrounded input.
    RangeError(FloatToStr(value), IntToStr(typeMin_), IntToStr(typeMax_));
  }
  // StoreChecked then applies MinValue and MaxValue on top of the type bounds checked above.
  StoreChecked(static_cast<int64_t>(rounded));
}

// The conversion from the int64 to Currency is left to the Variant.
Currency TIntegerField::AsCurrency() const { return Variant(AsLargeInt()).AsCurrency(); }

void TIntegerField::SetAsCurrency(Currency value) {
  StoreChecked(Variant::FromCurrency(value).AsInt64());
}

TSmallintField::TSmallintField(TComponent* owner)
    : TIntegerField(owner, TFieldType::ftSmallint, std::numeric_limits<int16_t>::min(),
                    std::numeric_limits<int16_t>::max()) {}

// Same as the base read but over a 2-byte int16 layout; the load sign-extends into int64.
bool TSmallintField::ReadInteger(int64_t& value) const {
  std::vector<uint8_t> data(2);
  const bool present = ReadData(data.data());
  value = Load<int16_t>(data);
  return present;
}

void TSmallintField::WriteInteger(int64_t value) {
  SetData(Bytes(static_cast<int16_t>(value)).data());
}

TWordField::TWordField(TComponent* owner)
    : TIntegerField(owner, TFieldType::ftWord, 0, std::numeric_limits<uint16_t>::max()) {}

// The uint16 load keeps 32768..65535 positive, matching the 0..65535 bounds given to the
// constructor.
bool TWordField::ReadInteger(int64_t& value) const {
  std::vector<uint8_t> data(2);
  const bool present = ReadData(data.data());
  value = Load<uint16_t>(data);
  return present;
}

void TWordField::WriteInteger(int64_t value) {
  SetData(Bytes(static_cast<uint16_t>(value)).data());
}

TAutoIncField::TAutoIncField(TComponent* owner)
    : TIntegerField(owner, TFieldType::ftAutoInc, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max()) {
  SetReadOnly(true);
}

TLargeintField::TLargeintField(TComponent* owner)
    : TIntegerField(owner, TFieldType::ftLargeint, std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max()) {}

Variant TLargeintField::AsVariant() const {
  int64_t value = 0;
  if (!ReadInteger(value)) return Variant::Null();
  // Kept as long long so the full int64 range reaches the Variant.
  return Variant(static_cast<long long>(value));
}

bool TLargeintField::ReadInteger(int64_t& value) const {
  std::vector<uint8_t> data(8);
  const bool present = ReadData(data.data());
  value = Load<int64_t>(data);
  return present;
}

void TLargeintField::WriteInteger(int64_t value) { SetData(Bytes(value).data()); }

// ---- TBooleanField ----

TBooleanField::TBooleanField(TComponent* owner) : TField(owner, TFieldType::ftBoolean, 0) {}

Variant TBooleanField::AsVariant() const {
  // AsBoolean does not test for null, so null is checked here first.
  if (IsNull()) return Variant::Null();
  return Variant(AsBoolean());
}

void TBooleanField::SetAsVariant(const Variant& value) {
  if (IsNullish(value)) return Clear();
  // Strings go through the text rules below, so "Yes" or "n" are accepted; any other non-array
  // kind uses the Variant's own boolean conversion.
  if (value.Kind() == VariantKind::String) return SetAsString(value.AsString());
  if (value.IsArray()) DatabaseErrorFmt(kFieldValueError, {DisplayName()});
  SetAsBoolean(value.AsBoolean());
}

std::string TBooleanField::AsString() const {
  if (IsNull()) return {};
  return AsBoolean() ? "True" : "False";
}

void TBooleanField::SetAsString(const std::string& value) {
  // Matching the upper-cased text means "yes", "Yes" and "Y" all set true; the error message
  // quotes the text as it was given.
  const std::string text = UpperCase(value);
  if (text.empty()) return Clear();
  if (text == "TRUE" || text == "T" || text == "YES" || text == "Y") return SetAsBoolean(true);
  if (text == "FALSE" || text == "F" || text == "NO" || text == "N") return SetAsBoolean(false);
  ConvertErrorFmt(kInvalidBoolean, {value, DisplayName()});
}

// Reads the 2-byte uint16 layout. Any non-zero value is true, and a zeroed buffer left untouched
// by ReadData reads as false.
bool TBooleanField::AsBoolean() const {
  std::vector<uint8_t> data(2);
  ReadData(data.data());
  return Load<uint16_t>(data) != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  SetData(Bytes(static_cast<uint16_t>(value ? 1 : 0)).data());
}

// Maps true and false to 1 and 0; SetAsInteger treats any non-zero number, such as -7, as true.
int32_t TBooleanField::AsInteger() const { return AsBoolean() ? 1 : 0; }
void TBooleanField::SetAsInteger(int32_t value) { SetAsBoolean(value != 0); }

// ---- TFloatField, TCurrencyField ----

TFloatField::TFloatField(TComponent* owner) : TFloatField(owner, TFieldType::ftFloat) {}
// Shared with TCurrencyField, which differs only in its type, so both store an 8-byte double.
TFloatField::TFloatField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}
TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner, TFieldType::ftCurrency) {}

Variant TFloatField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant(AsFloat());
}

// Same dispatch as the other numeric fields: nullish values clear, strings are parsed, arrays
// raise kFieldValueError, and other kinds convert through AsDouble.
void TFloatField::SetAsVariant(const Variant& value) {
  if (IsNullish(value)) return Clear();
  if (value.Kind() == VariantKind::String) return SetAsString(value.AsString());
  if (value.IsArray()) DatabaseErrorFmt(kFieldValueError, {DisplayName()});
  SetAsFloat(value.AsDouble());
}

std::string TFloatField::AsString() const {
  if (IsNull()) return {};
  return FloatToStr(AsFloat());
}

void TFloatField::SetAsString(const std::string& value) {
  // Empty text clears instead of parsing; text that does not parse raises kInvalidFloat.
  if (value.empty()) return Clear();
  double number = 0;
  if (!TryStrToFloat(value, number)) ConvertErrorFmt(kInvalidFloat, {value});
  SetAsFloat(number);
}

int32_t TFloatField::AsInteger() const { return Variant(AsFloat()).AsInteger(); }
void TFloatField::SetAsInteger(int32_t value) { SetAsFloat(value); }
int64_t TFloatField::AsLargeInt() const { return Variant(AsFloat()).AsInt64(); }
// int64 values beyond 2^53 are not all representable as a double, so they are stored at the
// nearest one.
void TFloatField::SetAsLargeInt(int64_t value) { SetAsFloat(static_cast<double>(value)); }

double TFloatField::AsFloat() const {
  std::vector<uint8_t> data(8);
  ReadData(data.data());
  return Load<double>(data);
}

void TFloatField::SetAsFloat(double value) { SetData(Bytes(value).data()); }

Currency TFloatField::AsCurrency() const { return Variant(AsFloat()).AsCurrency(); }

// Currency is a scaled integer, so dividing by kCurrencyScale gives the plain amount; with a scale
// of 10000, 12345 becomes 1.2345.
void TFloatField::SetAsCurrency(Currency value) {
  SetAsFloat(static_cast<double>(value) / static_cast<double>(kCurrencyScale));
}

// ---- TBCDField ----

TBCDField::TBCDField(TComponent* owner, int decimals)
    : TField(owner, TFieldType::ftBCD, decimals) {}

// Returns a Currency Variant, so the fixed-point value does not pass through a double.
Variant TBCDField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant::FromCurrency(AsCurrency());
}

void TBCDField::SetAsVariant(const Variant& value) {
  if (IsNullish(value)) return Clear();
  if (value.Kind() == VariantKind::String) return SetAsString(value.AsString());
  if (value.IsArray()) DatabaseErrorFmt(kFieldValueError, {DisplayName()});
  SetAsCurrency(value.AsCurrency());
}

std::string TBCDField::AsString() const {
  if (IsNull()) return {};
  return CurrToStr(AsCurrency());
}

// Parses straight to Currency, so decimal text never passes through a double; a parse failure
// raises kInvalidFloat, as in the float field.
void TBCDField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  Currency number = 0;
  if (!TryStrToCurr(value, number)) ConvertErrorFmt(kInvalidFloat, {value});
  SetAsCurrency(number);
}

// Every other numeric conversion goes through Currency and a Variant, so the Variant decides
// rounding and range.
int32_t TBCDField::AsInteger() const { return Variant::FromCurrency(AsCurrency()).AsInteger(); }
void TBCDField::SetAsInteger(int32_t value) { SetAsCurrency(Variant(value).AsCurrency()); }
int64_t TBCDField::AsLargeInt() const { return Variant::FromCurrency(AsCurrency()).AsInt64(); }
void TBCDField::SetAsLargeInt(int64_t value) {
  SetAsCurrency(Variant(static_cast<long long>(value)).AsCurrency());
}
double TBCDField::AsFloat() const { return Variant::FromCurrency(AsCurrency()).AsDouble(); }
void TBCDField::SetAsFloat(double value) { SetAsCurrency(Variant(value).AsCurrency()); }

// The 8 bytes are the Currency's raw scaled int64; Size, the number of decimals, does not change
// the stored layout.
Currency TBCDField::AsCurrency() const {
  std::vector<uint8_t> data(8);
  ReadData(data.data());
  return Load<int64_t>(data);
}

void TBCDField::SetAsCurrency(Currency value) { SetData(Bytes(value).data()); }

// ---- Date and time fields ----

TDateTimeField::TDateTimeField(TComponent* owner)
    : TDateTimeField(owner, TFieldType::ftDateTime) {}
// The shared constructor lets each subclass keep the conversions and replace only ReadDateTime and
// WriteDateTime.
TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}
TDateField::TDateField(TComponent* owner) : TDateTimeField(owner, TFieldType::ftDate) {}
TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner, TFieldType::ftTime) {}

// The stored double counts milliseconds and is turned into a timestamp, then a TDateTime; a null
// field yields 0.
bool TDateTimeField::ReadDateTime(TDateTime& value) const {
  std::vector<uint8_t> data(8);
  const bool present = ReadData(data.data());
  value = present ? TimeStampToDateTime(MSecsToTimeStamp(Load<double>(data))) : 0;
  return present;
}

// The inverse of the read: TDateTime to timestamp to a millisecond count stored as a double.
void TDateTimeField::WriteDateTime(TDateTime value) {
  SetData(Bytes(TimeStampToMSecs(DateTimeToTimeStamp(value))).data());
}

// Only the day number is stored; the 4-byte int32 goes into the timestamp's Date part before
// conversion.
bool TDateField::ReadDateTime(TDateTime& value) const {
  std::vector<uint8_t> data(4);
  const bool present = ReadData(data.data());
  TTimeStamp stamp;
  stamp.Date = Load<int32_t>(data);
  value = present ? TimeStampToDateTime(stamp) : 0;
  return present;
}

void TDateField::WriteDateTime(TDateTime value) {
  // Keeps only the date part of the timestamp, so any time of day is dropped on write.
  SetData(Bytes(DateTimeToTimeStamp(value).Date).data());
}

bool TTimeField::ReadDateTime(TDateTime& value) const {
  std::vector<uint8_t> data(4);
  const bool present = ReadData(data.data());
  // Milliseconds since midnight become a fraction of a day; 43200000 / 86400000 gives 0.5, which
  // is noon.
  value = static_cast<double>(Load<int32_t>(data)) / kMillisecondsPerDay;
  return present;
}

void TTimeField::WriteDateTime(TDateTime value) {
  // Keeps only the time part, so the date is dropped on write.
  SetData(Bytes(DateTimeToTimeStamp(value).Time).data());
}

// The virtual ReadDateTime picks the layout, so this one method serves all three date classes.
Variant TDateTimeField::AsVariant() const {
  TDateTime value = 0;
  if (!ReadDateTime(value)) return Variant::Null();
  return Variant::FromDate(value);
}

// Strings go through the virtual SetAsString, so a TDateField parses with StrToDate and a
// TTimeField with StrToTime.
void TDateTimeField::SetAsVariant(const Variant& value) {
  if (IsNullish(value)) return Clear();
  if (value.Kind() == VariantKind::String) return SetAsString(value.AsString());
  if (value.IsArray()) DatabaseErrorFmt(kFieldValueError, {DisplayName()});
  SetAsDateTime(value.AsDateTime());
}

std::string TDateTimeField::AsString() const {
  TDateTime value = 0;
  return ReadDateTime(value) ? DateTimeToStr(value) : std::string();
}

void TDateTimeField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  SetAsDateTime(StrToDateTime(value));
}

std::string TDateField::AsString() const {
  TDateTime value = 0;
  return ReadDateTime(value) ? DateToStr(value) : std::string();
}

void TDateField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  SetAsDateTime(StrToDate(value));
}

std::string TTimeField::AsString() const {
  TDateTime value = 0;
  return ReadDateTime(value) ? TimeToStr(value) : std::string();
}

void TTimeField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  SetAsDateTime(StrToTime(value));
}

// Returns the TDateTime itself: whole days plus a fraction of a day.
double TDateTimeField::AsFloat() const { return AsDateTime(); }
void TDateTimeField::SetAsFloat(double value) { SetAsDateTime(value); }

TDateTime TDateTimeField::AsDateTime() const {
  TDateTime value = 0;
  ReadDateTime(value);
  return value;
}

void TDateTimeField::SetAsDateTime(TDateTime value) { WriteDateTime(value); }

// ---- Bytes and var-bytes ----

TBytesField::TBytesField(TComponent* owner, int size)
    : TBytesField(owner, TFieldType::ftBytes, size) {}
TBytesField::TBytesField(TComponent* owner, TFieldType type, int size)
    : TField(owner, type, size) {}
TVarBytesField::TVarBytesField(TComponent* owner, int size)
    : TBytesField(owner, TFieldType::ftVarBytes, size) {}

Variant TBytesField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant(AsString());
}

void TBytesField::SetAsVariant(const Variant& value) {
  if (IsNullish(value)) return Clear();
  if (value.IsArray()) DatabaseErrorFmt(kFieldValueError, {DisplayName()});
  SetAsString(value.AsString());
}

// Returns all DataSize bytes, including zero padding and embedded zeros, because the string is
// built from the whole range rather than up to a NUL.
std::string TBytesField::AsString() const {
  std::vector<uint8_t> data(static_cast<size_t>(DataSize()));
  if (!GetData(data.data())) return {};
  return std::string(data.begin(), data.end());
}

void TBytesField::SetAsString(const std::string& value) {
  // The buffer is zero-filled first, so a shorter value is padded with zeros and a longer one is
  // cut at DataSize.
  std::vector<uint8_t> data(static_cast<size_t>(DataSize()), 0);
  std::memcpy(data.data(), value.data(), std::min(value.size(), data.size()));
  SetData(data.data());
}

// The first two bytes hold a little-endian length, which is clamped to Size before the bytes after
// it are taken.
std::string TVarBytesField::AsString() const {
  std::vector<uint8_t> data(static_cast<size_t>(DataSize()));
  if (!GetData(data.data())) return {};
  const size_t length = std::min<size_t>(data[0] | (data[1] << 8), static_cast<size_t>(Size()));
  return std::string(data.begin() + 2, data.begin() + 2 + static_cast<ptrdiff_t>(length));
}

// With Size 16 and "abc", bytes 0 and 1 hold 3 and 0, bytes 2..4 hold the text, and the rest of
// the 18 stay zero; text beyond Size is cut.
void TVarBytesField::SetAsString(const std::string& value) {
  std::vector<uint8_t> data(static_cast<size_t>(DataSize()), 0);
  const size_t length = std::min(value.size(), static_cast<size_t>(Size()));
  data[0] = static_cast<uint8_t>(length & 0xFF);
  data[1] = static_cast<uint8_t>(length >> 8);
  std::memcpy(data.data() + 2, value.data(), length);
  SetData(data.data());
}

// ---- BLOB fields ----

TBlobField::TBlobField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}
TMemoField::TMemoField(TComponent* owner, TFieldType type) : TBlobField(owner, type) {}

Variant TBlobField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant(AsString());
}

void TBlobField::SetAsVariant(const Variant& value) {
  if (IsNullish(value)) return Clear();
  if (value.IsArray()) DatabaseErrorFmt(kFieldValueError, {DisplayName()});
  SetAsString(value.AsString());
}

// Each call opens a fresh read stream from the dataset and reads the whole value, raising
// kNoDataSet when there is no dataset. The const_cast is needed because CreateBlobStream takes a
// non-const field.
std::string TBlobField::AsString() const {
  if (DataSet() == nullptr) DatabaseErrorFmt(kNoDataSet, {DisplayName()});
  auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), TBlobStreamMode::bmRead);
  return stream->ReadAll();
}

// Replaces the whole value through a new write stream from the dataset.
void TBlobField::SetAsString(const std::string& value) {
  if (DataSet() == nullptr) DatabaseErrorFmt(kNoDataSet, {DisplayName()});
  auto stream = DataSet()->CreateBlobStream(this, TBlobStreamMode::bmWrite);
  stream->WriteAll(value);
}

// Clearing writes an empty value through a write stream instead of using TField's Clear.
void TBlobField::Clear() { SetAsString({}); }

int64_t TBlobField::BlobSize() const {
  if (DataSet() == nullptr) DatabaseErrorFmt(kNoDataSet, {DisplayName()});
  auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), TBlobStreamMode::bmRead);
  return stream->Size();
}

void TBlobField::LoadFromStream(TStream& stream) { SetAsString(stream.ReadAll()); }

// An empty value writes nothing to the stream.
void TBlobField::SaveToStream(TStream& stream) const {
  const std::string bytes = AsString();
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---- Factory ----

TField* CreateFieldOfType(TFieldType type, TComponent* owner, int size,
                          const std::string& fieldName) {
  // Size is passed on only to the string, BCD (as decimals), bytes and var-bytes classes. The BLOB
  // classes keep the requested type, so several types share one class.
  switch (type) {
    case TFieldType::ftString: return new TStringField(owner, size);
    case TFieldType::ftSmallint: return new TSmallintField(owner);
    case TFieldType::ftInteger: return new TIntegerField(owner);
    case TFieldType::ftWord: return new TWordField(owner);
    case TFieldType::ftAutoInc: return new TAutoIncField(owner);
    case TFieldType::ftLargeint: return new TLargeintField(owner);
    case TFieldType::ftBoolean: return new TBooleanField(owner);
    case TFieldType::ftFloat: return new TFloatField(owner);
    case TFieldType::ftCurrency: return new TCurrencyField(owner);
    case TFieldType::ftBCD: return new TBCDField(owner, size);
    case TFieldType::ftDate: return new TDateField(owner);
    case TFieldType::ftTime: return new TTimeField(owner);
    case TFieldType::ftDateTime: return new TDateTimeField(owner);
    case TFieldType::ftBytes: return new TBytesField(owner, size);
    case TFieldType::ftVarBytes: return new TVarBytesField(owner, size);
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
    case TFieldType::ftTypedBinary: return new TBlobField(owner, type);
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo: return new TMemoField(owner, type);
    // Any type not listed here raises kFieldTypeNotSupported, naming the field.
    default: DatabaseErrorFmt(kFieldTypeNotSupported, {fieldName});
  }
}

}  // namespace korvel::data
