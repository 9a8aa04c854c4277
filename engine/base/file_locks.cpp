#include "engine/base/file_locks.h"

#include <atomic>

#include "engine/base/engine_random.h"
#include "engine/base/file_handler.h"
#include "platform/clock.h"

namespace korvel {

namespace {

std::atomic<int> lockRetryLimit{kDefaultLockRetries};

uint16_t DrawReadSlot() {
  uint16_t slot = uint16_t(EngineRandom(65535));
  return slot == 0 ? 1 : slot;
}

}  // namespace

int LockRetryLimit() { return lockRetryLimit.load(std::memory_order_relaxed); }

void SetLockRetryLimit(int retries) {
  lockRetryLimit.store(retries < 0 ? 0 : retries, std::memory_order_relaxed);
}

bool LockReadSlot(TFileHandler& file, TReadWriteLockState& state) {
  if (state.readHeld) return true;
  for (int attempt = 0; attempt <= LockRetryLimit(); ++attempt) {
    if (attempt > 0) platform::SleepMilliseconds(kLockRetryDelayMs);
    state.readSlot = DrawReadSlot();
    if (file.LockBytes(kReadSlotBase - state.readSlot, 1, true)) {
      state.readHeld = true;
      return true;
    }
  }
  return false;
}

bool UnlockReadSlot(TFileHandler& file, TReadWriteLockState& state) {
  if (!state.readHeld) return true;
  state.readHeld = false;
  return file.LockBytes(kReadSlotBase - state.readSlot, 1, false);
}

bool LockWriteRange(TFileHandler& file, TReadWriteLockState& state) {
  if (state.writeHeld) return true;
  for (int attempt = 0; attempt <= LockRetryLimit(); ++attempt) {
    if (attempt > 0) platform::SleepMilliseconds(kLockRetryDelayMs);
    if (file.LockBytes(kWriteRangeStart, kWriteRangeLength, true)) {
      state.writeHeld = true;
      return true;
    }
  }
  return false;
}

bool UnlockWriteRange(TFileHandler& file, TReadWriteLockState& state) {
  if (!state.writeHeld) return true;
  state.writeHeld = false;
  return file.LockBytes(kWriteRangeStart, kWriteRangeLength, false);
}

}  // namespace korvel
