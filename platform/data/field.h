// TField: one column of a dataset as the program sees it: a typed value of the active record
// (or of the record the dataset's state selects) with conversions, null handling and validation.
//
// A field reads and writes its value only through its dataset's GetFieldData/SetFieldData, in the
// field's data layout (fields.h says the layout of each type; DataSize() bytes). Values are
// therefore always those of the record buffer that the dataset's state selects.
//
// Invariants:
//   - a field belongs to at most one dataset and is in that dataset's field list exactly then;
//     the dataset owns it (it is a component owned by the dataset) and frees it;
//   - FieldNo() >= 1 for bound data fields, below 1 for calculated and lookup fields;
//   - Offset() is the field's place in the calculated-field area (calculated and lookup fields
//     only): one has-value byte, then DataSize() bytes;
//   - while OnValidate runs, the field's value is the value being set (not yet in the record).
// Conversions that do not apply to a type raise EDatabaseError "Cannot access field '%s' as type
// %s"; texts that do not convert raise EConvertError; values out of a field's range raise
// EDatabaseError with kFieldRangeError.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/data/component.h"
#include "platform/data/data_types.h"
#include "platform/rtl/variant.h"

namespace korvel::data {

class TDataSet;
class TField;

using TFieldNotifyEvent = std::function<void(TField& field)>;

class TField : public TComponent {
 public:
  ~TField() override;

  // The dataset the field belongs to (none: a free field). Setting it moves the field into that
  // dataset's field list (and its ownership); the dataset must be closed.
  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);

  TFieldType DataType() const { return dataType_; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return fieldKind_ == TFieldKind::fkCalculated; }
  bool Lookup() const { return fieldKind_ == TFieldKind::fkLookup; }
  // Calculated and lookup fields: values in the calculated-field area of the record buffers.
  bool InCalcArea() const { return Calculated() || Lookup(); }

  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& name);
  // DisplayLabel when set, else FieldName: the name messages use.
  std::string DisplayName() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  const std::string& DisplayLabel() const { return displayLabel_; }
  void SetDisplayLabel(const std::string& label) { displayLabel_ = label; }

  int FieldNo() const { return fieldNo_; }
  // Index in the dataset's field list (-1 without dataset).
  int Index() const;
  // String: characters; Bytes and VarBytes: bytes of value; BCD: decimals; else 0.
  int Size() const { return size_; }
  void SetSize(int size);
  // Bytes of the field's data layout.
  virtual int DataSize() const = 0;
  int Offset() const { return offset_; }

  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  // False for read-only fields, fields of a dataset that cannot be modified and calculated fields
  // outside the calc-fields state.
  bool CanModify() const;

  // The value of the record the dataset's state selects. Null when the field has no value.
  Variant Value() const { return AsVariant(); }
  void SetValue(const Variant& value) { SetAsVariant(value); }
  virtual Variant AsVariant() const = 0;
  virtual void SetAsVariant(const Variant& value);

  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual Currency AsCurrency() const;
  virtual void SetAsCurrency(Currency value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime value);

  // The value before editing (old-value state) and the value being posted (new-value state).
  Variant OldValue() const;
  Variant NewValue() const;
  void SetNewValue(const Variant& value);

  bool IsNull() const;
  // Sets the field to no value.
  virtual void Clear();

  // The raw data of the field in its data layout: true when it has a value. `buffer` may be null
  // to ask only whether there is a value.
  bool GetData(void* buffer) const;
  // Writes raw data in the field's layout (null: no value) through the dataset.
  void SetData(const void* buffer);

  // Runs OnValidate with `buffer` (the new data, null for no value) as the field's value. Called
  // by the concrete dataset's SetFieldData before it stores a data field's value.
  void Validate(const void* buffer);
  // Called after the field's value changed (OnChange).
  void Change();

  // Fields of the calculated-field area: placed by the dataset when it binds its fields.
  void SetOffset(int offset) { offset_ = offset; }
  void SetFieldNo(int fieldNo) { fieldNo_ = fieldNo; }

  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;

 protected:
  TField(TComponent* owner, TFieldType dataType, int size);

  // Raises "Cannot access field '%s' as type %s".
  [[noreturn]] void AccessError(const char* typeName) const;
  // Raises kFieldRangeError with the texts of the value and the bounds.
  [[noreturn]] void RangeError(const std::string& value, const std::string& min,
                               const std::string& max) const;
  // Data of the field's DataSize() into `buffer`; false (buffer zeroed) when there is no value.
  bool ReadData(void* buffer) const;

  void SetDataType(TFieldType dataType) { dataType_ = dataType; }

 private:
  Variant ValueInState(TDataSetState state) const;
  friend class TDataSet;

  TDataSet* dataSet_ = nullptr;
  TFieldType dataType_;
  TFieldKind fieldKind_ = TFieldKind::fkData;
  std::string fieldName_;
  std::string displayLabel_;
  int fieldNo_ = 0;
  int size_ = 0;
  int offset_ = 0;
  bool required_ = false;
  bool readOnly_ = false;
  // While OnValidate runs: the data being validated and whether it is a value (not null).
  const void* validating_ = nullptr;
  bool validatingNull_ = false;
  bool inValidate_ = false;
};

}  // namespace korvel::data
