/*
 * Opens one engine table as a dataset and links it to a master. CreateHandle resolves the index
 * text, opens an engine cursor set up from the table's options, and selects the index on that
 * cursor. InitFieldDefs and UpdateIndexDefs read definitions from the cursor being opened, or from
 * a temporary one while the table is closed. Key searches and ranges put the dataset into set-key
 * state over one of the cursor's key buffers; PostKeyBuffer then keeps or restores the saved bytes
 * before GotoKey or ApplyCursorRange hands the buffer to the cursor. The master link rereads the
 * master's fields and drives MasterChanged or MasterDisabled, which turn the master's values into
 * a range on the current index. A cached lookup cursor is cloned on demand and dropped whenever
 * the cursor accepts or removes a range.
 */
#include "components/korvel_table.h"

#include <algorithm>

#include "components/database.h"
#include "components/session.h"
#include "engine/base/conversions.h"
#include "engine/base/errors.h"
#include "platform/data/data_messages.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"

namespace korvel::components {

using data::TDataSetState;

namespace {

constexpr const char* kMissingTableName = "Missing table name.";
constexpr const char* kCannotAccessIndexField = "Cannot access index field '%s'";

}  // namespace

// ---- TKORVELMasterDataLink ----

void TKORVELMasterDataLink::SetFieldNames(const std::string& names) {
  // The same text returns at once, so the master fields are not refetched and the detail is not
  // moved again.
  if (names == fieldNames_) return;
  fieldNames_ = names;
  ActiveChanged();
}

// Clearing first means an inactive link or a missing dataset leaves Fields() empty, which every
// caller reads as "not following a master".
void TKORVELMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active() && DataSet()) {
    try {
      fields_ = DataSet()->GetFieldList(fieldNames_);
    } catch (...) {
      // A failing field lookup leaves no partial list behind before the exception goes on.
      fields_.clear();
      throw;
    }
  }
  // The field list is still refreshed while the detail is closed or being destroyed; only the call
  // into the detail is skipped.
  if (!detail_.Active() || detail_.Destroying()) return;
  // With fields, the detail is restricted to the master's current values; without them, its range
  // is removed.
  if (Active() && !fields_.empty())
    detail_.MasterChanged();
  else
    detail_.MasterDisabled();
}

void TKORVELMasterDataLink::RecordChanged(data::TField* field) {
  // In the master's set-key state, field changes are key edits, not a new record, so the detail is
  // left alone.
  if (!DataSource() || DataSource()->State() == TDataSetState::dsSetKey) return;
  if (!detail_.Active() || fields_.empty()) return;
  // A change to one field that is not a link field leaves the detail's range as it is; a null
  // field means the whole record changed.
  if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  detail_.MasterChanged();
}

void TKORVELMasterDataLink::CheckBrowseMode() {
  if (detail_.Active()) detail_.CheckBrowseMode();
}

// ---- TKORVELTable: properties ----

TKORVELTable::TKORVELTable(data::TComponent* owner) : TKORVELDBDataSet(owner) {}

// Closes first, then detaches the master link, so the master's source keeps no link to this table
// once it is gone.
TKORVELTable::~TKORVELTable() {
  Close();
  masterLink_.SetDataSource(nullptr);
}

// Open-only options raise "Cannot perform this operation on an open dataset" while the table is
// active.
void TKORVELTable::CheckClosedForOption() const { CheckInactive(); }

void TKORVELTable::SetTableName(const std::string& name) {
  CheckClosedForOption();
  tableName_ = name;
  // The property-change event also marks the index definitions stale through DataEvent, so the
  // next read uses the new table.
  DataEvent(data::TDataEvent::dePropertyChange, {});
}

void TKORVELTable::SetExclusive(bool value) {
  CheckClosedForOption();
  exclusive_ = value;
}

void TKORVELTable::SetReadOnly(bool value) {
  CheckClosedForOption();
  readOnly_ = value;
}

void TKORVELTable::SetInMemory(bool value) {
  CheckClosedForOption();
  inMemory_ = value;
}

void TKORVELTable::SetStrictChangeDetection(bool value) {
  CheckClosedForOption();
  strictChangeDetection_ = value;
}

