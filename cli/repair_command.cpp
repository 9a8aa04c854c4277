// korvel repair TABLE: rebuilds every index from the data file and repairs the free chain and
// the record headers (cli/table_repair.h), then checks the table as verify does. Exit status 0
// when the table is clean afterwards.
#include <ostream>

#include "cli/commands.h"
#include "cli/program.h"
#include "cli/table_access.h"
#include "cli/table_check.h"
#include "cli/table_repair.h"

namespace korvel::cli {
namespace {

int RunRepair(const TArgs& args, TCommandContext& context) {
  const TTableAccess access = TableAccessFrom(args, false);
  const TRepairReport repair = RepairTable(args.Positional(0), access);
  for (const std::string& action : repair.Actions) context.Out << "repaired: " << action << "\n";
  TTableAccess check = access;
  check.ReadOnly = true;
  check.Exclusive = true;
  TOpenTable table(args.Positional(0), check);
  const TCheckReport report = CheckTable(table.Data());
  for (const std::string& line : report.Summary) context.Out << line << "\n";
  for (const std::string& fault : report.Faults) context.Out << "fault: " << fault << "\n";
  if (report.Clean()) {
    context.Out << "clean\n";
    return kExitSuccess;
  }
  context.Err << "korvel repair: " << report.Faults.size() << " faults remain\n";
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
