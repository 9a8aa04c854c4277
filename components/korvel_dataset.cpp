/*
 * Adapts the generic dataset base to an engine data file through a TDataSetCursor. Opening creates
 * a handle, builds field definitions from the file's engine field descriptions, then moves the
 * handle into a cursor that owns record layout, bookmarks, positioning, editing and filters. Field
 * reads and writes go through StateBuffer, which picks the record buffer for the dataset's current
 * state. Filters come as a compiled filter text and as an OnFilterRecord handler judged per record
 * under dsFilter; both are installed on the cursor at open and replaced when the text, options or
 * handler change. The filter compiler and blob stream factory are process-wide and replaceable.
 */
#include "components/korvel_dataset.h"

#include <cstring>

#include "components/blob_stream.h"
#include "components/filter_expr.h"
#include "engine/base/errors.h"
#include "platform/data/data_messages.h"
#include "platform/data/exception_handler.h"
#include "platform/data/field.h"

namespace korvel::components {

using data::TBookmarkFlag;
using data::TDataSetState;
using data::TFieldType;

namespace {

// A function-local static holds the compiler, so SetFilterCompiler changes it for every dataset in
// the process; an empty function makes CompileFilter reject any non-empty text.
TFilterCompiler& FilterCompiler() {
  static TFilterCompiler compiler = CompileFilterText;
  return compiler;
}

// Same pattern as the compiler: an empty factory makes CreateBlobStream fall back to the base
// class's stream.
TBlobStreamFactory& BlobStreamFactory() {
  static TBlobStreamFactory factory = CreateKORVELBlobStream;
  return factory;
}

// Any subtype not listed here is treated as a plain blob.
TFieldType BlobFieldType(uint8_t subType) {
  switch (subType) {
    case fldstMemo: return TFieldType::ftMemo;
    case fldstFormattedMemo: return TFieldType::ftFmtMemo;
    case fldstGraphic: return TFieldType::ftGraphic;
    case fldstTypedBinary: return TFieldType::ftTypedBinary;
    default: return TFieldType::ftBlob;
  }
}

}  // namespace

void SetFilterCompiler(TFilterCompiler compiler) { FilterCompiler() = std::move(compiler); }
void SetBlobStreamFactory(TBlobStreamFactory factory) { BlobStreamFactory() = std::move(factory); }

// Engine codes not in this switch give ftUnknown, and FieldDefsFromFile drops such fields. Codes 6
// and 7 depend on the subtype; 6 and 13 both give ftInteger, and 18 and 19 both give ftLargeint.
TFieldType FieldTypeOfEngineField(uint8_t type, uint8_t subType) {
  switch (type) {
    case 1: return TFieldType::ftString;
    case 2: return TFieldType::ftDate;
    case 3: return BlobFieldType(subType);
    case 4: return TFieldType::ftBoolean;
    case 5: return TFieldType::ftSmallint;
    case 6: return subType == fldstAutoInc ? TFieldType::ftAutoInc : TFieldType::ftInteger;
    case 7: return subType == fldstMoney ? TFieldType::ftCurrency : TFieldType::ftFloat;
    case 8: return TFieldType::ftBCD;
    case 9: return TFieldType::ftBytes;
    case 10: return TFieldType::ftTime;
    case 11: return TFieldType::ftDateTime;
    case 12: return TFieldType::ftWord;
    case 13: return TFieldType::ftInteger;
    case 15: return TFieldType::ftVarBytes;
    case 18:
    case 19: return TFieldType::ftLargeint;
    case 20: return TFieldType::ftADT;
    case 21: return TFieldType::ftArray;
    case 22: return TFieldType::ftReference;
    case 23: return TFieldType::ftDataSet;
    default: return TFieldType::ftUnknown;
  }
}

TKORVELDataSet::TKORVELDataSet(data::TComponent* owner) : data::TDataSet(owner) {}

// Closing here releases the cursor and its handle even when the owner never closed the dataset.
TKORVELDataSet::~TKORVELDataSet() { Close(); }

// While opening, the handle sits in opening_ until InternalOpen moves it into the cursor;
// otherwise the answer falls back to Handle().
TDataFile* TKORVELDataSet::OpeningFile() const {
  if (opening_) return opening_.get();
  return Handle();
}

// ---- Opening and closing ----

void TKORVELDataSet::OpenCursor() {
  // If the base open throws, the pending handle and anything already built are released before
  // rethrowing, so a failed open leaves no handle behind.
  opening_ = CreateHandle();
  if (!opening_) data::DatabaseError("Error creating table handle.");
  try {
    data::TDataSet::OpenCursor();
  } catch (...) {
    opening_.reset();
    DestroyHandle();
    throw;
  }
}

void TKORVELDataSet::CloseCursor() {
  data::TDataSet::CloseCursor();
  DestroyHandle();
}

// The lookup cursor goes first, then the cursor that owns the handle after open, then any handle
// still pending from a failed open.
void TKORVELDataSet::DestroyHandle() {
  DestroyLookupCursor();
  cursor_.reset();  // closes the engine cursor, which releases its filters
  opening_.reset();
}

// Order matters: field definitions are read from opening_ before it is moved into the cursor,
// after which opening_ is empty. Fields are bound first because the cursor's layout needs the
// calculated-fields size. Filters are installed inactive and only switched on if Filtered() was
// already set before opening.
void TKORVELDataSet::InternalOpen() {
  FieldDefsFromFile(*opening_);
  FieldDefs().SetUpdated(true);
  if (FieldCount() == 0 || DefaultFields()) CreateFields();
  BindFields(true);
  cursor_ = std::make_unique<TDataSetCursor>(std::move(opening_), uint16_t(CalcFieldsSize()));
  SetBookmarkSize(cursor_->Layout().BookmarkSize);
  cursor_->First();
  PrepareCursor();
  InstallFilters();
  if (Filtered()) ActivateFilters();
}

void TKORVELDataSet::InternalClose() {
  // Only fields created by default are destroyed; persistent fields survive a close and reopen.
  BindFields(false);
  if (DefaultFields()) DestroyFields();
}

void TKORVELDataSet::InternalInitFieldDefs() {
  if (TDataFile* file = OpeningFile()) FieldDefsFromFile(*file);
}

void TKORVELDataSet::FieldDefsFromFile(const TDataFile& file) {
  FieldDefs().Clear();
  for (const TEngineFieldDef& def : EngineFieldDefs(file)) {
    const TFieldType type = FieldTypeOfEngineField(def.Type, def.SubType);
    if (type == TFieldType::ftUnknown) continue;
    data::TFieldDef& added = FieldDefs().Add(def.Name, type, def.Size, def.Required, def.FieldNo);
    // Every BCD field gets precision 20, whatever its engine size.
    if (type == TFieldType::ftBCD) added.SetPrecision(20);
  }
}

// ---- Record buffers ----

data::TRecordBuffer TKORVELDataSet::AllocRecordBuffer() { return cursor_->AllocRecordBuffer(); }

void TKORVELDataSet::FreeRecordBuffer(data::TRecordBuffer& buffer) {
  TDataSetCursor::FreeRecordBuffer(buffer);
}

int TKORVELDataSet::RecordSize() const { return cursor_ ? cursor_->Layout().RecordSize : 0; }

// A fresh record gets record number -1 and the inserted flag, so RecNo reports -1 until the record
// is posted.
void TKORVELDataSet::InitRecord(data::TRecordBuffer buffer) {
  data::TDataSet::InitRecord(buffer);
  cursor_->Layout().SetRecNo(buffer, -1);
  cursor_->Layout().SetFlag(buffer, TBookmarkFlag::bfInserted);
}

void TKORVELDataSet::InternalInitRecord(data::TRecordBuffer buffer) {
  cursor_->File().InitRecord(buffer);
}

void TKORVELDataSet::ClearCalcFields(data::TRecordBuffer buffer) {
  cursor_->ClearCalcFields(buffer);
}

data::TGetResult TKORVELDataSet::GetRecord(data::TRecordBuffer buffer, data::TGetMode mode,
                                           bool doCheck) {
  // The callback lets the cursor fill calculated fields after it has read each record.
  return cursor_->GetRecord(buffer, mode, doCheck,
                            [this](uint8_t* record) { GetCalcFields(record); });
}

// ---- Positions and bookmarks ----

void TKORVELDataSet::InternalFirst() { cursor_->First(); }
void TKORVELDataSet::InternalLast() { cursor_->Last(); }
void TKORVELDataSet::InternalRefresh() { cursor_->Refresh(); }

void TKORVELDataSet::InternalGotoBookmark(const uint8_t* bookmark) {
  cursor_->GotoBookmark(bookmark);
}

void TKORVELDataSet::InternalSetToRecord(data::TRecordBuffer buffer) {
  cursor_->SetToRecord(buffer);
}

TBookmarkFlag TKORVELDataSet::GetBookmarkFlag(data::TRecordBuffer buffer) const {
  return cursor_->Layout().Flag(buffer);
}

void TKORVELDataSet::SetBookmarkFlag(data::TRecordBuffer buffer, TBookmarkFlag flag) {
  cursor_->Layout().SetFlag(buffer, flag);
}

void TKORVELDataSet::GetBookmarkData(data::TRecordBuffer buffer, uint8_t* data) const {
  std::memcpy(data, cursor_->Layout().Bookmark(buffer), cursor_->Layout().BookmarkSize);
}

void TKORVELDataSet::SetBookmarkData(data::TRecordBuffer buffer, const uint8_t* data) {
  std::memcpy(cursor_->Layout().Bookmark(buffer), data, cursor_->Layout().BookmarkSize);
}

bool TKORVELDataSet::GetCurrentRecord(data::TRecordBuffer buffer) {
  data::TRecordBuffer active = ActiveBuffer();
  // Only a browse position on a record flagged current qualifies; the cursor is synced to that
  // position before the file is asked, and engine code 0 means success.
  if (IsEmpty() || !active || GetBookmarkFlag(active) != TBookmarkFlag::bfCurrent) return false;
  UpdateCursorPos();
  return cursor_->File().GetCurrentRecord(buffer, false) == 0;
}

bool TKORVELDataSet::BookmarkValid(const data::TBookmark& bookmark) {
  // A closed dataset or an empty bookmark is never valid.
  if (!cursor_ || bookmark.empty()) return false;
  CursorPosChanged();
  return cursor_->BookmarkValid(bookmark.data());
}

int TKORVELDataSet::CompareBookmarks(const data::TBookmark& a, const data::TBookmark& b) {
  // Empty bookmarks sort after non-empty ones: a empty and b not gives 1, both empty give 0. A
  // closed dataset reports every pair equal.
  if (a.empty() && b.empty()) return 0;
  if (b.empty()) return -1;
  if (a.empty()) return 1;
  if (!cursor_) return 0;
  return cursor_->CompareBookmarks(a.data(), b.data());
}

int TKORVELDataSet::RecNo() const {
  CheckActive();
  data::TRecordBuffer buffer =
      State() == TDataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (!buffer) return -1;
  return cursor_->Layout().RecNo(buffer);
}

void TKORVELDataSet::SetRecNo(int recNo) {
  CheckBrowseMode();
  // Moving to the current number raises no scroll events.
  if (recNo == RecNo()) return;
  DoBeforeScroll();
  cursor_->SetRecNo(recNo);
  Resync(data::TResyncMode{false, true});
  DoAfterScroll();
}

int TKORVELDataSet::RecordCount() const {
  CheckActive();
  return cursor_->RecordCount();
}

bool TKORVELDataSet::CanModify() const { return cursor_ && cursor_->CanModify(); }

// ---- Field values ----

uint8_t* TKORVELDataSet::StateBuffer() {
  // In browse mode an empty dataset has no buffer, which makes GetFieldData return false.
  switch (State()) {
    case TDataSetState::dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue: return ActiveBuffer();
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsInternalCalc: return calcRecord_ ? calcRecord_ : CalcBuffer();
    case TDataSetState::dsFilter: return filterBuffer_;
    case TDataSetState::dsSetKey: return keyRecord_;
    case TDataSetState::dsOldValue: {
      data::TRecordBuffer active = ActiveBuffer();
      // An inserted record has no saved original, so its old value is the active buffer itself; a
      // current record's old value is the copy the cursor kept.
      if (!active || GetBookmarkFlag(active) != TBookmarkFlag::bfCurrent) return active;
      return const_cast<uint8_t*>(cursor_->OldRecord(active));
    }
    default: return nullptr;
  }
}

bool TKORVELDataSet::GetFieldData(data::TField* field, void* buffer) {
  if (!cursor_) return false;
  uint8_t* record = StateBuffer();
  if (!record) return false;
  // Physical fields (FieldNo 1 and up) are read by the cursor from the chosen buffer; calculated
  // fields only in browse, edit or calc states, so under dsFilter they read as absent.
  if (field->FieldNo() >= 1) return cursor_->GetField(field->FieldNo(), record, buffer);
  const TDataSetState state = State();
  if (state != TDataSetState::dsBrowse && !data::IsEditState(state) &&
      state != TDataSetState::dsCalcFields)
    return false;
  return GetCalcFieldData(record, field, buffer);
}

void TKORVELDataSet::SetFieldData(data::TField* field, const void* buffer) {
  const TDataSetState state = State();
  switch (state) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc: break;
    default: data::DatabaseError(data::kNotEditing);
  }
  // In a key buffer only physical fields of the current index may be set, unless the index has no
  // key fields.
  if (state == TDataSetState::dsSetKey &&
      (field->FieldNo() < 1 ||
       (cursor_->Index().KeyFieldCount > 0 && !IsIndexField(field))))
    data::DatabaseErrorFmt(data::kFieldNotIndexed, {field->DisplayName()});
  uint8_t* record = StateBuffer();
  if (field->FieldNo() < 1) {
    SetCalcFieldData(record, field, buffer);
  } else {
    if (state == TDataSetState::dsCalcFields) data::DatabaseError(data::kNotEditing);
    // Read-only fields may still be written into key and filter buffers, which never reach the
    // file.
    if (field->ReadOnly() && state != TDataSetState::dsSetKey && state != TDataSetState::dsFilter)
      data::DatabaseErrorFmt(data::kFieldReadOnly, {field->DisplayName()});
    field->Validate(buffer);
    // Internal calc fields are validated but not written to the record through the cursor.
    if (field->FieldKind() != data::TFieldKind::fkInternalCalc)
      cursor_->SetField(field->FieldNo(), record, buffer);
  }
  // Calc, filter and new-value writes raise no field-change event.
  if (state != TDataSetState::dsCalcFields && state != TDataSetState::dsFilter &&
      state != TDataSetState::dsNewValue)
    DataEvent(data::TDataEvent::deFieldChange, data::TDataEventInfo{field, 0});
}

