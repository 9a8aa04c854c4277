// korvel insert TABLE JSON and korvel import TABLE FILE.csv: add rows to a table.
//
// Each row starts as a blank record with the fields' default values; the row's fields replace
// them. Every row is converted before the first is added, so a value korvel cannot read adds
// nothing; an engine error while adding (a duplicate key, a validity check) stops the command
// and says how many rows went in before it. AutoInc fields are assigned by the engine.
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>

#include "cli/commands.h"
#include "cli/csv.h"
#include "cli/program.h"
#include "cli/progress.h"
#include "cli/row_codec.h"
#include "cli/table_access.h"

namespace korvel::cli {
namespace {

std::string ReadWholeFile(const std::string& fileName, const std::string& what) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw TInputError(what + " " + fileName + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The JSON argument: the text itself, or "@FILE" for the text of a file.
nlohmann::json ParseRowsArgument(const std::string& argument) {
  const std::string text = !argument.empty() && argument[0] == '@'
                               ? ReadWholeFile(argument.substr(1), "JSON file")
                               : argument;
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw TInputError(std::string("the rows are not valid JSON: ") + e.what());
  }
}

std::vector<nlohmann::json> RowObjects(const nlohmann::json& rows) {
  std::vector<nlohmann::json> objects;
  if (rows.is_object()) {
    objects.push_back(rows);
  } else if (rows.is_array()) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!rows[i].is_object())
        throw TInputError("row " + std::to_string(i + 1) + ": expected a JSON object");
      objects.push_back(rows[i]);
    }
  } else {
    throw TInputError("expected a JSON object or a list of objects");
  }
  return objects;
}

// Sets the fields an object names in the record.
void ApplyObject(TRowCodec& codec, const nlohmann::json& object, uint8_t* record) {
  std::set<int> seen;
  for (const auto& [name, value] : object.items()) {
    const int number = codec.RequireField(name);
    if (!seen.insert(number).second)
      throw TInputError("field '" + codec.Field(number).Name + "' is given twice");
    codec.Write(record, number, codec.JsonText(number, value));
  }
}

// Appends a record with the Blob values the codec kept for it.
void AppendWithBlobs(TDataFile& data, TRowCodec& codec, uint8_t* record) {
  try {
    codec.StoreBlobs(record);
    data.AppendRecord(record);
  } catch (...) {
    codec.ReleaseBlobs(record);
    throw;
  }
  codec.ReleaseBlobs(record);
}

int RunInsert(const TArgs& args, TCommandContext& context) {
  const std::vector<nlohmann::json> objects = RowObjects(ParseRowsArgument(args.Positional(1)));
  TOpenTable table(args.Positional(0), TableAccessFrom(args, false));
  TRowCodec codec(table.Data());
  std::vector<std::vector<uint8_t>> records;
  for (size_t i = 0; i < objects.size(); ++i) {
    records.push_back(codec.NewRecord());
    try {
      ApplyObject(codec, objects[i], records.back().data());
    } catch (const TInputError& e) {
      throw TInputError("row " + std::to_string(i + 1) + ": " + e.what());
    }
  }
  for (size_t i = 0; i < records.size(); ++i) {
    try {
      AppendWithBlobs(table.Data(), codec, records[i].data());
    } catch (const std::exception& e) {
      throw TInputError("row " + std::to_string(i + 1) + ": " + e.what() + " (" +
                        std::to_string(i) + " rows added before it)");
    }
  }
  context.Out << records.size() << " rows inserted\n";
  return kExitSuccess;
}

// ---- import ----

// The field number of every column of the header row.
std::vector<int> ColumnFields(TRowCodec& codec, const std::vector<TFieldText>& header) {
  std::vector<int> columns;
  std::set<int> seen;
  for (const TFieldText& name : header) {
    if (!name) throw TInputError("line 1: an empty field name in the header row");
    const int number = codec.RequireField(*name);
    if (!seen.insert(number).second)
      throw TInputError("line 1: field '" + codec.Field(number).Name + "' appears twice");
    columns.push_back(number);
  }
  return columns;
}

int64_t FileSize(std::istream& in) {
  in.seekg(0, std::ios::end);
  const auto size = int64_t(in.tellg());
  in.seekg(0, std::ios::beg);
  return size < 0 ? 0 : size;
}

