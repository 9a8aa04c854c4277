// The shared-read / exclusive-write lock protocol of the index and BLOB files.
//
// Each reader locks one byte of its own, drawn at random, at 2147483647 - slot (slot 1..65534);
// a writer locks the 65535 bytes from 2147418112 (7FFF0000 hex), which cover every read slot.
// Readers therefore never block each other, a writer waits for the readers of the moment, and
// readers wait while a writer holds its range. Every attempt is one LockBytes call; a refused
// attempt is retried up to LockRetryLimit() more times (8192 unless set), 3 ms apart (a new slot
// is drawn for each reader retry). The bytes lie far beyond any real file size, so locks never
// cover data.
#pragma once

#include <cstdint>
#include <functional>

namespace korvel {

class TFileHandler;

inline constexpr uint32_t kReadSlotBase = 2147483647u;
inline constexpr uint32_t kWriteRangeStart = 2147418112u;
inline constexpr uint32_t kWriteRangeLength = 65535u;
inline constexpr int kDefaultLockRetries = 8192;
inline constexpr uint32_t kLockRetryDelayMs = 3;
// An unlock the operating system refuses is tried this often in all, kLockRetryDelayMs apart: a
// lock left behind would block every other user of the table until the handle closes.
inline constexpr int kUnlockAttempts = 3;

// Retries after a refused attempt at a table's data lock byte, read slot or write range: about
// 25 s with the default. Process-wide; a smaller limit makes a blocked table fail sooner.
int LockRetryLimit();
void SetLockRetryLimit(int retries);

struct TReadWriteLockState {
  bool readHeld = false;
  bool writeHeld = false;
  uint16_t readSlot = 0;  // the slot held, or last tried
};

// Tries to lock length bytes at offset() (asked anew for every attempt), retrying a refused
// attempt up to LockRetryLimit() times, kLockRetryDelayMs apart; false when all were refused.
bool RetryLockBytes(TFileHandler& file, const std::function<uint32_t()>& offset, uint32_t length);
// Gives back length bytes at offset, up to kUnlockAttempts tries; false when all were refused.
bool UnlockBytesRetrying(TFileHandler& file, uint32_t offset, uint32_t length);

// Take or give back the read slot / write range of file. Lock functions return true at once when
// already held and false when the retries ran out; unlock functions return false when the
// operating system refused every attempt at the unlock (the held mark is cleared either way).
bool LockReadSlot(TFileHandler& file, TReadWriteLockState& state);
bool UnlockReadSlot(TFileHandler& file, TReadWriteLockState& state);
bool LockWriteRange(TFileHandler& file, TReadWriteLockState& state);
bool UnlockWriteRange(TFileHandler& file, TReadWriteLockState& state);

}  // namespace korvel
