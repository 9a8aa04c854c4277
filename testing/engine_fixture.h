// A test fixture that starts the engine before each test and stops it after, so every test gets
// a fresh file session (empty error context, no in-memory files, no passwords), and the file fault
// hook set for one scope only.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "engine/base/errors.h"
#include "engine/base/file_handler.h"
#include "engine/base/file_session.h"

namespace korvel::testing {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeEngine(); }
  void TearDown() override { FinalizeEngine(); }
};

// The engine error code carried by a thrown EKORVELEngineError, or 0 when none was thrown.
template <typename F>
TEngineErrorCode EngineErrorOf(F&& f) {
  try {
    f();
  } catch (const EKORVELEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Sets the file fault hook for the life of the object and takes it back at the end, also when
// an assertion leaves the test early.
class ScopedFileFault {
 public:
  explicit ScopedFileFault(TFileFaultHook hook) { SetFileFaultHook(std::move(hook)); }
  ~ScopedFileFault() { SetFileFaultHook(nullptr); }
  ScopedFileFault(const ScopedFileFault&) = delete;
  ScopedFileFault& operator=(const ScopedFileFault&) = delete;
};

// Makes every WriteOver check the bytes it is handed against the file's (file_handler.h) for the
// life of the object; a difference raises std::logic_error.
class ScopedWriteOverCheck {
 public:
  ScopedWriteOverCheck() { SetWriteOverCheck(true); }
  ~ScopedWriteOverCheck() { SetWriteOverCheck(false); }
  ScopedWriteOverCheck(const ScopedWriteOverCheck&) = delete;
  ScopedWriteOverCheck& operator=(const ScopedWriteOverCheck&) = delete;
};

}  // namespace korvel::testing
