// Locate and Lookup of TKORVELDataSet: a search by field values on the dataset's own cursor when
// its current index is ordered by the key fields, else on the table's lookup cursor, else with a
// temporary key-value filter on the dataset's own cursor.
//
// Every search moves an engine cursor, so it first marks the dataset's cursor position as
// unknown: the framework puts it back on the active record before the next move, and a search
// that finds nothing (or Lookup, which never moves the dataset) leaves the active record as it
// was. The key-value filter is dropped on every path, so a failing search never leaves it on the
// cursor.
#include <cstring>

#include "components/filter_expr.h"
#include "components/korvel_dataset.h"
#include "engine/base/errors.h"
#include "engine/expr/expression.h"
#include "engine/expr/filter.h"
#include "platform/data/data_messages.h"
#include "platform/data/field.h"

namespace korvel::components {

using data::TDataSetState;

namespace {

constexpr const char* kArrayBounds = "Variant array index out of bounds";

// The value for key field i of count: the value itself for one field, else element i of the Array.
const Variant& KeyValue(const Variant& keyValues, size_t i, size_t count) {
  if (count == 1) return keyValues;
  const std::vector<Variant>& items = keyValues.Items();
  if (i >= items.size()) throw EVariantError(kArrayBounds);
  return items[i];
}

// field1 = value1 AND field2 = value2 ..., left-deep, the last comparison partial with the
// partial-key option. A "*" in a value is a plain character here.
std::vector<uint8_t> KeyValueFilter(data::TDataSet& dataSet,
                                    const std::vector<data::TField*>& fields,
                                    const Variant& keyValues, data::TLocateOptions options) {
  TFilterExpr expr(dataSet, foNoPartialCompare | (options.CaseInsensitive ? foCaseInsensitive : 0));
  TExprNode* root = nullptr;
  TExprNode* last = nullptr;
  for (size_t i = 0; i < fields.size(); ++i) {
    last = expr.NewComparison(*fields[i], opEqual, KeyValue(keyValues, i, fields.size()));
    root = root ? expr.NewNode(enOperator, opAnd, root, last, Variant()) : last;
  }
  if (options.PartialKey) last->Partial = true;
  return expr.PackedForm(root);
}

bool IsMoveResult(TEngineErrorCode code) {
  return code == 0 || code == kErrEndOfFile || code == kErrBeginningOfFile;
}

}  // namespace

bool TKORVELDataSet::Locate(const std::string& keyFields, const Variant& keyValues,
                            data::TLocateOptions options) {
  DoBeforeScroll();
  const bool found = FindByValues(keyFields, keyValues, options, true);
  if (found) {
    Resync(data::TResyncMode{true, true});
    DoAfterScroll();
  }
  return found;
}

Variant TKORVELDataSet::Lookup(const std::string& keyFields, const Variant& keyValues,
                               const std::string& resultFields) {
  if (!FindByValues(keyFields, keyValues, data::TLocateOptions{}, false)) return Variant::Null();
  return ResultValues(resultFields);
}

// The result fields read from the temporary buffer in calc-fields state, after its calculated
// fields were computed.
Variant TKORVELDataSet::ResultValues(const std::string& resultFields) {
  uint8_t* record = TempBuffer();
  GetCalcFields(record);
  calcRecord_ = record;
  const TDataSetState saved = SetTempState(TDataSetState::dsCalcFields);
  try {
    const std::vector<data::TField*> fields = GetFieldList(resultFields);
    Variant result;
    if (fields.size() == 1) {
      result = fields.front()->Value();
    } else {
      std::vector<Variant> values;
      for (const data::TField* field : fields) values.push_back(field->Value());
      result = Variant::Array(std::move(values));
    }
    calcRecord_ = nullptr;
    RestoreState(saved);
    return result;
  } catch (...) {
    calcRecord_ = nullptr;
    RestoreState(saved);
    throw;
  }
}

bool TKORVELDataSet::FindByValues(const std::string& keyFields, const Variant& keyValues,
                                  data::TLocateOptions options, bool synchronise) {
  CheckBrowseMode();
  CursorPosChanged();
  const std::vector<data::TField*> fields = GetFieldList(keyFields);
  if (fields.empty()) data::DatabaseErrorFmt(data::kFieldNotFound, {keyFields});
  if (OwnIndexServes(fields, options.CaseInsensitive)) {
    locateCounters_.Strategy = TLocateStrategy::OwnIndex;
    return SearchByIndex(cursor_->File(), fields, keyValues, options.PartialKey, false);
  }
  if (TDataFile* lookup = GetLookupCursor(keyFields, options.CaseInsensitive)) {
    locateCounters_.Strategy = TLocateStrategy::LookupCursor;
    return SearchByIndex(*lookup, fields, keyValues, options.PartialKey, synchronise);
  }
  locateCounters_.Strategy = TLocateStrategy::KeyFilter;
  return SearchByFilter(fields, keyValues, options);
}

// The current index serves when it has the option's case sensitivity and its leading fields are
// the key fields, in order.
bool TKORVELDataSet::OwnIndexServes(const std::vector<data::TField*>& fields,
                                    bool caseInsensitive) const {
  const TIndexInfo& index = cursor_->Index();
  if (index.CaseInsensitive != caseInsensitive) return false;
  if (size_t(index.KeyFieldCount) < fields.size()) return false;
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i]->FieldNo() < 1 || index.FieldNumbers[i] != fields[i]->FieldNo()) return false;
  return true;
}

