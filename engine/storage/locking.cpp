// Multi-user locking and change detection of a cursor.
//
// Lock bytes (far beyond any real file size, so they never cover data):
//   .DAT  2147483647         data lock byte: the table's write semaphore, one writer at a time
//   .DAT  2147483646 - n     record lock of physical record n
//   .IDX  read slots and write range (file_locks.h); .BLB the same
// Exclusive cursors and files with the read-only attribute take no locks and detect no changes.
#include <algorithm>

#include "engine/base/conversions.h"
#include "engine/base/errors.h"
#include "engine/index/index_file.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/brackets.h"
#include "engine/storage/data_file.h"
#include "platform/clock.h"

namespace korvel {
namespace {

constexpr uint32_t kDataLockByte = 2147483647u;
constexpr uint32_t kRecordLockBase = 2147483646u;

}  // namespace

bool TDataFile::LockDataFile() {
  if (dataLock_) return true;
  dataLock_ = RetryLockBytes(*this, [] { return kDataLockByte; }, 1);
  return dataLock_;
}

bool TDataFile::UnlockDataFile() {
  if (!dataLock_) return true;
  dataLock_ = false;
  return LockBytes(kDataLockByte, 1, false);
}

void TDataFile::LockRecord(int32_t recordNumber) {
  if (!LocksApply()) return;
  if (!strictChangeDetection_) BeginRead();
  if (recordNumber == 0) {
    if (!current_) Raise(kErrRecordInUse);
    recordNumber = current_->RecordNumber();
  }
  if (IsLocked(recordNumber)) return;
  for (int failures = 0;; ++failures) {
    if (LockBytes(kRecordLockBase - uint32_t(recordNumber), 1, true)) break;
    if (failures >= LockRetryCount) Raise(kErrRecordInUse);
    DelayMilliseconds(LockWaitTime);
  }
  recordLocks_.push_back(recordNumber);
}

void TDataFile::UnlockRecord(int32_t recordNumber) {
  if (!LocksApply()) return;
  if (recordNumber == 0) {
    if (!current_) Raise(kErrCannotUnlock);
    recordNumber = current_->RecordNumber();
  }
  auto it = std::find(recordLocks_.begin(), recordLocks_.end(), recordNumber);
  if (it == recordLocks_.end()) return;
  recordLocks_.erase(it);
  if (!LockBytes(kRecordLockBase - uint32_t(recordNumber), 1, false)) Raise(kErrCannotUnlock);
}

void TDataFile::UnlockAllRecords() {
  while (!recordLocks_.empty()) UnlockRecord(recordLocks_.back());
}

bool TDataFile::IsLocked(int32_t recordNumber) const {
  return std::find(recordLocks_.begin(), recordLocks_.end(), recordNumber) != recordLocks_.end();
}

bool TDataFile::BeginRead() {
  if (sharedLock_ || writeLock_ || !LocksApply()) return false;
  if (!indexFile_->LockIndexRead()) Raise(kErrLockFailure);
  if (HasBlobFields() && blobFile_->IsOpen() && !blobFile_->LockBlobRead()) {
    indexFile_->UnlockIndexRead();  // a failed attempt never leaves a lock behind
    Raise(kErrLockFailure);
  }
  sharedLock_ = true;
  try {
    return CheckForChanges();
  } catch (...) {
    GiveBackLocks();  // the bracket that asked is not built: nobody else would
    throw;
  }
}

void TDataFile::EndRead() {
  if (!sharedLock_ || !LocksApply()) return;
  sharedLock_ = false;
  bool ok = true;
  if (HasBlobFields() && blobFile_->IsOpen()) ok = blobFile_->UnlockBlobRead();
  ok = indexFile_->UnlockIndexRead() && ok;
  if (!ok) Raise(kErrLockFailure);
}

void TDataFile::BeginWrite() {
  if (writeLock_ || !LocksApply()) return;
  // The write range covers every read slot, our own included, and a range is refused while any
  // overlapping lock is held: give the shared lock back first.
  EndRead();
  if (!LockDataFile()) Raise(kErrLockFailure);
  if (!indexFile_->LockIndexWrite()) {
    UnlockDataFile();
    Raise(kErrLockFailure);
  }
  if (HasBlobFields() && blobFile_->IsOpen() && !blobFile_->LockBlobWrite()) {
    indexFile_->UnlockIndexWrite();
    UnlockDataFile();
    Raise(kErrLockFailure);
  }
  writeLock_ = true;
  try {
    CheckForChanges();
  } catch (...) {
    GiveBackLocks();
    throw;
  }
}

// Releases the shared or write lock after a failure, keeping the first error.
void TDataFile::GiveBackLocks() {
  try {
    EndWrite();
    EndRead();
  } catch (const std::exception&) {
    // A lock that cannot be given back goes with the handle.
  }
}

void TDataFile::EndWrite() {
  if (!writeLock_ || !LocksApply()) return;
  writeLock_ = false;
  bool ok = true;
  if (HasBlobFields() && blobFile_->IsOpen()) ok = blobFile_->UnlockBlobWrite();
  ok = indexFile_->UnlockIndexWrite() && ok;
  ok = UnlockDataFile() && ok;
  if (!ok) Raise(kErrLockFailure);
}

bool TDataFile::HeaderChanged() {
  uint8_t counter[4];
  Seek(0, 0);
  Read(counter, 4, false);
  if (DecodeI32(counter) == header_.ChangeCounter()) return false;
  ReadHeader();
  return true;
}

bool TDataFile::CheckForChanges() {
  bool changed = false;
  const bool indexChanged = indexFile_->IndexHeaderChanged();
  if (indexChanged || HeaderChanged()) {
    // The index cursor keeps its own position (its key, or its physical record number), which
    // may lie ahead of the current record while a move is under way: it finds its entry again
    // when next used, or the gap where the entry was.
    const bool hadRecord = current_ != nullptr;
    if (indexChanged) {
      indexFile_->InvalidatePages();
      ReadHeader();
    }
    current_ = nullptr;
    cache_.ForgetAll();
    ResetView();
    if (hadRecord) ReloadCurrentRecord();
    changed = true;
  }
  if (HasBlobFields() && blobFile_->IsOpen() && blobFile_->BlobHeaderChanged()) changed = true;
  return changed;
}

void TDataFile::Refresh() {
  TReadBracket bracket(*this);
  if (!BeginRead()) ResetView();
  LoadCurrentRecord(1);
}

}  // namespace korvel
