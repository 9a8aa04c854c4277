/*
 * Validates a table's field descriptors in list order and completes each one in place. The name is
 * trimmed and checked, then the type, declared size and validity texts are checked, then sizes are
 * derived and record offsets laid out. Any failure raises an engine error naming the field, so the
 * fields before it are left already completed.
 */
#include "engine/storage/field_checks.h"

#include <cstring>

#include "engine/base/conversions.h"
#include "engine/base/errors.h"
#include "engine/base/locale.h"
#include "engine/storage/record.h"

namespace korvel {
namespace {


void CheckName(uint16_t languageId, uint16_t sortId, TFieldDescriptor& field,
               const std::string& fileName) {
  // The limits are tested on the trimmed text, so surrounding blanks neither count against the
  // length limit nor reach the stored name.
  std::string name = TrimCharBoth(field.Name, ' ');
  // A longer name would be cut silently when stored: refuse it instead.
  if (name.empty() || name.size() > kMaxFieldNameLength)
    RaiseEngineError(kErrInvalidFieldName, fileName, name);
  field.Name = name;
  char upper[256];
  UpperLocaleText(languageId, sortId, name.c_str(), upper);
  // The first character must be a letter once it is upper-cased in the table's locale.
  if (!IsAlphaChar(static_cast<unsigned char>(upper[0])))
    RaiseEngineError(kErrInvalidFieldName, fileName, name);
}

void CheckTypeAndSize(TFieldDescriptor& field, const std::string& fileName) {
  const uint8_t type = field.Type;
  if (type == fldUnknown) RaiseEngineError(kErrInvalidFieldDefinition, fileName, field.Name);
  if (type == fldString || type == fldBytes || type == fldVarBytes) {
    if (field.DeclaredSize > kMaxDeclaredSize)
      RaiseEngineError(kErrInvalidFieldDefinition, fileName, field.Name);
  } else {
    field.DeclaredSize = 0;
  }
}

void CheckValidityTexts(const TFieldDescriptor& field, const std::string& fileName) {
  for (const std::string* text : {&field.DefaultValue, &field.MinValue, &field.MaxValue}) {
    if (!IsValidFieldText(*text, field.Type))
      RaiseEngineError(kErrInvalidValidityCheck, fileName, field.Name);
  }
}

}  // namespace

uint16_t CheckFieldDefs(uint16_t languageId, uint16_t sortId, bool assignOffsets,
                        std::vector<TFieldDescriptor>& fields, const std::string& fileName) {
  TableLocaleBracket bracket(languageId, sortId);
  // Running offset of the next stored field; stored fields start right after the record header.
  uint32_t offset = kRecordHeaderSize;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDescriptor& field = fields[i];
    CheckName(languageId, sortId, field, fileName);
    // Earlier fields are already trimmed, so a name differing only in blanks or case counts as a
    // duplicate; field numbers must be distinct too.
    for (size_t j = 0; j < i; ++j) {
      if (SameTextIgnoringCase(languageId, sortId, fields[j].Name, field.Name))
        RaiseEngineError(kErrInvalidFieldName, fileName, field.Name);
      if (fields[j].FieldNumber == field.FieldNumber)
        RaiseEngineError(kErrInvalidFieldDefinition, fileName, field.Name);
    }
    CheckTypeAndSize(field, fileName);
    CheckValidityTexts(field, fileName);
    if (field.Type != fldBCD) field.DeclaredDecimals = 0;
    field.DeriveSizes();
    // Calculated fields take no room in the stored record and keep the offset they came with.
    if (field.Calculated) continue;
    if (assignOffsets) field.Offset = field.IsAutoInc() ? kRowIdOffset : uint16_t(offset);
    // A stored field takes its data size plus one byte, and AutoInc, kept at the row id, adds
    // nothing. Example: a String(20) at 9 has data size 21, so the next field starts at 31.
    if (!field.IsAutoInc()) offset += field.DataSize + 1u;
    if (offset > UINT16_MAX) RaiseEngineError(kErrMaxRecordSize, fileName);
  }
  return uint16_t(offset);
}

}  // namespace korvel
