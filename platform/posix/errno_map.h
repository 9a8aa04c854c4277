// Maps errno values to the Windows error numbers the engine's error table knows.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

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
    // Errors Windows reports under numbers of their own; several errno values would otherwise
    // read as unrelated Windows errors (EIO 5 as access denied, EEXIST 17 as not same device).
    case EISDIR: return kErrorAccessDenied;
    case EEXIST: return kErrorAlreadyExists;
    case EIO: return 1117;           // ERROR_IO_DEVICE
    case ENOSPC: return kErrorDiskFull;
    case EINVAL: return kErrorInvalidParameter;
    case ENOTEMPTY: return 145;      // ERROR_DIR_NOT_EMPTY
    case ENAMETOOLONG: return 206;   // ERROR_FILENAME_EXCED_RANGE
    default: return static_cast<uint32_t>(error);
  }
}

// Records the current errno as this thread's last error; returns false for call-site brevity.
inline bool FailWithErrno() {
  SetLastOsError(WindowsErrorFromErrno(errno));
  return false;
}

// Records errno for a failed call on path. Windows tells a missing file (2) from a missing
// directory (3); Linux says ENOENT for both, so the directory is looked at.
inline bool FailWithPathErrno(const std::string& path) {
  int error = errno;
  if (error == ENOENT) {
    size_t slash = path.find_last_of('/');
    struct stat st;
    if (slash != std::string::npos && slash > 0 &&
        (stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      SetLastOsError(kErrorPathNotFound);
      return false;
    }
  }
  SetLastOsError(WindowsErrorFromErrno(error));
  return false;
}

}  // namespace korvel::platform
