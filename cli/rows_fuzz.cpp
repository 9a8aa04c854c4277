// Fuzz target: rows read by korvel into a table with a field of every type korvel names. The
// input is a CSV file for `korvel import` (KORVEL_ROWS_JSON 0; its first byte, when odd, adds
// --exclusive) or a JSON document for `korvel insert` (KORVEL_ROWS_JSON 1). Whatever korvel
// answers, the table must then verify clean, and dump in both formats. Korvel's own refusals
// (exit status 1 or 2) are answers; a crash, a hang, a sanitizer report, an escaped exception or
// a table that no longer verifies is a fault.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/program.h"
#include "engine/base/file_session.h"
#include "testing/fuzz_target.h"

namespace korvel::cli {
namespace {

constexpr bool kJsonRows = KORVEL_ROWS_JSON;

const char* const kSchema = R"({
  "fields": [
    {"name": "Id", "type": "Integer", "required": true},
    {"name": "Name", "type": "String", "size": 12, "default": "none"},
    {"name": "Small", "type": "SmallInt", "min": "-100", "max": "100"},
    {"name": "Price", "type": "Float"}, {"name": "Cost", "type": "Money"},
    {"name": "Amount", "type": "BCD", "decimals": 2},
    {"name": "Active", "type": "Boolean"}, {"name": "Born", "type": "Date"},
    {"name": "At", "type": "Time"}, {"name": "Stamp", "type": "TimeStamp"},
    {"name": "W", "type": "Word"}, {"name": "Raw", "type": "Bytes", "size": 3},
    {"name": "Var", "type": "VarBytes", "size": 6}, {"name": "Card", "type": "Cardinal"},
    {"name": "Ext", "type": "Extended"}, {"name": "Seq", "type": "AutoInc"},
    {"name": "Notes", "type": "Blob", "subtype": "Memo"},
    {"name": "Pic", "type": "Blob", "subtype": "Graphic"}
  ],
  "primary": ["Id"],
  "indexes": [{"name": "ByName", "fields": ["Name", "Amount"], "caseInsensitive": true,
               "compression": 3},
              {"name": "ByBorn", "fields": ["Born"], "descending": true}],
  "blobBlockSize": 64
})";

const char* const kCsvSeeds[] = {
    "Id,Name,Small,Price,Cost,Amount,Active,Born,At,Stamp,W,Raw,Var,Card,Ext,Notes,Pic\n"
    "1,Smith,-5,1.5,2.25,10.05,true,2024-02-29,13:45:10.250,2024-02-29T13:45:10.250,65535,"
    "0a0b0c,010203,deadbeef,00112233445566778899,\"a memo, quoted\",ff00ff\n"
    "2,,,,,,,,,,,,,,,,\n",
    "Id,Name\r\n3,\"O\"\"Brien\"\r\n4,\"\"\r\n",
    "Name,Id,Notes\n\xc3\xa9t\xc3\xa9,5,\"two\nlines\"\n",
};

const char* const kJsonSeeds[] = {
    R"([{"Id": 1, "Name": "Smith", "Small": -5, "Price": 1.5, "Cost": "2.25", "Amount": "10.05",
        "Active": true, "Born": "2024-02-29", "At": "13:45", "Stamp": "2024-02-29 13:45:10",
        "W": 65535, "Raw": "0a0b", "Var": "010203", "Card": "deadbeef",
        "Ext": "00112233445566778899", "Notes": "memo", "Pic": "ff00"},
       {"Id": 2, "Name": null, "Notes": "\uf7e9"}])",
    R"({"Id": 7, "Name": "x\u00e9", "Price": -1e300, "Born": null})",
};

std::string Run(const std::vector<std::string>& words, int& status) {
  std::ostringstream out, err;
  status = RunKorvel(words, out, err);
  return err.str();
}

// The base table's files, made by korvel from the schema above.
std::vector<fuzzing::TBytes> MakeBaseTable() {
  const std::string dir = fuzzing::ScratchDir();
  fuzzing::WriteFile(dir + "schema.json", fuzzing::BytesOf(kSchema));
  int status = 0;
  const std::string err = Run({"create", dir + "Base", "--schema", dir + "schema.json"}, status);
  if (status != kExitSuccess) fuzzing::Fault("the base table was not made: " + err);
  return {fuzzing::ReadFile(dir + "Base.DAT"), fuzzing::ReadFile(dir + "Base.IDX"),
          fuzzing::ReadFile(dir + "Base.BLB")};
}

const std::vector<fuzzing::TBytes>& BaseFiles() {
  static const std::vector<fuzzing::TBytes> files = MakeBaseTable();
  return files;
}

std::vector<fuzzing::TSeed> Seeds() {
  std::vector<fuzzing::TSeed> seeds;
  if (kJsonRows) {
    for (const char* text : kJsonSeeds)
      seeds.push_back({"rows" + std::to_string(seeds.size()), fuzzing::BytesOf(text)});
  } else {
    for (const char* text : kCsvSeeds)
      seeds.push_back({"rows" + std::to_string(seeds.size()), fuzzing::BytesOf(text)});
  }
  return seeds;
}

void ExpectStatus(const std::string& what, const std::vector<std::string>& words) {
  int status = 0;
  const std::string err = Run(words, status);
  if (status != kExitSuccess) fuzzing::Fault(what + " failed after the rows: " + err);
}

}  // namespace
}  // namespace korvel::cli

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace korvel::cli;
  korvel::fuzzing::WriteSeedsAndExitIfAsked(Seeds());
  korvel::InitializeEngine();
  BaseFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel::cli;
  namespace fuzzing = korvel::fuzzing;
  const std::string dir = fuzzing::ScratchDir();
  const std::string table = dir + "T";
  fuzzing::WriteFile(table + ".DAT", BaseFiles()[0]);
  fuzzing::WriteFile(table + ".IDX", BaseFiles()[1]);
  fuzzing::WriteFile(table + ".BLB", BaseFiles()[2]);
  const std::string rows = dir + (kJsonRows ? "rows.json" : "rows.csv");
  fuzzing::WriteFile(rows, data, size);
  int status = 0;
  if (kJsonRows)
    Run({"insert", table, "@" + rows}, status);
  else if (size > 0 && data[0] % 2 == 1)
    Run({"import", table, rows, "--exclusive"}, status);
  else
    Run({"import", table, rows}, status);
  ExpectStatus("verify", {"verify", table});
  ExpectStatus("dump as CSV", {"dump", table, "--format", "csv"});
  ExpectStatus("dump as JSON", {"dump", table, "--index", "ByName", "--format", "json"});
  return 0;
}
