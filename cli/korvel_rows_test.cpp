// The row commands end to end: create, insert, import, dump, update, delete and verify, run
// in-process on real table files.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <nlohmann/json.hpp>

#include "cli/korvel_test_support.h"
#include "engine/base/coding.h"
#include "engine/storage/data_file.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "testing/child.h"
#include "testing/file_bytes.h"

namespace korvel::cli {
namespace {

// A writer in another process: holds the table open shared, says so by making the file args[1],
// and appends rows (Id from 1000 up) until the file args[2] appears. Exit status 0 only when
// every append succeeded.
KORVEL_CHILD(append_until_stopped) {
  // Sets up the engine in this child process, which shares no engine state with the parent test.
  // FinalizeEngine below runs on both the normal and the exception path, because the catch only
  // sets the status.
  InitializeEngine();
  int status = 0;
  try {
    // Opens the table through the engine's data-file class, not through a korvel command, so the
    // writer keeps it open for the whole loop.
    TDataFile table;
    table.SetFileName(args[0]);
    table.Open();
    // The ready file is written only after Open has returned, so the parent, which polls for it,
    // starts its verify runs only once this process holds the table open.
    korvel::testing::WriteFileBytes(args[1], {1});
    // One record buffer, sized by the table, is reused for every append; InitRecord clears it
    // before each new value is set.
    std::vector<uint8_t> record(table.RecordBufferSize());
    // The stop file is checked before each append. Ids start at 1000 so they cannot meet the
    // parent's rows 1 and 2 in the primary index.
    for (int32_t id = 1000; !platform::FileExists(args[2]); ++id) {
      table.InitRecord(record.data());
      uint8_t value[4];
      // The id is encoded into four bytes and then written as field number 1 of the record buffer.
      EncodeI32(value, id);
      table.SetField(TFieldList::Cursor, 1, record.data(), value);
      // A failing append throws, and the catch turns that into exit status 1, which the parent's
      // Wait check catches.
      table.AppendRecord(record.data());
    }
    // Close is reached only when no append threw.
    table.Close();
  } catch (const std::exception& e) {
    // The message goes to this process's stderr with a "writer:" prefix, so it can be told apart
    // from korvel's own errors.
    std::fprintf(stderr, "writer: %s\n", e.what());
    status = 1;
  }
  // Runs whether or not the loop threw.
  FinalizeEngine();
  return status;
}

using testing::KorvelTest;
using testing::TRun;

// One field of each type the command-line tool handles, with Id as the primary index, an ascending
// ByName index and a descending ByDay index. It is the default schema of EmptyTable and so of
// FilledTable.
constexpr const char* kAllTypesSchema = R"({
  "fields": [
    {"name": "Id", "type": "Integer", "required": true},
    {"name": "Name", "type": "String", "size": 20},
    {"name": "Amount", "type": "BCD", "decimals": 2},
    {"name": "Price", "type": "Money"},
    {"name": "Ratio", "type": "Float"},
    {"name": "Day", "type": "Date"},
    {"name": "At", "type": "Time"},
    {"name": "Stamp", "type": "TimeStamp"},
    {"name": "Ok", "type": "Boolean"},
    {"name": "Small", "type": "SmallInt"},
    {"name": "W", "type": "Word"},
    {"name": "Raw", "type": "Bytes", "size": 3},
    {"name": "Var", "type": "VarBytes", "size": 6},
    {"name": "C", "type": "Cardinal"},
    {"name": "E", "type": "Extended"}
  ],
  "primary": ["Id"],
  "indexes": [{"name": "ByName", "fields": ["Name"]},
              {"name": "ByDay", "fields": ["Day"], "descending": true}]
})";

// Three rows given as JSON. Row 2 spells its keys "id" and "NAME" and still lands in Id and Name
// (see kDumpedCsv), so field names match regardless of case. Amount is given as a string in row 1
// and a number in row 2, and fields left out or given as null come back empty.
constexpr const char* kInsertedRows = R"([
  {"Id": 1, "Name": "alpha", "Amount": "12.5", "Price": 19.99, "Ratio": 0.1, "Day": "2024-02-29",
   "At": "13:45:30.250", "Stamp": "2024-03-01T12:30:00.000", "Ok": true, "Small": -7,
   "W": 65535, "Raw": "0aff", "Var": "beef", "C": "01020304", "E": "00112233445566778899"},
  {"id": 2, "NAME": "bravo, \"the second\"", "Amount": -0.5, "Day": "1899-12-30", "Ok": false},
  {"Id": 3, "Name": null}
])";

// CSV with CRLF line ends, a quoted value holding a newline, a row of empty values and one blank
// line. The header names only five columns. The blank line adds no row: FilledTable expects "3
// rows imported" for ids 4, 5 and 6.
constexpr const char* kImportedCsv =
    "Id,Name,Amount,Day,Ok\r\n"
    "4,\"charlie\ntwo lines\",7,2000-01-01,true\r\n"
    "5,,,,\r\n"
    "\r\n"
    "6,delta,\"0.01\",0001-01-01,FALSE\r\n";

// The CSV header dump writes: every field, in schema order, with LF line ends.
constexpr const char* kHeader = "Id,Name,Amount,Price,Ratio,Day,At,Stamp,Ok,Small,W,Raw,Var,C,E\n";
// The six rows as dump writes them in primary order. BCD with 2 decimals always shows two digits
// ("12.5" becomes "12.50", 7 becomes "7.00"). The size-3 Bytes field pads "0aff" with a zero byte
// to "0aff00". Embedded quotes are doubled, and the two-line name stays inside one quoted field.
constexpr const char* kDumpedCsv =
    "1,alpha,12.50,19.99,0.1,2024-02-29,13:45:30.250,2024-03-01T12:30:00.000,true,-7,65535,"
    "0aff00,beef,01020304,00112233445566778899\n"
    "2,\"bravo, \"\"the second\"\"\",-0.50,,,1899-12-30,,,false,,,,,,\n"
    "3,,,,,,,,,,,,,,\n"
    "4,\"charlie\ntwo lines\",7.00,,,2000-01-01,,,true,,,,,,\n"
    "5,,,,,,,,,,,,,,\n"
    "6,delta,0.01,,,0001-01-01,,,false,,,,,,\n";

