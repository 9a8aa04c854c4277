// File-system operations on POSIX, with Windows-style names accepted.
#include "platform/file_system.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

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
  struct stat st;
  if (stat(ResolveFileName(name).c_str(), &st) != 0) return FailWithErrno();
  // access() would say root may write anywhere; the attribute is the mode's lack of write bits.
  readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  return true;
}

bool SetReadOnlyAttribute(const std::string& name, bool readOnly) {
  std::string path = ResolveFileName(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FailWithErrno();
  mode_t mode = st.st_mode & 07777;
  mode = readOnly ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  return chmod(path.c_str(), mode) == 0 || FailWithErrno();
}

bool DeleteFile(const std::string& name) {
  return unlink(ResolveFileName(name).c_str()) == 0 || FailWithErrno();
}

bool RenameFile(const std::string& oldName, const std::string& newName) {
  std::string target = NativeSeparators(newName);
  // Windows refuses to rename onto an existing file; keep that.
  if (Exists(target)) {
    SetLastOsError(183);  // ERROR_ALREADY_EXISTS
    return false;
  }
  return rename(ResolveFileName(oldName).c_str(), target.c_str()) == 0 || FailWithErrno();
}

bool CreateDirectory(const std::string& name) {
  return mkdir(NativeSeparators(name).c_str(), 0777) == 0 || FailWithErrno();
}

std::string TempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace korvel::platform
