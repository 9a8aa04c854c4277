// File-system operations on Windows. Windows accepts "/" and "\" alike and matches names without
// regard to case, so names go to the system as given.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h maps these names to its A/W functions by macro; ours must keep their own names.
#undef DeleteFile
#undef CreateDirectory

#include "platform/file_system.h"
#include "platform/os_error.h"

namespace korvel::platform {
namespace {

bool FailWithLastError() {
  SetLastOsError(GetLastError());
  return false;
}

}  // namespace

std::string ResolveFileName(const std::string& name) { return name; }

bool FileExists(const std::string& name) {
  DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool GetReadOnlyAttribute(const std::string& name, bool& readOnly) {
  DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailWithLastError();
  readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return true;
}

bool SetReadOnlyAttribute(const std::string& name, bool readOnly) {
  DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailWithLastError();
  if (readOnly)
    attributes |= FILE_ATTRIBUTE_READONLY;
  else
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesA(name.c_str(), attributes) || FailWithLastError();
}

bool DeleteFile(const std::string& name) { return DeleteFileA(name.c_str()) || FailWithLastError(); }

bool RenameFile(const std::string& oldName, const std::string& newName) {
  return MoveFileA(oldName.c_str(), newName.c_str()) || FailWithLastError();
}

bool CreateDirectory(const std::string& name) {
  return CreateDirectoryA(name.c_str(), nullptr) || FailWithLastError();
}

char PathSeparator() { return '\\'; }

std::string TempDirectory() {
  char buffer[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof buffer, buffer);
  std::string dir = n > 0 && n <= MAX_PATH ? std::string(buffer, n) : std::string(".\\");
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir;
}

}  // namespace korvel::platform