// Helpers that run korvel in-process and check exit statuses with EXPECT rather than ASSERT, so a
// failing step is reported and the test goes on with whatever the command returned.
class KorvelRowsTest : public KorvelTest {
 protected:
  // A new table of the all-types schema with the six rows above.
  std::string FilledTable(const std::string& name) {
    // FilledTable inserts rows 1 to 3 as JSON, then imports rows 4 to 6 as CSV, so one table holds
    // values that came through both input paths.
    const std::string table = EmptyTable(name);
    const TRun insert = Run({"insert", table, kInsertedRows});
    EXPECT_EQ(insert.status, 0) << insert.err;
    EXPECT_EQ(insert.out, "3 rows inserted\n");
    const TRun import = Run({"import", table, WriteFile("rows.csv", kImportedCsv)});
    EXPECT_EQ(import.status, 0) << import.err;
    EXPECT_EQ(import.out, "3 rows imported\n");
    return table;
  }
  // The schema file is named after the table, so several tables in one test each get their own
  // schema file.
  std::string EmptyTable(const std::string& name, const char* schema = kAllTypesSchema) {
    const std::string table = dir_.File(name);
    const TRun create = Run({"create", table, "--schema", WriteSchema(schema, name + ".json")});
    EXPECT_EQ(create.status, 0) << create.err;
    return table;
  }
  // The out of a command that must succeed.
  std::string Ok(const std::vector<std::string>& words) {
    const TRun run = Run(words);
    // words[0], the command name, is added to the failure message so a failed step can be told
    // apart.
    EXPECT_EQ(run.status, 0) << words[0] << ": " << run.err;
    return run.out;
  }
  // The err of a command that must fail with the given status.
  std::string Fails(int status, const std::vector<std::string>& words) {
    const TRun run = Run(words);
    // Both out and err are printed on a wrong status, because a command that unexpectedly succeeds
    // writes only to out.
    EXPECT_EQ(run.status, status) << words[0] << ": " << run.out << run.err;
    return run.err;
  }
  // Returns the Id of each row in the order dump gives them; extra options go after "--format
  // json". Every row must have an integer Id: a null Id makes get<int> throw, and output from a
  // failed dump cannot be parsed as JSON.
  std::vector<int> Ids(const std::string& table, std::vector<std::string> options = {}) {
    std::vector<std::string> words = {"dump", table, "--format", "json"};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<int> ids;
    for (const auto& row : nlohmann::json::parse(Ok(words))) ids.push_back(row["Id"].get<int>());
    return ids;
  }
};

::testing::AssertionResult Contains(const std::string& text, const std::string& part) {
  // An AssertionResult, not a bool, so a failed EXPECT_TRUE shows the missing part and the whole
  // text it was looked for in.
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "'" << part << "' not in:\n" << text;
}

TEST_F(KorvelRowsTest, RowsRoundTripThroughCsvAndJson) {
  const std::string table = FilledTable("t");
  // Without --format, dump writes CSV.
  const std::string csv = Ok({"dump", table});
  EXPECT_EQ(csv, std::string(kHeader) + kDumpedCsv);

  // In JSON, BCD stays a string ("12.50"), Money, Word and Boolean become JSON numbers and
  // booleans, an absent text is null, and newlines are kept inside the string.
  const nlohmann::json rows = nlohmann::json::parse(Ok({"dump", table, "--format", "json"}));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0]["Amount"], "12.50");
  EXPECT_EQ(rows[0]["Price"], 19.99);
  EXPECT_EQ(rows[0]["Ok"], true);
  EXPECT_EQ(rows[0]["W"], 65535);
  EXPECT_EQ(rows[0]["Stamp"], "2024-03-01T12:30:00.000");
  EXPECT_TRUE(rows[2]["Name"].is_null());
  EXPECT_EQ(rows[3]["Name"], "charlie\ntwo lines");

  // The CSV dump imports into a new table and the JSON dump inserts into another; both dump the
  // same rows again.
  const std::string fromCsv = EmptyTable("from_csv");
  // The CSV dump, header included, is fed back through import; 6 rows show that the doubled quotes
  // and the multi-line value parse back.
  EXPECT_EQ(Ok({"import", fromCsv, WriteFile("dump.csv", csv), "--exclusive"}),
            "6 rows imported\n");
  EXPECT_EQ(Ok({"dump", fromCsv}), csv);
  const std::string fromJson = EmptyTable("from_json");
  // A leading "@" makes insert read the rows from the named file instead of from the argument
  // itself.
  EXPECT_EQ(Ok({"insert", fromJson, "@" + WriteFile("dump.json", rows.dump())}),
            "6 rows inserted\n");
  EXPECT_EQ(Ok({"dump", fromJson}), csv);
  // The table built from the CSV dump must also pass verify.
  EXPECT_TRUE(Contains(Ok({"verify", fromCsv}), "clean"));
}

TEST_F(KorvelRowsTest, DumpFollowsTheIndexAndItsRange) {
  const std::string table = FilledTable("t");
  // Rows 3 and 5 have no Name and sort before the named rows; the rest follow alphabetically
  // (alpha, bravo, charlie, delta).
  EXPECT_EQ(Ids(table, {"--index", "ByName"}), (std::vector<int>{3, 5, 1, 2, 4, 6}));
  // The index name is matched regardless of case. "delta" sorts after the bound "d", so of the
  // named rows only bravo (2) and charlie (4) fall within "b" to "d".
  EXPECT_EQ(Ids(table, {"--index", "byname", "--from", "b", "--to", "d"}),
            (std::vector<int>{2, 4}));
  // Without --index the primary index on Id is used, and both bounds are inclusive.
  EXPECT_EQ(Ids(table, {"--from", "2", "--to", "4"}), (std::vector<int>{2, 3, 4}));
  // --range A B selects the same rows as --from A --to B.
  EXPECT_EQ(Ids(table, {"--range", "2", "4"}), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(Ids(table, {"--from", "5"}), (std::vector<int>{5, 6}));
  EXPECT_EQ(Ids(table, {"--to", "1"}), (std::vector<int>{1}));
  // A lower bound above every key gives no rows and is not an error.
  EXPECT_EQ(Ids(table, {"--from", "7"}), (std::vector<int>{}));
  // A descending index runs from its highest value; the range is given in its order.
  EXPECT_EQ(Ids(table, {"--index", "ByDay", "--from", "2010-01-01", "--to", "1000-01-01"}),
            (std::vector<int>{4, 2}));
  // An empty result in JSON is still a valid empty array.
  EXPECT_EQ(Ok({"dump", table, "--from", "7", "--format", "json"}), "[]\n");
  // An empty CSV result still has its header.
  EXPECT_EQ(Ok({"dump", table, "--to", "0"}), kHeader);
}

// Update walks an index range while the change it makes can move the row inside that same index;
// each row must be changed exactly once.
TEST_F(KorvelRowsTest, UpdateAndDeleteVisitEverySelectedRowOnce) {
  const std::string table = FilledTable("t");
  // The changed field moves each row to the end of the order it is selected in.
  EXPECT_EQ(Ok({"update", table, R"({"Name": "zulu"})", "--index", "ByName", "--from", "a",
                "--to", "c"}),
            "2 rows updated\n");
  // Rows 1 and 2 (alpha, bravo) now sort last as "zulu", beyond the range that was walked, and the
  // count of 2 shows neither was visited twice.
  EXPECT_EQ(Ids(table, {"--index", "ByName"}), (std::vector<int>{3, 5, 4, 6, 1, 2}));
  // Moving the primary key of every row upwards, in primary-key order.
  EXPECT_EQ(Ok({"update", table, R"({"Id": "7"})", "--from", "6", "--to", "6"}),
            "1 rows updated\n");
  // Selects ids 4, 5 and 7: three rows. A JSON null clears Ok, and "ff" in the size-3 Bytes field
  // is padded to "ff0000".
  EXPECT_EQ(Ok({"update", table, R"({"Amount": 1.5, "Ok": null, "Raw": "ff"})", "--from", "4"}),
            "3 rows updated\n");
  const nlohmann::json rows = nlohmann::json::parse(Ok({"dump", table, "--format", "json"}));
  ASSERT_EQ(rows.size(), 6u);
  // Row 7 is the former row 6; the update of its key kept its other values.
  EXPECT_EQ(rows[5]["Id"], 7);
  EXPECT_EQ(rows[5]["Name"], "delta");
  EXPECT_EQ(rows[5]["Amount"], "1.50");
  EXPECT_TRUE(rows[5]["Ok"].is_null());
  EXPECT_EQ(rows[5]["Raw"], "ff0000");
  // Row 3 lies below the range, so its Amount stays null.
  EXPECT_EQ(rows[2]["Amount"], nullptr);

  // Ids 3, 4 and 5 exist inside the range, so three rows are deleted.
  EXPECT_EQ(Ok({"delete", table, "--from", "3", "--to", "5"}), "3 rows deleted\n");
  EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 7}));
  EXPECT_TRUE(Contains(Ok({"verify", table}), "clean"));
  // Deleted slots are reused by the next rows.
  EXPECT_EQ(Ok({"insert", table, R"([{"Id": 4}, {"Id": 3}, {"Id": 9}])"}), "3 rows inserted\n");
  EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 3, 4, 7, 9}));
  const std::string verify = Ok({"verify", table});
  // Six slots, all in use, means the new rows took the deleted slots instead of adding slots to
  // the file, which also leaves the free chain empty.
  EXPECT_TRUE(Contains(verify, "data file: 6 slots, 6 in use, 0 deleted"));
  EXPECT_TRUE(Contains(verify, "free chain: 0 slots"));
  // With no range, delete removes every row, and the table still verifies clean afterwards.
  EXPECT_EQ(Ok({"delete", table}), "6 rows deleted\n");
  EXPECT_EQ(Ok({"dump", table}), kHeader);
  EXPECT_TRUE(Contains(Ok({"verify", table}), "clean"));
}

