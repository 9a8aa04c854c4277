// The cursor operations of a data file: each takes the read bracket and runs on the table's
// cursor (table_cursor.h), whose position is the index file's. Cloning, and the reactions to
// another user's change, are the data file's own.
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
int TDataFile::IndexFieldCount() const { return cursor_.IndexFieldCount(); }
bool TDataFile::IndexUnique() const { return cursor_.IndexUnique(); }
// In physical order no index is current: the index file keeps the settings of the slot selected
// before (after a change, often the deleted-records index), whose name must not leak out, or a
// clone would try to select it by name.
std::string TDataFile::GetIndexName() const {
  return InPhysicalOrder() ? std::string() : indexFile_->CurrentIndexName();
}

bool TDataFile::SameIndexName(const std::string& a, const std::string& b) const {
  return SameTextIgnoringCase(LanguageId(), SortId(), a, b);
}

void TDataFile::ForgetCachedState() {
  // The index cursor keeps its own position (its key, or its physical record number), which may
  // lie ahead of the current record while a move is under way: it finds its entry again when next
  // used, or the gap where the entry was.
  const bool hadRecord = cursor_.Current() != nullptr;
  cursor_.Forget();
  store_.ForgetAll();
  cursor_.ResetView();
  if (hadRecord) cursor_.ReloadCurrentRecord();
}

void TDataFile::Refresh() {
  TReadBracket bracket(*this);
  if (!BeginRead()) ResetView();
  LoadCurrentRecord(1);
}

void TDataFile::First() {
  TReadBracket bracket(*this);
  cursor_.First();
}

void TDataFile::Last() {
  TReadBracket bracket(*this);
  cursor_.Last();
}

TEngineErrorCode TDataFile::Next(uint8_t* record) {
  TReadBracket bracket(*this);
  return cursor_.Next(record);
}

TEngineErrorCode TDataFile::Prior(uint8_t* record) {
  TReadBracket bracket(*this);
  return cursor_.Prior(record);
}

TEngineErrorCode TDataFile::GetCurrentRecord(uint8_t* record, bool lock) {
  TReadBracket bracket(*this);
  // Editing starts from other users' latest data: the lock's change check comes before the copy.
  // Only the record under the cursor is locked; at either end, or when the record has left the
  // view meanwhile, there is none and the lock raises 10258.
  if (lock) LockRecord(0);
  if (const TEngineErrorCode end = cursor_.EndCode()) {
    cursor_.BlankRecord(record);
    return end;
  }
  if (!cursor_.Current()) {
    cursor_.BlankRecord(record);
    return kErrRecordNotFound;
  }
  cursor_.CopyCurrentRecord(record);
  return 0;
}

void TDataFile::SetRecNo(int32_t n) {
  TReadBracket bracket(*this);
  cursor_.SetRecNo(n);
}

int32_t TDataFile::RecNo() { return cursor_.RecNo(); }
int32_t TDataFile::RecordCount() { return cursor_.RecordCount(); }
uint16_t TDataFile::BookmarkSize() const { return cursor_.BookmarkSize(); }
void TDataFile::GetBookmark(uint8_t* bookmark) const { cursor_.GetBookmark(bookmark); }

void TDataFile::GotoBookmark(const uint8_t* bookmark, bool nearest) {
  TReadBracket bracket(*this);
  cursor_.GotoBookmark(bookmark, nearest);
}

int TDataFile::CompareBookmarks(const uint8_t* a, const uint8_t* b) const {
  return cursor_.CompareBookmarks(a, b);
}

bool TDataFile::FindKey(bool keyIsRaw, const uint8_t* key, int fieldCount, bool nearest,
                        int partialLength, uint8_t* record) {
  if (!key || InPhysicalOrder()) return false;
  TReadBracket bracket(*this);
  return cursor_.FindKey(keyIsRaw, key, fieldCount, nearest, partialLength, record);
}

void TDataFile::SetRange(bool keyIsRaw, const uint8_t* start, int startFieldCount,
                         const uint8_t* end, int endFieldCount) {
  if (InPhysicalOrder()) return;
  TReadBracket bracket(*this);
  cursor_.SetRange(keyIsRaw, start, startFieldCount, end, endFieldCount);
}

void TDataFile::CancelRange() {
  TReadBracket bracket(*this);
  cursor_.CancelRange();
}

void TDataFile::SetIndexName(const std::string& name) {
  TReadBracket bracket(*this);
  cursor_.SetIndexName(name);
}

void TDataFile::SyncCursor() { cursor_.SyncCursor(); }

TEngineErrorCode TDataFile::GotoCurrent(TDataFile& other) {
  TReadBracket bracket(*this);
  return cursor_.GotoRecordOf(other.cursor_.Current());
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
  if (indexFile_->Cursor().RangeActive || !indexFile_->Filters().empty()) clone->cursor_.ResetView();
  clone->GotoCurrent(*this);
  return clone;
}

}  // namespace korvel
