/*
 * Size rules and the byte codec for one 768-byte field descriptor. Decode copies the whole image
 * before parsing the known fields. Encode starts from that image and overwrites the known fields,
 * so reserved bytes go back out unchanged. The in-memory compiled-expression slot is always
 * written as zero. DeriveSizes recomputes the record size and decimals, so stored values at those
 * offsets are replaced.
 */
#include "engine/base/field_descriptor.h"

#include <cstring>

#include "engine/base/coding.h"

namespace korvel {

uint8_t FieldDataSize(uint8_t type, uint8_t declaredSize) {
  switch (type) {
    // One byte more than declared for the terminating zero: declared size 3 gives 4.
    case fldString: return uint8_t(declaredSize + 1);
    case fldBoolean:
    case fldSmallInt:
    case fldWord: return 2;
    case fldDate:
    case fldBlob:
    case fldInteger:
    case fldTime:
    case fldCardinal: return 4;
    case fldFloat:
    case fldBCD:
    case fldTimeStamp: return 8;
    case fldExtended: return 10;
    // Bytes and VarBytes take their declared size, and so does any unlisted type code.
    default: return declaredSize;
  }
}

void TFieldDescriptor::DeriveSizes() {
  DataSize = FieldDataSize(Type, DeclaredSize);
  Decimals = DeclaredDecimals;
}

void TFieldDescriptor::Decode(const uint8_t* p) {
  // Copied first, so that Encode can reproduce the bytes no field is parsed from.
  std::memcpy(Image.data(), p, kFieldDescriptorSize);
  FieldNumber = DecodeI16(p);
  Name = DecodeShortString(p + 2, kMaxFieldNameLength);
  Type = p[84];
  SubType = p[85];
  DeclaredSize = p[86];
  DeclaredDecimals = p[87];
  DataSize = p[88];
  Decimals = p[89];
  Offset = DecodeU16(p + 90);
  Required = p[92] != 0;
  MinValue = DecodeShortString(p + 94, kMaxValidityTextLength);
  MaxValue = DecodeShortString(p + 145, kMaxValidityTextLength);
  DefaultValue = DecodeShortString(p + 196, kMaxValidityTextLength);
  Calculated = p[247] != 0;
  Expression = DecodeShortString(p + 248, 255);
  // Any pointer value is never taken from the stored bytes.
  CompiledExpression = nullptr;
}

void TFieldDescriptor::Encode(uint8_t* p) const {
  // Starting from the image keeps the reserved bytes as read; the lines after it overwrite only
  // the known fields.
  std::memcpy(p, Image.data(), kFieldDescriptorSize);
  EncodeI16(p, FieldNumber);
  EncodeShortString(p + 2, kMaxFieldNameLength, Name);
  p[84] = Type;
  p[85] = SubType;
  p[86] = DeclaredSize;
  p[87] = DeclaredDecimals;
  p[88] = DataSize;
  p[89] = Decimals;
  EncodeU16(p + 90, Offset);
  p[92] = Required ? 1 : 0;
  EncodeShortString(p + 94, kMaxValidityTextLength, MinValue);
  EncodeShortString(p + 145, kMaxValidityTextLength, MaxValue);
  EncodeShortString(p + 196, kMaxValidityTextLength, DefaultValue);
  p[247] = Calculated ? 1 : 0;
  EncodeShortString(p + 248, 255, Expression);
  // The compiled-expression slot is stored as zero, never as the in-memory pointer.
  EncodeU32(p + 504, 0);
}

}  // namespace korvel