TEST_F(KorvelRowsTest, BadInputIsNamedAndChangesNothing) {
  const std::string table = FilledTable("t");
  // Command words, expected exit status, and a part the error text must contain.
  struct TCase {
    std::vector<std::string> Words;
    int Status;
    const char* Message;
  };
  const TCase cases[] = {
      {{"insert", table, R"({"Id": 8, "Nope": 1})"}, 1, "row 1: no field 'Nope' in the table"},
      {{"insert", table, R"([{"Id": 8}, {"Id": 9, "Day": "2024-13-01"}])"}, 1,
       "row 2: field 'Day': '2024-13-01' is not a valid date"},
      {{"insert", table, R"([{"Id": 8}, {"Id": 8}])"}, 1, "row 2: KORVEL Engine Error # 9729"},
      {{"insert", table, R"({"Id": 8, "Small": 1.5})"}, 1, "field 'Small': 1.5 is not an integer"},
      {{"insert", table, R"([{"Id": 8}, 5])"}, 1, "row 2: expected a JSON object"},
      {{"insert", table, "{\"Id\": "}, 1, "the rows are not valid JSON"},
      {{"insert", table, R"({"Id": 8, "id": 9})"}, 1, "field 'Id' is given twice"},
      {{"import", table, WriteFile("cols.csv", "Id,Name\n8,a\n9\n")}, 1,
       "line 3: 1 fields, the header row has 2"},
      {{"import", table, WriteFile("head.csv", "Id,Colour\n8,red\n")}, 1,
       "no field 'Colour' in the table"},
      {{"import", table, WriteFile("value.csv", "Id,Ratio\n8,1.5\n9,\"1,5\"\n")}, 1,
       "line 3: field 'Ratio': '1,5' is not a number"},
      {{"import", table, WriteFile("dup.csv", "Id\n11\n1\n")}, 1,
       "line 3: KORVEL Engine Error # 9729"},
      {{"import", table, dir_.File("none.csv")}, 1, "none.csv: cannot be read"},
      {{"update", table, R"({"Id": 1})", "--from", "2", "--to", "2"}, 1,
       "KORVEL Engine Error # 9729"},
      {{"update", table, R"({"Day": "yesterday"})"}, 1, "field 'Day': 'yesterday' is not a date"},
      {{"update", table, "[]"}, 1, "the changes must be one JSON object"},
      {{"dump", table, "--index", "ByColour"}, 1, "KORVEL Engine Error # 10022"},
      {{"dump", table, "--from", "x"}, 1, "field 'Id': 'x' is not an integer"},
      {{"dump", table, "--format", "xml"}, 2, "unknown format 'xml'"},
      {{"dump", table, "--range", "1", "3", "--to", "2"}, 2, "--range takes the place of"},
      {{"dump", dir_.File("none")}, 1, "KORVEL Engine Error #"},
  };
  for (const TCase& c : cases) {
    // The command name and its last word tell the cases apart in a failure report.
    SCOPED_TRACE(c.Words[0] + " " + c.Words.back());
    EXPECT_TRUE(Contains(Fails(c.Status, c.Words), c.Message));
  }
  // Every refused command left the rows as they were, except that a duplicate key stops after
  // the rows before it went in (8 and 11 above, and 10 here), and says so.
  EXPECT_TRUE(Contains(Fails(1, {"insert", table, R"([{"Id": 10}, {"Id": 1}])"}),
                       "(1 rows added before it)"));
  // Rows 1 to 6 still dump exactly as before. The row-2 date case added nothing, since the
  // repeated-8 case then reports its error at row 2, not row 1.
  EXPECT_EQ(Ok({"dump", table, "--to", "6"}), std::string(kHeader) + kDumpedCsv);
  // What stayed behind: 8 from the repeated-8 case, 11 from dup.csv, and 10 from the insert just
  // above.
  EXPECT_EQ(Ids(table, {"--from", "7"}), (std::vector<int>{8, 10, 11}));
}

TEST_F(KorvelRowsTest, AutoIncFieldsAreAssignedByTheEngine) {
  const std::string table = EmptyTable("auto", R"({
    "fields": [{"name": "Seq", "type": "AutoInc"}, {"name": "N", "type": "Integer"},
               {"name": "Note", "type": "Blob", "subtype": "Memo"}],
    "primary": ["Seq"]})");
  // Leaving Seq out and giving it as null both let the engine assign it; the dump shows 2 and 3
  // for the second and third rows.
  EXPECT_EQ(Ok({"insert", table, R"([{"N": 10}, {"N": 20, "Seq": null}, {"N": 30}])"}),
            "3 rows inserted\n");
  EXPECT_EQ(Ok({"dump", table, "--from", "2", "--to", "3"}), "Seq,N,Note\n2,20,\n3,30,\n");
  // An explicit value for an AutoInc field is refused with the field named.
  EXPECT_TRUE(Contains(Fails(1, {"insert", table, R"({"Seq": 7})"}),
                       "field 'Seq': an AutoInc field takes no value"));
  // Updates the memo of the one row selected by Seq 3.
  EXPECT_EQ(Ok({"update", table, R"({"Note": "text"})", "--from", "3"}), "1 rows updated\n");
  EXPECT_EQ(Ok({"dump", table, "--from", "2"}), "Seq,N,Note\n2,20,\n3,30,text\n");
  EXPECT_TRUE(Contains(Ok({"verify", table}), "clean"));
}