// Reads the file from its start and calls add with every row converted to a record.
void ForEachCsvRecord(std::istream& in, TRowCodec& codec,
                      const std::function<void(uint8_t*, int64_t line, int64_t bytes)>& add) {
  in.clear();
  in.seekg(0, std::ios::beg);
  TCsvReader reader(in);
  std::vector<TFieldText> cells;
  if (!reader.ReadRow(cells)) throw TInputError("the file is empty: no header row");
  const std::vector<int> columns = ColumnFields(codec, cells);
  reader.SetBlankLinesAreRows(columns.size() == 1);
  auto where = [&reader] { return "line " + std::to_string(reader.RowLine()) + ": "; };
  std::vector<uint8_t> record = codec.NewRecord();
  while (reader.ReadRow(cells)) {
    if (cells.size() != columns.size())
      throw TInputError(where() + std::to_string(cells.size()) + " fields, the header row has " +
                        std::to_string(columns.size()));
    codec.InitRecord(record.data());
    try {
      for (size_t c = 0; c < columns.size(); ++c) codec.Write(record.data(), columns[c], cells[c]);
    } catch (const TInputError& e) {
      throw TInputError(where() + e.what());
    }
    add(record.data(), reader.RowLine(), reader.BytesRead());
  }
}

// What a failed import says about the rows added before the failure. An exclusive table holds
// them in its caches: they are written out first, and when a failed write took the table back to
// an earlier state, the count of rows it keeps is said too, so that nothing is reported as added
// that is not in the table.
std::string RowsAddedBefore(TOpenTable& table, int32_t countAtStart, int64_t added) {
  std::string text = std::to_string(added) + " rows added before it";
  if (!table.Data().Exclusive()) return text;
  try {
    table.Commit();
  } catch (const std::exception&) {
    // The table is back at its last flush point; the count below tells what it holds.
  }
  const int64_t kept = int64_t(table.Data().RecordCount()) - countAtStart;
  if (kept == added) return text;
  return text + ", of which the table keeps the first " + std::to_string(kept) +
         ": the rest were lost with a failed write";
}

// Two passes over the file: the first converts every row (so a bad value adds nothing), the
// second converts again and adds. Rows are never all held in memory.
int RunImport(const TArgs& args, TCommandContext& context) {
  const std::string fileName = args.Positional(1);
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw TInputError("CSV file " + fileName + ": cannot be read");
  TTableAccess access = TableAccessFrom(args, false);
  access.Exclusive = args.Has("exclusive");
  TOpenTable table(args.Positional(0), access);
  TRowCodec codec(table.Data());
  const int64_t size = FileSize(in);
  {
    TProgress reading(context.Err, "reading", size);
    int64_t rows = 0;
    ForEachCsvRecord(in, codec,
                     [&](uint8_t*, int64_t, int64_t bytes) { reading.Update(bytes, ++rows); });
  }
  TProgress adding(context.Err, "adding ", size);
  const int32_t countAtStart = table.Data().RecordCount();
  int64_t added = 0;
  ForEachCsvRecord(in, codec, [&](uint8_t* record, int64_t line, int64_t bytes) {
    try {
      AppendWithBlobs(table.Data(), codec, record);
    } catch (const std::exception& e) {
      adding.Finish();
      throw TInputError("line " + std::to_string(line) + ": " + e.what() + " (" +
                        RowsAddedBefore(table, countAtStart, added) + ")");
    }
    adding.Update(bytes, ++added);
  });
  adding.Finish();
  try {
    table.Commit();
  } catch (const std::exception& e) {
    const int64_t kept = int64_t(table.Data().RecordCount()) - countAtStart;
    throw TInputError(std::string(e.what()) + " (writing out " + std::to_string(added) +
                      " added rows; the table keeps " + std::to_string(kept) + " of them)");
  }
  context.Out << added << " rows imported\n";
  return kExitSuccess;
}

}  // namespace

TCommand InsertCommand() {
  TCommand command;
  command.Name = "insert";
  command.Synopsis = "insert TABLE JSON";
  command.Summary = "add rows given as a JSON object or a list of objects (\"@FILE\" reads a file)";
  command.Arguments.Options = {PasswordOption()};
  command.Arguments.MinPositional = command.Arguments.MaxPositional = 2;
  command.Run = RunInsert;
  return command;
}

TCommand ImportCommand() {
  TCommand command;
  command.Name = "import";
  command.Synopsis = "import TABLE FILE.csv [--exclusive]";
  command.Summary = "add the rows of a CSV file whose header row names the fields";
  command.Arguments.Options = {
      {"exclusive", 0,
       "--exclusive      open the table exclusively (faster; nobody else may "
       "have it open)"},
      PasswordOption()};
  command.Arguments.MinPositional = command.Arguments.MaxPositional = 2;
  command.Run = RunImport;
  return command;
}

}  // namespace korvel::cli
