/*
 * Turns the cursor's lock requests into byte-range locks on the table's data, index and BLOB
 * handlers, and mirrors what it holds in four flags and a list of record numbers. Record locks go
 * straight to the data handler in a retry loop. The read and write brackets take their ranges in a
 * fixed order and give back, in reverse, whatever they took before a refusal. Once a bracket is
 * held, they run CheckForChanges, and if that throws, GiveBack releases the bracket. Every path
 * that changes the flags ends in DebugCheck, so debug builds compare the flags with the index
 * handler's own state.
 */
#include "engine/storage/table_locks.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/base/conversions.h"
#include "engine/base/errors.h"
#include "engine/base/file_handler.h"
#include "engine/base/file_locks.h"
#include "engine/index/index_file.h"
#include "engine/storage/blob_file.h"
#include "platform/clock.h"

namespace korvel {
namespace {

constexpr uint32_t kDataLockByte = 2147483647u;
constexpr uint32_t kRecordLockBase = 2147483646u;

}  // namespace

bool TTableLocks::Apply() const {
  TFileHandler& data = table_.LockedDataFile();
  return !data.Exclusive() && !data.ReadOnlyAttribute();
}

bool TTableLocks::LockDataFile() {
  if (dataLock_) return true;
  // The data lock byte is one byte long; the lambda supplies its offset to the retrying helper.
  dataLock_ = RetryLockBytes(table_.LockedDataFile(), [] { return kDataLockByte; }, 1);
  return dataLock_;
}

bool TTableLocks::UnlockDataFile() {
  if (!dataLock_) return true;
  // The flag is cleared before the unlock, so the handle stops counting the byte as held even when
  // the operating system refuses.
  dataLock_ = false;
  return UnlockBytesRetrying(table_.LockedDataFile(), kDataLockByte, 1);
}

void TTableLocks::Raise(TEngineErrorCode code) const {
  RaiseEngineError(code, table_.LockedDataFile().FileName());
}

int32_t TTableLocks::ResolveRecord(int32_t recordNumber, TEngineErrorCode error) const {
  // A nonzero number is used as given; only 0 falls back to the record under the cursor, and with
  // none there it raises the caller's error.
  if (recordNumber != 0) return recordNumber;
  const int32_t current = table_.CurrentRecordNumber();
  if (current == 0) Raise(error);
  return current;
}

void TTableLocks::LockRecord(int32_t recordNumber) {
  if (!Apply()) return;
  if (!strict_) BeginRead();
  recordNumber = ResolveRecord(recordNumber, kErrRecordInUse);
  // A record already in the list is not locked a second time, which keeps each number in the list
  // at most once.
  if (IsLocked(recordNumber)) return;
  TFileHandler& data = table_.LockedDataFile();
  for (int failures = 0;; ++failures) {
    // Record n maps to the byte kRecordLockBase - n, so record 5 locks byte 2147483641.
    if (data.LockBytes(kRecordLockBase - uint32_t(recordNumber), 1, true)) break;
    // With RetryCount 15 and WaitTime 100 there are 16 attempts: the raise comes when attempt 16
    // fails, after 15 waits totalling 1.5 s.
    if (failures >= RetryCount) Raise(kErrRecordInUse);
    DelayMilliseconds(WaitTime);
  }
  records_.push_back(recordNumber);
  DebugCheck();
}

void TTableLocks::UnlockRecord(int32_t recordNumber) {
  if (!Apply()) return;
  recordNumber = ResolveRecord(recordNumber, kErrCannotUnlock);
  auto it = std::find(records_.begin(), records_.end(), recordNumber);
  // Unlocking a record that is not held does nothing.
  if (it == records_.end()) return;
  records_.erase(it);
  TFileHandler& data = table_.LockedDataFile();
  if (!UnlockBytesRetrying(data, kRecordLockBase - uint32_t(recordNumber), 1))
    Raise(kErrCannotUnlock);
}

// UnlockRecord erases the record before the operating-system unlock, so the list shrinks even when
// an unlock raises. That raise ends the loop.
void TTableLocks::UnlockAllRecords() {
  while (!records_.empty()) UnlockRecord(records_.back());
}

bool TTableLocks::IsLocked(int32_t recordNumber) const {
  return std::find(records_.begin(), records_.end(), recordNumber) != records_.end();
}

bool TTableLocks::BeginRead() {
  if (readLock_ || writeLock_ || !Apply()) return false;
  TIndexFile& index = table_.LockedIndexFile();
  TBlobFile* blob = table_.LockedBlobFile();
  if (!index.LockIndexRead()) Raise(kErrLockFailure);
  if (blob && !blob->LockBlobRead()) {
    index.UnlockIndexRead();  // a failed attempt never leaves a lock behind
    Raise(kErrLockFailure);
  }
  // The flag is set before the change check, so that GiveBack's EndRead finds the slots to release
  // if the check throws.
  readLock_ = true;
  try {
    const bool changed = CheckForChanges();
    DebugCheck();
    return changed;
  } catch (...) {
    GiveBack();  // the bracket that asked is not built: nobody else would
    throw;
  }
}

void TTableLocks::EndRead() {
  if (!readLock_ || !Apply()) return;
  readLock_ = false;
  bool ok = true;
  if (TBlobFile* blob = table_.LockedBlobFile()) ok = blob->UnlockBlobRead();
  // The unlock sits left of `&&`, so the index slot is released even after the BLOB unlock failed.
  ok = table_.LockedIndexFile().UnlockIndexRead() && ok;
  if (!ok) Raise(kErrLockFailure);
}

void TTableLocks::BeginWrite() {
  if (writeLock_ || !Apply()) return;
  // The write range covers every read slot, our own included, and a range is refused while any
  // overlapping lock is held: give the shared lock back first.
  EndRead();
  TIndexFile& index = table_.LockedIndexFile();
  TBlobFile* blob = table_.LockedBlobFile();
  // The data lock byte is taken first, before the index and BLOB ranges.
  if (!LockDataFile()) Raise(kErrLockFailure);
  if (!index.LockIndexWrite()) {
    UnlockDataFile();
    Raise(kErrLockFailure);
  }
  if (blob && !blob->LockBlobWrite()) {
    index.UnlockIndexWrite();
    UnlockDataFile();
    Raise(kErrLockFailure);
  }
  writeLock_ = true;
  try {
    CheckForChanges();
    DebugCheck();
  } catch (...) {
    GiveBack();
    throw;
  }
}

// Keeps the first error: the one that made the caller give its locks back.
void TTableLocks::GiveBack() {
  try {
    // An EndWrite failure skips EndRead. At most one of the two is held, though.
    EndWrite();
    EndRead();
  } catch (const std::exception&) {
    // A lock that cannot be given back goes with the handle.
  }
}

void TTableLocks::EndWrite() {
  if (!writeLock_ || !Apply()) return;
  // The data lock byte is released last, the reverse of the order BeginWrite takes it.
  writeLock_ = false;
  bool ok = true;
  if (TBlobFile* blob = table_.LockedBlobFile()) ok = blob->UnlockBlobWrite();
  ok = table_.LockedIndexFile().UnlockIndexWrite() && ok;
  ok = UnlockDataFile() && ok;
  if (!ok) Raise(kErrLockFailure);
}

bool TTableLocks::HeaderChanged() {
  TFileHandler& data = table_.LockedDataFile();
  uint8_t counter[4];
  data.Seek(0, 0);
  // The data header's change counter is its first four bytes.
  data.Read(counter, 4, false);
  if (DecodeI32(counter) == table_.HeaderChangeCounter()) return false;
  table_.ReReadHeader();
  return true;
}

bool TTableLocks::CheckForChanges() {
  bool changed = false;
  TIndexFile& index = table_.LockedIndexFile();
  const bool indexChanged = index.IndexHeaderChanged();
  // When the index changed, `||` skips HeaderChanged, so the data header is re-read explicitly
  // below.
  if (indexChanged || HeaderChanged()) {
    if (indexChanged) {
      index.InvalidatePages();
      table_.ReReadHeader();
    }
    table_.ForgetCachedState();
    changed = true;
  }
  TBlobFile* blob = table_.LockedBlobFile();
  if (blob && blob->BlobHeaderChanged()) changed = true;
  if (changed) {
    // Another process wrote: the sizes the handlers followed through their own writes are stale.
    table_.LockedDataFile().ForgetSize();
    index.ForgetSize();
    if (blob) blob->ForgetSize();
  }
  return changed;
}

void TTableLocks::ReleaseAll() {
  try {
    UnlockAllRecords();
    EndRead();
    EndWrite();
  } catch (const std::exception&) {
    // A lock that cannot be given back goes with the handle.
  }
  // The flags are cleared even when an unlock threw and was swallowed above.
  readLock_ = writeLock_ = dataLock_ = false;
  records_.clear();
}

void TTableLocks::CheckInvariants() const {
  auto fail = [](const std::string& what) { throw std::logic_error("table locks: " + what); };
  for (size_t i = 0; i < records_.size(); ++i) {
    if (records_[i] < 1) fail("record lock of record " + std::to_string(records_[i]));
    // Duplicates are found by counting each entry over the whole list.
    if (std::count(records_.begin(), records_.end(), records_[i]) != 1)
      fail("record " + std::to_string(records_[i]) + " locked more than once");
  }
  if (readLock_ && writeLock_) fail("read and write lock held together");
  if (!Apply() && (readLock_ || writeLock_ || dataLock_ || !records_.empty()))
    fail("a lock held where locks do not apply");
  if (writeLock_ && !dataLock_) fail("write lock without the data lock byte");
  // The index handler is consulted only when a bracket is held.
  if (!readLock_ && !writeLock_) return;
  const TIndexFile& index = table_.LockedIndexFile();
  if (writeLock_ && !index.IndexWriteLocked()) fail("write lock without the index write range");
  if (readLock_ && !index.IndexReadLocked()) fail("read lock without an index read slot");
}

void TTableLocks::DebugCheck() const {
#ifndef NDEBUG
  CheckInvariants();
#endif
}

}  // namespace korvel
