// File-system operations on names: existence, attributes, delete, rename, name resolution.
//
// Names may use "/" or "\" as directory separators on both targets. On Linux a table copied from
// Windows may have its files in any letter case: when the exact name does not exist, a unique
// case-insensitive match of the last path component in its directory is used (ResolveFileName).
// A failed call returns false and leaves its Windows-numbered error in LastOsError().
#pragma once

#include <string>

namespace korvel::platform {

// The name to hand to the operating system: separators made native and, on Linux, the last
// component matched without regard to case when the exact name does not exist.
std::string ResolveFileName(const std::string& name);

bool FileExists(const std::string& name);
// Reads whether the file carries the read-only attribute (Linux: no write bit in its mode).
bool GetReadOnlyAttribute(const std::string& name, bool& readOnly);
// Sets or clears the read-only attribute (used by tests and tools).
bool SetReadOnlyAttribute(const std::string& name, bool readOnly);
bool DeleteFile(const std::string& name);
bool RenameFile(const std::string& oldName, const std::string& newName);
bool CreateDirectory(const std::string& name);
// The platform's own directory separator ("/" on Linux, "\\" on Windows).
char PathSeparator();
// The directory for temporary files, ending in a separator.
std::string TempDirectory();

}  // namespace korvel::platform
