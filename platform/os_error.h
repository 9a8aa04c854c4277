// Operating-system error numbers, always in Windows numbering.
//
// Each failing call of the platform layer records its error for the calling thread; the Linux
// side maps errno to the Windows number (ENOENT 2, ENOTDIR 3, EMFILE/ENFILE 4, EACCES/EPERM/EROFS
// 5, EBADF 6, ENOMEM 8, EXDEV 17, a refused sharing mode 32, a refused lock 33, EEXIST 183, and a
// few more whose own numbers would collide with these); any other errno keeps its own number.
// The value stays until the next failure of the same thread.
#pragma once

#include <cstdint>

namespace korvel::platform {

inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorNotSameDevice = 17;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorLockViolation = 33;
inline constexpr uint32_t kErrorNetNameDeleted = 64;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorNotLocked = 158;
inline constexpr uint32_t kErrorAlreadyExists = 183;

// The error of the last failed platform call in this thread.
uint32_t LastOsError();
// Records an error for this thread (the platform implementations call it on every failure).
void SetLastOsError(uint32_t error);

}  // namespace korvel::platform
