// TDataSet: inserting, editing, posting, cancelling and deleting records, and bookmarks.
#include <cstring>

#include "platform/data/data_messages.h"
#include "platform/data/dataset.h"
#include "platform/data/fields.h"

namespace korvel::data {

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

void TDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (buffer != nullptr && calcFieldsSize_ > 0) {
    // The calculated-field area starts right after the concrete part of the buffer, at
    // RecordSize(), and spans CalcFieldsSize() bytes; with no calculated fields or a null buffer
    // nothing is written.
    std::memset(buffer + RecordSize(), 0, static_cast<size_t>(calcFieldsSize_));
  }
}

void TDataSet::DoOnNewRecord() { Notify(OnNewRecord); }

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Notify(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(TDataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // Undoes the half-made insert when OnNewRecord raises: the cursor is put back on the active
    // record, changed BLOBs are released, browse state returns and the window is rebuilt before
    // the exception passes on.
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(TDataSetState::dsBrowse);
    Resync({});
    throw;
  }
  // Cleared after OnNewRecord, so values its handler set do not count as changes; CheckBrowseMode
  // then cancels such a record unless something else modifies it.
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange, {});
  Notify(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  const TBookmark insertBefore = GetBookmark();
  // The scratch buffer takes the active place; the records from there on move one down.
  MoveBuffer(recordCount_, activeRecord_);
  TRecordBuffer buffer = buffers_[static_cast<size_t>(activeRecord_)];
  InitRecord(buffer);
  // The new record takes the bookmark of the record it is inserted before. It is flagged bfBOF in
  // an empty window, or bfEOF when the active record had no bookmark.
  if (recordCount_ == 0 || insertBefore.empty()) {
    SetBookmarkFlag(buffer, recordCount_ == 0 ? TBookmarkFlag::bfBOF : TBookmarkFlag::bfEOF);
  } else {
    SetBookmarkData(buffer, insertBefore.data());
  }
  // In a full window the count stays the same, so the last record is pushed into the scratch slot
  // and leaves the window.
  if (recordCount_ < bufferCount_) ++recordCount_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  // Before GetPriorRecords runs, the window holds only the new record, flagged as past the end,
  // with Bof and Eof cleared.
  SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
  recordCount_ = 1;
  bof_ = false;
  eof_ = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Edit() {
  if (IsEditState(state_)) return;
  // An empty window has no record to change, so editing turns into an insert.
  if (recordCount_ == 0) return Insert();
  CheckBrowseMode();
  CheckCanModify();
  Notify(BeforeEdit);
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  // Calculated fields are recomputed while still in browse state, before the record enters edit
  // state.
  GetCalcFields(ActiveBuffer());
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange, {});
  Notify(AfterEdit);
}

void TDataSet::Post() {
  // UpdateRecord raises kNotEditing unless the state passes IsEditState or is set-key, so pending
  // control values reach the fields before anything is stored.
  UpdateRecord();
  if (!IsEditState(state_)) return;
  DataEvent(TDataEvent::deCheckBrowseMode, {});
  Notify(BeforePost);
  CheckOperation(
      [this] {
        // The required-field check sits inside the operation, so its error is offered to
        // OnPostError, and a retry checks the fields again.
        CheckRequiredFields();
        InternalPost();
      },
      OnPostError);
  FreeFieldBuffers();
  SetState(TDataSetState::dsBrowse);
  Resync({});
  Notify(AfterPost);
}

void TDataSet::Cancel() {
  if (!IsEditState(state_)) return;
  DataEvent(TDataEvent::deCheckBrowseMode, {});
  Notify(BeforeCancel);
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(TDataSetState::dsBrowse);
  Resync({});
  Notify(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // A record that is not yet stored, or set-key editing, is simply cancelled; no delete events
  // fire.
  if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsSetKey) return Cancel();
  if (recordCount_ == 0) DatabaseError(kDataSetEmpty);
  DataEvent(TDataEvent::deCheckBrowseMode, {});
  Notify(BeforeDelete);
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  FreeFieldBuffers();
  SetState(TDataSetState::dsBrowse);
  Resync({});
  Notify(AfterDelete);
  DoAfterScroll();
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
  Append();
  SetFields(values);
  Post();
}