void TKORVELDataSet::SetStateFieldValue(TDataSetState state, data::TField* field,
                                        const Variant& value) {
  // Old values are read-only; every other state goes to the base class.
  if (state == TDataSetState::dsOldValue)
    data::DatabaseErrorFmt(data::kFieldReadOnly, {field->DisplayName()});
  data::TDataSet::SetStateFieldValue(state, field, value);
}

bool TKORVELDataSet::IsIndexField(const data::TField* field) const {
  return cursor_ && field && cursor_->Index().IsIndexField(field->FieldNo());
}

std::unique_ptr<data::TStream> TKORVELDataSet::CreateBlobStream(data::TField* field,
                                                                data::TBlobStreamMode mode) {
  if (!BlobStreamFactory()) return data::TDataSet::CreateBlobStream(field, mode);
  // The factory gets the buffer for the current state, so a blob read under dsOldValue sees the
  // original record.
  return BlobStreamFactory()(*this, *field, StateBuffer(), mode);
}

void TKORVELDataSet::CloseBlob(data::TField* field) {
  // Only physical fields with an active buffer have an engine blob to close.
  if (cursor_ && ActiveBuffer() && field->FieldNo() >= 1)
    cursor_->File().CloseBlob(TFieldList::Cursor, field->FieldNo(), ActiveBuffer());
}

