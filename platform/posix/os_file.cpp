// OsFile on POSIX: open(2) with flock(2) for the Windows sharing modes and open-file-description
// locks for LockFile/UnlockFile.
//
// Pitfalls handled here:
// - Classic fcntl locks (F_SETLK) belong to the process: two handles of one process would not
//   exclude each other, and closing any descriptor of the file would drop all of them. OFD locks
//   (F_OFD_SETLK) belong to the open file description, like Windows locks belong to the handle.
// - One description's OFD locks merge silently, where Windows refuses a second overlapping lock
//   on the same handle and unlocks only a range locked exactly. The handle therefore keeps its
//   own list of held ranges (never overlapping) and checks it before asking the kernel.
// - A write lock needs a description open for writing. A read-only handle locks through a second,
//   read-write description of the same file (reopened through /proc/self/fd, so a rename in the
//   meantime does not matter), opened on its first lock. Only when the caller may not write the
//   file at all does it fall back to a read lock, which excludes writers' locks but not readers'.
// - Root passes every permission check, so the read-only attribute (no write bit in the mode) is
//   enforced here: a read-write open or a Create of such a file is refused with error 5, as on
//   Windows.
// - Create must not truncate a file another handle holds: it opens without O_TRUNC, takes the
//   exclusive flock and the sharing range and only then truncates.
// - flock is invisible to Wine processes: every open also holds its lock in the sharing range
//   (platform/sharing_range.h).
#include "platform/os_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/errno_map.h"
#include "platform/sharing_range.h"

