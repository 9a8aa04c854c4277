/*
 * Keeps a dataset's list of field definitions and turns each definition into a field object.
 * TFieldDefs owns its TFieldDef entries, finds them by name ignoring case, and copies them deeply
 * in Assign. CreateField builds a field through CreateFieldOfType and sets it up from the
 * definition before attaching it to the dataset.
 */
#include "platform/data/field_defs.h"

#include "platform/data/data_messages.h"
#include "platform/data/dataset.h"
#include "platform/data/fields.h"
#include "platform/rtl/text.h"

namespace korvel::data {

TField* TFieldDef::CreateField(TDataSet* dataSet) const {
  TField* field = CreateFieldOfType(dataType_, dataSet, size_, name_);
  // If any setup step throws, the new field is deleted and the exception rethrown, so the caller
  // never gets or leaks a half-set field.
  try {
    field->SetFieldName(name_);
    field->SetRequired(required_);
    field->SetFieldNo(fieldNo_);
    if (internalCalc_) field->SetFieldKind(TFieldKind::fkInternalCalc);
    // Only a TBCDField takes a precision, and only a positive one, so a definition's default 0
    // leaves the field's own precision.
    if (auto* bcd = dynamic_cast<TBCDField*>(field); bcd != nullptr && precision_ > 0) {
      bcd->SetPrecision(precision_);
    }
    field->SetDataSet(dataSet);
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required,
                           int fieldNo) {
  // With three definitions already listed, 0 becomes 4.
  if (fieldNo == 0) fieldNo = Count() + 1;
  defs_.push_back(std::make_unique<TFieldDef>(name, dataType, size, required, fieldNo));
  return *defs_.back();
}

int TFieldDefs::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameText(Items(i).Name(), name)) return i;
  }
  return -1;
}

TFieldDef* TFieldDefs::FindDef(const std::string& name) const {
  const int index = IndexOf(name);
  return index < 0 ? nullptr : &Items(index);
}

TFieldDef& TFieldDefs::Find(const std::string& name) const {
  TFieldDef* def = FindDef(name);
  if (def == nullptr) DatabaseErrorFmt(kFieldDefNotFound, {name});
  return *def;
}

void TFieldDefs::Update() {
  if (dataSet_ != nullptr) dataSet_->UpdateFieldDefs();
}

void TFieldDefs::Assign(const TFieldDefs& other) {
  // Without this check, Clear would destroy the very entries about to be copied.
  if (&other == this) return;
  Clear();
  for (const auto& def : other.defs_) defs_.push_back(std::make_unique<TFieldDef>(*def));
  updated_ = other.updated_;
}

}  // namespace korvel::data
