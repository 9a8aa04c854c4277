// The registry on Linux: a key of the hive file that KORVEL_REGISTRY_HIVE names, read through
// RegistryKey, gives each read status: a text, a missing value, a value of another kind, and a
// value that is there but damaged (it cannot be read).
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "testing/temp_dir.h"

namespace korvel::platform {
namespace {

class HiveRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv(kRegistryHiveVariable);
    saved_ = old != nullptr ? old : "";
    SetEnvironmentValue(kRegistryHiveVariable, dir_.File("user.reg"));
  }
  void TearDown() override { SetEnvironmentValue(kRegistryHiveVariable, saved_); }

  void WriteHive(const std::string& values) {
    std::ofstream(dir_.File("user.reg"), std::ios::binary)
        << "WINE REGISTRY Version 2\n\n[Software\\\\Brannix\\\\DataPath] 1700000000\n" << values;
  }

  korvel::testing::TempDir dir_;
  std::string saved_;
};

TEST_F(HiveRegistryTest, EachValueReadsWithItsStatus) {
  WriteHive("\"LocPath\"=\"/data/local\"\n\"Mode\"=dword:00000001\n"
            "\"NetPath\"=hex(2):2f,00,6,00,00,00\n");
  const auto key = RegistryKey::OpenCurrentUser("Software\\Brannix\\DataPath");
  ASSERT_NE(key, nullptr);
  struct Case {
    const char* name;
    RegistryRead status;
    const char* text;
  };
  for (const Case& c : {Case{"LocPath", RegistryRead::Ok, "/data/local"},
                        Case{"Mode", RegistryRead::InvalidType, ""},
                        Case{"NetPath", RegistryRead::Failed, ""},
                        Case{"Other", RegistryRead::Missing, ""}}) {
    const RegistryString value = key->ReadString(c.name);
    EXPECT_EQ(value.Status, c.status) << c.name;
    EXPECT_EQ(value.Text, c.text) << c.name;
  }
}

TEST_F(HiveRegistryTest, AMissingHiveIsAMissingKey) {
  EXPECT_EQ(RegistryKey::OpenCurrentUser("Software\\Brannix\\DataPath"), nullptr);
}

}  // namespace
}  // namespace korvel::platform
