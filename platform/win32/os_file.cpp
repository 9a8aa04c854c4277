// OsFile on Windows: CreateFileA sharing modes, positioned ReadFile/WriteFile through OVERLAPPED
// offsets on a synchronous handle, LockFile/UnlockFile.
//
// The handle is synchronous, so an OVERLAPPED offset makes each call positioned and the call
// still completes before it returns; the system's own file pointer is never relied upon.
//
// Where Wine departs from Windows, the departure is evened out here so that both report the same:
// - Wine run by root opens a file with the read-only attribute for writing (its attribute is
//   the Unix mode, which root ignores); Windows refuses with error 5, so the attribute is checked
//   before a writing open or a Create.
// - Wine truncates through a read-only handle with error 87, Windows with 5.
// - Wine refuses the unlock of a range that is not locked with error 33, Windows with 158.
// - Wine's sharing modes are invisible to Linux processes: every open also holds its lock in the
//   sharing range (platform/sharing_range.h), and Create truncates only once it holds the range.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/os_file.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/sharing_range.h"

namespace korvel::platform {
namespace {

bool FailWithLastError() {
  SetLastOsError(GetLastError());
  return false;
}

int64_t FailCountWithLastError() {
  SetLastOsError(GetLastError());
  return -1;
}

OVERLAPPED At(int64_t offset) {
  OVERLAPPED overlapped = {};
  overlapped.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return overlapped;
}

}  // namespace

struct OsFile::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool readOnly = false;

  bool OpenHandle(const std::string& name, DWORD access, DWORD share, DWORD disposition,
                  bool writeThrough) {
    std::string path = ResolveFileName(name);
    if ((access & GENERIC_WRITE) != 0) {
      DWORD attributes = GetFileAttributesA(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
          (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetLastOsError(kErrorAccessDenied);
        return false;
      }
    }
    DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS;
    if (writeThrough) flags |= FILE_FLAG_WRITE_THROUGH;
    HANDLE h = CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FailWithLastError();
    handle = h;
    readOnly = (access & GENERIC_WRITE) == 0;
    return true;
  }

  // False (error set) when refused: 32 while another handle's sharing forbids this one.
  bool TakeSharingLock(bool exclusive) {
    const int draws = exclusive ? 1 : kSharingSlotDraws;
    for (int draw = 0; draw < draws; ++draw) {
      const uint64_t start = exclusive ? kSharingRangeStart : DrawSharingSlot();
      const DWORD length = exclusive ? kSharingRangeLength : 1;
      if (LockFile(handle, DWORD(start & 0xFFFFFFFFu), DWORD(start >> 32), length, 0)) return true;
      if (GetLastError() != ERROR_LOCK_VIOLATION) return FailWithLastError();
    }
    SetLastOsError(kErrorSharingViolation);
    return false;
  }

  // Takes the sharing lock of a handle just opened; on refusal closes it again.
  bool Share(bool exclusive) {
    if (TakeSharingLock(exclusive)) return true;
    const uint32_t error = LastOsError();
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    SetLastOsError(error);
    return false;
  }
};

OsFile::OsFile() : impl_(std::make_unique<Impl>()) {}

OsFile::~OsFile() { Close(); }

bool OsFile::Open(const std::string& name, OpenMode mode) {
  DWORD access = mode.readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  DWORD share = mode.exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  return impl_->OpenHandle(name, access, share, OPEN_EXISTING, mode.writeThrough) &&
         impl_->Share(mode.exclusive);
}

bool OsFile::Create(const std::string& name, bool writeThrough) {
  // Opened as it is and cut only once no Linux process can be holding it.
  if (!impl_->OpenHandle(name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, writeThrough) ||
      !impl_->Share(true))
    return false;
  if (Truncate(0)) return true;
  const uint32_t error = LastOsError();
  Close();
  SetLastOsError(error);
  return false;
}

void OsFile::Close() {
  if (impl_->handle != INVALID_HANDLE_VALUE) CloseHandle(impl_->handle);
  impl_->handle = INVALID_HANDLE_VALUE;
}

bool OsFile::IsOpen() const { return impl_->handle != INVALID_HANDLE_VALUE; }

int64_t OsFile::ReadAt(int64_t offset, void* buffer, uint32_t count) {
  if (offset < 0) {
    SetLastOsError(kErrorInvalidParameter);
    return -1;
  }
  auto* bytes = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    OVERLAPPED overlapped = At(offset + done);
    DWORD n = 0;
    if (!ReadFile(impl_->handle, bytes + done, count - done, &n, &overlapped)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return FailCountWithLastError();
    }
    if (n == 0) break;  // end of file
    done += n;
  }
  return done;
}

int64_t OsFile::WriteAt(int64_t offset, const void* buffer, uint32_t count) {
  if (offset < 0) {
    SetLastOsError(kErrorInvalidParameter);
    return -1;
  }
  const auto* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  do {  // a zero count still makes one call, so a read-only handle fails as it should
    OVERLAPPED overlapped = At(offset + done);
    DWORD n = 0;
    if (!WriteFile(impl_->handle, bytes + done, count - done, &n, &overlapped))
      return FailCountWithLastError();
    if (n == 0 && count > 0) {
      SetLastOsError(ERROR_WRITE_FAULT);
      return -1;
    }
    done += n;
  } while (done < count);
  return done;
}

bool OsFile::Truncate(int64_t size) {
  if (impl_->handle != INVALID_HANDLE_VALUE && impl_->readOnly) {
    SetLastOsError(kErrorAccessDenied);
    return false;
  }
  LARGE_INTEGER position;
  position.QuadPart = size;
  if (!SetFilePointerEx(impl_->handle, position, nullptr, FILE_BEGIN)) return FailWithLastError();
  return SetEndOfFile(impl_->handle) || FailWithLastError();
}

int64_t OsFile::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(impl_->handle, &size)) return FailCountWithLastError();
  return size.QuadPart;
}

bool OsFile::Flush() { return FlushFileBuffers(impl_->handle) || FailWithLastError(); }

bool OsFile::Lock(uint32_t offset, uint32_t length) {
  // A zero-length range locks nothing on Windows and would mean "to the end" to POSIX locks;
  // both targets refuse it.
  if (length == 0) {
    SetLastOsError(kErrorInvalidParameter);
    return false;
  }
  return LockFile(impl_->handle, offset, 0, length, 0) || FailWithLastError();
}

bool OsFile::Unlock(uint32_t offset, uint32_t length) {
  if (UnlockFile(impl_->handle, offset, 0, length, 0)) return true;
  DWORD error = GetLastError();
  SetLastOsError(error == ERROR_LOCK_VIOLATION ? kErrorNotLocked : error);
  return false;
}

}  // namespace korvel::platform
