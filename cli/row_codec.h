// Row values of korvel: the canonical text of every field type, and the conversion between those
// texts (or JSON values) and the value bytes of a record buffer.
//
// Canonical texts, the same on every machine (nothing here reads the C locale or the process-wide
// format settings):
//   String                 the text as is (no zero byte, at most the declared size)
//   SmallInt, Integer, Word, AutoInc   decimal integer
//   Float, Money           decimal with "." (shortest text that reads back to the same double;
//                          an exponent may appear; inf, -inf and nan for those values)
//   BCD                    decimal with "." and exactly the stored number of decimals; input
//                          with more decimals than the field has is rounded half away from zero
//   Boolean                true / false (read in any letter case)
//   Date                   YYYY-MM-DD
//   Time                   HH:MM:SS.mmm (HH:MM and HH:MM:SS are read too)
//   TimeStamp              YYYY-MM-DDTHH:MM:SS.mmm (a date alone, or a blank for the "T", is read)
//   Bytes, VarBytes        hexadecimal of the field's bytes (two digits a byte, written in lower
//                          case); shorter input is padded with zero bytes
//   Cardinal, Extended     hexadecimal of the 4 / 10 stored bytes in file order, all of them
//   Blob                   the whole value: memo subtypes (Memo, FormattedMemo) as text, like a
//                          String without a size limit; the others in hexadecimal (any length)
// No value (NULL) is std::nullopt here; CSV writes it as an empty unquoted field, JSON as null.
// korvel's texts are UTF-8. TRowCodec converts String values to the table's code page on the way
// in (a character the page cannot hold is an error naming the field; the declared size counts
// the table's bytes) and back to UTF-8 on the way out. A table without a locale keeps a text's
// bytes as they are; in JSON, a byte that is not part of UTF-8 is shown as the escape of
// U+F700 + the byte (\uf7e9 for E9), which reads back to the byte.
// An AutoInc field is read-only: the engine assigns it when a record is added.
// Failures raise TInputError with a message that names the value and what was expected; the
// record-level operations put "field 'Name': " in front.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/base/field_descriptor.h"

namespace korvel::cli {

// A field's canonical text, or std::nullopt for no value.
using TFieldText = std::optional<std::string>;

// The canonical text of a field's value bytes (field.DataSize bytes, as GetField gives them).
// Raises TInputError when the bytes have no canonical text (a date out of range) and for a Blob
// field, whose bytes are only a reference (TRowCodec reads its value).
std::string ValueToText(const TFieldDescriptor& field, const uint8_t* value);

// Converts a canonical text into field.DataSize value bytes (all of them written).
// Raises TInputError for text that is not a value of the field's type, and for AutoInc and Blob
// fields (an AutoInc field takes no value from korvel; TRowCodec writes a Blob field's value).
void TextToValue(const TFieldDescriptor& field, const std::string& text, uint8_t* value);

// Whether a Blob field holds text (Memo, FormattedMemo) rather than bytes shown in hexadecimal.
bool IsMemoField(const TFieldDescriptor& field);
// The canonical text of a Blob field's whole value (its bytes as the table holds them).
std::string BlobValueToText(const TFieldDescriptor& field, const std::string& value);
// The bytes a canonical text gives a Blob field. Raises TInputError for a text that is not
// hexadecimal bytes in a field that is not a memo.
std::string TextToBlobValue(const TFieldDescriptor& field, const std::string& text);

// The JSON form of a field's value bytes: a number for SmallInt, Integer, Word, AutoInc and
// finite Float/Money values, true/false for Boolean, otherwise the canonical text.
nlohmann::ordered_json ValueToJson(const TFieldDescriptor& field, const uint8_t* value);

// The canonical text a JSON value gives a field: null is no value; a string is taken as the
// canonical text; numbers are accepted for the numeric types (integers only for the integer
// types) and true/false for Boolean. Raises TInputError for anything else.
TFieldText JsonToText(const TFieldDescriptor& field, const nlohmann::json& value);

// The text of a JSON value as korvel writes it: UTF-8, with the characters U+F700..U+F7FF (bytes
// of a table text that are not UTF-8) as \u escapes.
std::string JsonOutputText(const nlohmann::ordered_json& value, int indent);

// Reads and writes the fields of record buffers of one open table (its cursor field list).
// REQUIRES: the table stays open for the life of the codec.
class TRowCodec {
 public:
  explicit TRowCodec(TDataFile& data);

  int FieldCount() const { return int(data_.FieldCount()); }
  // number: 1-based position in the cursor's field list.
  const TFieldDescriptor& Field(int number) const;
  // The field of that name ignoring a..z letter case, or 0 when there is none.
  int FindField(const std::string& name) const;
  // As FindField, but raises TInputError "no field 'Name' in the table".
  int RequireField(const std::string& name) const;

  TFieldText ReadText(const uint8_t* record, int number) const;
  // JsonToText for a field; raises TInputError naming the field.
  TFieldText JsonText(int number, const nlohmann::json& value) const;
  nlohmann::ordered_json ReadJson(const uint8_t* record, int number) const;
  // Sets a field from its canonical text, or to no value. Raises TInputError naming the field.
  // A Blob value is checked and kept aside until StoreBlobs puts it in the record.
  void Write(uint8_t* record, int number, const TFieldText& text);
  // Blob values: the values Write kept aside for the record are written into BLOBs opened on the
  // record buffer, for the next AppendRecord or ModifyRecord of it to save; ReleaseBlobs then
  // closes them (also after a failed write) and forgets the values. At most 64 BLOBs are open
  // at once, so records are stored one at a time. Raises the engine's errors.
  void StoreBlobs(uint8_t* record);
  void ReleaseBlobs(uint8_t* record);
  // Forgets the Blob values kept for a record buffer that is not going to be stored.
  void ForgetBlobs(const uint8_t* record);
  // A fresh record buffer (RecordBufferSize bytes) with the fields' default values.
  std::vector<uint8_t> NewRecord();
  // Blanks a record buffer of RecordBufferSize bytes to the fields' default values (and forgets
  // its Blob values).
  void InitRecord(uint8_t* record);

 private:
  // String and memo values are text in the table's code page.
  bool IsText(const TFieldDescriptor& field) const;
  void KeepBlob(uint8_t* record, int number, const TFieldText& text);
  // A Blob field's whole value as the table holds it; raises the engine's errors.
  std::string ReadBlobValue(const uint8_t* record, int number) const;

  // A String value between korvel's UTF-8 and the table's code page.
  std::string TableText(const TFieldDescriptor& field, const std::string& utf8) const;
  std::string Utf8Text(const std::string& tableText) const;

  TDataFile& data_;
  uint16_t languageId_;
  uint16_t sortId_;
  mutable std::vector<uint8_t> value_;  // scratch for one field's value bytes
  mutable std::vector<uint8_t> blobRecord_;  // a record copy whose BLOBs are opened to read them
  struct TPendingBlob {
    const uint8_t* Record;
    int Number;
    TFieldText Value;  // the bytes as the table holds them; std::nullopt: no value
  };
  std::vector<TPendingBlob> pendingBlobs_;
};

// The end of the message for a UTF-8 text whose character at byte badAt the table's code page
// cannot hold: "'Жук' has a character the table's code page cannot hold: 'Ж' at byte 1".
std::string UnheldCharacterText(const std::string& utf8, size_t badAt);

}  // namespace korvel::cli