// Blob values through every row command: memo subtypes as text (any length, any characters),
// the others in hexadecimal; an empty value is no value. Small blocks make the values chains.
TEST_F(KorvelRowsTest, BlobValuesGoInAndComeOutOfEveryRowCommand) {
  // With 64-byte blocks, the long note needs a chain of many blocks in the BLOB file.
  const std::string table = EmptyTable("blobs", R"({
    "fields": [{"name": "Id", "type": "Integer"}, {"name": "Note", "type": "Blob", "subtype": "Memo"},
               {"name": "Pic", "type": "Blob", "subtype": "Graphic"}],
    "primary": ["Id"], "blobBlockSize": 64})");
  std::string longNote;
  // Every line holds a comma, quotes and a newline, so the CSV dump must quote the whole value.
  for (int i = 0; i < 40; ++i) longNote += "line " + std::to_string(i) + ", \"quoted\"\n";
  // Row 2's Pic is null and row 3's Note is empty; both must read back as null.
  const nlohmann::json rows = {{{"Id", 1}, {"Note", "short"}, {"Pic", "00ff10"}},
                               {{"Id", 2}, {"Note", longNote}, {"Pic", nullptr}},
                               {{"Id", 3}, {"Note", ""}}};
  EXPECT_EQ(Ok({"insert", table, rows.dump()}), "3 rows inserted\n");
  const auto dumped = nlohmann::json::parse(Ok({"dump", table, "--format", "json"}));
  ASSERT_EQ(dumped.size(), 3u);
  EXPECT_EQ(dumped[0]["Note"], "short");
  EXPECT_EQ(dumped[0]["Pic"], "00ff10");
  EXPECT_EQ(dumped[1]["Note"], longNote);
  EXPECT_TRUE(dumped[1]["Pic"].is_null());
  EXPECT_TRUE(dumped[2]["Note"].is_null());

  // More rows with values than BLOBs may be open at once, in one insert and one import.
  std::string many = "[", csv = "Id,Note,Pic\n";
  // The JSON array gets ids 10 to 79 and the CSV ids 110 to 179; each JSON element but the first
  // is preceded by a comma.
  for (int id = 10; id < 80; ++id) {
    many += (id > 10 ? "," : "") + std::string(R"({"Id": )") + std::to_string(id) +
            R"(, "Note": "n)" + std::to_string(id) + R"(", "Pic": "abcd"})";
    // Each CSV note holds a comma and a newline, so it is written quoted.
    csv += std::to_string(id + 100) + ",\"m" + std::to_string(id) + ",\nx\",0102\n";
  }
  EXPECT_EQ(Ok({"insert", table, many + "]"}), "70 rows inserted\n");
  EXPECT_EQ(Ok({"import", table, WriteFile("blobs.csv", csv)}), "70 rows imported\n");
  // The range 79 to 110 picks the last JSON row and the first CSV row; dump quotes the CSV note
  // again.
  EXPECT_EQ(Ok({"dump", table, "--from", "79", "--to", "110"}),
            "Id,Note,Pic\n79,n79,abcd\n110,\"m10,\nx\",0102\n");

  // Updates replace, grow, shrink and clear values; bad input changes nothing.
  EXPECT_EQ(
      Ok({"update", table, R"({"Note": "now longer than one block of the table's BLOB file"})",
          "--from", "1", "--to", "1"}),
      "1 rows updated\n");
  // Shrinks row 2's note and clears its Pic in one update.
  EXPECT_EQ(
      Ok({"update", table, R"({"Note": "short again", "Pic": null})", "--from", "2", "--to", "2"}),
      "1 rows updated\n");
  // "0g" is not hexadecimal; the whole update is refused, which the dump below confirms.
  EXPECT_TRUE(Contains(Fails(1, {"update", table, R"({"Pic": "0g"})"}), "field 'Pic': '0g'"));
  // "abc" has an odd number of digits; row 4 is not added, so dumping up to 3 shows only rows 1 to
  // 3.
  EXPECT_TRUE(Contains(Fails(1, {"insert", table, R"([{"Id": 4, "Pic": "abc"}])"}),
                       "row 1: field 'Pic': 'abc' is not hexadecimal bytes"));
  // Row 1 keeps its Pic after only its Note was replaced.
  EXPECT_EQ(Ok({"dump", table, "--to", "3"}),
            "Id,Note,Pic\n1,now longer than one block of the table's BLOB file,00ff10\n"
            "2,short again,\n3,,\n");
  // Deletes the 70 JSON rows (ids 10 to 79) together with their BLOB values; the CSV rows above
  // 100 stay.
  EXPECT_EQ(Ok({"delete", table, "--from", "10", "--to", "79"}), "70 rows deleted\n");
  const std::string verify = Ok({"verify", table});
  EXPECT_TRUE(Contains(verify, "clean"));
  // Deleting rows with BLOB values must leave verify counting no lost blocks.
  EXPECT_TRUE(Contains(verify, " 0 lost"));
}

// A broken BLOB chain: verify names the record and field, repair makes only that value NULL and
// every row and other value reads back.
TEST_F(KorvelRowsTest, RepairLosesOnlyTheValueOfABrokenBlobChain) {
  const std::string table = EmptyTable("broken", R"({
    "fields": [{"name": "Id", "type": "Integer"}, {"name": "Note", "type": "Blob", "subtype": "Memo"}],
    "primary": ["Id"], "blobBlockSize": 64})");
  // Only the status is checked; the output is not needed.
  Ok({"insert", table,
      R"([{"Id": 1, "Note": "first value, long enough for two blocks of 46 bytes"},
          {"Id": 2, "Note": "second"}])"});
  // The first value's chain starts at 512; its second block says it belongs to record 7.
  korvel::testing::PatchFile(table + ".BLB", 512 + 64 + 10, {7, 0, 0, 0});
  // verify finds the damage and exits with 1, naming slot, field and block.
  const TRun verify = Run({"verify", table});
  EXPECT_EQ(verify.status, 1);
  EXPECT_TRUE(Contains(verify.out, "fault: slot 1: field 'Note': block 576 belongs to record 7"));
  // repair exits with 0 even though it had to drop a value.
  const TRun repair = Run({"repair", table});
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  EXPECT_TRUE(Contains(repair.out,
                       "slot 1: field 'Note': block 576 belongs to record 7; the "
                       "value is now NULL"));
  EXPECT_TRUE(Contains(Ok({"verify", table}), "clean"));
  // Row 1 keeps its Id with a null Note; row 2's value, in its own chain, is untouched.
  EXPECT_EQ(Ok({"dump", table}), "Id,Note\n1,\n2,second\n");
}

// A table with a locale and a password: memo texts are kept in the table's code page and come
// back as UTF-8; its scrambled blocks verify clean, and a repair finds nothing to do with them.
TEST_F(KorvelRowsTest, BlobValuesOfAPasswordTableWithALocale) {
  const std::string table = EmptyTable("secret", R"({
    "fields": [{"name": "Id", "type": "Integer"},
               {"name": "Note", "type": "Blob", "subtype": "Memo"},
               {"name": "Raw", "type": "Blob", "subtype": "Binary"}],
    "primary": ["Id"], "blobBlockSize": 64, "languageId": 1031, "password": "pw"})");
  // The umlauts need the table's code page, and the 100 extra characters spread the note over more
  // than one 64-byte block.
  const std::string note = "Grüße aus Köln, " + std::string(100, 'x');
  EXPECT_EQ(Ok({"insert", table,
                nlohmann::json::array(
                    {{{"Id", 1}, {"Note", note}, {"Raw", "c0ffee"}}, {{"Id", 2}, {"Note", "zwei"}}})
                    .dump(),
                "--password-file", PasswordFile("pw")}),
            "2 rows inserted\n");
  // Ω is not in this table's code page; the insert is refused and the dump below shows no row 3.
  EXPECT_TRUE(
      Contains(Fails(1, {"insert", table, R"({"Id": 3, "Note": "Ωmega"})", "--password-file", PasswordFile("pw")}),
               "field 'Note': 'Ωmega' has a character the table's code page cannot hold"));
  // The note reads back as the same UTF-8 text it was inserted as.
  const std::string dump = "Id,Note,Raw\n1,\"" + note + "\",c0ffee\n2,zwei,\n";
  EXPECT_EQ(Ok({"dump", table, "--password-file", PasswordFile("pw")}), dump);
  EXPECT_TRUE(Contains(Ok({"verify", table, "--password-file", PasswordFile("pw")}), "clean"));
  // None of repair's change markers may appear: the password-scrambled blocks must not be taken
  // for damage.
  const std::string repair = Ok({"repair", table, "--password-file", PasswordFile("pw")});
  for (const char* change : {"lost: ", "repaired: BLOB", "repaired: slot"})
    EXPECT_FALSE(Contains(repair, change)) << repair;
  EXPECT_EQ(Ok({"dump", table, "--password-file", PasswordFile("pw")}), dump);
}

