// Field descriptors: the 768-byte description of one field, as stored after the data file header
// and as kept in memory for a cursor's field lists.
//
// Layout (offsets in the 768-byte descriptor, integers little-endian):
//   0   2  signed 16-bit field number (1-based position in the file)
//   2  31  name: length byte + up to 30 characters
//  33  51  reserved
//  84   1  type code (FieldType)          85   1  subtype code (FieldSubType)
//  86   1  declared size (String, Bytes, VarBytes; else 0)
//  87   1  declared decimals (BCD; else 0)
//  88   1  data size in the record (derived, recomputed at open)
//  89   1  decimals (copy of 87, recomputed at open)
//  90   2  offset of the field's slot in the record
//  92   1  required                       93   1  reserved
//  94  51  minimum text (length byte + 50)
// 145  51  maximum text                  196  51  default text
// 247   1  calculated field
// 248 256  expression of a calculated field (length byte + 255)
// 504   4  in memory only: the compiled expression; 0 when read
// 508 260  reserved
// Decode keeps the whole image, so Encode writes reserved bytes back exactly as read.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/base/field_types.h"

namespace korvel {

inline constexpr size_t kFieldDescriptorSize = 768;
inline constexpr int kMaxFieldCount = 1024;
inline constexpr size_t kMaxFieldNameLength = 30;
inline constexpr size_t kMaxValidityTextLength = 50;
inline constexpr uint8_t kMaxDeclaredSize = 250;

struct TFieldDescriptor {
  int16_t FieldNumber = 0;
  std::string Name;
  uint8_t Type = fldUnknown;
  uint8_t SubType = fldstNone;
  uint8_t DeclaredSize = 0;
  uint8_t DeclaredDecimals = 0;
  uint8_t DataSize = 0;
  uint8_t Decimals = 0;
  uint16_t Offset = 0;
  bool Required = false;
  std::string MinValue;
  std::string MaxValue;
  std::string DefaultValue;
  bool Calculated = false;
  std::string Expression;
  const void* CompiledExpression = nullptr;  // never stored
  std::array<uint8_t, kFieldDescriptorSize> Image{};  // the bytes as read, reserved bytes included

  void Decode(const uint8_t* bytes);
  void Encode(uint8_t* bytes) const;

  bool IsAutoInc() const { return Type == fldInteger && SubType == fldstAutoInc; }
  bool IsBlob() const { return Type == fldBlob; }
  bool HasValidityChecks() const { return Required || !MinValue.empty() || !MaxValue.empty(); }
  // Recomputes DataSize from the type and declared size, and Decimals from DeclaredDecimals.
  void DeriveSizes();
};

// The size of a field's value in the record (after its null indicator byte).
uint8_t FieldDataSize(uint8_t type, uint8_t declaredSize);

}  // namespace korvel
