// korvel repair TABLE: repairs the table (engine/storage/table_repair.h), prints each change, then
// checks the table as verify does (as a shared reader: others may use the table again). Exit
// status 0 when the table is clean afterwards.
#include <ostream>
#include <string>

#include "cli/commands.h"
#include "cli/program.h"
#include "cli/table_access.h"
#include "cli/table_report_text.h"
#include "engine/base/errors.h"
#include "engine/storage/table_check.h"
#include "engine/storage/table_repair.h"

namespace korvel::cli {
namespace {

// The repair asks for a password the session lacks as opening a table does: again after each
// password the prompt gave, until the table takes one or the prompt is cancelled.
TTableReport RepairAskingForPassword(const std::string& path) {
  for (;;) {
    try {
      return RepairTable(path);
    } catch (const EKORVELEngineError& e) {
      if (e.ErrorCode() != kErrPasswordRequired || !PromptForPassword()) throw;
    }
  }
}

int RunRepair(const TArgs& args, TCommandContext& context) {
  const TTableAccess access = TableAccessFrom(args, false);
  TTableReport repair;
  {
    const TSessionPassword password(access.Password);
    repair = RepairAskingForPassword(args.Positional(0));
  }
  TTableAccess check = access;
  check.ReadOnly = true;
  TOpenTable table(args.Positional(0), check);
  PrintRepairReport(repair, table.Data(), context.Out);
  const TTableReport report = CheckSharedTable(table.Data());
  PrintCheckReport(report, context.Out);
  if (report.Clean()) return kExitSuccess;
  context.Err << "korvel repair: " << report.FaultCount() << " faults remain\n";
  return kExitFailure;
}

}  // namespace

TCommand RepairCommand() {
  TCommand command;
  command.Name = "repair";
  command.Synopsis = "repair TABLE";
  command.Summary = "rebuild every index from the data file and repair the free chain";
  command.Arguments.Options = {PasswordOption()};
  command.Arguments.MinPositional = command.Arguments.MaxPositional = 1;
  command.Run = RunRepair;
  return command;
}

}  // namespace korvel::cli
