// The current user's registry on Windows.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/registry.h"

namespace korvel::platform {
namespace {

// Owns one open key handle and closes it when destroyed.
class Win32RegistryKey : public RegistryKey {
 public:
  explicit Win32RegistryKey(HKEY key) : key_(key) {}
  ~Win32RegistryKey() override { RegCloseKey(key_); }

  RegistryString ReadString(const std::string& name) const override {
    DWORD type = 0;
    DWORD size = 0;
    // A first call with no buffer gives the type and the stored size, and tells a missing value
    // from other failures.
    LONG status = RegQueryValueExA(key_, name.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return {RegistryRead::Missing, {}};
    if (status != ERROR_SUCCESS) return {RegistryRead::Failed, {}};
    if (type != REG_SZ && type != REG_EXPAND_SZ) return {RegistryRead::InvalidType, {}};
    // The value may grow between the two calls: ask again with a larger buffer when it did.
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::string buffer(size + 1, '\0');
      DWORD got = size;
      status = RegQueryValueExA(key_, name.c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(buffer.data()), &got);
      // ERROR_MORE_DATA leaves the needed size in got; after four such rounds the read counts as
      // failed.
      if (status == ERROR_MORE_DATA) {
        size = got;
        continue;
      }
      if (status != ERROR_SUCCESS) return {RegistryRead::Failed, {}};
      // The value may have been replaced by one of another type since the first call.
      if (type != REG_SZ && type != REG_EXPAND_SZ) return {RegistryRead::InvalidType, {}};
      buffer.resize(got);
      const size_t end = buffer.find('\0');  // stored with or without its terminating NUL
      if (end != std::string::npos) buffer.resize(end);
      return {RegistryRead::Ok, buffer};
    }
    return {RegistryRead::Failed, {}};
  }

 private:
  HKEY key_;
};

}  // namespace

// Opens the key for reading only; nullptr for a missing key and for any other failure alike.
std::unique_ptr<RegistryKey> RegistryKey::OpenCurrentUser(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return nullptr;
  return std::make_unique<Win32RegistryKey>(key);
}

}  // namespace korvel::platform
