// The current user's registry on Linux: one key of the text hive file (registry_hive.h).
#include "platform/registry.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/registry_hive.h"

namespace korvel::platform {
namespace {

std::string HivePath() {
  // The file named by the hive variable comes first, then user.reg under WINEPREFIX, then under
  // HOME/.wine; an empty value counts as unset, e.g. WINEPREFIX=/w gives /w/user.reg.
  if (const char* hive = std::getenv(kRegistryHiveVariable); hive != nullptr && *hive != '\0')
    return hive;
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && *prefix != '\0')
    return std::string(prefix) + "/user.reg";
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::string(home) + "/.wine/user.reg";
  return std::string();
}

class HiveRegistryKey : public RegistryKey {
 public:
  explicit HiveRegistryKey(HiveKey key) : key_(std::move(key)) {}

  RegistryString ReadString(const std::string& name) const override {
    // Only a text value gives Ok with its text; a value of another kind gives InvalidType and a
    // damaged one Failed, both with an empty text.
    const HiveValue* value = key_.Find(name);
    if (value == nullptr) return {RegistryRead::Missing, {}};
    if (value->Kind == HiveValueKind::Other) return {RegistryRead::InvalidType, {}};
    if (value->Kind == HiveValueKind::Unreadable) return {RegistryRead::Failed, {}};
    return {RegistryRead::Ok, value->Text};
  }

 private:
  HiveKey key_;
};

}  // namespace

std::unique_ptr<RegistryKey> RegistryKey::OpenCurrentUser(const std::string& path) {
  // The whole hive is read at each call, so the key is a snapshot and later changes to the file
  // are not seen through it; no file path, an unopenable file or no key from ReadHiveKey each give
  // nullptr.
  const std::string file = HivePath();
  if (file.empty()) return nullptr;
  // Binary mode hands the file's bytes to the parser unchanged.
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream text;
  text << in.rdbuf();
  std::optional<HiveKey> key = ReadHiveKey(text.str(), path);
  if (!key) return nullptr;
  return std::make_unique<HiveRegistryKey>(std::move(*key));
}

}  // namespace korvel::platform
