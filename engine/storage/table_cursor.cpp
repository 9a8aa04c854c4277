/*
 * Pairs a position in an index (index_) with a pinned record buffer taken from store_ (current_),
 * and moves, searches, ranges and bookmarks over that pairing. Each move first places index_, then
 * LoadCurrentRecord pins the buffer for the record number under it and walks past entries that
 * other processes' changes have taken out of the view. Re-placing index_ on current_ can be
 * deferred: SyncLater sets syncPending_, and Settle runs that SyncCursor before any call that
 * reads the index position. Calls that set a new position drop or take the pending flag instead.
 * Bookmarks are 4-byte record numbers in physical order and index keys otherwise.
 */
#include "engine/storage/table_cursor.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/base/coding.h"
#include "engine/index/index_file.h"

namespace korvel {

bool TTableCursor::InPhysicalOrder() const { return index_.InPhysicalOrder(); }

int TTableCursor::IndexFieldCount() const { return index_.CurrentDescriptor().FieldCount; }

bool TTableCursor::IndexUnique() const {
  // The primary index counts as unique whatever its descriptor says.
  return index_.CurrentIndex() == kPrimaryIndex || index_.CurrentDescriptor().Unique;
}

void TTableCursor::SetCurrent(TRecord* record) {
  // The old record is unpinned only when a different record replaces it, so setting the same
  // record again keeps its pin.
  if (current_ && current_ != record) current_->Unpin();
  current_ = record;
}

// Direction 1 walks forward and any other value walks backward. When placed is true, index_
// already stands on a live entry and the first RefindCursor is skipped. The result is false at BOF
// or EOF or on record number 0, and in those cases current_ is left null. A buffer that
// GetRecordBuffer rejects (ok false) is skipped by trying again.
bool TTableCursor::LoadCurrentRecord(int direction, TMoveKind move, bool placed) {
  Settle();
  for (;; placed = false) {
    if (current_) current_->Unpin();
    current_ = nullptr;
    // Another process's change, found by the last attempt or on the way here, may have taken the
    // entry under the cursor out of the view: the walk goes on to the next one in its direction.
    if (!placed && !index_.RefindCursor()) {
      if (index_.AtBOF() || index_.AtEOF()) return false;
      index_.MoveBy(direction == 1 ? 1 : -1);
      if (index_.AtBOF() || index_.AtEOF()) return false;
      continue;
    }
    const int32_t n = index_.GetCurrentRecordNumber();
    // Record number 0 means no record stands under the cursor.
    if (n == 0) return false;
    bool ok = true;
    TRecord* r = store_.GetRecordBuffer(n, move == TMoveKind::Step, direction, true, ok);
    if (ok) {
      current_ = r;
      return true;
    }
  }
}

// Unlike LoadCurrentRecord, this does not walk on: if the entry cannot be found again or the
// buffer is rejected, current_ stays null.
void TTableCursor::ReloadCurrentRecord() {
  Settle();
  if (current_) current_->Unpin();
  current_ = nullptr;
  if (!index_.RefindCursor()) return;
  bool ok = true;
  TRecord* r = store_.GetRecordBuffer(index_.GetCurrentRecordNumber(), false, 1, false, ok);
  if (ok) current_ = r;
}

void TTableCursor::BlankRecord(uint8_t* record) {
  if (record) table_.BlankCursorRecord(record);
}

void TTableCursor::CopyCurrentRecord(uint8_t* record) const {
  // The record's buffer is the cursor's record size (the store is opened again whenever that
  // size changes), so no call asks the table for it on every row.
  if (record && current_) std::memcpy(record, current_->Buffer(), current_->BufferSize());
}

void TTableCursor::First() {
  DropPendingSync();
  index_.GoFirst();
  // Stepping back from the first entry leaves the cursor before it, so a following Next, which
  // calls GoFirst at BOF, lands on the first entry.
  index_.MoveBy(-1);
  LoadCurrentRecord(1, TMoveKind::Step);
}

void TTableCursor::Last() {
  DropPendingSync();
  index_.GoLast();
  index_.MoveBy(1);
  LoadCurrentRecord(2, TMoveKind::Step);
}

// From BOF this restarts at the first entry. A step inside the current leaf already lands on a
// live entry, so placed skips RefindCursor. Otherwise MoveBy crosses leaves. At the end the
// caller's buffer is blanked.
TEngineErrorCode TTableCursor::Next(uint8_t* record) {
  Settle();
  bool placed = false;
  if (index_.AtBOF()) {
    index_.GoFirst();
  } else if (index_.StepWithinLeaf(1)) {
    placed = true;
  } else {
    index_.MoveBy(1);
  }
  if (index_.AtEOF() || !LoadCurrentRecord(1, TMoveKind::Step, placed)) {
    BlankRecord(record);
    return kErrEndOfFile;
  }
  CopyCurrentRecord(record);
  return 0;
}

// Mirrors Next: it restarts at the last entry from EOF and reports kErrBeginningOfFile when it
// runs off the start.
TEngineErrorCode TTableCursor::Prior(uint8_t* record) {
  Settle();
  bool placed = false;
  if (index_.AtEOF()) {
    index_.GoLast();
  } else if (index_.StepWithinLeaf(-1)) {
    placed = true;
  } else {
    index_.MoveBy(-1);
  }
  if (index_.AtBOF() || !LoadCurrentRecord(2, TMoveKind::Step, placed)) {
    BlankRecord(record);
    return kErrBeginningOfFile;
  }
  CopyCurrentRecord(record);
  return 0;
}

TEngineErrorCode TTableCursor::EndCode() {
  Settle();
  if (index_.AtBOF()) return kErrBeginningOfFile;
  if (index_.AtEOF()) return kErrEndOfFile;
  return 0;
}

// In physical order n is a record number, and otherwise it is a sequence position in the index
// order.
void TTableCursor::SetRecNo(int32_t n) {
  DropPendingSync();
  if (InPhysicalOrder()) {
    index_.GoToRecord(n);
  } else {
    index_.GoToSequence(n);
  }
  LoadCurrentRecord(1);
}

int32_t TTableCursor::RecNo() {
  Settle();
  return index_.GetPosition();
}

int32_t TTableCursor::RecordCount() {
  Settle();
  return index_.GetRecordCount();
}

uint16_t TTableCursor::BookmarkSize() const {
  // 4 bytes holds the record number written by EncodeI32.
  return InPhysicalOrder() ? 4 : index_.CurrentKeyLength();
}

void TTableCursor::BuildCurrentKey(uint8_t* key) {
  // Zeroing first leaves the bytes past the key length zero, and it leaves an all-zero key when
  // there is no current record.
  std::memset(key, 0, kMaxKeyLength);
  if (current_) index_.BuildKey(current_->Buffer(), current_->Buffer(), key);
}

// Needs no deferred SyncCursor: a cursor with one pending has a current record, which the
// bookmark is made of.
void TTableCursor::GetBookmark(uint8_t* bookmark) const {
  if (InPhysicalOrder()) {
    // Without a current record, this uses the record number that index_ stands on.
    EncodeI32(bookmark, current_ ? current_->RecordNumber() : index_.GetCurrentRecordNumber());
    return;
  }
  const uint16_t length = index_.CurrentKeyLength();
  // A key built from the pinned record is preferred to the key that index_ holds.
  if (current_) {
    uint8_t key[kMaxKeyLength] = {};
    index_.BuildKey(current_->Buffer(), current_->Buffer(), key);
    std::memcpy(bookmark, key, length);
  } else if (const uint8_t* key = index_.GetCurrentKey()) {
    std::memcpy(bookmark, key, length);
  } else {
    std::memset(bookmark, 0, length);
  }
}

void TTableCursor::GotoBookmark(const uint8_t* bookmark, bool nearest) {
  const bool pending = TakePendingSync();
  if (InPhysicalOrder()) {
    index_.GoToRecord(DecodeI32(bookmark));
  } else {
    uint8_t key[kMaxKeyLength] = {};
    // Only the key's length is copied into a zeroed full-size buffer, so SeekKey sees zero
    // padding.
    std::memcpy(key, bookmark, index_.CurrentKeyLength());
    SeekKeyOrStay(key, nearest, pending);
  }
  LoadCurrentRecord(1);
}

int TTableCursor::CompareBookmarks(const uint8_t* a, const uint8_t* b) const {
  if (InPhysicalOrder()) {
    const int32_t x = DecodeI32(a), y = DecodeI32(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  return index_.CompareKeys(a, b, index_.CurrentKeyLength());
}

void TTableCursor::BuildSearchKey(bool keyIsRaw, const uint8_t* source, uint8_t* key) {
  std::memset(key, 0, kMaxKeyLength);
  if (keyIsRaw) {
    std::memcpy(key, source, index_.CurrentKeyLength());
  } else {
    index_.BuildKey(source, source, key);
  }
}

// Each field counts one extra byte besides its data, and a partial field counts partialLength plus
// one. The total is capped at the key length. For example, with field sizes 4 and 8, fieldCount 1
// and partialLength 3, the result is (1+4)+(3+1)=9.
uint16_t TTableCursor::PrefixLength(int fieldCount, int partialLength) const {
  const TKeyLayout& layout = index_.CurrentKeyLayout();
  const int n = std::min<int>(fieldCount, layout.FieldCount);
  int length = 0;
  for (int i = 0; i < n; ++i) length += 1 + layout.Fields[size_t(i)].DataSize;
  if (partialLength > 0) length += partialLength + 1;
  return uint16_t(std::min<int>(length, layout.KeyLength));
}

bool TTableCursor::FindKey(bool keyIsRaw, const uint8_t* key, int fieldCount, bool nearest,
                           int partialLength, uint8_t* record) {
  const bool pending = TakePendingSync();
  uint8_t search[kMaxKeyLength];
  BuildSearchKey(keyIsRaw, key, search);
  const int indexFields = IndexFieldCount();
  const bool nonUniqueSecondary = !IndexUnique();
  bool found;
  // A whole-key search on a unique index takes the exact-seek path. Partial field counts, partial
  // lengths and non-unique secondaries take the prefix path.
  if ((fieldCount < 1 || fieldCount >= indexFields) && !nonUniqueSecondary &&
      (fieldCount != 0 || partialLength == 0)) {
    found = SeekKeyOrStay(search, nearest, pending);
  } else {
    int n = fieldCount;
    // On a non-unique secondary, a search with no field count is compared over all index fields.
    if (nonUniqueSecondary && n == 0 && partialLength == 0) n = indexFields;
    const uint16_t prefix = PrefixLength(n, partialLength);
    if (index_.CurrentDescriptor().Descending) {
      // Padding past the prefix puts the seek at the first key that shares the prefix in the
      // index's order.
      index_.PadKeyHigh(search, prefix);
    } else {
      index_.PadKeyLow(search, prefix);
    }
    index_.SeekKey(search, true, false);
    const uint8_t* current = index_.GetCurrentKey();
    // found needs the key reached by the nearest seek to match the search over the prefix bytes.
    found = current && !index_.AtEOF() && index_.CompareKeys(current, search, prefix) == 0;
  }
  // A nearest seek past every key is moved back to the last entry, so a record is still loaded.
  if (index_.AtEOF()) index_.GoLast();
  LoadCurrentRecord(1);
  CopyCurrentRecord(record);
  return found;
}

void TTableCursor::SetRange(bool keyIsRaw, const uint8_t* start, int startFieldCount,
                            const uint8_t* end, int endFieldCount) {
  DropPendingSync();  // the cursor is put on current_ again below
  const bool descending = index_.CurrentDescriptor().Descending;
  const bool nonUniqueSecondary = !IndexUnique();
  const int indexFields = IndexFieldCount();
  // low != descending picks low padding for an ascending start or a descending end, so the bounds
  // enclose every key that shares the prefix.
  auto makeKey = [&](const uint8_t* source, int count, bool low, uint8_t* key) {
    if (!source) {
      // No bound: the lowest (start) or highest (end) key of the index order.
      std::memset(key, 0, kMaxKeyLength);
      (low != descending) ? index_.PadKeyLow(key, 0) : index_.PadKeyHigh(key, 0);
      return;
    }
    BuildSearchKey(keyIsRaw, source, key);
    // Only partial field counts and non-unique secondaries are padded. A full key on a unique
    // index is used as built.
    if ((count > 0 && count < indexFields) || nonUniqueSecondary) {
      const int n = (nonUniqueSecondary && count == 0) ? indexFields : count;
      const uint16_t cut = PrefixLength(n, 0);
      (low != descending) ? index_.PadKeyLow(key, cut) : index_.PadKeyHigh(key, cut);
    }
  };
  uint8_t startKey[kMaxKeyLength], endKey[kMaxKeyLength];
  makeKey(start, startFieldCount, true, startKey);
  makeKey(end, endFieldCount, false, endKey);
  index_.SetRangeStart(startKey);
  index_.SetRangeEnd(endKey);
  index_.ActivateRange();
  // The view is rebuilt for the new bounds before SyncCursor places the cursor on current_ within
  // it.
  ResetView();
  SyncCursor();
}

void TTableCursor::CancelRange() {
  DropPendingSync();  // the cursor is put on current_ again below
  index_.CancelRange();
  ResetView();
  SyncCursor();
}

void TTableCursor::ResetView() {
  Settle();
  index_.UpdateFilterMode();
  index_.ComputeRangeBounds();
  // Filter bitmaps and the physical position are recomputed only in physical order or when a
  // filter mode is active.
  if (index_.InPhysicalOrder() || index_.Cursor().FilterMode) {
    index_.RebuildFilterBitmaps();
    index_.CombineFilterBitmaps();
    index_.RecountPhysicalPosition();
  }
}

void TTableCursor::SetIndexName(const std::string& name) {
  // Selecting the index already in use in index order changes nothing and keeps the range.
  if (!index_.InPhysicalOrder() && table_.SameIndexName(index_.CurrentIndexName(), name)) return;
  DropPendingSync();  // the cursor is put on current_ in the new order below
  index_.CancelRange();
  index_.SelectIndexByName(name);
  const bool known = table_.SameIndexName(index_.CurrentIndexName(), name);
  ResetView();
  SyncCursor();
  // The error is raised after the cursor has been re-placed in whatever order was selected.
  if (!known) RaiseEngineError(kErrInvalidIndexName, table_.CursorFileName(), "", "", name);
}

bool TTableCursor::SeekKeyOrStay(const uint8_t* key, bool nearest, bool pending) {
  const bool found = index_.SeekKey(key, nearest, false);
  // A search that finds nothing without nearest leaves the index cursor where it was, which for
  // a cursor with a sync pending is the place current_ has still to be found at.
  if (pending && !found && !nearest) SyncCursor();
  return found;
}

void TTableCursor::SyncLater() {
  // With no current record or at an end there is nothing to defer, so the sync runs at once.
  if (!current_ || index_.AtBOF() || index_.AtEOF()) {
    SyncCursor();
    return;
  }
  syncPending_ = true;
}

void TTableCursor::Settle() {
  if (syncPending_) SyncCursor();
}

void TTableCursor::SyncCursor() {
  // The flag is cleared first because LoadCurrentRecord calls Settle, which would otherwise enter
  // SyncCursor again.
  syncPending_ = false;
  if (InPhysicalOrder()) {
    if (current_) {
      index_.GoToRecord(current_->RecordNumber());
    } else {
      index_.GoFirst();
    }
  } else {
    uint8_t key[kMaxKeyLength];
    BuildCurrentKey(key);
    // In index order, a nearest seek on the key of current_ (all zeros when there is none) places
    // the cursor.
    index_.SeekKey(key, true, true);
  }
  LoadCurrentRecord(1);
}

// Needs no deferred SyncCursor: a cursor with one pending stands on current_, which says it all
// (and a failed change calls this with caches that must not be searched).
void TTableCursor::RememberPosition(std::vector<uint8_t>& bookmark) {
  // Byte 0 records whether there was a current record, and the remaining kMaxKeyLength bytes hold
  // a record number or a key.
  bookmark.assign(kMaxKeyLength + 1, 0);
  bookmark[0] = current_ ? 1 : 0;
  if (InPhysicalOrder()) {
    EncodeI32(&bookmark[1], current_ ? current_->RecordNumber() : index_.GetCurrentRecordNumber());
  } else {
    BuildCurrentKey(&bookmark[1]);
  }
}

void TTableCursor::ReturnToPosition(const std::vector<uint8_t>& bookmark) {
  DropPendingSync();
  if (InPhysicalOrder()) {
    const int32_t n = DecodeI32(&bookmark[1]);
    if (n > 0) {
      index_.GoToRecord(n);
    } else {
      index_.GoFirst();
    }
  } else if (bookmark[0] != 0) {
    index_.SeekKey(&bookmark[1], true, true);
  } else {
    index_.GoFirst();
    index_.MoveBy(-1);
  }
  // No record is loaded when none was current at the time the position was saved.
  if (bookmark[0] != 0) LoadCurrentRecord(1);
}

TEngineErrorCode TTableCursor::GotoRecordOf(const TRecord* other) {
  const bool pending = TakePendingSync();
  bool found;
  if (InPhysicalOrder()) {
    const int32_t n = other ? other->RecordNumber() : 0;
    index_.GoToRecord(n);
    // A null record gives number 0, which is never found. Otherwise found requires index_ to land
    // on that exact record.
    found = n != 0 && index_.GetCurrentRecordNumber() == n;
  } else {
    uint8_t key[kMaxKeyLength] = {};
    // With no record the key stays all zero.
    if (other) index_.BuildKey(other->Buffer(), other->Buffer(), key);
    found = SeekKeyOrStay(key, false, pending);
  }
  LoadCurrentRecord(1);
  return found ? 0 : kErrRecordNotFound;
}

// Throws std::logic_error when current_ is not the buffer cached for its record number or holds no
// pin.
void TTableCursor::CheckInvariants() const {
  index_.Cursor().CheckInvariants(index_.InPhysicalOrder());
  if (!current_) return;
  const int32_t n = current_->RecordNumber();
  if (store_.Cache().Find(n) != current_)
    throw std::logic_error("table cursor: the current record is not the cached record " +
                           std::to_string(n));
  if (current_->PinCount() == 0)
    throw std::logic_error("table cursor: the current record " + std::to_string(n) +
                           " holds no pin");
}

}  // namespace korvel