// ---- Editing ----

void TKORVELDataSet::InternalEdit() { cursor_->Edit(ActiveBuffer(), ActiveBuffer()); }

void TKORVELDataSet::InternalPost() {
  // Posts as an update in edit state and as a new record otherwise.
  cursor_->Post(ActiveBuffer(), State() == TDataSetState::dsEdit);
}

void TKORVELDataSet::InternalCancel() {
  // Cancelling an insert needs nothing from the cursor.
  if (State() == TDataSetState::dsEdit) cursor_->CancelEdit();
}

void TKORVELDataSet::InternalDelete() { cursor_->Delete(ActiveBuffer()); }

// ---- Indexes ----

void TKORVELDataSet::SwitchToIndex(const std::string& name) {
  // The position is saved before the buffers go because switching can change the bookmark size;
  // the window buffers are then reallocated at the new size.
  UpdateCursorPos();
  FreeWindowBuffers();
  try {
    cursor_->SwitchToIndex(name);
    SetBookmarkSize(cursor_->Layout().BookmarkSize);
    AllocateWindowBuffers();
  } catch (...) {
    // Without buffers the dataset cannot go on: it closes, and the error passes on.
    SetState(TDataSetState::dsInactive);
    DestroyHandle();
    throw;
  }
}

// ---- Filters ----

