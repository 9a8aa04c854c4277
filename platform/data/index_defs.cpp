/*
 * Keeps the index definitions of a dataset and picks the index that can serve a list of field
 * names. Names and field lists are compared ignoring case. A field search runs two passes, first
 * for an identical field list and then for a list that starts with the requested fields, and it
 * skips descending and expression indexes. Update asks the owning dataset to reread the
 * definitions unless they are marked up to date.
 */
#include "platform/data/index_defs.h"

#include "platform/data/data_messages.h"
#include "platform/data/dataset.h"
#include "platform/rtl/text.h"

namespace korvel::data {

namespace {

// Descending and expression indexes are never candidates. A case-insensitive request also rejects
// case-sensitive indexes, while a case-sensitive request accepts either kind.
bool CanServe(const TIndexDef& def, bool caseInsensitive) {
  const TIndexOptions& options = def.Options();
  if (options.Descending || options.Expression) return false;
  return !caseInsensitive || options.CaseInsensitive;
}

// `indexFields` begins with `fields` followed by ";".
bool BeginsWithFields(const std::string& indexFields, const std::string& fields) {
  // The index list must be strictly longer and have ';' right after the prefix. For fields "City",
  // the list "City;Name" matches, while "Cit" fails because it is followed by 'y'. Equal lists are
  // left to the first pass.
  return indexFields.size() > fields.size() && indexFields[fields.size()] == ';' &&
         SameText(indexFields.substr(0, fields.size()), fields);
}

}  // namespace

const TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields,
                                 TIndexOptions options) {
  // Definitions are held through unique_ptr, so the returned reference stays valid as the vector
  // grows. Duplicate names are not rejected.
  defs_.push_back(std::make_unique<TIndexDef>(name, fields, options));
  return *defs_.back();
}

int TIndexDefs::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    // When names repeat, the first match wins.
    if (SameText(Items(i).Name(), name)) return i;
  }
  return -1;
}

const TIndexDef& TIndexDefs::Find(const std::string& name) const {
  const int index = IndexOf(name);
  // The error raises here, so Items is never reached with -1.
  if (index < 0) DatabaseErrorFmt(kIndexNotFound, {name});
  return Items(index);
}

const TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields,
                                               bool caseInsensitive) const {
  // Without this guard, an empty request would match any list that begins with ';' in the second
  // pass.
  if (fields.empty()) return nullptr;
  // The exact pass runs over all definitions first, so an equal list is preferred over an earlier
  // definition that only begins with the fields.
  for (const auto& def : defs_) {
    if (CanServe(*def, caseInsensitive) && SameText(def->Fields(), fields)) return def.get();
  }
  for (const auto& def : defs_) {
    if (CanServe(*def, caseInsensitive) && BeginsWithFields(def->Fields(), fields)) {
      return def.get();
    }
  }
  return nullptr;
}

const TIndexDef& TIndexDefs::FindIndexForFields(const std::string& fields) const {
  // Always a case-sensitive request, so any index that is not descending or an expression can
  // serve.
  const TIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DatabaseErrorFmt(kNoIndexForFields, {fields});
  return *def;
}

void TIndexDefs::Update() {
  // Update never sets updated_ itself. It only calls the dataset hook when there is an owner and
  // the list is not marked updated.
  if (dataSet_ != nullptr && !updated_) dataSet_->UpdateIndexDefs();
}

void TIndexDefs::Assign(const TIndexDefs& other) {
  // Without this guard, Clear would empty the source before it was copied.
  if (&other == this) return;
  Clear();
  // Each definition is copied deeply. The owning dataset is not copied, so this list keeps its own
  // owner.
  for (const auto& def : other.defs_) defs_.push_back(std::make_unique<TIndexDef>(*def));
  updated_ = other.updated_;
}

}  // namespace korvel::data
