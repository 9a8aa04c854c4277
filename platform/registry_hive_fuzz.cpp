// Fuzz target: a registry hive text (the input) read for one key. The reader promises to accept
// any text, so any exception, crash, hang or sanitizer report is a fault, and so is a value it
// returns that the key's lookup by the same name does not find.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_hive.h"
#include "testing/fuzz_target.h"

namespace korvel::platform {
namespace {

constexpr std::string_view kKey = "Software\\Brannix\\DataPath";

std::vector<fuzzing::TSeed> Seeds() {
  const std::string wine =
      "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5\n\n#arch=win64\n\n"
      "[Software\\\\Brannix\\\\DataPath] 1700000000\n#time=1d9c0\n"
      "\"LocPath\"=\"C:\\\\Data\\\\L\\xe9\\\"x\\\"\"\n\"NetPath\"=str(2):\"%HOME%\\\\d\"\n"
      "\"Mode\"=dword:00000001\n@=\"default\"\n";
  const std::string exported =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Brannix\\DataPath]\r\n"
      "\"NetPath\"=hex(2):2f,00,64,00,\\\r\n  2f,00,e9,00,00,00\r\n"
      "\"Mode\"=\"say \\\"LOCAL\\\"\"\r\n\"List\"=hex(7):41,00,00,00\r\n";
  const std::string regedit4 =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Brannix\\DataPath]\n\"NetPath\"=hex(2):2f,64,00\n"
      "[HKEY_CURRENT_USER\\Software\\Brannix\\DataPath]\n\"LocPath\"=\"x\"\n";
  return {{"wine.reg", fuzzing::BytesOf(wine)},
          {"export.reg", fuzzing::BytesOf(exported)},
          {"regedit4.reg", fuzzing::BytesOf(regedit4)}};
}

}  // namespace
}  // namespace korvel::platform

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  korvel::fuzzing::WriteSeedsAndExitIfAsked(korvel::platform::Seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel::platform;
  const std::string text = korvel::fuzzing::TextOf(data, size);
  const std::optional<HiveKey> key = ReadHiveKey(text, kKey);
  if (!key) return 0;
  for (const HiveValue& value : key->Values)
    if (key->Find(value.Name) == nullptr)
      korvel::fuzzing::Fault("a value the key holds is not found by its name: " + value.Name);
  return 0;
}