void TKORVELTable::SetForceBufferFlush(bool value) {
  CheckClosedForOption();
  forceBufferFlush_ = value;
}

// Lock settings may change while open; they are pushed onto the live cursor at once as well as
// kept for the next open.
void TKORVELTable::SetLockRetryCount(uint8_t value) {
  lockRetryCount_ = value;
  if (Handle()) Handle()->LockRetryCount = value;
}

void TKORVELTable::SetLockWaitTime(uint16_t value) {
  lockWaitTime_ = value;
  if (Handle()) Handle()->LockWaitTime = value;
}

// ReadOnly reflects the cursor after an open, so read-only files also make the table unmodifiable.
bool TKORVELTable::CanModify() const { return TKORVELDBDataSet::CanModify() && !readOnly_; }

void TKORVELTable::DataEvent(data::TDataEvent event, data::TDataEventInfo info) {
  if (event == data::TDataEvent::dePropertyChange) indexDefs_.SetUpdated(false);
  TKORVELDBDataSet::DataEvent(event, info);
}

// ---- Opening ----

std::string TKORVELTable::DataFileName() const {
  // With no database the directory is empty and the name is the table name alone.
  std::string directory = Database() ? Database()->Directory() : std::string();
  if (directory.size() > 255) directory.resize(255);
  // Trimmed, with the platform's separator appended when it ends in none ("\" and "/" count).
  std::string name = NormalizeDirectoryName(directory) + tableName_;
  // The directory is capped at 255 characters before the separator is added, and the whole name
  // again after. For example, a 300-character directory is cut to 255, gains a separator, and the
  // result is cut back to 255, which drops the table name.
  if (name.size() > 255) name.resize(255);
  return name;
}

std::unique_ptr<TDataFile> TKORVELTable::OpenEngineCursor(bool exclusive) {
  auto file = std::make_unique<TDataFile>(this);
  file->SetFileName(DataFileName());
  file->SetExclusive(exclusive);
  file->SetReadOnly(readOnly_);
  file->SetInMemory(inMemory_);
  file->SetStrictChangeDetection(strictChangeDetection_);
  file->SetForceBufferFlush(forceBufferFlush_);
  file->LockRetryCount = lockRetryCount_;
  file->LockWaitTime = lockWaitTime_;
  TKORVELSession* session = Database() ? Database()->Session() : nullptr;
  // The session's password prompt is attached only for the open. It is detached on both the
  // failing and the succeeding path, so the cursor never keeps a reference to the session.
  if (session) file->SetPasswordCallback([session] { return session->PasswordRequired(); });
  try {
    file->Open();
  } catch (...) {
    file->SetPasswordCallback(nullptr);
    throw;
  }
  file->SetPasswordCallback(nullptr);
  return file;
}

std::unique_ptr<TDataFile> TKORVELTable::CreateHandle() {
  // Raises "Missing table name." before any file is touched.
  if (tableName_.empty()) data::DatabaseError(kMissingTableName);
  // Marking the index definitions stale forces them to be reread from the file about to be opened.
  indexDefs_.SetUpdated(false);
  // Resolved before the cursor exists, so field names that no index fits make the open fail with
  // nothing left open.
  const std::string indexName = ResolveIndexText(indexText_, fieldNamesMode_);
  std::unique_ptr<TDataFile> file = OpenEngineCursor(exclusive_);
  // The cursor's answer replaces the requested flag, so a file that can only be read makes the
  // table read-only.
  readOnly_ = file->ReadOnly();
  file->SetIndexName(indexName);  // a failure frees the cursor on the way out (unique_ptr)
  return file;
}

void TKORVELTable::DestroyHandle() { TKORVELDBDataSet::DestroyHandle(); }

void TKORVELTable::DestroyLookupCursor() {
  // The cursor is moved out first, so the cache is already empty and not remembered when Close
  // runs.
  std::unique_ptr<TDataFile> cursor = std::move(lookupCursor_);
  lookupKeyFields_.clear();
  lookupRemembered_ = false;
  if (cursor && cursor->IsOpen()) cursor->Close();
}

