// korvel count TABLE [selection]: the number of selected rows (every row without a selection).
// With a filter on, the engine counts them from the filter's record bitmap (within the range),
// reading no record; otherwise they are walked through the engine cursor.
#include <ostream>

#include "cli/commands.h"
#include "cli/program.h"
#include "cli/row_codec.h"
#include "cli/selection.h"
#include "cli/table_access.h"

namespace korvel::cli {
namespace {

int RunCount(const TArgs& args, TCommandContext& context) {
  CheckSelectionOptions(args);
  TOpenTable table(args.Positional(0), TableAccessFrom(args, true));
  TRowCodec codec(table.Data());
  ApplySelection(args, table.Data(), codec);
  int64_t count = 0;
  if (args.Has("filter")) {
    count = table.Data().RecordCount();
  } else {
    ForEachSelectedRow(table.Data(), [&](const uint8_t*) { ++count; });
  }
  context.Out << count << "\n";
  return kExitSuccess;
}

}  // namespace

TCommand CountCommand() {
  TCommand command;
  command.Name = "count";
  command.Synopsis = "count TABLE [SELECTION]";
  command.Summary = "print the number of selected rows (default: all rows)";
  command.Arguments.Options = SelectionOptions();
  command.Arguments.Options.push_back(PasswordOption());
  command.Arguments.MinPositional = command.Arguments.MaxPositional = 1;
  command.Run = RunCount;
  return command;
}

}  // namespace korvel::cli
