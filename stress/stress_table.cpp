/*
 * Creates and checks the stress table. CreateStressTable writes a fixed schema next to the table
 * and runs korvel create. ReadRows opens the table read-only along one index and hashes each row
 * with the same RowHash and FieldsHash that the workers log. CheckTable compares the rows read
 * along each non-empty index name with those along the first, then compares each logged key with
 * the table, and reports table keys that no log holds. Differences come back as text lines.
 */
#include "stress/stress_table.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cli/program.h"
#include "components/korvel_table.h"
#include "platform/data/field.h"

namespace korvel::stress {
namespace {

constexpr const char* kSchema = R"({
  "fields": [
    {"name": "Id", "type": "Integer", "required": true},
    {"name": "Name", "type": "String", "size": 20},
    {"name": "Qty", "type": "Integer"},
    {"name": "Notes", "type": "Blob", "subtype": "Memo"}
  ],
  "primary": ["Id"],
  "indexes": [{"name": "ByName", "fields": ["Name"]},
              {"name": "ByQty", "fields": ["Qty", "Name"]}],
  "blobBlockSize": 512
})";

constexpr size_t kMaxDifferencesListed = 20;

std::string Describe(const std::optional<uint64_t>& hash) {
  return hash ? HashText(*hash) : std::string("absent");
}

// A begun change is all or nothing: the row as before it or wholly as after it, Blob value
// included.
bool Allowed(const TExpectedRow& row, const std::optional<TRowHashes>& actual, bool allowPending) {
  const std::optional<uint64_t> hash = actual ? std::optional<uint64_t>(actual->Row) : std::nullopt;
  if (hash == row.Hash) return true;
  return allowPending && row.Pending && hash == row.PendingHash;
}

// What a row that is not allowed shows of a begun change cut in half.
std::string HalfDone(const TExpectedRow& row, const std::optional<TRowHashes>& actual) {
  // Only a row whose name and qty equal the begun change's fields hash gets a note; NullBlob then
  // tells whether the Blob value was left NULL or holds another value.
  if (!actual || !row.Pending || !row.PendingFieldsHash || actual->Fields != *row.PendingFieldsHash)
    return "";
  return actual->NullBlob ? "; the begun change's values with a NULL Blob value"
                          : "; the begun change's values with another Blob value";
}

void AddDifference(std::vector<std::string>& differences, const std::string& text) {
  // The first 20 differences are listed, the 21st becomes "...", and later ones are dropped, so
  // the list never holds more than 21 lines.
  if (differences.size() < kMaxDifferencesListed) differences.push_back(text);
  else if (differences.size() == kMaxDifferencesListed) differences.push_back("...");
}

}  // namespace

TTablePlace PlaceOf(const std::string& tablePath) {
  // Splits at the last slash or backslash, which stays with the directory: "d/T0" gives "d/" and
  // "T0", and a bare name gets "./".
  const size_t slash = tablePath.find_last_of("/\\");
  if (slash == std::string::npos) return {"./", tablePath};
  return {tablePath.substr(0, slash + 1), tablePath.substr(slash + 1)};
}

void CreateStressTable(const std::string& tablePath) {
  const std::string schemaPath = tablePath + ".schema.json";
  // The schema file lies next to the table as TABLE.schema.json; when create fails, the error
  // carries korvel's error output.
  std::ofstream(schemaPath, std::ios::binary) << kSchema;
  std::ostringstream out, err;
  if (cli::RunKorvel({"create", tablePath, "--schema", schemaPath}, out, err) != 0)
    throw std::runtime_error("cannot create " + tablePath + ": " + err.str());
}

std::map<int32_t, TRowHashes> ReadRows(const std::string& tablePath, const std::string& indexName) {
  const TTablePlace place = PlaceOf(tablePath);
  components::TKORVELTable table;
  table.SetDatabaseName(place.Directory);
  table.SetTableName(place.Name);
  table.SetIndexName(indexName);
  table.SetReadOnly(true);
  table.Open();
  std::map<int32_t, TRowHashes> rows;
  data::TField* id = table.FieldByName("Id");
  data::TField* name = table.FieldByName("Name");
  data::TField* qty = table.FieldByName("Qty");
  data::TField* notes = table.FieldByName("Notes");
  for (table.First(); !table.Eof(); table.Next()) {
    std::optional<std::string> value;
    if (!notes->IsNull()) value = notes->AsString();
    // The Blob value counts only in the row hash; NullBlob keeps apart a NULL value from an empty
    // one for HalfDone.
    const TRowHashes hash{RowHash(name->AsString(), qty->AsInteger(), value),
                          FieldsHash(name->AsString(), qty->AsInteger()), !value};
    // Rows are keyed by Id, so a key met twice along one index would be lost in the map; it throws
    // instead.
    if (!rows.emplace(id->AsInteger(), hash).second)
      throw std::runtime_error("index '" + indexName + "' holds key " +
                               std::to_string(id->AsInteger()) + " twice");
  }
  table.Close();
  return rows;
}

std::vector<std::string> CheckTable(const std::string& tablePath, const TExpectedRows& expected,
                                    bool allowPending) {
  std::vector<std::string> differences;
  const std::map<int32_t, TRowHashes> primary = ReadRows(tablePath, kIndexNames[0]);
  for (const char* index : kIndexNames) {
    // The maps order rows by key whatever the index's own order, so equal maps mean each index
    // yields the same keys with the same hashes.
    if (*index && ReadRows(tablePath, index) != primary)
      AddDifference(differences, std::string("index ") + index + " disagrees with the primary index");
  }
  for (const auto& [key, row] : expected) {
    const auto found = primary.find(key);
    const std::optional<TRowHashes> actual =
        found == primary.end() ? std::nullopt : std::optional<TRowHashes>(found->second);
    // Without allowPending, a begun change is a difference even when the row matches the settled
    // hash.
    if (row.Pending && !allowPending)
      AddDifference(differences, "key " + std::to_string(key) + ": a change begun, never done");
    if (!Allowed(row, actual, allowPending))
      AddDifference(differences, "key " + std::to_string(key) + ": table " +
                                     Describe(actual ? std::optional<uint64_t>(actual->Row)
                                                     : std::nullopt) +
                                     ", log " + Describe(row.Hash) +
                                     (row.Pending ? " (or " + Describe(row.PendingHash) + ")" : "") +
                                     HalfDone(row, actual));
  }
  // Keys found in the table but absent from every log are reported too, so a stray row cannot
  // pass.
  for (const auto& [key, hash] : primary) {
    if (!expected.count(key))
      AddDifference(differences, "key " + std::to_string(key) + ": in the table, in no log");
  }
  return differences;
}

}  // namespace korvel::stress
