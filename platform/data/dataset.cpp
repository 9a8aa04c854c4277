// TDataSet: opening and closing, the buffer window and navigation.
#include "platform/data/dataset.h"

#include <algorithm>

#include "platform/data/data_link.h"
#include "platform/data/data_messages.h"
#include "platform/data/data_source.h"
#include "platform/data/exception_handler.h"
#include "platform/data/fields.h"

namespace korvel::data {

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
  // The concrete dataset has closed itself (its hooks are gone by now).
  while (!dataSources_.empty()) dataSources_.back()->SetDataSet(nullptr);
  // The loop above ends because each SetDataSet(nullptr) calls RemoveDataSource, which erases that
  // source from dataSources_.
  DestroyFields();
}

// ---- Opening and closing ----

void TDataSet::SetActive(bool active) {
  // Requesting the current state does nothing, so opening an open dataset fires no BeforeOpen or
  // AfterOpen.
  if (active == Active()) return;
  if (active) {
    OpenDataSet();
  } else {
    CloseDataSet();
  }
}

void TDataSet::OpenDataSet() {
  Notify(BeforeOpen);
  try {
    OpenCursor();
    fieldDefs_.SetUpdated(true);
    AllocateWindowBuffers();
    // Fills the window forward from the start. With no records, recordCount_ stays 0 and eof_ is
    // set on the next line.
    GetNextRecords();
    bof_ = true;
    eof_ = recordCount_ == 0;
    // The state changes last, so links turn active only after the window is filled and bof_ and
    // eof_ are settled.
    SetState(TDataSetState::dsBrowse);
  } catch (...) {
    // state_ is reset directly, so the failing path sends no deUpdateState.
    state_ = TDataSetState::dsInactive;
    FreeWindowBuffers();
    try {
      // A second failure while closing is swallowed, so the rethrow below reports the open's own
      // error.
      CloseCursor();
    } catch (...) {
      // The failure of the open is the one to report.
    }
    throw;
  }
  Notify(AfterOpen);
  // AfterScroll fires only when there is a record to stand on.
  if (!IsEmpty()) DoAfterScroll();
}

void TDataSet::CloseDataSet() {
  Notify(BeforeClose);
  // The state goes inactive first, so links hear of the close before the buffers they read are
  // freed.
  SetState(TDataSetState::dsInactive);
  for (TField* field : fields_) {
    if (auto* blob = dynamic_cast<TBlobField*>(field)) blob->SetModified(false);
  }
  FreeWindowBuffers();
  CloseCursor();
  Notify(AfterClose);
}

void TDataSet::OpenCursor() { InternalOpen(); }

void TDataSet::CloseCursor() { InternalClose(); }

void TDataSet::InternalHandleException() { HandleException(); }

// ---- States ----

void TDataSet::SetState(TDataSetState state) {
  if (state == state_) return;
  state_ = state;
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState, {});
}

// Swaps state_ without sending an event or clearing modified_. The caller must pass the returned
// value to RestoreState.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
  const TDataSetState saved = state_;
  state_ = state;
  return saved;
}

void TDataSet::RestoreState(TDataSetState state) { state_ = state; }

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(kDataSetClosed);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(kDataSetOpen);
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(kDataSetReadOnly);
}

// ---- The buffer window ----

void TDataSet::AllocateWindowBuffers() {
  try {
    // One buffer more than bufferCount_ is kept, e.g. 4 for a window of 3. The extra slot at index
    // recordCount_ is the scratch buffer that GetNextRecord, GetPriorRecord and Resync fetch into.
    while (static_cast<int>(buffers_.size()) < bufferCount_ + 1) {
      // The slot is pushed before allocating. A throwing AllocRecordBuffer then leaves only a null
      // entry, which FreeWindowBuffers skips.
      buffers_.push_back(nullptr);
      buffers_.back() = AllocRecordBuffer();
    }
    if (tempBuffer_ == nullptr) tempBuffer_ = AllocRecordBuffer();
  } catch (...) {
    FreeWindowBuffers();
    throw;
  }
  ClearBuffers();
}

