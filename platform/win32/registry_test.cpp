// The registry on Windows: a key of the current user's registry read through RegistryKey gives
// each read status: a text, a missing value, a value of another kind, and a value that cannot be
// read because the key was deleted under the open handle.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"

namespace korvel::platform {
namespace {

class Win32RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const char text[] = "C:\\Data";
    const DWORD number = 1;
    RegSetValueExA(key, "LocPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    RegSetValueExA(key, "Mode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);
  }
  void TearDown() override { RegDeleteKeyA(HKEY_CURRENT_USER, path_.c_str()); }

  const std::string path_ = "Software\\KorvelRegistryTest" + std::to_string(CurrentProcessId());
};

TEST_F(Win32RegistryTest, EachValueReadsWithItsStatus) {
  const auto key = RegistryKey::OpenCurrentUser(path_);
  ASSERT_NE(key, nullptr);
  const RegistryString text = key->ReadString("LocPath");
  EXPECT_EQ(text.Status, RegistryRead::Ok);
  EXPECT_EQ(text.Text, "C:\\Data");
  EXPECT_EQ(key->ReadString("Mode").Status, RegistryRead::InvalidType);
  EXPECT_EQ(key->ReadString("Other").Status, RegistryRead::Missing);
}

TEST_F(Win32RegistryTest, AValueOfADeletedKeyCannotBeRead) {
  const auto key = RegistryKey::OpenCurrentUser(path_);
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, path_.c_str()), ERROR_SUCCESS);
  const RegistryString value = key->ReadString("LocPath");
  EXPECT_EQ(value.Status, RegistryRead::Failed);
  EXPECT_EQ(value.Text, "");
}

}  // namespace
}  // namespace korvel::platform
