// Field type codes as stored in a field descriptor's type byte, and the subtypes that refine them.
#pragma once

#include <cstdint>

namespace korvel {

enum FieldType : uint8_t {
  fldUnknown = 0,
  fldString = 1,
  fldDate = 2,
  fldBlob = 3,
  fldBoolean = 4,
  fldSmallInt = 5,
  fldInteger = 6,
  fldFloat = 7,
  fldBCD = 8,
  fldBytes = 9,
  fldTime = 10,
  fldTimeStamp = 11,
  fldWord = 12,
  fldCardinal = 13,
  fldExtended = 14,
  fldVarBytes = 15,
};

enum FieldSubType : uint8_t {
  fldstNone = 0,
  fldstMoney = 21,
  fldstMemo = 22,
  fldstBinary = 23,
  fldstFormattedMemo = 24,
  fldstOLE = 25,
  fldstGraphic = 26,
  fldstOtherOLE = 27,
  fldstTypedBinary = 28,
  fldstAutoInc = 29,
};

}  // namespace korvel