void TDataSet::FreeWindowBuffers() {
  for (TRecordBuffer& buffer : buffers_) {
    if (buffer != nullptr) FreeRecordBuffer(buffer);
  }
  buffers_.clear();
  if (tempBuffer_ != nullptr) FreeRecordBuffer(tempBuffer_);
  tempBuffer_ = nullptr;
  // calcBuffer_ is only forgotten here, not freed.
  calcBuffer_ = nullptr;
  ClearBuffers();
}

TRecordBuffer TDataSet::ActiveBuffer() const {
  if (buffers_.empty()) return nullptr;
  // With no records and outside edit or insert there is no active record. Inserting into an empty
  // dataset still gets buffer 0.
  if (recordCount_ == 0 && !IsEditState(state_)) return nullptr;
  return buffers_[static_cast<size_t>(activeRecord_)];
}

TRecordBuffer TDataSet::TempBuffer() const { return tempBuffer_; }

bool TDataSet::IsEmpty() const { return recordCount_ == 0; }

void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

// Moves buffer `from` to position `to`, shifting the buffers between by one, and keeps
// currentRecord_ on the same buffer. For example, from 0 to 3 turns ABCD into BCDA, and a
// currentRecord_ of 2 (C) becomes 1.
void TDataSet::MoveBuffer(int from, int to) {
  if (from == to) return;
  auto at = [this](int index) { return buffers_.begin() + index; };
  if (from < to) {
    std::rotate(at(from), at(from + 1), at(to + 1));
    if (currentRecord_ == from) {
      currentRecord_ = to;
    } else if (currentRecord_ > from && currentRecord_ <= to) {
      --currentRecord_;
    }
  } else {
    // For example, from 3 to 0 turns ABCD into DABC, and a currentRecord_ of 1 (B) becomes 2.
    std::rotate(at(to), at(from), at(from + 1));
    if (currentRecord_ == from) {
      currentRecord_ = to;
    } else if (currentRecord_ >= to && currentRecord_ < from) {
      ++currentRecord_;
    }
  }
}