namespace korvel::platform {
namespace {

struct Range {
  uint64_t start;
  uint64_t end;  // one past the last byte
  bool Overlaps(const Range& other) const { return start < other.end && other.start < end; }
  bool operator==(const Range&) const = default;
};

bool HasWriteBit(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

void CloseQuietly(int fd) {
  if (fd >= 0) close(fd);
}

bool Fail(uint32_t error) {
  SetLastOsError(error);
  return false;
}

// The -1 result of a failed read, write or size query, with its error recorded.
int64_t FailCount(uint32_t error) {
  SetLastOsError(error);
  return -1;
}

int64_t FailCountWithErrno() { return FailCount(WindowsErrorFromErrno(errno)); }

// Takes the flock for a sharing mode without waiting; a refusal is the sharing violation.
bool TakeShareLock(int fd, bool exclusive) {
  int r;
  do {
    r = flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return true;
  if (errno == EWOULDBLOCK) return Fail(kErrorSharingViolation);
  return FailWithErrno();
}

// One non-blocking OFD lock call on fd; type is F_WRLCK, F_RDLCK or F_UNLCK.
int SetOfdLock(int fd, short type, const Range& range) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(range.start);
  fl.l_len = static_cast<off_t>(range.end - range.start);
  fl.l_pid = 0;  // required for OFD locks
  int r;
  do {
    r = fcntl(fd, F_OFD_SETLK, &fl);
  } while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

struct OsFile::Impl {
  int fd = -1;
  bool readOnly = false;
  // The read-write description used for locks of a read-only handle (-1: none yet).
  int lockFd = -1;
  // Set when the read-write description could not be had: locks are read locks on fd.
  bool readLocksOnly = false;
  std::vector<Range> held;  // this handle's locks, never overlapping

  // The descriptor and lock type for the locks of this handle.
  bool LockTarget(int& target, short& type);  // false (errno set) when no target can be had
  bool OpenDescriptor(const std::string& path, int flags, bool exclusive);
  bool TakeSharingLock(bool exclusive);  // false (error set) when refused
};

bool OsFile::Impl::OpenDescriptor(const std::string& path, int flags, bool exclusive) {
  int handle;
  do {
    handle = open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) return FailWithPathErrno(path);
  struct stat st;
  if (fstat(handle, &st) != 0) {
    FailWithErrno();
    CloseQuietly(handle);
    return false;
  }
  // Windows opens neither a directory as a file nor a read-only file for writing.
  bool writing = (flags & O_ACCMODE) != O_RDONLY;
  if (S_ISDIR(st.st_mode) || (writing && !HasWriteBit(st.st_mode))) {
    CloseQuietly(handle);
    return Fail(kErrorAccessDenied);
  }
  if (!TakeShareLock(handle, exclusive)) {
    uint32_t error = LastOsError();
    CloseQuietly(handle);
    return Fail(error);
  }
  fd = handle;
  return true;
}

bool OsFile::Impl::LockTarget(int& target, short& type) {
  if (!readOnly) {
    target = fd;
    type = F_WRLCK;
    return true;
  }
  if (lockFd < 0 && !readLocksOnly) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    lockFd = open(self.c_str(), O_RDWR | O_CLOEXEC);
    if (lockFd < 0) {
      // Only a file this process may not write falls back to read locks, for good; anything
      // else (no descriptors left, no /proc) fails this attempt rather than weakening the locks.
      if (errno != EACCES && errno != EPERM && errno != EROFS) return false;
      readLocksOnly = true;
    }
  }
  target = readLocksOnly ? fd : lockFd;
  type = readLocksOnly ? F_RDLCK : F_WRLCK;
  return true;
}

bool OsFile::Impl::TakeSharingLock(bool exclusive) {
  int target;
  short type;
  if (!LockTarget(target, type)) return FailWithErrno();
  const int draws = exclusive ? 1 : kSharingSlotDraws;
  for (int draw = 0; draw < draws; ++draw) {
    const uint64_t start = exclusive ? kSharingRangeStart : DrawSharingSlot();
    const uint64_t length = exclusive ? kSharingRangeLength : 1;
    if (SetOfdLock(target, type, {start, start + length}) == 0) return true;
    if (errno != EAGAIN && errno != EACCES) return FailWithErrno();
  }
  return Fail(kErrorSharingViolation);
}

OsFile::OsFile() : impl_(std::make_unique<Impl>()) {}

OsFile::~OsFile() { Close(); }

bool OsFile::Open(const std::string& name, OpenMode mode) {
  int flags = mode.readOnly ? O_RDONLY : O_RDWR;
  if (mode.writeThrough) flags |= O_DSYNC;
  if (!impl_->OpenDescriptor(ResolveFileName(name), flags, mode.exclusive)) return false;
  impl_->readOnly = mode.readOnly;
  if (!impl_->TakeSharingLock(mode.exclusive)) {
    const uint32_t error = LastOsError();
    Close();
    return Fail(error);
  }
  return true;
}

bool OsFile::Create(const std::string& name, bool writeThrough) {
  int flags = O_RDWR | O_CREAT;  // no O_TRUNC: the file is cut only once the flock is held
  if (writeThrough) flags |= O_DSYNC;
  if (!impl_->OpenDescriptor(ResolveFileName(name), flags, true)) return false;
  impl_->readOnly = false;
  if (!impl_->TakeSharingLock(true)) {
    const uint32_t error = LastOsError();
    Close();
    return Fail(error);
  }
  if (ftruncate(impl_->fd, 0) != 0) {
    FailWithErrno();
    uint32_t error = LastOsError();
    Close();
    return Fail(error);
  }
  return true;
}

void OsFile::Close() {
  CloseQuietly(impl_->lockFd);
  CloseQuietly(impl_->fd);  // releases the flock and this description's OFD locks
  impl_->fd = -1;
  impl_->lockFd = -1;
  impl_->readLocksOnly = false;
  impl_->held.clear();
}

bool OsFile::IsOpen() const { return impl_->fd >= 0; }

int64_t OsFile::ReadAt(int64_t offset, void* buffer, uint32_t count) {
  if (offset < 0) return FailCount(kErrorInvalidParameter);
  auto* bytes = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = pread(impl_->fd, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailCountWithErrno();
    }
    if (n == 0) break;  // end of file
    done += static_cast<uint32_t>(n);
  }
  return done;
}

int64_t OsFile::WriteAt(int64_t offset, const void* buffer, uint32_t count) {
  if (impl_->fd >= 0 && impl_->readOnly) return FailCount(kErrorAccessDenied);
  if (offset < 0) return FailCount(kErrorInvalidParameter);
  const auto* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(impl_->fd, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailCountWithErrno();
    }
    done += static_cast<uint32_t>(n);
  }
  return done;
}

bool OsFile::Truncate(int64_t size) {
  if (impl_->fd >= 0 && impl_->readOnly) return Fail(kErrorAccessDenied);
  if (size < 0) return Fail(kErrorInvalidParameter);
  int r;
  do {
    r = ftruncate(impl_->fd, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  return r == 0 || FailWithErrno();
}

int64_t OsFile::Size() {
  struct stat st;
  if (fstat(impl_->fd, &st) != 0) return FailCountWithErrno();
  return st.st_size;
}

bool OsFile::Flush() {
  // Windows refuses FlushFileBuffers on a handle without write access.
  if (impl_->fd >= 0 && impl_->readOnly) return Fail(kErrorAccessDenied);
  return fsync(impl_->fd) == 0 || FailWithErrno();
}

bool OsFile::Lock(uint32_t offset, uint32_t length) {
  if (impl_->fd < 0) return Fail(kErrorInvalidHandle);
  if (length == 0) return Fail(kErrorInvalidParameter);
  Range range{offset, uint64_t{offset} + length};
  for (const Range& r : impl_->held)
    if (r.Overlaps(range)) return Fail(kErrorLockViolation);
  int target;
  short type;
  if (!impl_->LockTarget(target, type)) return FailWithErrno();
  if (SetOfdLock(target, type, range) != 0) {
    if (errno == EAGAIN || errno == EACCES) return Fail(kErrorLockViolation);
    return FailWithErrno();
  }
  impl_->held.push_back(range);
  return true;
}

bool OsFile::Unlock(uint32_t offset, uint32_t length) {
  if (impl_->fd < 0) return Fail(kErrorInvalidHandle);
  Range range{offset, uint64_t{offset} + length};
  auto& held = impl_->held;
  auto it = held.begin();
  while (it != held.end() && !(*it == range)) ++it;
  if (it == held.end()) return Fail(kErrorNotLocked);
  int target;
  short type;
  if (!impl_->LockTarget(target, type)) return FailWithErrno();
  if (SetOfdLock(target, F_UNLCK, range) != 0) return FailWithErrno();
  held.erase(it);
  return true;
}

}  // namespace korvel::platform
