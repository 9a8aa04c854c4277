// Field access on record buffers: reading and writing one field, blank records with default
// values, validity checks and the cursor's field lists.
#include <algorithm>
#include <cstring>

#include "engine/base/coding.h"
#include "engine/base/conversions.h"
#include "engine/base/errors.h"
#include "engine/base/field_value.h"
#include "engine/index/index_file.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/brackets.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_checks.h"
#include "engine/storage/record.h"
#include "platform/rtl/conversions.h"

namespace korvel {
namespace {

std::string UpperAZ(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

// The stored forms of date and time values.
int32_t DateValue(TDateTime date) { return DateTimeToTimeStamp(date).Date; }
int32_t TimeValue(TDateTime time) { return DateTimeToTimeStamp(time).Time; }
double TimeStampValue(TDateTime value) { return TimeStampToMSecs(DateTimeToTimeStamp(value)); }

TDateTime DateFromText(const std::string& text) {
  return UpperAZ(text) == "DATE" ? Date() : StrToDate(text);
}
TDateTime TimeFromText(const std::string& text) {
  return UpperAZ(text) == "TIME" ? Time() : StrToTime(text);
}
TDateTime TimeStampFromText(const std::string& text) {
  const std::string upper = UpperAZ(text);
  if (upper == "NOW") return Now();
  if (upper == "DATE") return Date();
  if (upper == "TIME") return Time();  // the time of day on 1899-12-30
  return StrToDateTime(text);
}

// Encodes a default or validity text into a field's value bytes (data-size bytes, zeroed first).
// Returns false for types that take no conversion (the value then stays all zero).
bool ValueFromText(const TFieldDescriptor& field, const std::string& text, uint8_t* value) {
  std::memset(value, 0, field.DataSize);
  switch (field.Type) {
    case fldString:
      std::memcpy(value, text.data(), std::min<size_t>(text.size(), field.DataSize - 1u));
      return true;
    case fldDate: EncodeI32(value, DateValue(DateFromText(text))); return true;
    case fldTime: EncodeI32(value, TimeValue(TimeFromText(text))); return true;
    case fldTimeStamp: EncodeDouble(value, TimeStampValue(TimeStampFromText(text))); return true;
    case fldBoolean: EncodeU16(value, TextToBoolean(text) ? 1 : 0); return true;
    case fldSmallInt: EncodeI16(value, int16_t(StrToInt(text))); return true;
    case fldWord: EncodeU16(value, uint16_t(StrToInt(text))); return true;
    case fldInteger: EncodeI32(value, StrToInt(text)); return true;
    case fldFloat: EncodeDouble(value, StrToFloat(text)); return true;
    case fldBCD:
      EncodeI64(value, CurrencyToPackedBCD(field.Decimals, StrToCurr(text)));
      return true;
    default: return false;
  }
}

template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Compares a field's value bytes with a limit: -1, 0 or 1, or 0 for types that are not
// checked. A String limit compares as its text; the other types ask limit() for the limit's
// value bytes, so that only the limits of ordered types are ever converted.
template <typename LimitBytes>
int CompareWithLimit(const TFieldDescriptor& field, const uint8_t* value, const std::string& text,
                     uint16_t languageId, uint16_t sortId, LimitBytes limit) {
  switch (field.Type) {
    case fldString: {
      char a[256] = {}, b[256] = {};
      std::memcpy(a, value, std::min<size_t>(field.DataSize, 255));
      std::snprintf(b, sizeof b, "%s", text.c_str());
      return CompareLocaleText(languageId, sortId, a, b, false, 0);
    }
    case fldDate:
    case fldTime:
    case fldInteger: return Sign(DecodeI32(value), DecodeI32(limit()));
    case fldSmallInt: return Sign(DecodeI16(value), DecodeI16(limit()));
    case fldWord: return Sign(DecodeU16(value), DecodeU16(limit()));
    case fldFloat:
    case fldTimeStamp: return Sign(DecodeDouble(value), DecodeDouble(limit()));
    case fldBCD:
      // Compared as values: the packed integers of a null (0) and of 0.00 (2) differ.
      return CompareDecimals(DecodePackedBCD(DecodeI64(value)), DecodePackedBCD(DecodeI64(limit())));
    default: return 0;
  }
}

bool NamesTheClock(const TFieldDescriptor& field, const std::string& text) {
  if (field.Type != fldDate && field.Type != fldTime && field.Type != fldTimeStamp) return false;
  const std::string upper = UpperAZ(text);
  return upper == "DATE" || upper == "TIME" || upper == "NOW";
}

}  // namespace

int32_t TDataFile::GetRowId(const uint8_t* record) { return DecodeI32(record + kRowIdOffset); }

void TDataFile::SetRowId(uint8_t* record, int32_t rowId) {
  EncodeI32(record + kRowIdOffset, rowId);
}

bool TDataFile::GetField(TFieldList list, int number, const uint8_t* record, void* dest) const {
  const TFieldDescriptor& field = GetFieldDescriptor(list, number);
  auto* out = static_cast<uint8_t*>(dest);
  if (field.IsAutoInc()) {
    if (out) {
      std::memset(out, 0, field.DataSize);
      std::memcpy(out, record + kRowIdOffset, 4);
    }
    return false;
  }
  const uint8_t* slot = record + field.Offset;
  bool isNull = slot[0] == 0;
  // An open BLOB of this cursor is held as a negative reference: it has a value when it holds
  // bytes. With no BLOB open at all such a reference counts as a value.
  if (field.Type == fldBlob && DecodeI32(slot + 1) < 0 && blobFile_->HasOpenBlobs()) {
    const TBlobBuffer* blob = blobFile_->FindBlob(-DecodeI32(slot + 1));
    isNull = !blob || blob->Data.empty();
  }
  if (out) std::memcpy(out, slot + 1, field.DataSize);
  return isNull;
}

void TDataFile::SetField(TFieldList list, int number, uint8_t* record, const void* value,
                         bool fromCalculation) {
  const TFieldDescriptor& field = GetFieldDescriptor(list, number);
  if (field.Calculated && !fromCalculation) return;
  const auto* in = static_cast<const uint8_t*>(value);
  uint8_t* slot = record + field.Offset;
  if (field.IsAutoInc()) {
    if (in) std::memcpy(record + kRowIdOffset, in, 4);
  } else if (!in) {
    slot[0] = 0;
    std::memset(slot + 1, 0, field.DataSize);
  } else if (field.Type == fldString) {
    size_t length = strnlen(reinterpret_cast<const char*>(in), field.DataSize - 1u);
    while (length > 0 && in[length - 1] == ' ') --length;
    if (length == 0) {
      // A blank text is no value: indicator 0 and all value bytes zero.
      slot[0] = 0;
      std::memset(slot + 1, 0, field.DataSize);
    } else {
      slot[0] = 1;
      std::memmove(slot + 1, in, length);
      slot[1 + length] = 0;
    }
  } else if (field.Type == fldBoolean) {
    slot[0] = 1;
    EncodeU16(slot + 1, DecodeU16(in) >= 1 ? 1 : 0);
  } else if (field.Type == fldBlob) {
    std::memmove(slot + 1, in, field.DataSize);
    const int32_t reference = DecodeI32(slot + 1);
    const TBlobBuffer* blob = reference < 0 ? blobFile_->FindBlob(BlobHandleOfReference(reference)) : nullptr;
    slot[0] = reference > 0 || (blob && !blob->Data.empty()) ? 1 : 0;
  } else {
    slot[0] = 1;
    std::memmove(slot + 1, in, field.DataSize);
  }
  if (!field.Calculated) CalculateFields(record);
}

TDataFile::TPreparedValue TDataFile::PrepareValue(const TFieldDescriptor& field,
                                                  const std::string& text) const {
  TPreparedValue value;
  value.Text = text;
  value.Bytes.assign(std::max<size_t>(field.DataSize, 4), 0);
  if (text.empty()) return value;
  if (NamesTheClock(field, text)) {
    value.PerUse = true;
    return value;
  }
  try {
    ValueFromText(field, text, value.Bytes.data());  // other types: all-zero bytes
  } catch (const std::exception&) {
    value.PerUse = true;
  }
  return value;
}

void TDataFile::PrepareFieldValues() {
  if (prepared_) return;
  TableLocaleBracket bracket(LanguageId(), SortId());
  defaults_.clear();
  for (const TFieldDescriptor& field : cursorFields_)
    defaults_.push_back(PrepareValue(field, field.DefaultValue));
  checks_.clear();
  for (const TFieldDescriptor& field : storedFields_)
    checks_.push_back({PrepareValue(field, field.MinValue), PrepareValue(field, field.MaxValue)});
  prepared_ = true;
}

const uint8_t* TDataFile::PreparedBytes(const TFieldDescriptor& field, TPreparedValue& value) {
  if (value.PerUse) {
    TableLocaleBracket bracket(LanguageId(), SortId());
    ValueFromText(field, value.Text, value.Bytes.data());
  }
  return value.Bytes.data();
}

void TDataFile::InitRecord(uint8_t* record) {
  std::memset(record, 0, RecordBufferSize());
  if (!hasDefaults_) return;
  PrepareFieldValues();
  for (size_t i = 0; i < cursorFields_.size(); ++i) {
    TPreparedValue& value = defaults_[i];
    if (value.Text.empty()) continue;
    SetField(TFieldList::Cursor, int(i + 1), record, PreparedBytes(cursorFields_[i], value));
  }
}

void TDataFile::ValidateRecord(const uint8_t* record) {
  if (!hasValidityChecks_) return;
  PrepareFieldValues();
  uint8_t value[256];
  for (size_t i = 0; i < storedFields_.size(); ++i) {
    const TFieldDescriptor& field = storedFields_[i];
    if (!field.HasValidityChecks()) continue;
    std::memset(value, 0, sizeof value);
    const bool isNull = GetField(TFieldList::Stored, int(i + 1), record, value);
    if (field.Required && isNull) RaiseEngineError(kErrValueRequired, FileName(), field.Name);
    TPreparedChecks& checks = checks_[i];
    if (!field.MinValue.empty() &&
        CompareWithLimit(field, value, field.MinValue, LanguageId(), SortId(),
                         [&] { return PreparedBytes(field, checks.Min); }) < 0)
      RaiseEngineError(kErrBelowMinimum, FileName(), field.Name);
    if (!field.MaxValue.empty() &&
        CompareWithLimit(field, value, field.MaxValue, LanguageId(), SortId(),
                         [&] { return PreparedBytes(field, checks.Max); }) > 0)
      RaiseEngineError(kErrAboveMaximum, FileName(), field.Name);
  }
}

void TDataFile::CalculateFields(uint8_t* /*record*/) {
  // A calculated field is evaluated from its compiled expression. Nothing compiles the
  // expressions of calculated fields, so every calculated field keeps the content of its slot.
}

void TDataFile::SetLogicalFields(std::vector<TFieldDescriptor> fields) {
  CheckFieldDefs(LanguageId(), SortId(), false, fields, FileName());
  uint32_t offset = RecordSize();
  bool calculated = false;
  for (TFieldDescriptor& field : fields) {
    if (!field.Calculated) continue;
    calculated = true;
    field.Offset = uint16_t(offset);
    offset += field.DataSize + 1u;
  }
  if (offset - RecordSize() > uint32_t(INT16_MAX) || offset > UINT16_MAX) Raise(kErrMaxRecordSize);
  EmptyRecordCache();
  hasCalculatedFields_ = calculated;
  calculatedAreaSize_ = int16_t(offset - RecordSize());
  SetCursorFields(std::move(fields));
  RenewRecordCache();
}

void TDataFile::SetCursorFields(std::vector<TFieldDescriptor> fields) {
  cursorFields_ = std::move(fields);
  prepared_ = false;  // the defaults follow the cursor's fields
}

void TDataFile::ResetLogicalFields() {
  EmptyRecordCache();
  SetCursorFields(storedFields_);
  calculatedAreaSize_ = header_.CalculatedAreaSize();
  hasCalculatedFields_ =
      std::any_of(cursorFields_.begin(), cursorFields_.end(), [](const auto& f) { return f.Calculated; });
  RenewRecordCache();
}

void TDataFile::EmptyRecordCache() {
  if (!tableOpen_) return;
  // The cache's buffers have the size of the record buffers they were made for, and every
  // record copied out of them is as long as the new field list's buffers: none may stay. The
  // records an exclusive cursor changed are written first (the cache is their only copy); when
  // that write fails, nothing has changed yet and the cursor keeps its current record.
  cursor_.Settle();  // while the current record is still there to find
  TRecord* current = cursor_.Current();
  store_.UnpinAll();
  try {
    store_.WriteDirtyRecords();
  } catch (...) {
    if (current) store_.Pin(current);
    throw;
  }
  cursor_.Forget();
  store_.Close();
}

void TDataFile::RenewRecordCache() {
  if (!tableOpen_) return;
  store_.Open(RecordBufferSize(), RecordSize());
  store_.KeepImages(LocksApply() && !ReadOnly());
  TReadBracket bracket(*this);
  indexFile_->GoFirst();
  indexFile_->MoveBy(-1);  // before the first record, with no current record
}

}  // namespace korvel