void TDataSet::SetCurrentRecord(int index) {
  if (currentRecord_ == index) return;
  TRecordBuffer buffer = buffers_[static_cast<size_t>(index)];
  // The cursor follows the buffer's bookmark flag. BOF and EOF buffers hold no real record, so the
  // cursor goes to that end instead.
  switch (GetBookmarkFlag(buffer)) {
    case TBookmarkFlag::bfCurrent:
    case TBookmarkFlag::bfInserted: InternalSetToRecord(buffer); break;
    case TBookmarkFlag::bfBOF: InternalFirst(); break;
    case TBookmarkFlag::bfEOF: InternalLast(); break;
  }
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() {
  // Putting the cursor on the last buffered record makes gmNext fetch the record just after the
  // window.
  if (recordCount_ > 0) SetCurrentRecord(recordCount_ - 1);
  // This slot always exists, because recordCount_ never exceeds bufferCount_ and there are
  // bufferCount_ + 1 buffers.
  TRecordBuffer scratch = buffers_[static_cast<size_t>(recordCount_)];
  if (GetRecord(scratch, TGetMode::gmNext, true) != TGetResult::grOK) {
    CursorPosChanged();
    return false;
  }
  // When there is room, the record fetched into slot recordCount_ is already in place. When the
  // window is full, slot 0 rotates into the scratch slot. For example, with a window of 3, ABC
  // plus fetched S becomes BCS, and A becomes the next scratch buffer. activeRecord_ is left to
  // the caller.
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else if (recordCount_ < bufferCount_) {
    ++recordCount_;
  } else {
    MoveBuffer(0, recordCount_);  // the oldest record leaves the window
  }
  currentRecord_ = recordCount_ - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  // Putting the cursor on the first buffered record makes gmPrior fetch the record just before the
  // window.
  if (recordCount_ > 0) SetCurrentRecord(0);
  TRecordBuffer scratch = buffers_[static_cast<size_t>(recordCount_)];
  if (GetRecord(scratch, TGetMode::gmPrior, true) != TGetResult::grOK) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else {
    // The fetched buffer moves to slot 0; in a full window, the former last record drops into the
    // scratch slot. activeRecord_ follows its record only while the window grows, and otherwise
    // MoveBy sets it.
    MoveBuffer(recordCount_, 0);  // when full, the newest record leaves the window
    if (recordCount_ < bufferCount_) {
      ++recordCount_;
      ++activeRecord_;
    }
  }
  currentRecord_ = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int fetched = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++fetched;
  return fetched;
}

int TDataSet::GetPriorRecords() {
  int fetched = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++fetched;
  return fetched;
}

void TDataSet::Resync(TResyncMode mode) {
  CheckActive();
  TRecordBuffer scratch = buffers_[static_cast<size_t>(recordCount_)];
  if (mode.Exact) {
    CursorPosChanged();
    if (GetRecord(scratch, TGetMode::gmCurrent, true) != TGetResult::grOK) {
      DatabaseError(kRecordNotFound);
    }
  } else if (GetRecord(scratch, TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(scratch, TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(scratch, TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange, {});
    return;
  }
  // The number of records to fetch ahead of the current one. With Center it is the middle, e.g. (5
  // - 1) / 2 = 2 for a window of 5; otherwise it is the old active index, so the record keeps its
  // row.
  int before = mode.Center ? (bufferCount_ - 1) / 2 : activeRecord_;
  // The fetched record moves to slot 0 and becomes the only, active record. Each GetPriorRecord
  // then moves activeRecord_ up with it.
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  try {
    while (before > 0 && GetPriorRecord()) --before;
    GetNextRecords();
    // If the dataset ends before the window is full, records before the current one fill the rest.
    GetPriorRecords();
  } catch (...) {
    // Links are told even on failure, because the window has already been partly rebuilt.
    DataEvent(TDataEvent::deDataSetChange, {});
    throw;
  }
  DataEvent(TDataEvent::deDataSetChange, {});
}

// The window size is the largest BufferCount over all links of all sources, and at least 1.
void TDataSet::UpdateBufferCount() {
  int count = 1;
  for (TDataSource* source : dataSources_) {
    for (TDataLink* link : source->links_) count = std::max(count, link->BufferCount());
  }
  if (count != bufferCount_) SetBufferCount(count);
}

void TDataSet::SetBufferCount(int count) {
  // Before the window exists, only the number is stored; AllocateWindowBuffers uses it when the
  // dataset opens.
  if (buffers_.empty()) {
    bufferCount_ = count;
    return;
  }
  // A window in use is rebuilt around the active record; while a record is being edited the
  // window stays as it is until the next change of the count.
  if (state_ != TDataSetState::dsBrowse) return;
  // Puts the cursor on the active record before the buffers go, so Resync below rebuilds around
  // that record.
  UpdateCursorPos();
  const bool empty = recordCount_ == 0;
  FreeWindowBuffers();
  bufferCount_ = count;
  AllocateWindowBuffers();
  // An empty window has no record to resync around, so it is refilled from the first record.
  if (empty) {
    InternalFirst();
    GetNextRecords();
    DataEvent(TDataEvent::deDataSetChange, {});
  } else {
    Resync({});
  }
}

// ---- Navigation ----

void TDataSet::First() { MoveToEnd(false); }

void TDataSet::Last() { MoveToEnd(true); }

// First or Last: the window is refilled from that end, which is then reached (also when the
// fetch fails, so that controls see the empty window).
void TDataSet::MoveToEnd(bool last) {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  // The flag of the end being reached. It is set only after fetching, because ActivateBuffers in
  // the fetches clears bof_ and eof_.
  bool& reached = last ? eof_ : bof_;
  try {
    if (last) {
      InternalLast();
      GetPriorRecords();
    } else {
      InternalFirst();
      GetNextRecords();
    }
  } catch (...) {
    reached = true;
    DataEvent(TDataEvent::deDataSetChange, {});
    throw;
  }
  reached = true;
  DataEvent(TDataEvent::deDataSetChange, {});
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  DoBeforeScroll();
  // Nothing moves for a distance of 0, or when already at the end being moved towards. Then 0 is
  // returned with no scroll event and no AfterScroll.
  if (!((distance > 0 && !eof_) || (distance < 0 && !bof_))) return 0;
  bof_ = false;
  eof_ = false;
  const int before = activeRecord_;
  int moved = 0;
  // One deDataSetScroll carries the total moved, also after a failure. For example, MoveBy(2) from
  // row 1 of a full window of 3 steps to row 2, then fetches and stays on row 2, and sends
  // distance 2.
  auto finish = [&] {
    if (moved != 0 || activeRecord_ != before) {
      DataEvent(TDataEvent::deDataSetScroll, {nullptr, moved});
    }
  };
  try {
    for (; distance > 0; --distance, ++moved) {
      // Inside the window only the index moves. At its edge one more record is fetched, and the
      // window scrolls under the active row.
      if (activeRecord_ < recordCount_ - 1) {
        ++activeRecord_;
      } else if (GetNextRecord()) {
        activeRecord_ = recordCount_ - 1;
      } else {
        eof_ = true;
        break;
      }
    }
    for (; distance < 0; ++distance, --moved) {
      if (activeRecord_ > 0) {
        --activeRecord_;
      } else if (GetPriorRecord()) {
        activeRecord_ = 0;
      } else {
        bof_ = true;
        break;
      }
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  DoAfterScroll();
  return moved;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  // The cursor goes to the active record before InternalRefresh, so Resync reloads the window
  // around it.
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
}

// ---- Data sources ----

void TDataSet::AddDataSource(TDataSource* source) {
  dataSources_.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source),
                     dataSources_.end());
  UpdateBufferCount();
}

void TDataSet::NotifySources(TDataEvent event, TDataEventInfo info) {
  // Iterates over a copy and skips sources that were removed meanwhile, as TDataSource does for
  // its links.
  const std::vector<TDataSource*> sources = dataSources_;
  for (TDataSource* source : sources) {
    if (std::find(dataSources_.begin(), dataSources_.end(), source) != dataSources_.end()) {
      source->DataEvent(event, info);
    }
  }
}

void TDataSet::DataEvent(TDataEvent event, TDataEventInfo info) {
  // Data and internal-calc fields mark the record modified. Except while setting keys, a data
  // field change recomputes calculated fields when there are any and auto-calc is on. The field's
  // Change then runs before any source is told.
  if (event == TDataEvent::deFieldChange && info.Field != nullptr) {
    const TFieldKind kind = info.Field->FieldKind();
    if (kind == TFieldKind::fkData || kind == TFieldKind::fkInternalCalc) modified_ = true;
    if (state_ != TDataSetState::dsSetKey) {
      if (calcFieldsSize_ != 0 && autoCalcFields_ && kind == TFieldKind::fkData) {
        GetCalcFields(ActiveBuffer());
      }
      info.Field->Change();
    }
  }
  // A property change marks the field definitions as no longer current.
  if (event == TDataEvent::dePropertyChange) fieldDefs_.SetUpdated(false);
  if (disableCount_ == 0) {
    NotifySources(event, info);
  } else if (event != TDataEvent::deUpdateState) {
    // While controls are disabled, deUpdateState is dropped, because EnableControls sends one
    // anyway. All other events collapse into one later deDataSetChange.
    pendingChange_ = true;
  }
}

void TDataSet::DisableControls() { ++disableCount_; }

void TDataSet::EnableControls() {
  // Extra calls at zero are ignored. Only the call that brings the count back to 0 notifies; after
  // two DisableControls, the first EnableControls returns here.
  if (disableCount_ == 0 || --disableCount_ > 0) return;
  NotifySources(TDataEvent::deUpdateState, {});
  if (pendingChange_) {
    pendingChange_ = false;
    NotifySources(TDataEvent::deDataSetChange, {});
  }
}

bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  // Walks from `source` through each dataset's master source and is true once it reaches this
  // dataset. Like TDataSource::IsLinkedTo, it gives up after 1024 steps.
  for (int steps = 0; source != nullptr && steps < 1024; ++steps) {
    const TDataSet* dataSet = source->DataSet();
    if (dataSet == nullptr) return false;
    if (dataSet == this) return true;
    source = dataSet->GetDataSource();
  }
  return false;
}

}  // namespace korvel::data
