// The field classes, one per value type, with their data layouts (what GetFieldData and
// SetFieldData exchange with the dataset; little-endian, the machine's layout):
//
//   class               type(s)                          data layout                    Value kind
//   TStringField        ftString                         Size chars + NUL (Size + 1)    String
//   TSmallintField      ftSmallint                       int16                          Integer
//   TIntegerField       ftInteger                        int32                          Integer
//   TWordField          ftWord                           uint16                         Integer
//   TAutoIncField       ftAutoInc                        int32                          Integer
//   TLargeintField      ftLargeint                       int64                          Int64
//   TBooleanField       ftBoolean                        uint16, 1 true, 0 false        Boolean
//   TFloatField         ftFloat                          double                         Double
//   TCurrencyField      ftCurrency                       double                         Double
//   TBCDField           ftBCD                            Currency (int64, 1/10000)      Currency
//   TDateField          ftDate                           int32 day number (0001-01-01=1) Date
//   TTimeField          ftTime                           int32 ms since midnight        Date
//   TDateTimeField      ftDateTime                       double day number*86400000+ms  Date
//   TBytesField         ftBytes                          Size bytes                     String (bytes)
//   TVarBytesField      ftVarBytes                       uint16 length + Size bytes     String (bytes)
//   TBlobField          ftBlob, ftGraphic, ftTypedBinary through a TStream, DataSize 0  String (bytes)
//   TMemoField          ftMemo, ftFmtMemo                through a TStream, DataSize 0  String
//
// A string value longer than Size is cut; setting a number field from an empty text clears it.
// Integer fields check their type's range (and MinValue/MaxValue when either is non-zero); a float
// or currency value set to an integer field is rounded half to even first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/data/field.h"
#include "platform/data/stream.h"

namespace korvel::data {

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner = nullptr, int size = 20);
  int DataSize() const override { return Size() + 1; }
  Variant AsVariant() const override;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  Currency AsCurrency() const override;
  void SetAsCurrency(Currency value) override;
  // "T"/"True"/"Y"/"Yes" and "F"/"False"/"N"/"No", any case; empty is false.
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
};

// The integer kinds. Bounds of the stored type always apply; MinValue/MaxValue narrow them when
// either is non-zero.
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TComponent* owner = nullptr);
  int DataSize() const override { return 4; }
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  Currency AsCurrency() const override;
  void SetAsCurrency(Currency value) override;

  int64_t MinValue() const { return minValue_; }
  int64_t MaxValue() const { return maxValue_; }
  void SetMinValue(int64_t value) { minValue_ = value; }
  void SetMaxValue(int64_t value) { maxValue_ = value; }

 protected:
  TIntegerField(TComponent* owner, TFieldType type, int64_t typeMin, int64_t typeMax);
  // The stored value; false when null (value 0).
  virtual bool ReadInteger(int64_t& value) const;
  virtual void WriteInteger(int64_t value);
  // Checks the bounds, then writes.
  void StoreChecked(int64_t value);

 private:
  int64_t typeMin_;
  int64_t typeMax_;
  int64_t minValue_ = 0;
  int64_t maxValue_ = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner = nullptr);
  int DataSize() const override { return 2; }

 protected:
  bool ReadInteger(int64_t& value) const override;
  void WriteInteger(int64_t value) override;
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner = nullptr);
  int DataSize() const override { return 2; }

 protected:
  bool ReadInteger(int64_t& value) const override;
  void WriteInteger(int64_t value) override;
};

// Filled by the dataset on post; read-only by default.
class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner = nullptr);
};

class TLargeintField : public TIntegerField {
 public:
  explicit TLargeintField(TComponent* owner = nullptr);
  int DataSize() const override { return 8; }
  Variant AsVariant() const override;

 protected:
  bool ReadInteger(int64_t& value) const override;
  void WriteInteger(int64_t value) override;
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner = nullptr);
  int DataSize() const override { return 2; }
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  // "True" / "False"; "" when null.
  std::string AsString() const override;
  // "True"/"False"/"T"/"F"/"Yes"/"No"/"Y"/"N" in any case; "" clears; else EConvertError.
  void SetAsString(const std::string& value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
};

class TFloatField : public TField {
 public:
  explicit TFloatField(TComponent* owner = nullptr);
  int DataSize() const override { return 8; }
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  Currency AsCurrency() const override;
  void SetAsCurrency(Currency value) override;

 protected:
  TFloatField(TComponent* owner, TFieldType type);
};

// Money held as a double (Value is a Double).
class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner = nullptr);
};

// A fixed-point number held as Currency; Size is the number of decimals (Value is a Currency).
class TBCDField : public TField {
 public:
  explicit TBCDField(TComponent* owner = nullptr, int decimals = 4);
  int DataSize() const override { return 8; }
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  Currency AsCurrency() const override;
  void SetAsCurrency(Currency value) override;
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; }

 private:
  int precision_ = 20;
};

// Date, time and date-time fields: the same conversions over different layouts.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner = nullptr);
  int DataSize() const override { return 8; }
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  // DateTimeToStr (DateToStr, TimeToStr for the date and time fields); "" when null.
  std::string AsString() const override;
  // StrToDateTime (StrToDate, StrToTime); "" clears.
  void SetAsString(const std::string& value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;

 protected:
  TDateTimeField(TComponent* owner, TFieldType type);
  // The value as a TDateTime; false when null.
  virtual bool ReadDateTime(TDateTime& value) const;
  virtual void WriteDateTime(TDateTime value);
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner = nullptr);
  int DataSize() const override { return 4; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;

 protected:
  bool ReadDateTime(TDateTime& value) const override;
  void WriteDateTime(TDateTime value) override;
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner = nullptr);
  int DataSize() const override { return 4; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;

 protected:
  bool ReadDateTime(TDateTime& value) const override;
  void WriteDateTime(TDateTime value) override;
};

// Fixed-size bytes; the value as a string of bytes (a shorter value is padded with zeros).
class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* owner = nullptr, int size = 16);
  int DataSize() const override { return Size(); }
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;

 protected:
  TBytesField(TComponent* owner, TFieldType type, int size);
};

// Up to Size bytes behind a 2-byte length.
class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(TComponent* owner = nullptr, int size = 16);
  int DataSize() const override { return Size() + 2; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
};

// A value held outside the record, read and written whole through the dataset's
// CreateBlobStream. Modified() is set once a write stream changed the value in the current edit;
// the dataset's CloseBlob releases it when the record is posted or cancelled.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner = nullptr, TFieldType type = TFieldType::ftBlob);
  int DataSize() const override { return 0; }
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  void Clear() override;
  // The bytes of the value (empty when null).
  int64_t BlobSize() const;
  bool Modified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }
  // Writes `stream` from its beginning as the whole value.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

 private:
  bool modified_ = false;
};

// A text BLOB; Value is a String.
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner = nullptr, TFieldType type = TFieldType::ftMemo);
};

// A new field of the class for `type` (owned by `owner`), with Size `size` where it applies.
// Raises EDatabaseError kFieldTypeNotSupported (named `fieldName`) for ftUnknown, ftADT, ftArray,
// ftReference and ftDataSet.
TField* CreateFieldOfType(TFieldType type, TComponent* owner, int size,
                          const std::string& fieldName);

}  // namespace korvel::data
