/*
 * Implements the shared behaviour of dataset fields: joining and leaving a dataset's field list
 * and component ownership, name uniqueness within a dataset, and default conversions that raise
 * until a subclass overrides them. Reads go through GetData, which returns either the value under
 * validation or the dataset's GetFieldData. Writes go through SetData to the dataset's
 * SetFieldData. Old and new values are read by switching the dataset's state for the duration of
 * one AsVariant call. Setters for kind, size and name require a closed dataset, because binding
 * depends on them.
 */
#include "platform/data/field.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/data/data_messages.h"
#include "platform/data/dataset.h"

namespace korvel::data {

TField::TField(TComponent* owner, TFieldType dataType, int size)
    : TComponent(owner), dataType_(dataType), size_(size) {}

// Leaving the list here keeps the dataset from holding a dangling pointer, and DestroyFields
// depends on it to shrink its list.
TField::~TField() {
  if (dataSet_ != nullptr) dataSet_->EraseField(this);
}

// Both datasets must be closed before anything changes. The field leaves the old list and
// ownership first. If InsertField then raises for a duplicate name, the field ends up with no
// dataset.
void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet != nullptr) dataSet->CheckInactive();
  if (dataSet_ != nullptr) {
    dataSet_->CheckInactive();
    dataSet_->EraseField(this);
    // Components are removed only when the old dataset was the owner.
    if (Owner() == dataSet_) dataSet_->RemoveComponent(this);
    dataSet_ = nullptr;
  }
  if (dataSet != nullptr) {
    dataSet->InsertField(this);
    dataSet_ = dataSet;
    // The new dataset becomes the owner only when it is not already.
    if (Owner() != dataSet) dataSet->InsertComponent(this);
  }
}

void TField::SetFieldKind(TFieldKind kind) {
  // Field kind decides numbering and calc-area layout in BindFields, so it changes only while the
  // dataset is closed.
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  fieldKind_ = kind;
}

void TField::SetFieldName(const std::string& name) {
  if (dataSet_ != nullptr) {
    dataSet_->CheckInactive();
    TField* other = dataSet_->FindField(name);
    // The field itself is excluded, so renaming it to a different letter case of its own name is
    // allowed.
    if (other != nullptr && other != this) DatabaseErrorFmt(kDuplicateFieldName, {name});
  }
  fieldName_ = name;
}

int TField::Index() const {
  if (dataSet_ == nullptr) return -1;
  for (int i = 0; i < dataSet_->FieldCount(); ++i) {
    if (dataSet_->Fields(i) == this) return i;
  }
  return -1;
}

void TField::SetSize(int size) {
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  size_ = size;
}

// Calculated and lookup fields are writable only in dsCalcFields, that is, while GetCalcFields
// runs the handler.
bool TField::CanModify() const {
  if (readOnly_ || dataSet_ == nullptr || !dataSet_->CanModify()) return false;
  return !InCalcArea() || dataSet_->State() == TDataSetState::dsCalcFields;
}

// Empty and Null clear the field. LongWord goes to SetAsLargeInt because it may exceed int32.
// Array ends in kFieldValueError.
void TField::SetAsVariant(const Variant& value) {
  switch (value.Kind()) {
    case VariantKind::Empty:
    case VariantKind::Null: Clear(); return;
    case VariantKind::String: SetAsString(value.AsString()); return;
    case VariantKind::SmallInt:
    case VariantKind::Integer:
    case VariantKind::Word: SetAsInteger(value.AsInteger()); return;
    case VariantKind::LongWord:
    case VariantKind::Int64: SetAsLargeInt(value.AsInt64()); return;
    case VariantKind::Double: SetAsFloat(value.AsDouble()); return;
    case VariantKind::Currency: SetAsCurrency(value.AsCurrency()); return;
    case VariantKind::Date: SetAsDateTime(value.AsDateTime()); return;
    case VariantKind::Boolean: SetAsBoolean(value.AsBoolean()); return;
    case VariantKind::Array: break;
  }
  DatabaseErrorFmt(kFieldValueError, {DisplayName()});
}

// These base conversions all raise "Cannot access field … as type …". A subclass overrides only
// the ones its type supports.
std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
int64_t TField::AsLargeInt() const { AccessError("LargeInt"); }
void TField::SetAsLargeInt(int64_t) { AccessError("LargeInt"); }
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
Currency TField::AsCurrency() const { AccessError("Currency"); }
void TField::SetAsCurrency(Currency) { AccessError("Currency"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }

Variant TField::OldValue() const { return ValueInState(TDataSetState::dsOldValue); }

Variant TField::NewValue() const { return ValueInState(TDataSetState::dsNewValue); }

// The field's value as the dataset shows it in `state` (old or new value), the dataset's own
// state restored afterwards whatever happens.
Variant TField::ValueInState(TDataSetState state) const {
  // A free field raises kNoDataSet before any state is switched.
  if (dataSet_ == nullptr) DatabaseErrorFmt(kNoDataSet, {DisplayName()});
  const TDataSetState saved = dataSet_->SetTempState(state);
  try {
    Variant value = AsVariant();
    dataSet_->RestoreState(saved);
    return value;
  } catch (...) {
    dataSet_->RestoreState(saved);
    throw;
  }
}

// The dataset performs the write under dsNewValue and restores its state afterwards.
void TField::SetNewValue(const Variant& value) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(kNoDataSet, {DisplayName()});
  dataSet_->SetStateFieldValue(TDataSetState::dsNewValue, this, value);
}

bool TField::IsNull() const { return !GetData(nullptr); }

void TField::Clear() { SetData(nullptr); }

// While OnValidate runs, the value comes from the pending data rather than the record, so the
// handler sees the new value; pending null zeroes the buffer. const_cast is needed because
// GetFieldData takes a non-const field.
bool TField::GetData(void* buffer) const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(kNoDataSet, {DisplayName()});
  if (inValidate_) {
    if (buffer != nullptr) {
      if (validatingNull_) {
        std::memset(buffer, 0, static_cast<size_t>(DataSize()));
      } else {
        std::memcpy(buffer, validating_, static_cast<size_t>(DataSize()));
      }
    }
    return !validatingNull_;
  }
  return dataSet_->GetFieldData(const_cast<TField*>(this), buffer);
}

void TField::SetData(const void* buffer) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(kNoDataSet, {DisplayName()});
  dataSet_->SetFieldData(this, buffer);
}

// Unlike GetData, this always leaves `buffer` defined, so `buffer` must not be null.
bool TField::ReadData(void* buffer) const {
  if (GetData(buffer)) return true;
  std::memset(buffer, 0, static_cast<size_t>(DataSize()));
  return false;
}

// Returns at once without a handler, and also when this field is already validating, so nested
// validation does not rerun it. The flag is cleared on exception too; otherwise later validations
// would be skipped. validating_ points at the caller's data only for the handler's duration.
void TField::Validate(const void* buffer) {
  if (!OnValidate || inValidate_) return;
  inValidate_ = true;
  validating_ = buffer;
  validatingNull_ = buffer == nullptr;
  try {
    OnValidate(*this);
  } catch (...) {
    inValidate_ = false;
    throw;
  }
  inValidate_ = false;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::AccessError(const char* typeName) const {
  DatabaseErrorFmt(kFieldAccess, {DisplayName(), typeName});
}

// Arguments follow the message's order: the value, the field's name, then the bounds.
void TField::RangeError(const std::string& value, const std::string& min,
                        const std::string& max) const {
  DatabaseErrorFmt(kFieldRangeError, {value, DisplayName(), min, max});
}

}  // namespace korvel::data
