// Reading string values of one key of the current user's registry, for reading only.
//
// Windows: the registry itself (HKEY_CURRENT_USER, opened with KEY_READ). Linux: the text hive of
// registry_hive.h, found through the environment variable KORVEL_REGISTRY_HIVE, else
// $WINEPREFIX/user.reg, else ~/.wine/user.reg; a missing or unreadable hive file is a missing key.
// The key is never created or written. Failures are returned, not raised: this layer sits below
// the run-time library's exceptions, and the caller words the message.
#pragma once

#include <memory>
#include <string>

namespace korvel::platform {

inline constexpr const char* kRegistryHiveVariable = "KORVEL_REGISTRY_HIVE";

enum class RegistryRead {
  Ok,           // a string or expandable string; Text holds it
  Missing,      // no such value; Text is empty
  InvalidType,  // a value of another kind
  Failed,       // the value is there but could not be read
};

struct RegistryString {
  RegistryRead Status = RegistryRead::Missing;
  std::string Text;
};

class RegistryKey {
 public:
  // The key at `path` (single backslashes) under HKEY_CURRENT_USER, opened for reading; null when
  // it does not exist or cannot be opened.
  static std::unique_ptr<RegistryKey> OpenCurrentUser(const std::string& path);

  virtual ~RegistryKey() = default;  // closes the key
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // The string value `name` (an expandable string is returned as stored, not expanded).
  virtual RegistryString ReadString(const std::string& name) const = 0;

 protected:
  RegistryKey() = default;
};

}  // namespace korvel::platform