TEST_F(KorvelRowsTest, TablesWithoutPrimaryIndexAndWithALocaleAndPassword) {
  const std::string table = EmptyTable("german", R"({
    "fields": [{"name": "Price", "type": "Money", "default": 1.5},
               {"name": "Name", "type": "String", "size": 10},
               {"name": "Since", "type": "Date", "default": "2000-01-31"}],
    "indexes": [{"name": "ByName", "fields": ["Name"], "caseInsensitive": true}],
    "languageId": 1031, "password": "pw"})");
  // Without a password file the insert fails with the same engine error the password test expects
  // for a wrong password file.
  EXPECT_TRUE(
      Contains(Fails(1, {"insert", table, R"({"Name": "x"})"}), "KORVEL Engine Error # 10498"));
  // Fields left out take their schema defaults, and Price is given as a string here.
  EXPECT_EQ(Ok({"insert", table, R"([{"Name": "Beta"}, {"Name": "alpha", "Price": "2.25"}])",
                "--password-file", PasswordFile("pw")}),
            "2 rows inserted\n");
  // Defaults are stored in the table's German formats but read back canonical.
  EXPECT_EQ(Ok({"dump", table, "--password-file", PasswordFile("pw")}),
            "Price,Name,Since\n1.5,Beta,2000-01-31\n2.25,alpha,2000-01-31\n");
  // ByName ignores case, so "alpha" sorts before "B" and only Beta is at or above it.
  EXPECT_EQ(Ok({"dump", table, "--password-file", PasswordFile("pw"), "--index", "ByName", "--from", "B"}),
            "Price,Name,Since\n1.5,Beta,2000-01-31\n");
  // Without a primary index there is no default index for a range, so --from alone is a usage
  // error (status 2).
  EXPECT_TRUE(Contains(Fails(2, {"dump", table, "--password-file", PasswordFile("pw"), "--from", "1"}),
                       "--from and --to need an index"));
  // Only "alpha" is at or below "alpha" in ByName.
  EXPECT_EQ(Ok({"delete", table, "--password-file", PasswordFile("pw"), "--index", "ByName", "--to", "alpha"}),
            "1 rows deleted\n");
  const std::string verify = Ok({"verify", table, "--password-file", PasswordFile("pw")});
  // The deleted row stays a deleted slot instead of shrinking the file.
  EXPECT_TRUE(Contains(verify, "data file: 2 slots, 1 in use, 1 deleted"));
  EXPECT_TRUE(Contains(verify, "clean"));
  // A command's password is not left behind for the next one.
  EXPECT_TRUE(Contains(Fails(1, {"dump", table}), "KORVEL Engine Error # 10498"));
}

// Damaged files: each case damages a fresh table and verify must name the fault.
TEST_F(KorvelRowsTest, VerifyNamesTheFaultsOfADamagedTable) {
  // A two-field table: Integer Id as primary key and String(8) Name in the ByName index.
  constexpr const char* kSchema = R"({
    "fields": [{"name": "Id", "type": "Integer"}, {"name": "Name", "type": "String", "size": 8}],
    "primary": ["Id"], "indexes": [{"name": "ByName", "fields": ["Name"]}]})";
  // The size of one slot: a 9-byte prefix, then for each field a null-indicator byte and its value
  // (4 bytes for Id, 9 for the String(8)). By the cases below, the prefix has the deleted mark at
  // offset 0, the free-chain link at 1 and the row id at 5; Id's indicator is at 9 and its value
  // at 10.
  constexpr int kRecordSize = 9 + (1 + 4) + (1 + 9);
  // Offset of slot 1 in the data file.
  constexpr size_t kFirstSlot = 127 + 2 * 768;
  // Slots count from 1: slot(2) is kFirstSlot + 24.
  auto slot = [](int n) { return kFirstSlot + size_t(n - 1) * kRecordSize; };
  // Four bytes holding v in the engine's integer encoding, for patching into files.
  auto i32 = [](int32_t v) {
    std::vector<uint8_t> bytes(4);
    EncodeI32(bytes.data(), v);
    return bytes;
  };
  struct TCase {
    const char* Name;
    // Gets the .DAT and .IDX paths of a fresh table and changes bytes in place.
    std::function<void(const std::string& dat, const std::string& idx)> Damage;
    // Each text must appear in verify's out.
    std::vector<std::string> Faults;
    // Row 3 is deleted before the damage, so a full recovery keeps 1, 2, 4 and 5.
    std::vector<int> IdsAfterRepair = {1, 2, 4, 5};
  };
  const TCase cases[] = {
      {"mark", [&](auto& dat, auto&) { korvel::testing::PatchFile(dat, slot(2), {7}); },
       {"fault: slot 2: deleted mark 7 (expected 0 or 1)"}},
      {"count", [&](auto&, auto& idx) { korvel::testing::PatchFile(idx, 3974, i32(9)); },
       {"fault: index header: record count 9, but 4 records are in use"}},
      {"chain", [&](auto& dat, auto&) { korvel::testing::PatchFile(dat, 9, i32(1)); },
       {"fault: free chain: the header's free-chain head names slot 1, which is not deleted"}},
      {"cycle", [&](auto& dat, auto&) { korvel::testing::PatchFile(dat, slot(3) + 1, i32(3)); },
       {"fault: free chain: the free-chain link of slot 3 names slot 3 again (a cycle)"}},
      {"row id", [&](auto& dat, auto&) { korvel::testing::PatchFile(dat, slot(4) + 5, i32(2)); },
       {"fault: slot 4: row id 2 is also slot 2's", "fault: index 'ByName': "}},
      {"null", [&](auto& dat, auto&) { korvel::testing::PatchFile(dat, slot(1) + 9, {2}); },
       {"fault: slot 1: field 'Id' has null indicator 2"}},
      {"key",
       [&](auto&, auto& idx) {
         // The index file is searched as text for the key "bravo", which belongs to slot 2.
         std::vector<uint8_t> bytes = korvel::testing::ReadFileBytes(idx);
         const std::string text(bytes.begin(), bytes.end());
         const size_t at = text.find("bravo");
         // An ASSERT inside this lambda leaves only the lambda, but the failure is still recorded
         // against the test.
         ASSERT_NE(at, std::string::npos);
         // The third byte of "bravo" becomes 'x', giving "brxvo": the index now holds a key no
         // slot has, and slot 2's real key is gone.
         korvel::testing::PatchFile(idx, at + 2, {'x'});
       },
       {"fault: index 'ByName': the key of slot 2 is missing",
        "fault: index 'ByName': holds a key for slot 2 that the slot does not have"}},
      {"duplicate",
       [&](auto& dat, auto&) { korvel::testing::PatchFile(dat, slot(2) + 10, i32(1)); },
       {"fault: primary index: the key of slot 2 is missing"},
       {1, 4, 5}},
  };
  // Each case damages its own new table, so faults from one case cannot show up in another.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The case's position in the array names its table: d0, d1 and so on.
    const std::string table = EmptyTable(std::string("d") + std::to_string(&c - cases), kSchema);
    Ok({"insert", table,
        R"([{"Id": 1, "Name": "alpha"}, {"Id": 2, "Name": "bravo"}, {"Id": 3, "Name": "gone"},
            {"Id": 4, "Name": "delta"}, {"Id": 5, "Name": "echo"}])"});
    // Deleting row 3 makes slot 3 the one deleted slot, so the free chain has one entry for the
    // chain and cycle cases to damage.
    Ok({"delete", table, "--from", "3", "--to", "3"});
    // The table must be clean before the patch, so every fault verify names comes from the damage.
    ASSERT_TRUE(Contains(Ok({"verify", table}), "clean"));
    c.Damage(table + ".DAT", table + ".IDX");
    const TRun verify = Run({"verify", table});
    EXPECT_EQ(verify.status, 1);
    for (const std::string& fault : c.Faults) EXPECT_TRUE(Contains(verify.out, fault));
    // verify also writes a summary line to err with the "korvel verify: " prefix.
    EXPECT_TRUE(Contains(verify.err, "korvel verify: "));
    EXPECT_FALSE(Contains(verify.out, "clean"));
    // Repair keeps every row it can and leaves a clean table.
    const TRun repair = Run({"repair", table});
    EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
    EXPECT_TRUE(Contains(repair.out, "clean"));
    // Repair keeps each row it can; in the duplicate case slot 2 repeats Id 1 and is not kept.
    EXPECT_EQ(Ids(table), c.IdsAfterRepair);
    EXPECT_TRUE(Contains(Ok({"verify", table}), "clean"));
  }
  // A data file whose size does not fit its header cannot even be opened; repair cuts the
  // partial slot.
  const std::string table = EmptyTable("short", kSchema);
  Ok({"insert", table, R"([{"Id": 1, "Name": "a"}, {"Id": 2, "Name": "a"}])"});
  // Three extra bytes leave a data file whose size is no longer a whole number of slots.
  korvel::testing::AppendFile(table + ".DAT", {0, 0, 0});
  // verify cannot open such a table and reports an engine error instead of faults.
  EXPECT_TRUE(Contains(Fails(1, {"verify", table}), "KORVEL Engine Error # 8961"));
  const std::string repaired = Ok({"repair", table});
  EXPECT_TRUE(Contains(repaired, "repaired: data file: cut 3 bytes of a partial slot"));
  // Cutting the partial slot loses no row.
  EXPECT_EQ(Ids(table), (std::vector<int>{1, 2}));
}