void TDataSet::InsertRecord(const std::vector<Variant>& values) {
  Insert();
  SetFields(values);
  Post();
}

void TDataSet::SetFields(const std::vector<Variant>& values) {
  // Extra values beyond the field count are ignored, and fields beyond the values keep their
  // current data.
  const size_t count = std::min(values.size(), fields_.size());
  for (size_t i = 0; i < count; ++i) fields_[i]->SetValue(values[i]);
}

void TDataSet::ClearFields() {
  if (!IsEditState(state_) && state_ != TDataSetState::dsSetKey) DatabaseError(kNotEditing);
  DataEvent(TDataEvent::deCheckBrowseMode, {});
  FreeFieldBuffers();
  InternalInitRecord(ActiveBuffer());
  // Set-key buffers are filled with key values only, so calculated fields are not computed for
  // them.
  if (state_ != TDataSetState::dsSetKey) GetCalcFields(ActiveBuffer());
  DataEvent(TDataEvent::deRecordChange, {});
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode, {});
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      UpdateRecord();
      if (modified_) {
        Post();
      } else {
        Cancel();
      }
      break;
    case TDataSetState::dsSetKey:
      // Set-key editing is always finished through Post, whatever the modified flag says.
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  if (!IsEditState(state_) && state_ != TDataSetState::dsSetKey) DatabaseError(kNotEditing);
  DataEvent(TDataEvent::deUpdateRecord, {});
}

void TDataSet::CheckRequiredFields() {
  for (TField* field : fields_) {
    // Only writable data fields are checked; the first empty one raises, and the rest are not
    // examined.
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == TFieldKind::fkData &&
        field->IsNull()) {
      DatabaseErrorFmt(kFieldRequired, {field->DisplayName()});
    }
  }
}

void TDataSet::CheckOperation(const std::function<void()>& operation,
                              const TDataSetErrorEvent& onError) {
  for (;;) {
    try {
      // The cursor is re-positioned before each attempt, since a failed try may have moved it.
      UpdateCursorPos();
      operation();
      return;
    } catch (EDatabaseError& error) {
      TDataAction action = TDataAction::daFail;
      if (onError) onError(*this, error, action);
      // On daFail the original error passes on, and daAbort turns it into a silent EAbort; any
      // other action leaves the loop running, so the operation is tried again.
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) throw EAbort();
    }
  }
}

void TDataSet::FreeFieldBuffers() {
  for (TField* field : fields_) {
    auto* blob = dynamic_cast<TBlobField*>(field);
    if (blob != nullptr && blob->Modified()) {
      CloseBlob(blob);
      blob->SetModified(false);
    }
  }
}

// ---- Bookmarks ----

TBookmark TDataSet::GetBookmark() const {
  if (!Active() || recordCount_ == 0 || bookmarkSize_ <= 0) return {};
  TRecordBuffer buffer = buffers_[static_cast<size_t>(activeRecord_)];
  // A record still being inserted is not flagged bfCurrent, so it yields an empty bookmark.
  if (GetBookmarkFlag(buffer) != TBookmarkFlag::bfCurrent) return {};
  TBookmark bookmark(static_cast<size_t>(bookmarkSize_));
  GetBookmarkData(buffer, bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) DatabaseError(kBookmarkNotFound);
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  // The window is rebuilt around the record the cursor now stands on, which is centred in the
  // window.
  Resync({.Exact = true, .Center = true});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (b.empty()) return -1;
  if (a.empty()) return 1;
  return 0;
}

// ---- Searching (datasets with filters and indexes override) ----

bool TDataSet::FindRecord(bool, bool) { DatabaseError(kNotSupported); }

bool TDataSet::Locate(const std::string&, const Variant&, TLocateOptions) {
  DatabaseError(kNotSupported);
}

Variant TDataSet::Lookup(const std::string&, const Variant&, const std::string&) {
  DatabaseError(kNotSupported);
}

}  // namespace korvel::data
