// korvel dump TABLE [selection] [--format csv|json]: the selected rows through the engine cursor,
// as CSV with a header row of field names, or as a JSON array with one object per line.
#include <functional>
#include <ostream>

#include "cli/commands.h"
#include "cli/csv.h"
#include "cli/program.h"
#include "cli/row_codec.h"
#include "cli/selection.h"
#include "cli/table_access.h"

namespace korvel::cli {
namespace {

using ojson = nlohmann::ordered_json;

// Visits the selected rows, naming the row in a value korvel cannot show.
void ForEachRow(TDataFile& data, const std::function<void(const uint8_t*)>& visit) {
  int64_t row = 0;
  ForEachSelectedRow(data, [&](const uint8_t* record) {
    ++row;
    try {
      visit(record);
    } catch (const TInputError& e) {
      throw TInputError("row " + std::to_string(row) + ": " + e.what());
    }
  });
}

void DumpCsv(TDataFile& data, TRowCodec& codec, std::ostream& out) {
  std::vector<TFieldText> cells;
  for (int number = 1; number <= codec.FieldCount(); ++number)
    cells.push_back(codec.Field(number).Name);
  WriteCsvRow(out, cells);
  ForEachRow(data, [&](const uint8_t* record) {
    for (int number = 1; number <= codec.FieldCount(); ++number)
      cells[size_t(number - 1)] = codec.ReadText(record, number);
    WriteCsvRow(out, cells);
  });
}

void DumpJson(TDataFile& data, TRowCodec& codec, std::ostream& out) {
  out << "[";
  bool first = true;
  ForEachRow(data, [&](const uint8_t* record) {
    ojson row = ojson::object();
    for (int number = 1; number <= codec.FieldCount(); ++number)
      row[codec.Field(number).Name] = codec.ReadJson(record, number);
    out << (first ? "\n" : ",\n");
    // Texts are the table's bytes; any that are not UTF-8 show as U+FFFD rather than failing.
    out << JsonOutputText(row, -1);
    first = false;
  });
  out << (first ? "]\n" : "\n]\n");
}

int RunDump(const TArgs& args, TCommandContext& context) {
  const std::string format = args.Value("format", "csv");
  if (format != "csv" && format != "json")
    throw TUsageError("unknown format '" + format + "' (csv or json)");
  CheckSelectionOptions(args);
  TOpenTable table(args.Positional(0), TableAccessFrom(args, true));
  TRowCodec codec(table.Data());
  ApplySelection(args, table.Data(), codec);
  if (format == "csv")
    DumpCsv(table.Data(), codec, context.Out);
  else
    DumpJson(table.Data(), codec, context.Out);
  return kExitSuccess;
}

}  // namespace

TCommand DumpCommand() {
  TCommand command;
  command.Name = "dump";
  command.Synopsis = "dump TABLE [SELECTION] [--format csv|json]";
  command.Summary = "print the rows in index order, as CSV (with a header row) or JSON";
  command.Arguments.Options = SelectionOptions();
  command.Arguments.Options.push_back({"format", 1, "--format FORMAT  csv (default) or json"});
  command.Arguments.Options.push_back(PasswordOption());
  command.Arguments.MinPositional = command.Arguments.MaxPositional = 1;
  command.Run = RunDump;
  return command;
}

}  // namespace korvel::cli