// Random damage to either file: every command answers (status 0 or 1, never a crash or a hang)
// with an error of its own, not a run-time library's (whose texts name a "class::function"), and
// a repair that succeeds leaves a table that verifies clean.
TEST_F(KorvelRowsTest, RandomDamageGetsAnswersNotCrashes) {
  const std::string pristine = EmptyTable("pristine", R"({
    "fields": [{"name": "Id", "type": "Integer"}, {"name": "File", "type": "String", "size": 12},
               {"name": "Category", "type": "String", "size": 20}, {"name": "Ord", "type": "Integer"}],
    "primary": ["Id"],
    "indexes": [{"name": "ByFile", "fields": ["File"], "caseInsensitive": true},
                {"name": "ByCategory", "fields": ["Category", "Ord"], "compression": 3}]})");
  // A fixed seed makes the rows and the damage the same on every run.
  std::mt19937 random(20261216);
  std::string csv = "Id,File,Category,Ord\n";
  // 1500 rows with random File, Category and Ord values, enough to spread both secondary indexes
  // over many blocks.
  for (int id = 1; id <= 1500; ++id)
    csv += std::to_string(id) + ",F" + std::to_string(random() % 100000) + ".RTM,Cat" +
           std::to_string(random() % 30) + "," + std::to_string(random() % 50) + "\n";
  Ok({"import", pristine, WriteFile("rows.csv", csv)});
  // Both files of the undamaged table are read once; every round starts again from these copies.
  const std::vector<uint8_t> dat = korvel::testing::ReadFileBytes(pristine + ".DAT");
  const std::vector<uint8_t> idx = korvel::testing::ReadFileBytes(pristine + ".IDX");
  // Each round's damage is written to this other table, so the pristine one is never changed.
  const std::string table = dir_.File("t");
  // Reading and writing commands on both secondary indexes, so damage is met on each kind of path.
  const std::vector<std::vector<std::string>> commands = {
      {"verify", table},
      {"dump", table, "--index", "ByCategory"},
      {"dump", table, "--index", "ByFile", "--from", "F5"},
      {"delete", table, "--range", "100", "120"},
      {"insert", table, R"({"Id": 5000, "Category": "x"})"},
      {"update", table, R"({"Category": "Cat5"})", "--index", "ByCategory", "--range", "Cat4", "Cat4"},
  };
  // A run answers when it succeeds, or fails with 1 and a non-empty error text with no "::" in it,
  // which would point to a library's message.
  auto answers = [](const TRun& run) {
    return run.status == 0 || (run.status == 1 && !run.err.empty() && !Contains(run.err, "::"));
  };
  int repaired = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Fresh copies of both files each round; the data file is picked when random() % 3 is 0, the
    // index file otherwise.
    std::vector<uint8_t> damaged[2] = {dat, idx};
    std::vector<uint8_t>& file = damaged[random() % 3 == 0 ? 0 : 1];
    // 1, 2, 4, 8 or 16 bytes are changed.
    for (int n = 1 << (random() % 5); n > 0; --n) {
      // Headers and descriptors are hit as often as the rest.
      const size_t within = random() % 2 ? file.size() : std::min<size_t>(file.size(), 4096);
      file[random() % within] = uint8_t(random());
    }
    // Both files are written every round, so neither earlier damage nor an earlier repair carries
    // over.
    korvel::testing::WriteFileBytes(table + ".DAT", damaged[0]);
    korvel::testing::WriteFileBytes(table + ".IDX", damaged[1]);
    for (const std::vector<std::string>& command : commands) {
      const TRun run = Run(command);
      EXPECT_TRUE(answers(run)) << command[0] << ": " << run.status << " " << run.err;
    }
    // repair may fail too, but must answer in the same way.
    const TRun repair = Run({"repair", table});
    EXPECT_TRUE(answers(repair)) << repair.status << " " << repair.err;
    // Only a repair that succeeded must leave a table that verifies clean.
    if (repair.status == 0) {
      ++repaired;
      EXPECT_TRUE(Contains(Ok({"verify", table}), "clean"));
    }
  }
  // More than half of the 24 rounds must end in a successful repair.
  EXPECT_GT(repaired, 12);
}

