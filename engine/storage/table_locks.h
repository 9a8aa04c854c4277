// TTableLocks: the locks one cursor holds on its table, and the check for other users' changes
// that taking the read or write lock makes.
//
// Owned by one TDataFile and used by it alone, one thread at a time. Other cursors, in this
// process or others, are seen only through the byte-range locks and the files' change counters.
// What the locks need from their table (its three files, its header image, its cached state)
// comes through the narrow TLockedTable interface.
//
// Lock bytes (far beyond any real file size, so they never cover data):
//   .DAT  2147483647         data lock byte: the table's write semaphore, one writer at a time
//   .DAT  2147483646 - n     record lock of physical record n
//   .IDX  read slots and write range (file_locks.h); .BLB the same, when the table has Blob fields
// Exclusive cursors and files with the read-only attribute take no locks and detect no changes.
//
// The read lock (an index read slot, and a BLOB read slot) brackets reading; the write lock (the
// data lock byte, then the index and BLOB write ranges) brackets a change. Taking either checks
// the change counters and, when another user changed the table, has the table drop what it
// cached. Neither nests: taking one that is held does nothing, and one release gives it back.
//
// Invariants (CheckInvariants):
//   - a record is held at most once, and only records numbered from 1;
//   - the read lock and the write lock are never held together (the write lock takes over);
//   - the write lock holds the data lock byte and the index write range; the read lock holds the
//     index read slot;
//   - where locks do not apply, nothing is held;
//   - a lock attempt that fails, or whose change check fails, leaves none of its locks behind.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/errors.h"

namespace korvel {

class TFileHandler;
class TIndexFile;
class TBlobFile;

inline constexpr uint8_t kDefaultLockRetryCount = 15;
inline constexpr uint16_t kDefaultLockWaitTime = 100;

// What the locks need from the table they guard.
class TLockedTable {
 public:
  virtual ~TLockedTable() = default;

  virtual TFileHandler& LockedDataFile() = 0;
  virtual TIndexFile& LockedIndexFile() = 0;
  // The BLOB file when the table has Blob fields and it is open, else nullptr.
  virtual TBlobFile* LockedBlobFile() = 0;
  // The physical number of the record under the cursor; 0 when there is none (also at either
  // end, where the record read last may still be at hand).
  virtual int32_t CurrentRecordNumber() = 0;
  // The change counter of the header image.
  virtual int32_t HeaderChangeCounter() const = 0;
  // Reads the data header again (another user changed it).
  virtual void ReReadHeader() = 0;
  // Another user changed the table: drop the cached records and find the position again.
  virtual void ForgetCachedState() = 0;
};

class TTableLocks {
 public:
  explicit TTableLocks(TLockedTable& table) : table_(table) {}
  TTableLocks(const TTableLocks&) = delete;
  TTableLocks& operator=(const TTableLocks&) = delete;

  // Record lock retries: refused attempts are retried RetryCount times, WaitTime ms apart.
  uint8_t RetryCount = kDefaultLockRetryCount;
  uint16_t WaitTime = kDefaultLockWaitTime;

  // True unless the table is open exclusively or has the read-only attribute.
  bool Apply() const;
  // With strict change detection, every operation checks for changes at its start; without it,
  // only taking a lock or reading from the file does. REQUIRES: set while closed.
  bool StrictChangeDetection() const { return strict_; }
  void SetStrictChangeDetection(bool value) { strict_ = value; }

  // The data lock byte; false when the retries (file_locks.h) ran out.
  bool LockDataFile();
  bool UnlockDataFile();
  // Locks physical record n (0 = the current record), retrying RetryCount times WaitTime ms
  // apart; raises 10258. Without strict change detection the read lock is taken first.
  void LockRecord(int32_t recordNumber);
  // Raises 10242 when the operating system refuses, or n is 0 without a record under the cursor.
  void UnlockRecord(int32_t recordNumber);
  void UnlockAllRecords();
  bool IsLocked(int32_t recordNumber) const;
  const std::vector<int32_t>& HeldRecords() const { return records_; }

  // Takes the read lock and checks for changes: true when another user changed the table. False
  // at once when a lock is already held or locks do not apply. Raises 10249 (no lock) or the
  // change check's error, with nothing of it held.
  bool BeginRead();
  void EndRead();
  // Takes the write lock (giving the read lock back first) and checks for changes; raises 10249
  // or the change check's error, with nothing of it held.
  void BeginWrite();
  void EndWrite();
  // Gives back the read or write lock after a failure; raises nothing.
  void GiveBack();
  bool ReadLocked() const { return readLock_; }
  bool WriteLocked() const { return writeLock_; }
  bool DataLocked() const { return dataLock_; }

  // Re-reads the data header when its change counter differs from the image's: true then.
  bool HeaderChanged();
  // Compares the index, data and BLOB change counters with what was read; on a change, re-reads
  // and has the table drop its cached state. True when anything changed.
  bool CheckForChanges();

  // Gives every lock back, raising nothing (a lock that cannot be given back goes with the
  // handle), and forgets them all.
  void ReleaseAll();

  // Throws std::logic_error naming the broken invariant (a fault of this code, never of the
  // files). Called by the tests, and after each lock operation in debug builds.
  void CheckInvariants() const;

 private:
  void DebugCheck() const;
  int32_t ResolveRecord(int32_t recordNumber, TEngineErrorCode error) const;
  [[noreturn]] void Raise(TEngineErrorCode code) const;

  TLockedTable& table_;
  bool strict_ = false;
  bool readLock_ = false;
  bool writeLock_ = false;
  bool dataLock_ = false;
  std::vector<int32_t> records_;
};

}  // namespace korvel
