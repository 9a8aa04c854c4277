// TDataSet: the field list, field binding and calculated fields.
#include <algorithm>
#include <cstring>

#include "platform/data/data_messages.h"
#include "platform/data/dataset.h"
#include "platform/data/fields.h"
#include "platform/rtl/text.h"

namespace korvel::data {

namespace {

// Whether a field of class type `fieldType` can show a definition of type `defType`.
bool Compatible(TFieldType fieldType, TFieldType defType) {
  // An exact type match is accepted. Otherwise only two families may mix: any two BLOB types, or
  // Integer with AutoInc in either order. A TStringField bound to an Integer definition fails
  // here, which raises the "Type mismatch" error that the tests expect.
  if (fieldType == defType) return true;
  if (IsBlobType(fieldType) && IsBlobType(defType)) return true;
  const bool fieldInt = fieldType == TFieldType::ftInteger || fieldType == TFieldType::ftAutoInc;
  const bool defInt = defType == TFieldType::ftInteger || defType == TFieldType::ftAutoInc;
  return fieldInt && defInt;
}

// CreateFields skips definitions of the listed types without any error, so they get no default
// field. Every other type gets one.
bool CanMakeField(TFieldType type) {
  switch (type) {
    case TFieldType::ftUnknown:
    case TFieldType::ftADT:
    case TFieldType::ftArray:
    case TFieldType::ftReference:
    case TFieldType::ftDataSet:
      return false;
    default:
      return true;
  }
}

// Strips only spaces and tabs, from both ends. An all-blank segment comes back empty, and
// GetFieldList then ignores it.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

// Scans in field-list order and compares names case-insensitively with SameText, so "ID" finds
// "Id". Returns null when no field matches. InsertField and TField::SetFieldName use it for their
// duplicate checks.
TField* TDataSet::FindField(const std::string& name) const {
  for (TField* field : fields_) {
    if (SameText(field->FieldName(), name)) return field;
  }
  return nullptr;
}

// Runs the same lookup but raises kFieldNotFound instead of returning null, so a normal return
// never yields null.
TField* TDataSet::FieldByName(const std::string& name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseErrorFmt(kFieldNotFound, {name});
  return field;
}

// Only data fields can match, because calculated and lookup fields carry numbers below 1. Input of
// zero or less returns null before the scan starts.
TField* TDataSet::FieldByNumber(int fieldNo) const {
  if (fieldNo < 1) return nullptr;
  for (TField* field : fields_) {
    if (field->FieldNo() == fieldNo && !field->InCalcArea()) return field;
  }
  return nullptr;
}

// Splits on ';' and resolves each trimmed name through FieldByName, so one unknown name raises and
// no partial list is returned. The loop runs while start <= size, so the last segment is examined
// even when it is empty. For example, "Id; Name;" gives "Id", " Name" and "", which yields two
// fields. A repeated name yields a repeated entry.
std::vector<TField*> TDataSet::GetFieldList(const std::string& fieldNames) const {
  std::vector<TField*> list;
  size_t start = 0;
  while (start <= fieldNames.size()) {
    size_t end = fieldNames.find(';', start);
    if (end == std::string::npos) end = fieldNames.size();
    const std::string name = Trim(fieldNames.substr(start, end - start));
    if (!name.empty()) list.push_back(FieldByName(name));
    start = end + 1;
  }
  return list;
}

// Unnamed fields skip the duplicate check, so several nameless fields can coexist. A named
// duplicate, found case-insensitively, raises before the list changes.
void TDataSet::InsertField(TField* field) {
  if (!field->FieldName().empty() && FindField(field->FieldName()) != nullptr) {
    DatabaseErrorFmt(kDuplicateFieldName, {field->FieldName()});
  }
  fields_.push_back(field);
}

// Removes every occurrence of the pointer and does nothing when it is absent.
void TDataSet::EraseField(TField* field) {
  fields_.erase(std::remove(fields_.begin(), fields_.end(), field), fields_.end());
}

// The Updated flag caches the result: InitFieldDefs runs only while the flag is false.
void TDataSet::UpdateFieldDefs() {
  if (fieldDefs_.Updated()) return;
  InitFieldDefs();
  fieldDefs_.SetUpdated(true);
}

// Default fields are made only when the field list is empty. Any persistent field stops creation
// entirely, so a dataset with one persistent field exposes only that field.
void TDataSet::CreateFields() {
  defaultFields_ = fields_.empty();
  if (!defaultFields_) return;
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    const TFieldDef& def = fieldDefs_[i];
    if (CanMakeField(def.DataType())) def.CreateField(this);
  }
}

// Unbinding (false) resets data fields to number 0 and leaves calculated-area fields untouched.
// Binding numbers the calc-area fields -1, -2, … and packs them one after another, each with a
// has-value byte. For example, a Float (8 bytes) sits at offset 0 and the next field at offset 9.
void TDataSet::BindFields(bool binding) {
  // Reset on every call, so after unbinding GetCalcFields sees nothing to compute.
  calcFieldsSize_ = 0;
  internalCalcFields_ = false;
  int calcNumber = 0;
  for (TField* field : fields_) {
    if (!binding) {
      if (!field->InCalcArea()) field->SetFieldNo(0);
      continue;
    }
    if (field->InCalcArea()) {
      field->SetFieldNo(-(++calcNumber));
      field->SetOffset(calcFieldsSize_);
      // The extra byte is the has-value flag that Get/SetCalcFieldData keep at at[0].
      calcFieldsSize_ += field->DataSize() + 1;
      continue;
    }
    // A missing definition or a type mismatch raises partway through the loop. Fields processed
    // earlier keep their new numbers.
    const TFieldDef* def = fieldDefs_.FindDef(field->FieldName());
    if (def == nullptr) DatabaseErrorFmt(kFieldNotFound, {field->DisplayName()});
    if (!Compatible(field->DataType(), def->DataType())) {
      DatabaseErrorFmt(kFieldTypeMismatch, {field->DisplayName(), FieldTypeName(field->DataType()),
                                            FieldTypeName(def->DataType())});
    }
    field->SetFieldNo(def->FieldNo());
    // A bound internal-calc data field makes GetCalcFields run even when the calculated area is
    // empty.
    if (field->FieldKind() == TFieldKind::fkInternalCalc) internalCalcFields_ = true;
  }
}

// Each delete runs TField's destructor, which erases the field from fields_. That erase is what
// shrinks the list and lets the loop end.
void TDataSet::DestroyFields() {
  while (!fields_.empty()) delete fields_.back();
  defaultFields_ = false;
}

// Runs OnCalcFields in the dsCalcFields state with calcBuffer_ pointed at `buffer`, so calculated
// fields read and write that buffer. Both the state and the previous calcBuffer_ are restored
// whether the handler returns or throws.
void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (buffer == nullptr || (calcFieldsSize_ == 0 && !internalCalcFields_)) return;
  const TDataSetState saved = SetTempState(TDataSetState::dsCalcFields);
  TRecordBuffer savedBuffer = calcBuffer_;
  calcBuffer_ = buffer;
  try {
    // Clearing first means a field the handler does not set stays null for this record.
    ClearCalcFields(buffer);
    Notify(OnCalcFields);
  } catch (...) {
    calcBuffer_ = savedBuffer;
    RestoreState(saved);
    throw;
  }
  calcBuffer_ = savedBuffer;
  RestoreState(saved);
}

