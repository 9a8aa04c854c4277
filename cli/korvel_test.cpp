/*
 * Tests the korvel command-line program through the KorvelTest fixture, which runs it in-process
 * and returns its exit status, stdout and stderr. Each test builds tables from JSON schema files
 * in a temporary folder, then checks the result through the JSON that "info" prints, through the
 * table files read with TDataFile, or through the error text. Failed commands are expected to exit
 * with 1, usage errors with 2 and successful runs with 0.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/korvel_test_support.h"
#include "engine/base/engine_settings.h"
#include "engine/base/locale.h"
#include "engine/storage/data_file.h"
#include "platform/file_system.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/number_conversions.h"

namespace korvel::cli {
namespace {

using testing::KorvelTest;
using testing::TRun;

// German formats: "," decimals and day.month.year dates, so stored texts differ from korvel's.
constexpr const char* kGermanSchema = R"({
  "fields": [
    {"name": "Price", "type": "Money", "default": 1.5, "max": "99999.25"},
    {"name": "Since", "type": "Date", "min": "2000-01-31", "default": "date"},
    {"name": "At", "type": "Time", "default": "13:45:30.250"},
    {"name": "Stamp", "type": "TimeStamp", "default": "2024-03-01T12:30:00.000"},
    {"name": "Rate", "type": "BCD", "decimals": 4, "min": "-0.0001"},
    {"name": "Ok", "type": "Boolean", "default": true},
    {"name": "Qty", "type": "SmallInt", "min": -5, "max": "300"}
  ],
  "indexes": [{"name": "ByPrice", "fields": ["Price"]}],
  "languageId": 1031, "sortId": 0, "password": "pw"
})";

// Builds a table whose locale (languageId 1031) writes decimals with "," and checks two things:
// the stored field descriptors keep locale-formatted texts, and "info" still prints canonical
// texts such as "1.5" and ISO dates.
TEST_F(KorvelTest, TextsAreCanonicalWhateverTheTableLocale) {
  const std::string table = dir_.File("german");
  ASSERT_EQ(Run({"create", table, "--schema", WriteSchema(kGermanSchema)}).status, 0);

  // The table keeps its texts in its own formats: its date parser reads them back.
  {
    // The table is encrypted with "pw", so the session must hold that password before Open can
    // read it directly. It is removed afterwards so that the plain "info" call below runs without
    // it.
    GetCurrentFileSession()->AddPassword("pw");
    TDataFile data;
    data.SetFileName(table);
    // Read-only, since the block only inspects field descriptors.
    data.SetReadOnly(true);
    data.Open();
    const TFormatSettings german = BuildLocaleSettings(1031, 0);
    EXPECT_EQ(german.DecimalSeparator, ',');
    EXPECT_EQ(data.GetFieldDescriptor(TFieldList::Stored, 1).DefaultValue, "1,5");
    // The stored minimum is in the locale's date format. Parsing it with the German settings must
    // give 31 January 2000, which shows it was converted rather than copied as "2000-01-31".
    EXPECT_EQ(StrToDate(data.GetFieldDescriptor(TFieldList::Stored, 2).MinValue, german),
              EncodeDate(2000, 1, 31));
    // The "date" keyword is stored as the word "DATE", not as a date text, so it reads the same in
    // any locale.
    EXPECT_EQ(data.GetFieldDescriptor(TFieldList::Stored, 2).DefaultValue, "DATE");
    data.Close();
    GetCurrentFileSession()->RemovePassword("pw");
  }

  // Without a password file, "info" fails with exit status 1 and passes the engine's own error
  // number through in its message.
  const TRun locked = Run({"info", table});
  EXPECT_EQ(locked.status, 1);
  EXPECT_NE(locked.err.find("KORVEL Engine Error # 10498"), std::string::npos) << locked.err;

  // The table name may also be given with its ".DAT" extension, and --password-file supplies the
  // password from a file.
  const TRun info = Run({"info", table + ".DAT", "--password-file", PasswordFile("pw")});
  ASSERT_EQ(info.status, 0) << info.err;
  const nlohmann::json j = nlohmann::json::parse(info.out);
  EXPECT_EQ(j["header"]["encrypted"], true);
  EXPECT_EQ(j["header"]["languageId"], 1031);
  EXPECT_EQ(j["header"]["blobFieldCount"], 0);
  EXPECT_EQ(j["header"]["blobBlockSize"], 512);  // 0 reads as 512
  EXPECT_TRUE(j["primary"].is_null());
  const nlohmann::json& f = j["fields"];
  EXPECT_EQ(f[0]["type"], "Money");
  EXPECT_EQ(f[0]["default"], "1.5");
  EXPECT_EQ(f[0]["max"], "99999.25");
  EXPECT_EQ(f[1]["min"], "2000-01-31");
  EXPECT_EQ(f[1]["default"], "DATE");
  EXPECT_EQ(f[2]["default"], "13:45:30.250");
  EXPECT_EQ(f[3]["default"], "2024-03-01T12:30:00.000");
  EXPECT_EQ(f[4]["min"], "-0.0001");
  EXPECT_EQ(f[4]["decimals"], 4);
  EXPECT_EQ(f[5]["default"], "true");
  EXPECT_EQ(f[6]["min"], "-5");
  EXPECT_EQ(j["indexes"][0]["name"], "ByPrice");
  EXPECT_EQ(j["indexes"][0]["keyLength"], 13);  // 1 + 8 + 4 (row id)
}

// Each bad schema must be rejected with status 1 and a message naming the JSON path of the fault.
// Stdout must stay empty and no table files may be left, including for the last two cases, which
// only the engine can judge.
TEST_F(KorvelTest, SchemaFaultsAreNamedAndCreateNothing) {
  struct Case {
    const char* schema;
    const char* message;
  };
  const Case cases[] = {
      {R"({"fields": [{"name": "A", "type": "Integer"}], "colour": 1})", "colour: unknown key"},
      {R"({"indexes": []})", "fields: missing"},
      {R"({"fields": {"name": "A"}})", "fields: expected a list"},
      {R"({"fields": [{"name": "A", "type": "Strng"}]})", "fields[0].type: unknown type 'Strng'"},
      {R"({"fields": [{"type": "String"}]})", "fields[0].name: missing"},
      {R"({"fields": [{"name": "A", "type": "Integer", "size": 4}]})",
       "fields[0].size: only String, Bytes and VarBytes"},
      {R"({"fields": [{"name": "A", "type": "String", "size": 251}]})",
       "fields[0].size: expected an integer from 0 to 250"},
      {R"({"fields": [{"name": "A", "type": "String", "size": 2.5}]})",
       "fields[0].size: expected an integer"},
      {R"({"fields": [{"name": "A", "type": "Float", "decimals": 2}]})",
       "fields[0].decimals: only a BCD"},
      {R"({"fields": [{"name": "A", "type": "String", "subtype": "Memo"}]})",
       "fields[0].subtype: only a Blob"},
      {R"({"fields": [{"name": "A", "type": "Blob", "subtype": "Memos"}]})",
       "fields[0].subtype: unknown Blob subtype 'Memos'"},
      {R"({"fields": [{"name": "A", "type": "String", "required": "yes"}]})",
       "fields[0].required: expected true or false"},
      {R"({"fields": [{"name": "A", "type": "String"}, {"name": "D", "type": "Date", "default": "31.01.2000"}]})",
       "fields[1].default: '31.01.2000' is not a Date value"},
      {R"({"fields": [{"name": "F", "type": "Float", "min": "1,5"}]})",
       "fields[0].min: '1,5' is not a Float"},
      {R"({"fields": [{"name": "A", "type": "String"}], "primary": "A"})",
       "primary: expected an object or a list of field names"},
      {R"({"fields": [{"name": "A", "type": "String"}], "primary": {"fields": ["A"], "unique": true}})",
       "primary.unique: unknown key"},
      {R"({"fields": [{"name": "A", "type": "String"}], "indexes": [{"fields": ["A"]}]})",
       "indexes[0].name: missing"},
      {R"({"fields": [{"name": "A", "type": "String"}],
           "indexes": [{"name": "I", "fields": ["A"], "fieldDescending": [true, false]}]})",
       "indexes[0].fieldDescending: expected 1 flags"},
      {R"({"fields": [{"name": "A", "type": "String"}],
           "indexes": [{"name": "I", "fields": ["A"], "compression": 4}]})",
       "indexes[0].compression: expected an integer from 0 to 3"},
      {R"({"fields": [{"name": "A", "type": "String"}], "languageId": 70000})",
       "languageId: expected an integer from 0 to 65535"},
      {R"({"fields": [{"name": "A", "type": "String"}], "password": 12})",
       "password: expected a text"},
      {R"({"fields": [)", "not valid JSON"},
      // What only the engine can judge comes back as its error.
      {R"({"fields": [{"name": "B", "type": "Blob"}], "primary": ["B"]})",
       "KORVEL Engine Error # 12292"},
      {R"({"fields": [{"name": "N", "type": "Integer", "default": "99999999999"}]})",
       "KORVEL Engine Error # 10006"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the schema under test, since the loop runs every case in one test.
    SCOPED_TRACE(c.schema);
    const TRun run = Run({"create", dir_.File("t"), "--schema", WriteSchema(c.schema)});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
    // Checked after every case because they all reuse the same table name "t". A file left by one
    // case would also make the next case fail.
    EXPECT_FALSE(platform::FileExists(dir_.File("t.DAT")));
    EXPECT_FALSE(platform::FileExists(dir_.File("t.IDX")));
  }
  // A schema path that does not exist is reported by file name, with status 1.
  const TRun missing = Run({"create", dir_.File("t"), "--schema", dir_.File("none.json")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.json: cannot be read"), std::string::npos) << missing.err;
}

// Type names, Blob subtypes and primary-key field names are matched case-insensitively: "string",
// "graphic" and "code" are accepted, and "info" prints them in their canonical spelling.
TEST_F(KorvelTest, PlainListPrimaryAndTypeNames) {
  const std::string schema = R"({
    "fields": [{"name": "Code", "type": "string", "size": 8},
               {"name": "Pic", "type": "Blob", "subtype": "graphic"},
               {"name": "Raw", "type": "VarBytes", "size": 3},
               {"name": "N", "type": "Cardinal"}, {"name": "E", "type": "Extended"},
               {"name": "W", "type": "Word", "default": 65535}],
    "primary": ["code", "N"], "blobBlockSize": 4096})";
  const std::string table = dir_.File("plain");
  ASSERT_EQ(Run({"create", table, "--schema", WriteSchema(schema)}).status, 0);
  const TRun info = Run({"info", table});
  ASSERT_EQ(info.status, 0) << info.err;
  const nlohmann::json j = nlohmann::json::parse(info.out);
  // The schema's blobBlockSize is kept as given, unlike the table above, where no size was given
  // and 0 reads as 512.
  EXPECT_EQ(j["header"]["blobBlockSize"], 4096);
  EXPECT_EQ(j["header"]["recordSize"], 9 + 10 + 5 + 4 + 5 + 11 + 3);
  EXPECT_EQ(j["fields"][0]["type"], "String");
  EXPECT_EQ(j["fields"][1]["type"], "Blob");
  EXPECT_EQ(j["fields"][1]["subtype"], "Graphic");
  EXPECT_EQ(j["fields"][2]["type"], "VarBytes");
  EXPECT_EQ(j["fields"][5]["default"], "65535");
  EXPECT_EQ(j["primary"]["fields"], nlohmann::json({"Code", "N"}));
  EXPECT_EQ(j["primary"]["keyLength"], 10 + 5);
  // With no "indexes" key the table has no secondary indexes, and the list in "info" is empty.
  EXPECT_TRUE(j["indexes"].empty());
  // A Blob field makes create also write a ".BLB" file next to the table.
  EXPECT_TRUE(platform::FileExists(table + ".BLB"));
}

// Covers a missing command, an unknown command, a wrong number of arguments, an unknown option, an
// option without its value, a repeated option and malformed --page-budget values. Each must exit
// with 2 and print the usage text.
TEST_F(KorvelTest, UsageErrorsExitWithTwo) {
  const std::string schema = WriteSchema(R"({"fields": [{"name": "A", "type": "Integer"}]})");
  const std::vector<std::vector<std::string>> misuses = {
      {},
      {"frobnicate"},
      {"info"},
      {"info", "a", "b"},
      {"info", "a", "--colour"},
      {"create", dir_.File("u")},
      {"create", dir_.File("u"), "--schema"},
      {"create", dir_.File("u"), "--schema", schema, "--schema", schema},
      {"--page-budget"},
      {"--page-budget", "many", "create", dir_.File("u"), "--schema", schema},
      {"--page-budget=1,2,3", "create", dir_.File("u"), "--schema", schema},
  };
  for (const auto& words : misuses) {
    const TRun run = Run(words);
    EXPECT_EQ(run.status, 2) << (words.empty() ? "" : words[0]);
    EXPECT_NE(run.err.find("usage: korvel"), std::string::npos) << run.err;
  }
  // Several misuses carry a valid schema, so this shows that no misuse reached the point of
  // creating the table.
  EXPECT_FALSE(platform::FileExists(dir_.File("u.DAT")));
  // Help, for the program or for one command, goes to stdout with status 0, not to stderr as with
  // a usage error.
  const TRun help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("create TABLE --schema FILE.json"), std::string::npos);
  const TRun commandHelp = Run({"create", "--help"});
  EXPECT_EQ(commandHelp.status, 0);
  EXPECT_NE(commandHelp.out.find("--schema FILE.json"), std::string::npos);
  // "--schema=FILE" works as well as "--schema FILE".
  EXPECT_EQ(Run({"create", dir_.File("u"), "--schema=" + schema}).status, 0);
}

// The page budget is korvel's own option, before the command; it holds for that run only.
TEST_F(KorvelTest, ThePageBudgetHoldsForItsRunOnly) {
  const std::string schema = WriteSchema(R"({"fields": [{"name": "A", "type": "Integer"}],
                                             "primary": ["A"]})");
  // The budget is accepted both as one number ("0") and as two comma-separated numbers ("3,7"),
  // and in both the "--page-budget VALUE" and "--page-budget=VALUE" forms.
  ASSERT_EQ(Run({"--page-budget", "0", "create", dir_.File("p"), "--schema", schema}).status, 0);
  EXPECT_EQ(Run({"--page-budget=3,7", "insert", dir_.File("p"), R"([{"A": 1}, {"A": 2}])"}).status,
            0);
  // After both runs, the process-wide budget reads back as the defaults, so neither run left its
  // own budget in place.
  const TPageCacheBudget after = PageCacheBudget();
  EXPECT_EQ(after.Shared, kDefaultPageCacheBudget.Shared);
  EXPECT_EQ(after.Exclusive, kDefaultPageCacheBudget.Exclusive);
  // Confirms that the insert run under the "3,7" budget stored both rows.
  EXPECT_EQ(Run({"count", dir_.File("p")}).out, "2\n");
}

}  // namespace
}  // namespace korvel::cli