TDataFile* TKORVELTable::GetLookupCursor(const std::string& keyFields, bool caseInsensitive) {
  // A remembered null is returned as well, so a search that found no index does not retry until
  // the cache is dropped.
  if (lookupRemembered_ && keyFields == lookupKeyFields_ &&
      caseInsensitive == lookupCaseInsensitive_)
    return lookupCursor_.get();  // possibly none: the same search found no index before
  DestroyLookupCursor();
  // A closed table answers null without remembering it, so the next call after an open tries
  // again.
  if (!Handle()) return nullptr;
  lookupCursor_ = MakeLookupCursor(keyFields, caseInsensitive);
  lookupKeyFields_ = keyFields;
  lookupCaseInsensitive_ = caseInsensitive;
  lookupRemembered_ = true;
  return lookupCursor_.get();
}

// A clone of the cursor switched to the index for the key fields; null when no index has the
// requested case sensitivity, on an exclusive table, whose cursor cannot be cloned, and while a
// range (also a master link's) restricts the table: a range bounds keys of the current index
// only, so the clone on another index would see records outside it and find a record the
// table's own cursor cannot go to. The search then filters the table's own cursor instead.
std::unique_ptr<TDataFile> TKORVELTable::MakeLookupCursor(const std::string& keyFields,
                                                          bool caseInsensitive) {
  if (exclusive_ || (masterLink_.Active() && !masterLink_.Fields().empty())) return nullptr;
  if (Cursor()->Key(TKeyIndex::CurRangeStart).Modified() ||
      Cursor()->Key(TKeyIndex::CurRangeEnd).Modified())
    return nullptr;
  // Definitions are refreshed so the chosen index belongs to the file the clone is on.
  indexDefs_.Update();
  const data::TIndexDef* index = indexDefs_.GetIndexForFields(keyFields, caseInsensitive);
  // A fitting index with the other case sensitivity also gives none. For example, "Name" with
  // caseInsensitive true finds the case-insensitive ByName, but false would find nothing.
  if (!index || index->Options().CaseInsensitive != caseInsensitive) return nullptr;
  std::unique_ptr<TDataFile> cursor = Handle()->CloneCursor();
  ++MutableLocateCounters().LookupCursorsMade;
  cursor->SetIndexName(index->Name());  // a failure closes the clone on the way out
  return cursor;
}

void TKORVELTable::PrepareCursor() {
  // The result is discarded; the call refreshes the index definitions and raises when the text
  // names no index.
  ResolveIndexText(indexText_, fieldNamesMode_);
  // For a detail table, the master's current values become the range before the first fetch.
  if (masterLink_.Active() && !masterLink_.Fields().empty()) {
    SetLinkRange(masterLink_.Fields());
    ApplyCursorRange();
  }
}

// ---- Definitions ----

void TKORVELTable::InitFieldDefs() {
  TDBFlagScope flag(*this, kFlagFieldDefs);
  if (tableName_.empty()) data::DatabaseError(kMissingTableName);
  // During an open, the cursor being opened supplies the definitions, so the file is not opened a
  // second time.
  if (TDataFile* open = OpeningFile()) {
    FieldDefsFromFile(*open);
    return;
  }
  // While closed, a temporary non-exclusive cursor reads the definitions and is closed at once, so
  // the closed table holds no file afterwards.
  std::unique_ptr<TDataFile> temporary = OpenEngineCursor(false);
  FieldDefsFromFile(*temporary);
  temporary->Close();
}