// The calculated area begins right after the RecordSize() bytes of the record. At the field's
// offset lie one has-value byte and then DataSize() bytes. A null dest only asks whether there is
// a value; with no value, dest is zeroed.
bool TDataSet::GetCalcFieldData(TRecordBuffer buffer, const TField* field, void* dest) const {
  if (buffer == nullptr) return false;
  const uint8_t* at = buffer + RecordSize() + field->Offset();
  const bool hasValue = at[0] != 0;
  if (dest != nullptr) {
    if (hasValue) {
      std::memcpy(dest, at + 1, static_cast<size_t>(field->DataSize()));
    } else {
      std::memset(dest, 0, static_cast<size_t>(field->DataSize()));
    }
  }
  return hasValue;
}

// A null source marks "no value" and zeroes the data bytes.
void TDataSet::SetCalcFieldData(TRecordBuffer buffer, const TField* field, const void* source) {
  if (buffer == nullptr) return;
  uint8_t* at = buffer + RecordSize() + field->Offset();
  at[0] = source != nullptr ? 1 : 0;
  if (source != nullptr) {
    std::memcpy(at + 1, source, static_cast<size_t>(field->DataSize()));
  } else {
    std::memset(at + 1, 0, static_cast<size_t>(field->DataSize()));
  }
}

// When already in `state`, the value is set directly. Otherwise the state is switched for the call
// so that SetValue writes to the buffer that state selects, as for dsNewValue from
// TField::SetNewValue. The previous state is restored on both paths.
void TDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
  if (state == state_) return field->SetValue(value);
  const TDataSetState saved = SetTempState(state);
  try {
    field->SetValue(value);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

// This always raises kNotSupported.
std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) {
  DatabaseError(kNotSupported);
}

}  // namespace korvel::data
