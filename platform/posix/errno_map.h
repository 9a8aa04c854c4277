// Maps errno values to the Windows error numbers the engine's error table knows.
#pragma once

#include <cerrno>
#include <cstdint>

#include "platform/os_error.h"

namespace korvel::platform {

inline uint32_t WindowsErrorFromErrno(int error) {
  switch (error) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EXDEV: return kErrorNotSameDevice;
    default: return static_cast<uint32_t>(error);
  }
}

// Records the current errno as this thread's last error; returns false for call-site brevity.
inline bool FailWithErrno() {
  SetLastOsError(WindowsErrorFromErrno(errno));
  return false;
}

}  // namespace korvel::platform