bool TKORVELDataSet::JudgeRecord(const uint8_t* record) {
  // Defaults to accept, so a missing handler accepts the record; a handler that throws leaves the
  // value it had set, true if unchanged. The exception is handled here rather than ending the
  // walk.
  bool accept = true;
  uint8_t* const outer = filterBuffer_;  // a key search may be filling the temporary buffer
  // Exposing the record through filterBuffer_ under dsFilter makes StateBuffer hand it to field
  // reads inside the handler.
  filterBuffer_ = const_cast<uint8_t*>(record);
  const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
  try {
    if (OnFilterRecord()) OnFilterRecord()(*this, accept);
  } catch (...) {
    data::HandleException();
  }
  RestoreState(saved);
  filterBuffer_ = outer;
  return accept;
}

std::vector<uint8_t> TKORVELDataSet::CompileFilter(const std::string& text,
                                                   const data::TFilterOptions& options) {
  // Empty text compiles to an empty program even with no compiler installed.
  if (text.empty()) return {};
  if (!FilterCompiler()) data::DatabaseError(data::kNotSupported);
  return FilterCompiler()(*this, text, options);
}

void TKORVELDataSet::InstallFilters() {
  // Both filters are installed inactive; InternalOpen activates them afterwards when Filtered() is
  // set.
  if (!Filter().empty()) cursor_->SetExpressionFilter(CompileFilter(Filter(), FilterOptions()), false);
  if (OnFilterRecord())
    cursor_->SetRecordFilter([this](const uint8_t* record) { return JudgeRecord(record); }, false);
}

