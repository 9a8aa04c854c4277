/*
 * Keeps the last recorded OS error per thread, so threads never overwrite each other's error.
 */
#include "platform/os_error.h"

namespace korvel::platform {
namespace {
thread_local uint32_t lastError = 0;
}

uint32_t LastOsError() { return lastError; }
void SetLastOsError(uint32_t error) { lastError = error; }

}  // namespace korvel::platform