void TKORVELTable::UpdateIndexDefs() {
  if (indexDefs_.Updated()) return;
  TDBFlagScope flag(*this, kFlagIndexDefs);
  // Field definitions come first because index fields are named by matching their field numbers
  // against them.
  UpdateFieldDefs();
  if (tableName_.empty()) data::DatabaseError(kMissingTableName);
  std::unique_ptr<TDataFile> temporary;
  TDataFile* file = OpeningFile();
  if (!file) {
    temporary = OpenEngineCursor(false);
    file = temporary.get();
  }
  indexDefs_.Clear();
  // Slots run from 0 to SecondaryCount inclusive: slot 0 holds the primary index and the rest hold
  // secondaries. A primary index plus three secondaries gives four definitions.
  for (int index = 0; index <= file->SecondaryCount(); ++index) {
    // A table without a primary index has nothing in slot 0.
    if (index == 0 && file->HasNoPrimaryIndex()) continue;
    const TIndexDescriptor descriptor = file->GetIndexDescriptor(index);
    std::string fields;
    for (int i = 0; i < descriptor.FieldCount; ++i) {
      const int fieldNo = descriptor.FieldNumbers[size_t(i)];
      // A field number without a definition adds no name, so the index's field text can list fewer
      // fields than the index has.
      for (int d = 0; d < FieldDefs().Count(); ++d) {
        if (FieldDefs()[d].FieldNo() != fieldNo) continue;
        if (!fields.empty()) fields += ';';
        fields += FieldDefs()[d].Name();
      }
    }
    data::TIndexOptions options;
    options.Primary = index == 0;
    options.Descending = descriptor.Descending;
    options.CaseInsensitive = descriptor.CaseInsensitive;
    // The primary slot is always flagged unique, whatever its descriptor says.
    options.Unique = descriptor.Unique || index == 0;
    indexDefs_.Add(descriptor.IndexName, fields, options);
  }
  indexDefs_.SetUpdated(true);
  // On an exception the temporary cursor is freed by its unique_ptr without an explicit Close.
  if (temporary) temporary->Close();
}

// ---- Index selection ----

std::string TKORVELTable::ResolveIndexText(const std::string& text, bool fieldNamesMode) {
  if (text.empty()) return {};
  indexDefs_.Update();
  // An index name passes as given; field names go through FindIndexForFields, which raises "No
  // index for fields '…'" when none fits.
  if (!fieldNamesMode) return text;
  return indexDefs_.FindIndexForFields(text).Name();
}

void TKORVELTable::SelectIndex(const std::string& text, bool fieldNamesMode) {
  // Pending edits are settled before the index can change.
  if (Active()) CheckBrowseMode();
  // The same text in the same mode does nothing, not even a resync.
  if (text == indexText_ && fieldNamesMode == fieldNamesMode_) return;
  if (Active()) {
    const std::string name = ResolveIndexText(text, fieldNamesMode);
    SwitchToIndex(name);
    // A master link's range is bounded on the current index's keys, so it is rebuilt on the new
    // index.
    if (masterLink_.Active() && !masterLink_.Fields().empty()) {
      SetLinkRange(masterLink_.Fields());
      ApplyCursorRange();
    }
  }
  // The text is stored only after the switch succeeds, so a failing selection leaves the previous
  // one in force. While closed it is stored unchecked, and a bad text fails at Open instead.
  indexText_ = text;
  fieldNamesMode_ = fieldNamesMode;
  if (Active()) Resync({});
}

void TKORVELTable::SetIndexName(const std::string& name) { SelectIndex(name, false); }

void TKORVELTable::SetIndexFieldNames(const std::string& names) {
  // Empty field names turn field-names mode off, so IndexName then also reads empty.
  SelectIndex(names, !names.empty());
}

// ---- Keys ----

void TKORVELTable::SetKeyBuffer(TKeyIndex which, bool clear) {
  CheckBrowseMode();
  TKeyBuffer& key = Cursor()->Key(which);
  // SetKey-style calls start from an empty key; the Edit forms keep the key's current contents.
  if (clear) Cursor()->InitKeyBuffer(key);
  // This snapshot is what Cancel restores.
  savedKey_ = key.Bytes();
  currentKey_ = which;
  // Field writes now go into the key's record instead of the current record.
  SetKeyRecord(key.Record());
  SetState(TDataSetState::dsSetKey);
  SetModified(false);
  DataEvent(data::TDataEvent::deDataSetChange, {});
}

void TKORVELTable::PostKeyBuffer(bool commit) {
  DataEvent(data::TDataEvent::deCheckBrowseMode, {});
  TKeyBuffer& key = Cursor()->Key(currentKey_);
  if (commit) {
    // A key stays modified once set: posting an unchanged key does not clear an earlier
    // modification.
    key.SetModified(key.Modified() || Modified());
  } else {
    key.Restore(savedKey_);
  }
  SetState(TDataSetState::dsBrowse);
  DataEvent(data::TDataEvent::deDataSetChange, {});
}

