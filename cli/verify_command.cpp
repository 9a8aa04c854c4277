// korvel verify TABLE: checks the table's files (engine/storage/table_check.h) and names every
// fault found. Exit status 0 only when the table is clean; 1 when a fault was found or the table
// could not be opened at all (its header, descriptors or size are wrong). The table is opened
// as a shared reader, so processes writing to it meanwhile go on undisturbed.
#include <ostream>

#include "cli/commands.h"
#include "cli/program.h"
#include "cli/table_access.h"
#include "cli/table_report_text.h"
#include "engine/storage/table_check.h"

namespace korvel::cli {
namespace {

int RunVerify(const TArgs& args, TCommandContext& context) {
  TOpenTable table(args.Positional(0), TableAccessFrom(args, true));
  const TTableReport report = CheckSharedTable(table.Data());
  PrintCheckReport(report, context.Out);
  if (report.Clean()) return kExitSuccess;
  const size_t faults = report.FaultCount();
  context.Err << "korvel verify: " << faults << (faults == 1 ? " fault" : " faults") << " found\n";
  return kExitFailure;
}

}  // namespace

TCommand VerifyCommand() {
  TCommand command;
  command.Name = "verify";
  command.Synopsis = "verify TABLE";
  command.Summary = "check the data file, the free chain and every index; exit 0 only when clean";
  command.Arguments.Options = {PasswordOption()};
  command.Arguments.MinPositional = command.Arguments.MaxPositional = 1;
  command.Run = RunVerify;
  return command;
}

}  // namespace korvel::cli
