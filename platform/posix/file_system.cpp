// File-system operations on POSIX, with Windows-style names accepted.
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/errno_map.h"

namespace korvel::platform {
namespace {

std::string NativeSeparators(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

bool Exists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

// The unique entry of directory whose name equals leaf without regard to case, or "".
std::string FindCaseInsensitive(const std::string& directory, const std::string& leaf) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (!dir) return "";
  std::string match;
  int matches = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, leaf.c_str()) == 0) {
      match = entry->d_name;
      ++matches;
    }
  }
  closedir(dir);
  return matches == 1 ? match : "";
}

// Windows refuses to delete or rename a file that any handle has open (handles never grant
// delete sharing). Every OsFile holds a flock while open, so an exclusive flock that is refused
// tells the same here. The guard holds the flock while the name is changed.
class NotOpenGuard {
 public:
  explicit NotOpenGuard(const std::string& path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) inUse_ = errno == EWOULDBLOCK;
  }
  ~NotOpenGuard() {
    if (fd_ >= 0) close(fd_);
  }
  NotOpenGuard(const NotOpenGuard&) = delete;
  NotOpenGuard& operator=(const NotOpenGuard&) = delete;
  bool InUse() const { return inUse_; }

 private:
  int fd_ = -1;
  bool inUse_ = false;
};

bool HasWriteBit(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

}  // namespace

std::string ResolveFileName(const std::string& name) {
  std::string path = NativeSeparators(name);
  if (path.empty() || Exists(path)) return path;
  size_t slash = path.find_last_of('/');
  std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty()) return path;
  std::string found = FindCaseInsensitive(directory, leaf);
  return found.empty() ? path : directory + found;
}

bool FileExists(const std::string& name) {
  struct stat st;
  return stat(ResolveFileName(name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool GetReadOnlyAttribute(const std::string& name, bool& readOnly) {
  std::string path = ResolveFileName(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FailWithPathErrno(path);
  // access() would say root may write anywhere; the attribute is the mode's lack of write bits.
  readOnly = !HasWriteBit(st.st_mode);
  return true;
}

bool SetReadOnlyAttribute(const std::string& name, bool readOnly) {
  std::string path = ResolveFileName(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FailWithPathErrno(path);
  mode_t mode = st.st_mode & 07777;
  mode = readOnly ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  return chmod(path.c_str(), mode) == 0 || FailWithErrno();
}

bool DeleteFile(const std::string& name) {
  std::string path = ResolveFileName(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FailWithPathErrno(path);
  // Windows deletes neither a directory nor a file with the read-only attribute this way.
  if (S_ISDIR(st.st_mode) || !HasWriteBit(st.st_mode)) {
    SetLastOsError(kErrorAccessDenied);
    return false;
  }
  NotOpenGuard guard(path);
  if (guard.InUse()) {
    SetLastOsError(kErrorSharingViolation);
    return false;
  }
  return unlink(path.c_str()) == 0 || FailWithPathErrno(path);
}

bool RenameFile(const std::string& oldName, const std::string& newName) {
  std::string source = ResolveFileName(oldName);
  std::string target = NativeSeparators(newName);
  struct stat st;
  if (stat(source.c_str(), &st) != 0) return FailWithPathErrno(source);
  // Windows refuses to rename onto an existing file, whatever the case of its name; only a
  // new case for the file's own name is allowed.
  struct stat existing;
  const std::string present = ResolveFileName(target);
  const bool found = stat(present.c_str(), &existing) == 0;
  const bool itself = found && existing.st_dev == st.st_dev && existing.st_ino == st.st_ino;
  if (found && !itself) {
    SetLastOsError(kErrorAlreadyExists);
    return false;
  }
  NotOpenGuard guard(source);
  if (guard.InUse()) {
    SetLastOsError(kErrorSharingViolation);
    return false;
  }
  // RENAME_NOREPLACE keeps a file created meanwhile; file systems without it get plain rename.
  // A new case for the file's own name on a case-insensitive file system finds the file itself
  // there, so that rename goes without the flag.
  if (itself) return rename(source.c_str(), target.c_str()) == 0 || FailWithPathErrno(target);
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno == EEXIST) {
    SetLastOsError(kErrorAlreadyExists);
    return false;
  }
  if (errno != EINVAL && errno != ENOSYS) return FailWithPathErrno(target);
  return rename(source.c_str(), target.c_str()) == 0 || FailWithPathErrno(target);
}

bool CreateDirectory(const std::string& name) {
  std::string path = NativeSeparators(name);
  return mkdir(path.c_str(), 0777) == 0 || FailWithPathErrno(path);
}

char PathSeparator() { return '/'; }

std::string TempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace korvel::platform