// verify reads the table as a shared reader: a writer in another process goes on appending while
// it runs, and each verify sees a consistent table.
TEST_F(KorvelRowsTest, VerifyNeverMakesAWriterFail) {
  const std::string table = EmptyTable("shared", R"({
    "fields": [{"name": "Id", "type": "Integer"}, {"name": "Name", "type": "String", "size": 8}],
    "primary": ["Id"], "indexes": [{"name": "ByName", "fields": ["Name"]}]})");
  // Two rows exist before the writer starts, so each verify has records and both indexes to check.
  Ok({"insert", table, R"([{"Id": 1, "Name": "a"}, {"Id": 2, "Name": "b"}])"});
  const std::string ready = dir_.File("ready"), stop = dir_.File("stop");
  // args[0], args[1] and args[2] in the child are the table, the ready file and the stop file.
  auto writer = korvel::testing::StartChild("append_until_stopped", {table, ready, stop});
  while (!platform::FileExists(ready)) platform::SleepMilliseconds(10);
  // Five verify runs while the writer keeps appending; each must succeed and find the table clean.
  for (int round = 0; round < 5; ++round) {
    const TRun verify = Run({"verify", table});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_TRUE(Contains(verify.out, "clean"));
  }
  // The stop file ends the writer's loop; Wait gives its exit status, 0 only if no append failed.
  korvel::testing::WriteFileBytes(stop, {1});
  EXPECT_EQ(writer->Wait(), 0);
  // A last verify once the writer has closed the table.
  EXPECT_TRUE(Contains(Ok({"verify", table}), "clean"));
}

// The index file is gone but the data file is intact: repair writes a new one from the data
// file and says which index definitions went with the old one.
TEST_F(KorvelRowsTest, RepairRebuildsAMissingIndexFile) {
  const std::string table = EmptyTable("noidx", R"({
    "fields": [{"name": "Id", "type": "Integer"}, {"name": "Name", "type": "String", "size": 8}],
    "primary": ["Id"], "indexes": [{"name": "ByName", "fields": ["Name"]}]})");
  // Inserted with Id 2 first.
  Ok({"insert", table, R"([{"Id": 2, "Name": "b"}, {"Id": 1, "Name": "a"}])"});
  platform::DeleteFile(table + ".IDX");
  // Without its index file the table cannot be opened for verify.
  EXPECT_TRUE(Contains(Fails(1, {"verify", table}), "KORVEL Engine Error #"));
  const std::string repaired = Ok({"repair", table});
  EXPECT_TRUE(Contains(repaired, "repaired: index file: written anew from the data file"));
  EXPECT_TRUE(Contains(repaired, "the primary and secondary index definitions it held are lost"));
  EXPECT_TRUE(Contains(repaired, "clean"));
  // The rows come back in the order they were inserted, 2 before 1, because the primary definition
  // was lost with the old index file.
  EXPECT_EQ(Ok({"dump", table}), "Id,Name\n2,b\n1,a\n");
}

TEST_F(KorvelRowsTest, VerifyNamesStoredValuesWithoutText) {
  const std::string table = EmptyTable("baddate", R"({
    "fields": [{"name": "Day", "type": "Date"}, {"name": "N", "type": "Integer"}]})");
  Ok({"insert", table, R"([{"Day": "2024-02-29", "N": 1}])"});
  ASSERT_TRUE(Contains(Ok({"verify", table}), "clean"));
  // Past slot 1's 9-byte prefix and Day's null-indicator byte, the four bytes of Day's value are
  // set to zero.
  korvel::testing::PatchFile(table + ".DAT", 127 + 2 * 768 + 9 + 1, {0, 0, 0, 0});
  EXPECT_TRUE(Contains(Run({"verify", table}).out,
                       "fault: slot 1: field 'Day': the stored date (day 0) is outside"));
}

TEST_F(KorvelRowsTest, VarBytesKeepsItsLength) {
  const std::string table = EmptyTable("var", R"({
    "fields": [{"name": "N", "type": "Integer"}, {"name": "V", "type": "VarBytes", "size": 6}]})");
  // Row 2 holds an empty value, and row 3 four zero bytes that must not be cut off.
  Ok({"insert", table, R"([{"N": 1, "V": "01"}, {"N": 2, "V": ""}, {"N": 3, "V": "00000000"}])"});
  // An empty VarBytes is written as a quoted "" to tell it from a null, and the four zero bytes
  // keep their length instead of being padded.
  EXPECT_EQ(Ok({"dump", table}), "N,V\n1,01\n2,\"\"\n3,00000000\n");
  EXPECT_EQ(Ok({"dump", table, "--format", "json"}),
            "[\n" R"({"N":1,"V":"01"},)" "\n" R"({"N":2,"V":""},)" "\n" R"({"N":3,"V":"00000000"})" "\n]\n");
  // Five bytes are refused: the message shows this size-6 VarBytes holds at most 4 bytes of value.
  EXPECT_TRUE(Contains(Fails(1, {"insert", table, R"({"V": "0102030405"})"}),
                       "field 'V': '0102030405' is longer than 4 bytes"));
  EXPECT_TRUE(Contains(Ok({"verify", table}), "clean"));
  // A stored length beyond the field is a fault verify names.
  korvel::testing::PatchFile(table + ".DAT", 127 + 2 * 768 + 9 + 5 + 1, {9, 0});
  EXPECT_TRUE(Contains(Run({"verify", table}).out, "the stored length 9 is more than the 4 bytes"));
}

// korvel's texts are UTF-8; a table with a locale holds them in its code page.
TEST_F(KorvelRowsTest, TextsAreConvertedToTheTablesCodePage) {
  const std::string german = EmptyTable("german", R"({
    "fields": [{"name": "Id", "type": "Integer"}, {"name": "Name", "type": "String", "size": 10}],
    "primary": ["Id"], "indexes": [{"name": "ByName", "fields": ["Name"]}],
    "languageId": 1031})");
  Ok({"insert", german, R"([{"Id": 1, "Name": "Zebra"}, {"Id": 2, "Name": "Äpfel"},
                            {"Id": 3, "Name": "Bär"}, {"Id": 4, "Name": "Apfel"}])"});
  // The locale's order puts Äpfel right after Apfel, not after Zebra: Apfel, Äpfel, Bär, Zebra is
  // 4, 2, 3, 1.
  EXPECT_EQ(Ids(german, {"--index", "ByName"}), (std::vector<int>{4, 2, 3, 1}));
  // The UTF-8 bounds are converted to the code page before they are compared with the keys.
  EXPECT_EQ(Ok({"dump", german, "--index", "ByName", "--from", "Äpfel", "--to", "Bär"}),
            "Id,Name\n2,Äpfel\n3,Bär\n");
  // Stored as windows-1252: Ä is the one byte C4.
  const std::vector<uint8_t> bytes = korvel::testing::ReadFileBytes(german + ".DAT");
  const std::string stored(bytes.begin(), bytes.end());
  // The single byte C4 must be in the data file and the two-byte UTF-8 form must not.
  EXPECT_NE(stored.find("\xC4pfel"), std::string::npos);
  EXPECT_EQ(stored.find("\xC3\x84pfel"), std::string::npos);
  // A filter's String constant is compared as the table holds its texts.
  EXPECT_EQ(Ok({"count", german, "--filter", "Name = 'Bär' or Name = 'Äpfel'"}), "2\n");
  // The byte position counts the UTF-8 text from 1, so the first letter, Ж, is at byte 1.
  EXPECT_TRUE(Contains(Fails(1, {"count", german, "--filter", "Name <> 'Жук'"}),
                       "the filter's constant for field 'Name': 'Жук' has a character the "
                       "table's code page cannot hold: 'Ж' at byte 1"));
  // A character the code page cannot hold is named with its field; nothing is added.
  EXPECT_TRUE(Contains(Fails(1, {"insert", german, R"({"Id": 5, "Name": "Жук"})"}),
                       "field 'Name': 'Жук' has a character the table's code page cannot hold: "
                       "'Ж' at byte 1"));

  // The size counts the table's characters: six Cyrillic letters fit a String(10).
  const std::string russian = EmptyTable("russian", R"({
    "fields": [{"name": "Name", "type": "String", "size": 10}], "languageId": 1049})");
  // Six letters are 12 bytes in UTF-8 but 6 characters in the code page, so they fit a String(10).
  EXPECT_EQ(Ok({"insert", russian, R"({"Name": "Привет"})"}), "1 rows inserted\n");
  // Eleven characters with the comma and space are over 10.
  EXPECT_TRUE(Contains(Fails(1, {"insert", russian, R"({"Name": "Привет, мир"})"}),
                       "'Привет, мир' is longer than 10 characters"));
  // The stored text is converted back to UTF-8 for output.
  EXPECT_EQ(Ok({"dump", russian, "--format", "json"}), "[\n" R"({"Name":"Привет"})" "\n]\n");
}