void TKORVELTable::Post() {
  // In set-key state, Post and Cancel only finish key editing; no record is written or discarded.
  if (State() == TDataSetState::dsSetKey) {
    PostKeyBuffer(true);
    return;
  }
  TKORVELDBDataSet::Post();
}

void TKORVELTable::Cancel() {
  if (State() == TDataSetState::dsSetKey) {
    PostKeyBuffer(false);
    return;
  }
  TKORVELDBDataSet::Cancel();
}

int TKORVELTable::KeyFieldCount() const {
  return Cursor() ? Cursor()->Key(currentKey_).FieldCount() : 0;
}

void TKORVELTable::SetKeyFieldCount(int count) {
  // Only while editing a key; otherwise raises the framework's not-editing error.
  if (State() != TDataSetState::dsSetKey) data::DatabaseError(data::kNotEditing);
  Cursor()->Key(currentKey_).SetFieldCount(count);
}

data::TField* TKORVELTable::IndexField(int i) const {
  const TIndexInfo& index = Cursor()->Index();
  // For the two-field NameQty index, i is valid for 0 and 1 only; 2 raises "Field index out of
  // range".
  if (i < 0 || i >= index.KeyFieldCount) data::DatabaseError(data::kFieldIndexError);
  const int fieldNo = index.FieldNumbers[size_t(i)];
  // When the dataset has no field object for the number, the field definitions supply the name for
  // the error message.
  if (data::TField* field = FieldByNumber(fieldNo)) return field;
  std::string name;
  for (int d = 0; d < const_cast<TKORVELTable*>(this)->FieldDefs().Count(); ++d)
    if (const_cast<TKORVELTable*>(this)->FieldDefs()[d].FieldNo() == fieldNo)
      name = const_cast<TKORVELTable*>(this)->FieldDefs()[d].Name();
  // Raises, so control never falls off the end of the function.
  data::DatabaseErrorFmt(kCannotAccessIndexField, {name});
}

void TKORVELTable::SetKeyFields(TKeyIndex which, const std::vector<Variant>& values) {
  SetKeyBuffer(which, true);
  try {
    for (size_t i = 0; i < values.size(); ++i) IndexField(int(i))->SetValue(values[i]);
    // The count is the number of values given, so a shorter list matches on a prefix; {"b"} on
    // NameQty compares Name only.
    Cursor()->Key(which).SetFieldCount(int32_t(values.size()));
  } catch (...) {
    // Any failure restores the saved key and leaves set-key state before the exception goes on.
    PostKeyBuffer(false);
    throw;
  }
  PostKeyBuffer(true);
}

void TKORVELTable::SetKey() { SetKeyBuffer(TKeyIndex::Lookup, true); }
void TKORVELTable::EditKey() { SetKeyBuffer(TKeyIndex::Lookup, false); }

bool TKORVELTable::GotoKey() {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  TKeyBuffer& key = Cursor()->Key(TKeyIndex::Lookup);
  // A count of 0 means every index field counts. With only Name set on NameQty, Qty would then be
  // compared as null.
  if (key.FieldCount() == 0) key.SetFieldCount(Cursor()->Index().KeyFieldCount);
  // A miss returns false with no resync and no after-scroll event.
  if (!Cursor()->GotoKey(false)) return false;
  Resync(data::TResyncMode{true, true});
  DoAfterScroll();
  return true;
}

void TKORVELTable::GotoNearest() {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  TKeyBuffer& key = Cursor()->Key(TKeyIndex::Lookup);
  if (key.FieldCount() == 0) key.SetFieldCount(Cursor()->Index().KeyFieldCount);
  // The nearest search always lands somewhere, so its result is not checked.
  Cursor()->GotoKey(true);
  Resync(data::TResyncMode{false, true});
  DoAfterScroll();
}

bool TKORVELTable::FindKey(const std::vector<Variant>& values) {
  CheckBrowseMode();
  SetKeyFields(TKeyIndex::Lookup, values);
  return GotoKey();
}

void TKORVELTable::FindNearest(const std::vector<Variant>& values) {
  CheckBrowseMode();
  SetKeyFields(TKeyIndex::Lookup, values);
  GotoNearest();
}

