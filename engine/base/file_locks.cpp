/*
 * Wraps TFileHandler::LockBytes in bounded retry loops and keeps, in TReadWriteLockState, which of
 * a handler's read slot and write range it holds. Each lock function returns at once when its mark
 * is set. Each unlock function clears its mark before trying, so a refused unlock is not repeated
 * by a later call.
 */
#include "engine/base/file_locks.h"

#include <atomic>
#include <functional>

#include "engine/base/engine_random.h"
#include "engine/base/file_handler.h"
#include "platform/clock.h"

namespace korvel {

namespace {

// Relaxed ordering is enough: the limit is read once per attempt and orders no other data.
std::atomic<int> lockRetryLimit{kDefaultLockRetries};

// Slot 0 would give kReadSlotBase itself, 2147483647, the byte just past the write range
// 2147418112..2147483646, which a writer would then not cover. So 0 is moved to 1.
uint16_t DrawReadSlot() {
  uint16_t slot = uint16_t(EngineRandom(65535));
  return slot == 0 ? 1 : slot;
}

}  // namespace

int LockRetryLimit() { return lockRetryLimit.load(std::memory_order_relaxed); }

void SetLockRetryLimit(int retries) {
  // A negative limit is clamped to 0, which still allows one attempt.
  lockRetryLimit.store(retries < 0 ? 0 : retries, std::memory_order_relaxed);
}

bool RetryLockBytes(TFileHandler& file, const std::function<uint32_t()>& offset,
                    uint32_t length) {
  // The <= gives the limit plus one attempts, for example 8193 by default. The sleep comes only
  // between attempts, never before the first.
  for (int attempt = 0; attempt <= LockRetryLimit(); ++attempt) {
    if (attempt > 0) platform::SleepMilliseconds(kLockRetryDelayMs);
    if (file.LockBytes(offset(), length, true)) return true;
  }
  return false;
}

bool UnlockBytesRetrying(TFileHandler& file, uint32_t offset, uint32_t length) {
  // A fixed number of attempts, independent of the process-wide retry limit.
  for (int attempt = 0; attempt < kUnlockAttempts; ++attempt) {
    if (attempt > 0) platform::SleepMilliseconds(kLockRetryDelayMs);
    if (file.LockBytes(offset, length, false)) return true;
  }
  return false;
}

bool LockReadSlot(TFileHandler& file, TReadWriteLockState& state) {
  if (state.readHeld) return true;
  state.readHeld = RetryLockBytes(
      file,
      [&state] {
        // The lambda stores each drawn slot in state, so after success readSlot names the byte
        // actually locked, which UnlockReadSlot needs.
        state.readSlot = DrawReadSlot();  // a new slot for every attempt
        return kReadSlotBase - state.readSlot;
      },
      1);
  return state.readHeld;
}

bool UnlockReadSlot(TFileHandler& file, TReadWriteLockState& state) {
  if (!state.readHeld) return true;
  // The mark is cleared before unlocking, so even a failed unlock leaves the state showing nothing
  // held.
  state.readHeld = false;
  return UnlockBytesRetrying(file, kReadSlotBase - state.readSlot, 1);
}

bool LockWriteRange(TFileHandler& file, TReadWriteLockState& state) {
  if (state.writeHeld) return true;
  state.writeHeld = RetryLockBytes(file, [] { return kWriteRangeStart; }, kWriteRangeLength);
  return state.writeHeld;
}

bool UnlockWriteRange(TFileHandler& file, TReadWriteLockState& state) {
  if (!state.writeHeld) return true;
  state.writeHeld = false;
  return UnlockBytesRetrying(file, kWriteRangeStart, kWriteRangeLength);
}

}  // namespace korvel