void TKORVELDataSet::ActivateFilters() { cursor_->ActivateFilters(); }
void TKORVELDataSet::DeactivateFilters() { cursor_->DeactivateFilters(); }

void TKORVELDataSet::SetFilter(const std::string& text) {
  if (cursor_) {
    CheckBrowseMode();
    // Compiling happens before the base records the text, so a text that fails to compile leaves
    // both the old text and the old cursor filter in place. The new filter is active at once when
    // filtering is on.
    if (text != Filter()) {
      if (Filtered()) {
        CursorPosChanged();
        DestroyLookupCursor();
      }
      cursor_->SetExpressionFilter(CompileFilter(text, FilterOptions()), Filtered());
    }
  }
  data::TDataSet::SetFilter(text);
  if (cursor_ && Filtered()) First();
}

void TKORVELDataSet::SetFilterOptions(data::TFilterOptions options) {
  if (cursor_) {
    CheckBrowseMode();
    if (!(options == FilterOptions())) {
      if (Filtered()) {
        CursorPosChanged();
        DestroyLookupCursor();
      }
      // The current text is recompiled with the new options; unchanged options skip the recompile.
      cursor_->SetExpressionFilter(CompileFilter(Filter(), options), Filtered());
    }
  }
  data::TDataSet::SetFilterOptions(options);
  if (cursor_ && Filtered()) First();
}

void TKORVELDataSet::SetFiltered(bool filtered) {
  // A closed dataset only records the flag; InstallFilters and InternalOpen apply it at open.
  if (!cursor_) {
    data::TDataSet::SetFiltered(filtered);
    return;
  }
  CheckBrowseMode();
  if (filtered != Filtered()) {
    DestroyLookupCursor();
    if (filtered)
      ActivateFilters();
    else
      DeactivateFilters();
    data::TDataSet::SetFiltered(filtered);
  }
  // Moves to the first record even when the flag did not change.
  First();
}

void TKORVELDataSet::SetOnFilterRecord(data::TFilterRecordEvent handler) {
  if (!cursor_) {
    data::TDataSet::SetOnFilterRecord(std::move(handler));
    return;
  }
  CheckBrowseMode();
  const bool assigned = bool(handler);
  // The handler is stored before the judge is built so JudgeRecord calls the new one; an empty
  // handler leaves an empty judge, which removes the record filter.
  data::TDataSet::SetOnFilterRecord(std::move(handler));
  if (Filtered()) {
    CursorPosChanged();
    DestroyLookupCursor();
  }
  TDataSetCursor::TRecordJudge judge;
  if (assigned) judge = [this](const uint8_t* record) { return JudgeRecord(record); };
  cursor_->SetRecordFilter(std::move(judge), Filtered());
  if (Filtered()) First();
}

bool TKORVELDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  UpdateCursorPos();
  CursorPosChanged();
  // When filtering is off, the filters are switched on just for this search so the file's Next or
  // Prior skips rejected records, and switched off again on every path, including a throw.
  const bool activated = !Filtered();
  if (activated) ActivateFilters();
  TEngineErrorCode code = 0;
  try {
    if (goForward) {
      if (restart) cursor_->First();
      code = cursor_->File().Next(nullptr);
    } else {
      if (restart) cursor_->Last();
      code = cursor_->File().Prior(nullptr);
    }
  } catch (...) {
    if (activated) DeactivateFilters();
    throw;
  }
  if (activated) DeactivateFilters();
  // A failed step returns false without resyncing and without the after-scroll event, though the
  // before-scroll event has already fired.
  if (code != 0) return false;
  Resync(data::TResyncMode{true, true});
  DoAfterScroll();
  return true;
}

}  // namespace korvel::components