void TKORVELTable::SetRangeStart() { SetKeyBuffer(TKeyIndex::RangeStart, true); }
void TKORVELTable::SetRangeEnd() { SetKeyBuffer(TKeyIndex::RangeEnd, true); }
void TKORVELTable::EditRangeStart() { SetKeyBuffer(TKeyIndex::RangeStart, false); }
void TKORVELTable::EditRangeEnd() { SetKeyBuffer(TKeyIndex::RangeEnd, false); }

void TKORVELTable::ApplyRange() {
  CheckBrowseMode();
  // The table moves to its first record only when the cursor accepted a changed range.
  if (ApplyCursorRange()) First();
}

void TKORVELTable::SetRange(const std::vector<Variant>& startValues,
                            const std::vector<Variant>& endValues) {
  CheckBrowseMode();
  SetKeyFields(TKeyIndex::RangeStart, startValues);
  SetKeyFields(TKeyIndex::RangeEnd, endValues);
  ApplyRange();
}

void TKORVELTable::CancelRange() {
  CheckBrowseMode();
  // The current position is read back before the range is removed, so the resync keeps the same
  // record.
  UpdateCursorPos();
  if (ResetCursorRange()) Resync({});
}

bool TKORVELTable::ApplyCursorRange() {
  for (TKeyIndex which : {TKeyIndex::RangeStart, TKeyIndex::RangeEnd}) {
    TKeyBuffer& key = Cursor()->Key(which);
    // A range key that was set without a field count gets every field of the current index.
    if (key.Modified() && key.FieldCount() == 0) key.SetFieldCount(Cursor()->Index().KeyFieldCount);
  }
  if (!Cursor()->ApplyRange()) return false;
  // Clones are refused while a range is in force, so a cached one must go.
  DestroyLookupCursor();
  return true;
}

bool TKORVELTable::ResetCursorRange() {
  if (!Cursor()->ResetRange()) return false;
  DestroyLookupCursor();
  return true;
}

// ---- Master/detail ----

void TKORVELTable::SetMasterSource(data::TDataSource* source) {
  // Linking to a source that this table already feeds raises "Circular datalinks are not allowed".
  if (source && IsLinkedTo(source)) data::DatabaseError(data::kCircularDataLink);
  masterLink_.SetDataSource(source);
}

void TKORVELTable::SetLinkRange(const std::vector<data::TField*>& masterFields) {
  TKeyBuffer& start = Cursor()->Key(TKeyIndex::RangeStart);
  // The start key is rebuilt from empty and copied to the end key, so the range holds exactly the
  // records whose leading index fields equal the master's values; order 3 gives its three lines.
  Cursor()->InitKeyBuffer(start);
  start.SetModified(true);
  SetKeyRecord(start.Record());
  // The temporary set-key state makes SetValue write into the key record; the previous state is
  // restored on both paths.
  const TDataSetState saved = SetTempState(TDataSetState::dsSetKey);
  try {
    for (size_t i = 0; i < masterFields.size(); ++i)
      IndexField(int(i))->SetValue(masterFields[i]->Value());
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  start.SetFieldCount(int32_t(masterFields.size()));
  Cursor()->Key(TKeyIndex::RangeEnd).CopyFrom(start);
}

void TKORVELTable::MasterChanged() {
  CheckBrowseMode();
  SetLinkRange(masterLink_.Fields());
  // The detail moves to its first record only when the cursor accepted the range.
  if (ApplyCursorRange()) First();
}

void TKORVELTable::MasterDisabled() {
  CheckBrowseMode();
  UpdateCursorPos();
  if (ResetCursorRange()) Resync({});
}

void TKORVELTable::DoOnNewRecord() {
  // New detail records start with the master's values in the leading index fields, before the base
  // class runs OnNewRecord.
  if (masterLink_.Active() && !masterLink_.Fields().empty()) {
    const auto& fields = masterLink_.Fields();
    for (size_t i = 0; i < fields.size(); ++i) IndexField(int(i))->SetValue(fields[i]->Value());
  }
  TKORVELDBDataSet::DoOnNewRecord();
}

}  // namespace korvel::components
