// The cursor operations of a data file: moving, the current record, record numbers, bookmarks,
// key search, ranges, changing the index, and cloning. The position itself is the index file's
// (the cursor over the current index); every operation runs inside the read bracket.
#include <algorithm>
#include <cstring>

#include "engine/base/coding.h"
#include "engine/base/errors.h"
#include "engine/base/file_session.h"
#include "engine/base/locale.h"
#include "engine/index/index_file.h"
#include "engine/storage/brackets.h"
#include "engine/storage/data_file.h"

namespace korvel {

bool TDataFile::InPhysicalOrder() const { return indexFile_->InPhysicalOrder(); }
int TDataFile::CurrentIndex() const { return indexFile_->CurrentIndex(); }
int TDataFile::SecondaryCount() const { return indexFile_->GetSecondaryCount(); }
bool TDataFile::HasNoPrimaryIndex() const { return indexFile_->HasNoPrimaryIndex(); }
int32_t TDataFile::ActiveRecordCount() const { return indexFile_->GetIndexRecordCount(); }
TIndexDescriptor TDataFile::GetIndexDescriptor(int index) const {
  return indexFile_->GetIndexDescriptor(index);
}
int TDataFile::IndexFieldCount() const { return indexFile_->CurrentDescriptor().FieldCount; }
bool TDataFile::IndexUnique() const {
  return indexFile_->CurrentIndex() == kPrimaryIndex || indexFile_->CurrentDescriptor().Unique;
}
std::string TDataFile::GetIndexName() const { return indexFile_->CurrentIndexName(); }

bool TDataFile::LoadCurrentRecord(int direction) {
  for (;;) {
    if (current_) current_->Unpin();
    current_ = nullptr;
    // Another process's change, found by the last attempt or on the way here, may have taken the
    // entry under the cursor out of the view: the walk goes on to the next one in its direction.
    if (!indexFile_->RefindCursor()) {
      if (indexFile_->AtBOF() || indexFile_->AtEOF()) return false;
      indexFile_->MoveBy(direction == 1 ? 1 : -1);
      if (indexFile_->AtBOF() || indexFile_->AtEOF()) return false;
      continue;
    }
    const int32_t n = indexFile_->GetCurrentRecordNumber();
    if (n == 0) return false;
    bool ok = true;
    TRecord* r = GetRecordBuffer(n, true, direction, true, ok);
    if (ok) {
      current_ = r;
      return true;
    }
  }
}

void TDataFile::ReloadCurrentRecord() {
  if (current_) current_->Unpin();
  current_ = nullptr;
  if (!indexFile_->RefindCursor()) return;
  bool ok = true;
  TRecord* r = GetRecordBuffer(indexFile_->GetCurrentRecordNumber(), false, 1, false, ok);
  if (ok) current_ = r;
}

void TDataFile::ForgetCachedState() {
  // The index cursor keeps its own position (its key, or its physical record number), which may
  // lie ahead of the current record while a move is under way: it finds its entry again when next
  // used, or the gap where the entry was.
  const bool hadRecord = current_ != nullptr;
  current_ = nullptr;
  store_.ForgetAll();
  ResetView();
  if (hadRecord) ReloadCurrentRecord();
}

void TDataFile::Refresh() {
  TReadBracket bracket(*this);
  if (!BeginRead()) ResetView();
  LoadCurrentRecord(1);
}

void TDataFile::BlankRecord(uint8_t* record) {
  if (record) InitRecord(record);
}

void TDataFile::CopyCurrentRecord(uint8_t* record) const {
  if (record && current_) std::memcpy(record, current_->Buffer(), RecordBufferSize());
}

void TDataFile::First() {
  TReadBracket bracket(*this);
  indexFile_->GoFirst();
  indexFile_->MoveBy(-1);
  LoadCurrentRecord(1);
}

void TDataFile::Last() {
  TReadBracket bracket(*this);
  indexFile_->GoLast();
  indexFile_->MoveBy(1);
  LoadCurrentRecord(2);
}

TEngineErrorCode TDataFile::Next(uint8_t* record) {
  TReadBracket bracket(*this);
  if (indexFile_->AtBOF()) {
    indexFile_->GoFirst();
  } else {
    indexFile_->MoveBy(1);
  }
  if (indexFile_->AtEOF() || !LoadCurrentRecord(1)) {
    BlankRecord(record);
    return kErrEndOfFile;
  }
  CopyCurrentRecord(record);
  return 0;
}

TEngineErrorCode TDataFile::Prior(uint8_t* record) {
  TReadBracket bracket(*this);
  if (indexFile_->AtEOF()) {
    indexFile_->GoLast();
  } else {
    indexFile_->MoveBy(-1);
  }
  if (indexFile_->AtBOF() || !LoadCurrentRecord(2)) {
    BlankRecord(record);
    return kErrBeginningOfFile;
  }
  CopyCurrentRecord(record);
  return 0;
}

TEngineErrorCode TDataFile::GetCurrentRecord(uint8_t* record, bool lock) {
  TReadBracket bracket(*this);
  // At either end there is no record to lock: a lock taken there would be on whichever record
  // was read last, and nobody would give it back.
  if (indexFile_->AtBOF()) {
    BlankRecord(record);
    return kErrBeginningOfFile;
  }
  if (indexFile_->AtEOF()) {
    BlankRecord(record);
    return kErrEndOfFile;
  }
  // Editing starts from other users' latest data: the change check comes before the copy, and
  // may find that the record has left the view meanwhile.
  if (lock && !StrictChangeDetection()) BeginRead();
  if (!current_) {
    BlankRecord(record);
    return kErrRecordNotFound;
  }
  if (lock) LockRecord(0);
  CopyCurrentRecord(record);
  return 0;
}

void TDataFile::SetRecNo(int32_t n) {
  TReadBracket bracket(*this);
  if (InPhysicalOrder()) {
    indexFile_->GoToRecord(n);
  } else {
    indexFile_->GoToSequence(n);
  }
  LoadCurrentRecord(1);
}

int32_t TDataFile::RecNo() const { return indexFile_->GetPosition(); }
int32_t TDataFile::RecordCount() { return indexFile_->GetRecordCount(); }

uint16_t TDataFile::BookmarkSize() const {
  return InPhysicalOrder() ? 4 : indexFile_->CurrentKeyLength();
}

void TDataFile::BuildCurrentKey(uint8_t* key) {
  std::memset(key, 0, kMaxKeyLength);
  if (current_) indexFile_->BuildKey(current_->Buffer(), current_->Buffer(), key);
}

void TDataFile::GetBookmark(uint8_t* bookmark) const {
  if (InPhysicalOrder()) {
    EncodeI32(bookmark, current_ ? current_->RecordNumber() : indexFile_->GetCurrentRecordNumber());
    return;
  }
  const uint16_t length = indexFile_->CurrentKeyLength();
  if (current_) {
    uint8_t key[kMaxKeyLength] = {};
    indexFile_->BuildKey(current_->Buffer(), current_->Buffer(), key);
    std::memcpy(bookmark, key, length);
  } else if (const uint8_t* key = indexFile_->GetCurrentKey()) {
    std::memcpy(bookmark, key, length);
  } else {
    std::memset(bookmark, 0, length);
  }
}

void TDataFile::GotoBookmark(const uint8_t* bookmark, bool nearest) {
  TReadBracket bracket(*this);
  if (InPhysicalOrder()) {
    indexFile_->GoToRecord(DecodeI32(bookmark));
  } else {
    uint8_t key[kMaxKeyLength] = {};
    std::memcpy(key, bookmark, indexFile_->CurrentKeyLength());
    indexFile_->SeekKey(key, nearest, false);
  }
  LoadCurrentRecord(1);
}

int TDataFile::CompareBookmarks(const uint8_t* a, const uint8_t* b) const {
  if (InPhysicalOrder()) {
    const int32_t x = DecodeI32(a), y = DecodeI32(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  return indexFile_->CompareKeys(a, b, indexFile_->CurrentKeyLength());
}

void TDataFile::BuildSearchKey(bool keyIsRaw, const uint8_t* source, uint8_t* key) {
  std::memset(key, 0, kMaxKeyLength);
  if (keyIsRaw) {
    std::memcpy(key, source, indexFile_->CurrentKeyLength());
  } else {
    indexFile_->BuildKey(source, source, key);
  }
}

uint16_t TDataFile::PrefixLength(int fieldCount, int partialLength) const {
  const TKeyLayout& layout = indexFile_->CurrentKeyLayout();
  const int n = std::min<int>(fieldCount, layout.FieldCount);
  int length = 0;
  for (int i = 0; i < n; ++i) length += 1 + layout.Fields[size_t(i)].DataSize;
  if (partialLength > 0) length += partialLength + 1;
  return uint16_t(std::min<int>(length, layout.KeyLength));
}

bool TDataFile::FindKey(bool keyIsRaw, const uint8_t* key, int fieldCount, bool nearest,
                        int partialLength, uint8_t* record) {
  if (!key || InPhysicalOrder()) return false;
  TReadBracket bracket(*this);
  uint8_t search[kMaxKeyLength];
  BuildSearchKey(keyIsRaw, key, search);
  const int indexFields = IndexFieldCount();
  const bool nonUniqueSecondary = !IndexUnique();
  bool found;
  if ((fieldCount < 1 || fieldCount >= indexFields) && !nonUniqueSecondary &&
      (fieldCount != 0 || partialLength == 0)) {
    found = indexFile_->SeekKey(search, nearest, false);
  } else {
    int n = fieldCount;
    if (nonUniqueSecondary && n == 0 && partialLength == 0) n = indexFields;
    const uint16_t prefix = PrefixLength(n, partialLength);
    if (indexFile_->CurrentDescriptor().Descending) {
      indexFile_->PadKeyHigh(search, prefix);
    } else {
      indexFile_->PadKeyLow(search, prefix);
    }
    indexFile_->SeekKey(search, true, false);
    const uint8_t* current = indexFile_->GetCurrentKey();
    found = current && !indexFile_->AtEOF() &&
            indexFile_->CompareKeys(current, search, prefix) == 0;
  }
  if (indexFile_->AtEOF()) indexFile_->GoLast();
  LoadCurrentRecord(1);
  CopyCurrentRecord(record);
  return found;
}

void TDataFile::SetRange(bool keyIsRaw, const uint8_t* start, int startFieldCount,
                         const uint8_t* end, int endFieldCount) {
  if (InPhysicalOrder()) return;
  TReadBracket bracket(*this);
  const bool descending = indexFile_->CurrentDescriptor().Descending;
  const bool nonUniqueSecondary = !IndexUnique();
  const int indexFields = IndexFieldCount();
  auto makeKey = [&](const uint8_t* source, int count, bool low, uint8_t* key) {
    if (!source) {
      // No bound: the lowest (start) or highest (end) key of the index order.
      std::memset(key, 0, kMaxKeyLength);
      (low != descending) ? indexFile_->PadKeyLow(key, 0) : indexFile_->PadKeyHigh(key, 0);
      return;
    }
    BuildSearchKey(keyIsRaw, source, key);
    if ((count > 0 && count < indexFields) || nonUniqueSecondary) {
      const int n = (nonUniqueSecondary && count == 0) ? indexFields : count;
      const uint16_t cut = PrefixLength(n, 0);
      (low != descending) ? indexFile_->PadKeyLow(key, cut) : indexFile_->PadKeyHigh(key, cut);
    }
  };
  uint8_t startKey[kMaxKeyLength], endKey[kMaxKeyLength];
  makeKey(start, startFieldCount, true, startKey);
  makeKey(end, endFieldCount, false, endKey);
  indexFile_->SetRangeStart(startKey);
  indexFile_->SetRangeEnd(endKey);
  indexFile_->ActivateRange();
  ResetView();
  SyncCursor();
}

void TDataFile::CancelRange() {
  TReadBracket bracket(*this);
  indexFile_->CancelRange();
  ResetView();
  SyncCursor();
}

void TDataFile::ResetView() {
  indexFile_->UpdateFilterMode();
  indexFile_->ComputeRangeBounds();
  if (indexFile_->InPhysicalOrder() || indexFile_->Cursor().FilterMode) {
    indexFile_->RebuildFilterBitmaps();
    indexFile_->CombineFilterBitmaps();
    indexFile_->RecountPhysicalPosition();
  }
}


void TDataFile::SetIndexName(const std::string& name) {
  TReadBracket bracket(*this);
  if (!indexFile_->InPhysicalOrder() &&
      SameTextIgnoringCase(LanguageId(), SortId(), indexFile_->CurrentIndexName(), name))
    return;
  indexFile_->CancelRange();
  indexFile_->SelectIndexByName(name);
  const bool known = SameTextIgnoringCase(LanguageId(), SortId(), indexFile_->CurrentIndexName(), name);
  ResetView();
  SyncCursor();
  if (!known) RaiseEngineError(kErrInvalidIndexName, FileName(), "", "", name);
}

void TDataFile::SyncCursor() {
  if (InPhysicalOrder()) {
    if (current_) {
      indexFile_->GoToRecord(current_->RecordNumber());
    } else {
      indexFile_->GoFirst();
    }
  } else {
    uint8_t key[kMaxKeyLength];
    BuildCurrentKey(key);
    indexFile_->SeekKey(key, true, true);
  }
  LoadCurrentRecord(1);
}

void TDataFile::RememberPosition(std::vector<uint8_t>& bookmark) {
  bookmark.assign(kMaxKeyLength + 1, 0);
  bookmark[0] = current_ ? 1 : 0;
  if (InPhysicalOrder()) {
    EncodeI32(&bookmark[1], current_ ? current_->RecordNumber() : indexFile_->GetCurrentRecordNumber());
  } else {
    BuildCurrentKey(&bookmark[1]);
  }
}

void TDataFile::ReturnToPosition(const std::vector<uint8_t>& bookmark) {
  if (InPhysicalOrder()) {
    const int32_t n = DecodeI32(&bookmark[1]);
    if (n > 0) {
      indexFile_->GoToRecord(n);
    } else {
      indexFile_->GoFirst();
    }
  } else if (bookmark[0] != 0) {
    indexFile_->SeekKey(&bookmark[1], true, true);
  } else {
    indexFile_->GoFirst();
    indexFile_->MoveBy(-1);
  }
  if (bookmark[0] != 0) LoadCurrentRecord(1);
}

TEngineErrorCode TDataFile::GotoCurrent(TDataFile& other) {
  TReadBracket bracket(*this);
  bool found;
  if (InPhysicalOrder()) {
    const int32_t n = other.current_ ? other.current_->RecordNumber() : 0;
    indexFile_->GoToRecord(n);
    found = n != 0 && indexFile_->GetCurrentRecordNumber() == n;
  } else {
    uint8_t key[kMaxKeyLength] = {};
    if (other.current_) indexFile_->BuildKey(other.current_->Buffer(), other.current_->Buffer(), key);
    found = indexFile_->SeekKey(key, false, false);
  }
  LoadCurrentRecord(1);
  return found ? 0 : kErrRecordNotFound;
}

std::unique_ptr<TDataFile> TDataFile::CloneCursor() {
  if (Exclusive()) Raise(kErrAccessDenied);
  TReadBracket bracket(*this);
  TFileSession* session = GetCurrentFileSession();
  const std::string password = GetPassword();
  const bool addPassword = IsEncrypted() && !session->HasPassword(password);
  if (addPassword) session->AddPassword(password);
  struct RemovePassword {
    TFileSession* session;
    const std::string& password;
    bool active;
    ~RemovePassword() {
      if (active) session->RemovePassword(password);
    }
  } remove{session, password, addPassword};
  auto clone = std::make_unique<TDataFile>(owner_);
  clone->SetFileName(FileName());
  clone->SetExclusive(false);
  clone->SetReadOnly(ReadOnly());
  clone->SetInMemory(InMemory());
  clone->SetStrictChangeDetection(StrictChangeDetection());
  clone->LockRetryCount = LockRetryCount;
  clone->LockWaitTime = LockWaitTime;
  clone->Open();
  clone->SetLogicalFields(cursorFields_);
  clone->SetIndexName(GetIndexName());
  if (indexFile_->Cursor().RangeActive) {
    clone->indexFile_->SetRangeStart(indexFile_->Cursor().RangeStart.data());
    clone->indexFile_->SetRangeEnd(indexFile_->Cursor().RangeEnd.data());
    clone->indexFile_->ActivateRange();
  }
  // Every filter again, in the same order, the active ones active.
  for (const auto& filter : indexFile_->Filters()) {
    auto copy = filter->Clone(*clone->indexFile_);
    if (!copy) continue;
    copy->Active = filter->Active;
    clone->indexFile_->Filters().push_back(std::move(copy));
  }
  if (indexFile_->Cursor().RangeActive || !indexFile_->Filters().empty()) clone->ResetView();
  clone->GotoCurrent(*this);
  return clone;
}

}  // namespace korvel
