// Fuzz target: a schema file (the input) for `korvel create`. Korvel's refusals are answers; a
// table it says it made must then show its `info` and verify clean. A crash, a hang, a sanitizer
// report, an escaped exception or a made table that does not open or verify is a fault.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/program.h"
#include "engine/base/file_session.h"
#include "testing/fuzz_target.h"

namespace korvel::cli {
namespace {

const char* const kSeeds[] = {
    R"({"fields": [{"name": "ReportNo", "type": "Integer", "required": true},
                   {"name": "RptFile", "type": "String", "size": 12, "default": "none.rtm"},
                   {"name": "Amount", "type": "BCD", "decimals": 2, "min": "0", "max": "1000.5"},
                   {"name": "Created", "type": "Date", "default": "2024-02-29"},
                   {"name": "Id", "type": "AutoInc"},
                   {"name": "Notes", "type": "Blob", "subtype": "Memo"}],
        "primary": {"fields": ["ReportNo"], "compression": 0},
        "indexes": [{"name": "ByFile", "fields": ["RptFile", "Amount"], "caseInsensitive": true,
                     "unique": false, "descending": false, "fieldDescending": [false, true],
                     "compression": 3},
                    {"name": "ByDate", "fields": ["Created"], "unique": true, "descending": true}],
        "languageId": 0, "sortId": 0, "blobBlockSize": 1024, "password": ""})",
    R"({"fields": [{"name": "A", "type": "Money", "default": "1.5"},
                   {"name": "B", "type": "TimeStamp", "min": "2000-01-01T00:00:00.000"},
                   {"name": "C", "type": "VarBytes", "size": 10}, {"name": "D", "type": "Word"},
                   {"name": "E", "type": "Blob", "subtype": "Graphic"}],
        "primary": ["D", "A"], "password": "secret"})",
    R"({"fields": [{"name": "T", "type": "Time", "max": "23:00"},
                   {"name": "F", "type": "Boolean", "default": true},
                   {"name": "X", "type": "Extended"}, {"name": "K", "type": "Cardinal"}],
        "indexes": [{"name": "ByT", "fields": ["T", "F"]}]})",
};

int Run(const std::vector<std::string>& words, std::string& err) {
  std::ostringstream out, messages;
  const int status = RunKorvel(words, out, messages);
  err = messages.str();
  return status;
}

std::vector<fuzzing::TSeed> Seeds() {
  std::vector<fuzzing::TSeed> seeds;
  for (const char* text : kSeeds)
    seeds.push_back({"schema" + std::to_string(seeds.size()), fuzzing::BytesOf(text)});
  return seeds;
}

// A table made with a password opens only with it: the option that names a file holding it, when
// the schema (which korvel read) has one. Null when the password cannot be given that way (a
// password file holds one line).
std::optional<std::vector<std::string>> PasswordWords(const std::string& schema) {
  const nlohmann::json json = nlohmann::json::parse(schema, nullptr, false);
  const auto it = json.is_object() ? json.find("password") : json.end();
  if (it == json.end() || !it->is_string() || it->get<std::string>().empty())
    return std::vector<std::string>{};
  const std::string password = it->get<std::string>();
  if (password.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  const std::string file = korvel::fuzzing::ScratchDir() + "password.txt";
  korvel::fuzzing::WriteFile(file, reinterpret_cast<const uint8_t*>(password.data()),
                             password.size());
  return std::vector<std::string>{"--password-file", file};
}

void RemoveTable(const std::string& table) {
  std::error_code ec;
  for (const char* extension : {".DAT", ".IDX", ".BLB"})
    std::filesystem::remove(table + extension, ec);
}

}  // namespace
}  // namespace korvel::cli

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  korvel::fuzzing::WriteSeedsAndExitIfAsked(korvel::cli::Seeds());
  korvel::InitializeEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel::cli;
  namespace fuzzing = korvel::fuzzing;
  const std::string schema = fuzzing::ScratchDir() + "schema.json";
  const std::string table = fuzzing::ScratchDir() + "T";
  fuzzing::WriteFile(schema, data, size);
  RemoveTable(table);
  std::string err;
  if (Run({"create", table, "--schema", schema}, err) != kExitSuccess) return 0;
  const std::optional<std::vector<std::string>> password =
      PasswordWords(fuzzing::TextOf(data, size));
  if (!password) return 0;
  std::vector<std::string> info = {"info", table}, verify = {"verify", table};
  info.insert(info.end(), password->begin(), password->end());
  verify.insert(verify.end(), password->begin(), password->end());
  if (Run(info, err) != kExitSuccess) fuzzing::Fault("info of a new table: " + err);
  if (Run(verify, err) != kExitSuccess) fuzzing::Fault("verify of a new table: " + err);
  return 0;
}