// FindKey on cursor with the key values set into the temporary buffer (filter state directs the
// fields there). synchronise: the cursor is the lookup cursor, and the dataset's own cursor
// follows it to the record found.
bool TKORVELDataSet::SearchByIndex(TDataFile& cursor, const std::vector<data::TField*>& fields,
                                   const Variant& keyValues, bool partialKey, bool synchronise) {
  uint8_t* record = TempBuffer();
  const bool lookup = &cursor != &cursor_->File();
  filterBuffer_ = record;
  const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
  bool found = false;
  try {
    cursor_->File().InitRecord(record);
    for (size_t i = 0; i < fields.size(); ++i)
      fields[i]->SetValue(KeyValue(keyValues, i, fields.size()));
    int partialLength = 0;
    int completeFields = int(fields.size());
    if (partialKey && fields.back()->DataType() == data::TFieldType::ftString) {
      partialLength = int(fields.back()->AsString().size());
      --completeFields;
    }
    if (lookup) cursor.Refresh();  // other users' changes since the clone was made
    found = cursor.FindKey(false, record, completeFields, partialLength > 0, partialLength, record);
  } catch (...) {
    RestoreState(saved);
    filterBuffer_ = nullptr;
    throw;
  }
  RestoreState(saved);
  filterBuffer_ = nullptr;
  locateCounters_.RecordsRead = cursor.CurrentRecord() ? 1 : 0;
  if (found && lookup && synchronise) FollowLookupCursor(cursor);
  return found;
}

// Moves the dataset's cursor to the lookup cursor's record. The lookup cursor was refreshed for
// the search and may have found a record another user added since the dataset's cursor last
// looked: that cursor then catches up (engine Refresh) and goes there.
void TKORVELDataSet::FollowLookupCursor(TDataFile& lookup) {
  TDataFile& own = cursor_->File();
  TEngineErrorCode code = own.GotoCurrent(lookup);
  if (code == kErrRecordNotFound) {
    own.Refresh();
    code = own.GotoCurrent(lookup);
  }
  CheckEngineResult(code);
}

// Registers the key-value filter on the dataset's own cursor, reads the first record it passes
// into the temporary buffer and drops it again; the cursor stays on that record (or at the end).
bool TKORVELDataSet::SearchByFilter(const std::vector<data::TField*>& fields,
                                    const Variant& keyValues, data::TLocateOptions options) {
  const std::vector<uint8_t> packed = KeyValueFilter(*this, fields, keyValues, options);
  TDataFile& file = cursor_->File();
  const int64_t testedBefore = FilterCounters().RecordsRead;
  TFilterHandle handle = nullptr;
  CheckEngineResult(
      AddFilter(file, nullptr, packed.data(), packed.size(), nullptr, nullptr, false, handle));
  ++locateCounters_.KeyFiltersMade;
  TEngineErrorCode code = 0;
  try {
    CheckEngineResult(ActivateFilter(file, handle));
    // Activation keeps the cursor near where it stood, which in physical order may be on the
    // first record of the view: start from before the first one.
    file.First();
    code = file.Next(TempBuffer());
  } catch (...) {
    try {
      DropFilter(file, handle);
    } catch (...) {
      // The search's own failure is the one the caller hears of.
    }
    throw;
  }
  CheckEngineResult(DropFilter(file, handle));
  if (!IsMoveResult(code)) CheckEngineResult(code);
  locateCounters_.RecordsRead = FilterCounters().RecordsRead - testedBefore + (code == 0 ? 1 : 0);
  return code == 0;
}

}  // namespace korvel::components