// Without a locale a text's bytes are kept; JSON shows bytes that are not UTF-8 as escapes that
// read back to the same bytes.
TEST_F(KorvelRowsTest, TextsOfATableWithoutLocaleKeepTheirBytes) {
  const std::string table = EmptyTable("raw", R"({
    "fields": [{"name": "Id", "type": "Integer"}, {"name": "Name", "type": "String", "size": 10}]})");
  // E9 alone is not valid UTF-8; a table without a locale stores that byte unchanged.
  Ok({"import", table, WriteFile("raw.csv", "Id,Name\n1,caf\xE9\n2,Äpfel\n")});
  EXPECT_EQ(Ok({"dump", table}), "Id,Name\n1,caf\xE9\n2,Äpfel\n");
  const std::string json = Ok({"dump", table, "--format", "json"});
  EXPECT_EQ(json, "[\n" R"({"Id":1,"Name":"caf\uf7e9"},)" "\n" R"({"Id":2,"Name":"Äpfel"})" "\n]\n");
  const std::string copy = EmptyTable("copy", R"({
    "fields": [{"name": "Id", "type": "Integer"}, {"name": "Name", "type": "String", "size": 10}]})");
  // Inserting that JSON into a second table gives back the single byte E9.
  Ok({"insert", copy, json});
  EXPECT_EQ(Ok({"dump", copy}), "Id,Name\n1,caf\xE9\n2,Äpfel\n");
}

// A stored time outside a day: verify names it, repair makes it NULL and says so, and dump then
// reads every row.
TEST_F(KorvelRowsTest, RepairMakesUnreadableValuesNull) {
  const std::string table = FilledTable("badtime");
  // Offset of row 1's At value: first slot, 9-byte prefix, then indicator plus value for each
  // field before it in schema order (Id 5, Name 22, Amount 9, Price 9, Ratio 9, Day 5), then At's
  // own indicator.
  constexpr size_t kAtValue = 127 + 15 * 768 + 9 + 5 + 22 + 9 + 9 + 9 + 5 + 1;
  std::vector<uint8_t> ms(4);
  // 90000000 ms is 25 hours, more than the 86400000 ms of a day.
  EncodeI32(ms.data(), 90000000);
  korvel::testing::PatchFile(table + ".DAT", kAtValue, ms);
  EXPECT_TRUE(Contains(Run({"verify", table}).out,
                       "fault: slot 1: field 'At': the stored time (90000000 ms) is outside a "
                       "day"));
  const std::string repaired = Ok({"repair", table});
  EXPECT_TRUE(Contains(repaired, "repaired: slot 1: field 'At': the stored time (90000000 ms) is "
                                 "outside a day; the value is now NULL"));
  std::string expected = std::string(kHeader) + kDumpedCsv;
  // Row 1's time becomes an empty field and every other value stays as it was.
  expected.replace(expected.find("13:45:30.250"), 12, "");
  EXPECT_EQ(Ok({"dump", table}), expected);
}

// An AutoInc key is the row id: a repeated row id must get a new one, not cost the later row.
TEST_F(KorvelRowsTest, RepairRenumbersARepeatedAutoIncKey) {
  const std::string table = EmptyTable("autodup", R"({
    "fields": [{"name": "Seq", "type": "AutoInc"}, {"name": "N", "type": "Integer"}],
    "primary": ["Seq"]})");
  Ok({"insert", table, R"([{"N": 10}, {"N": 20}, {"N": 30}])"});
  // Slot 3's row id, which is set to 1, the same as slot 1's.
  const size_t slot3RowId = 127 + 2 * 768 + 2 * (9 + 5) + 5;
  korvel::testing::PatchFile(table + ".DAT", slot3RowId, {1, 0, 0, 0});
  EXPECT_TRUE(Contains(Run({"verify", table}).out, "fault: slot 3: row id 1 is also slot 1's"));
  const std::string repaired = Ok({"repair", table});
  // The repeated row id gets 4, one past the highest id in use, instead of the row being deleted.
  EXPECT_TRUE(Contains(repaired, "repaired: slot 3: its row id was another slot's, now 4"));
  EXPECT_FALSE(Contains(repaired, "slot 3: deleted"));
  EXPECT_EQ(Ok({"dump", table}), "Seq,N\n1,10\n2,20\n4,30\n");
  EXPECT_EQ(Ok({"insert", table, R"({"N": 40})"}), "1 rows inserted\n");
  // The next AutoInc value follows the renumbered key: 5, not 4.
  EXPECT_EQ(Ok({"dump", table, "--from", "5"}), "Seq,N\n5,40\n");
}

TEST_F(KorvelRowsTest, RepairReportsTheRowsItCannotKeep) {
  const std::string table = EmptyTable("dup", R"({
    "fields": [{"name": "Id", "type": "Integer"}, {"name": "Name", "type": "String", "size": 8}],
    "primary": ["Id"], "indexes": [{"name": "ByName", "fields": ["Name"], "unique": true}]})");
  Ok({"insert", table,
      R"([{"Id": 1, "Name": "a"}, {"Id": 2, "Name": "b"}, {"Id": 3, "Name": "c"}])"});
  // Slot 3 takes slot 1's name: both cannot stay in the unique index.
  const size_t slot3 = 127 + 2 * 768 + 2 * (9 + 5 + 10);
  // Past the prefix, Id and Name's indicator, the first letter of slot 3's Name, "c", becomes "a".
  korvel::testing::PatchFile(table + ".DAT", slot3 + 9 + 5 + 1, {'a'});
  const TRun repair = Run({"repair", table});
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  // Repair keeps slot 1 and deletes slot 3, printing the lost row as CSV so its values can be
  // entered again.
  EXPECT_TRUE(Contains(repair.out, "repaired: slot 3: deleted, its key in the index 'ByName' is "
                                   "also slot 1's; the row was: 3,a"));
  // The slot freed this way is the only entry of the rebuilt free chain.
  EXPECT_TRUE(Contains(repair.out, "repaired: free chain: rebuilt from the 1 deleted slots"));
  // Only rows 1 and 2 remain.
  EXPECT_EQ(Ids(table), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace korvel::cli
