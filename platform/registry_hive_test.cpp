// The hive reader: both section forms, escapes, the value kinds and the ways a key is absent.
#include "platform/registry_hive.h"

#include <gtest/gtest.h>

namespace korvel::platform {
namespace {

// Single backslashes, as ReadHiveKey expects; the Wine sections below spell the same path with
// doubled backslashes, and SectionKey collapses them before comparing.
constexpr std::string_view kKey = "Software\\Brannix\\DataPath";

// One row of the parameterized test: the hive text, the value name looked up with Find, and the
// kind and text expected; `name` becomes the test's name through the lambda given at
// instantiation.
struct HiveCase {
  const char* name;
  std::string text;
  const char* value;           // the value asked for
  HiveValueKind kind;
  // Empty for Other and Unreadable, since ValueLine never fills Text for those kinds.
  std::string expected;        // its text (string kinds)
};

// None of these lines starts with '[', '"' or '@', so ReadHiveKey skips them; because the first
// line is not "REGEDIT4", hex(2) data in these texts is read as UTF-16LE.
const std::string kWineHead = "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5\n\n#arch=win64\n\n";
// SectionKey takes the name up to the last ']', so the time stamp after it is ignored; the "#time"
// line is skipped as it is not a value line.
const std::string kWineKey = "[Software\\\\Brannix\\\\DataPath] 1700000000\n#time=1d9c0\n";
// The CR of each CRLF is dropped by TrimRight, so export lines compare like Wine lines.
const std::string kExportHead = "Windows Registry Editor Version 5.00\r\n\r\n";
const std::string kExportKey = "[HKEY_CURRENT_USER\\Software\\Brannix\\DataPath]\r\n";

class HiveValueTest : public ::testing::TestWithParam<HiveCase> {};

// Both ASSERTs stop the case before a missing section or value would be dereferenced.
TEST_P(HiveValueTest, ReadsTheValue) {
  const HiveCase& c = GetParam();
  const std::optional<HiveKey> key = ReadHiveKey(c.text, kKey);
  ASSERT_TRUE(key.has_value());
  const HiveValue* value = key->Find(c.value);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->Kind, c.kind);
  EXPECT_EQ(value->Text, c.expected);
}

// Worked cases: ExpandUtf16Continued joins the hex line and its indented continuation into bytes
// 2f 00 64 00 2f 00 e9 00 00 00, read as UTF-16LE to "/d/é" with the final NUL ending the text;
// ExpandAnsiInRegedit4 reads 2f 64 00 as one byte per character ("/d"), where an odd count is
// allowed; ExpandHexHalfACharacter has three bytes, so it is Unreadable; Utf16File passes its
// length (116) explicitly because the literal holds NULs.
INSTANTIATE_TEST_SUITE_P(
    Forms, HiveValueTest,
    ::testing::Values(
        HiveCase{"WineString", kWineHead + kWineKey + "\"LocPath\"=\"C:\\\\Data\\\\Local\"\n",
                 "LocPath", HiveValueKind::String, "C:\\Data\\Local"},
        HiveCase{"ExportString", kExportHead + kExportKey + "\"NetPath\"=\"\\\\\\\\srv\\\\share\"\r\n",
                 "NetPath", HiveValueKind::String, "\\\\srv\\share"},
        HiveCase{"QuoteEscape", kWineHead + kWineKey + "\"Mode\"=\"say \\\"LOCAL\\\"\"\n", "Mode",
                 HiveValueKind::String, "say \"LOCAL\""},
        HiveCase{"NameIgnoresCase", kWineHead + kWineKey + "\"MODE\"=\"Local\"\n", "Mode",
                 HiveValueKind::String, "Local"},
        HiveCase{"KeyIgnoresCase", kWineHead + "[software\\\\BRANNIX\\\\datapath] 1\n\"Mode\"=\"x\"\n",
                 "Mode", HiveValueKind::String, "x"},
        HiveCase{"WineCharacter", kWineHead + kWineKey + "\"LocPath\"=\"/d/\\xe9t\\xe9\"\n",
                 "LocPath", HiveValueKind::String, "/d/\xC3\xA9t\xC3\xA9"},
        HiveCase{"ExpandText", kWineHead + kWineKey + "\"LocPath\"=str(2):\"%HOME%\\\\d\"\n",
                 "LocPath", HiveValueKind::ExpandString, "%HOME%\\d"},
        HiveCase{"ExpandUtf16Continued",
                 kExportHead + kExportKey + "\"NetPath\"=hex(2):2f,00,64,00,\\\r\n  2f,00,e9,00,00,00\r\n",
                 "NetPath", HiveValueKind::ExpandString, "/d/\xC3\xA9"},
        HiveCase{"ExpandAnsiInRegedit4",
                 "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Brannix\\DataPath]\n\"NetPath\"=hex(2):2f,64,00\n",
                 "NetPath", HiveValueKind::ExpandString, "/d"},
        HiveCase{"Dword", kWineHead + kWineKey + "\"Mode\"=dword:00000001\n", "Mode",
                 HiveValueKind::Other, ""},
        HiveCase{"Binary", kExportHead + kExportKey + "\"Mode\"=hex:01,02,\\\r\n  03\r\n\"X\"=\"y\"\r\n",
                 "Mode", HiveValueKind::Other, ""},
        HiveCase{"ValueAfterContinuedBinary",
                 kExportHead + kExportKey + "\"Mode\"=hex:01,02,\\\r\n  03\r\n\"X\"=\"y\"\r\n", "X",
                 HiveValueKind::String, "y"},
        HiveCase{"MultiString", kWineHead + kWineKey + "\"Mode\"=str(7):\"a\\0b\\0\"\n", "Mode",
                 HiveValueKind::Other, ""},
        HiveCase{"UnknownHexKind", kWineHead + kWineKey + "\"Mode\"=hex(b):01,00,00,00,00,00,00,00\n",
                 "Mode", HiveValueKind::Other, ""},
        HiveCase{"ExpandHexDamaged", kWineHead + kWineKey + "\"NetPath\"=hex(2):2f,00,6x,00,00,00\n",
                 "NetPath", HiveValueKind::Unreadable, ""},
        HiveCase{"ExpandHexHalfACharacter", kExportHead + kExportKey + "\"NetPath\"=hex(2):2f,00,64\r\n",
                 "NetPath", HiveValueKind::Unreadable, ""},
        HiveCase{"DefaultValue", kWineHead + kWineKey + "@=\"dflt\"\n", "", HiveValueKind::String,
                 "dflt"},
        HiveCase{"Utf16File",
                 std::string("\xFF\xFE[\0H\0K\0E\0Y\0_\0C\0U\0R\0R\0E\0N\0T\0_\0U\0S\0E\0R\0\\\0"
                             "S\0o\0f\0t\0w\0a\0r\0e\0\\\0B\0r\0a\0n\0n\0i\0x\0\\\0D\0a\0t\0a\0P\0a\0t\0h\0]\0"
                             "\n\0\"\0M\0o\0d\0e\0\"\0=\0\"\0L\0\"\0\n\0", 116),
                 "Mode", HiveValueKind::String, "L"}),
    [](const ::testing::TestParamInfo<HiveCase>& param) { return std::string(param.param.name); });

// Only an exact path match under the current user counts: a parent key, a subkey, another root or
// a deletion header all give nullopt.
TEST(HiveKeyTest, KeyAbsentOrElsewhere) {
  EXPECT_FALSE(ReadHiveKey("", kKey).has_value());
  EXPECT_FALSE(ReadHiveKey(kWineHead + "[Software\\\\Brannix] 1\n\"Mode\"=\"x\"\n", kKey));
  EXPECT_FALSE(ReadHiveKey(kWineHead + "[Software\\\\Brannix\\\\DataPath\\\\Sub] 1\n", kKey));
  EXPECT_FALSE(ReadHiveKey("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Brannix\\DataPath]\n", kKey));
  // The leading '-' defeats the HKEY_CURRENT_USER prefix match, and SectionKey then rejects the
  // '-' prefix.
  EXPECT_FALSE(ReadHiveKey("REGEDIT4\n[-HKEY_CURRENT_USER\\Software\\Brannix\\DataPath]\n", kKey));
}

// inKey is recomputed at every header, so values under Other and under the subkey are not stored.
TEST(HiveKeyTest, ValuesBelongToTheirOwnSection) {
  const std::string text = kWineHead + "[Software\\\\Other] 1\n\"Mode\"=\"other\"\n\n" + kWineKey +
                           "\"LocPath\"=\"/l\"\n\n[Software\\\\Brannix\\\\DataPath\\\\Sub] 1\n"
                           "\"Mode\"=\"sub\"\n";
  const std::optional<HiveKey> key = ReadHiveKey(text, kKey);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->Find("Mode"), nullptr);
  ASSERT_NE(key->Find("LocPath"), nullptr);
  EXPECT_EQ(key->Values.size(), 1u);
}

TEST(HiveKeyTest, EmptyKeyAndDamagedLines) {
  // A header with no values still emplaces the result, so an empty key differs from an absent one.
  const std::optional<HiveKey> empty = ReadHiveKey(kWineHead + kWineKey, kKey);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->Values.empty());
  // Lines cut short or without a value never fail the read; the good value after them counts.
  const std::optional<HiveKey> key = ReadHiveKey(
      kWineHead + kWineKey + "\"Mode\n\"A\"\n\"B\"=\"unterminated\n@\n\"C\"=\"c\"\n[\n", kKey);
  // Traced: "Mode and "A" have no '=' and "@" ends at its first character, so ValueLine returns
  // nullopt for each; the bare "[" has no ']', so it only ends the section.
  ASSERT_TRUE(key.has_value());
  ASSERT_NE(key->Find("C"), nullptr);
  EXPECT_EQ(key->Find("C")->Text, "c");
  // UnquoteAt stops at the line's end when the closing quote is missing, keeping the text read so
  // far.
  EXPECT_EQ(key->Find("B")->Text, "unterminated");
}

}  // namespace
}  // namespace korvel::platform
