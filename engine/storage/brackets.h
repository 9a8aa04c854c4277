// Scope guards for the lock brackets of one cursor operation (internal to the storage layer).
//
// TReadBracket: with strict change detection the operation starts with BeginRead; it always ends
// with EndRead, so a shared lock taken anywhere inside (a record read from the file takes one)
// is given back also when the operation fails. TWriteBracket: BeginWrite at the start, EndWrite
// at the end, also on failure; a refused release never turns a written change into a failure. TRecordLockGuard holds the record lock of one change.
#pragma once

#include "engine/storage/data_file.h"

namespace korvel {

class TReadBracket {
 public:
  explicit TReadBracket(TDataFile& table) : table_(table) {
    if (table_.StrictChangeDetection()) table_.BeginRead();
  }
  ~TReadBracket() noexcept(false) {
    // Most operations find everything cached and take no lock: nothing to give back.
    if (!table_.ReadLocked()) return;
    // Never throw while an exception is passing: the operation's own failure is what the caller
    // hears about, and a bracket running inside a destructor while another exception unwinds
    // must not end the program. Asked only here, so that the operations that take no lock (most
    // steps of a walk) do not pay for the question.
    if (std::uncaught_exceptions() > 0) {
      try {
        table_.EndRead();
      } catch (const std::exception&) {
      }
    } else {
      table_.EndRead();
    }
  }
  TReadBracket(const TReadBracket&) = delete;
  TReadBracket& operator=(const TReadBracket&) = delete;

 private:
  TDataFile& table_;
};

class TWriteBracket {
 public:
  explicit TWriteBracket(TDataFile& table) : table_(table) { table_.BeginWrite(); }
  // Never raises. When the operation failed, its error is what the caller hears about. When it
  // succeeded, its writes are in the files: a lock the operating system refuses to give back
  // (each unlock is retried) must not make the caller believe the change failed and do it
  // again. Such a lock goes with the handle at the latest (the next write of this cursor takes
  // it over and gives it back), and other users meanwhile get 10249 as for any held lock.
  ~TWriteBracket() {
    try {
      table_.EndWrite();
    } catch (const std::exception&) {
    }
    try {
      table_.EndRead();
    } catch (const std::exception&) {
    }
  }
  TWriteBracket(const TWriteBracket&) = delete;
  TWriteBracket& operator=(const TWriteBracket&) = delete;

 private:
  TDataFile& table_;
};

// Gives a record lock taken for one change back at the end of the change, also on failure.
class TRecordLockGuard {
 public:
  TRecordLockGuard(TDataFile& table, int32_t recordNumber) : table_(table), recordNumber_(recordNumber) {
    table_.LockRecord(recordNumber_);
  }
  ~TRecordLockGuard() {
    try {
      table_.UnlockRecord(recordNumber_);
    } catch (const std::exception&) {
      // The change's own outcome is what the caller needs to hear about.
    }
  }
  TRecordLockGuard(const TRecordLockGuard&) = delete;
  TRecordLockGuard& operator=(const TRecordLockGuard&) = delete;

 private:
  TDataFile& table_;
  int32_t recordNumber_;
};

}  // namespace korvel
