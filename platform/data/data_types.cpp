/*
 * Maps field types to the names shown in type mismatch messages, and tells which types are blob
 * types.
 */
#include "platform/data/data_types.h"

namespace korvel::data {

const char* FieldTypeName(TFieldType type) {
  switch (type) {
    case TFieldType::ftUnknown: return "Unknown";
    case TFieldType::ftString: return "String";
    case TFieldType::ftSmallint: return "SmallInt";
    case TFieldType::ftInteger: return "Integer";
    case TFieldType::ftWord: return "Word";
    case TFieldType::ftBoolean: return "Boolean";
    case TFieldType::ftFloat: return "Float";
    case TFieldType::ftCurrency: return "Currency";
    case TFieldType::ftBCD: return "BCD";
    case TFieldType::ftDate: return "Date";
    case TFieldType::ftTime: return "Time";
    case TFieldType::ftDateTime: return "DateTime";
    case TFieldType::ftBytes: return "Bytes";
    case TFieldType::ftVarBytes: return "VarBytes";
    case TFieldType::ftAutoInc: return "AutoInc";
    case TFieldType::ftBlob: return "Blob";
    case TFieldType::ftMemo: return "Memo";
    case TFieldType::ftGraphic: return "Graphic";
    case TFieldType::ftFmtMemo: return "FmtMemo";
    case TFieldType::ftTypedBinary: return "TypedBinary";
    case TFieldType::ftLargeint: return "LargeInt";
    case TFieldType::ftADT: return "ADT";
    case TFieldType::ftArray: return "Array";
    case TFieldType::ftReference: return "Reference";
    case TFieldType::ftDataSet: return "DataSet";
  }
  // Reached only for a value outside the named enumerators, since the switch returns for each of
  // them.
  return "Unknown";
}

// Memo, graphic, formatted memo and typed binary types count as blobs along with ftBlob. ftBytes
// and ftVarBytes do not, so their values stay inside the record.
bool IsBlobType(TFieldType type) {
  switch (type) {
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftTypedBinary:
      return true;
    default:
      return false;
  }
}

}  // namespace korvel::data
