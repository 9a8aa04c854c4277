// korvel verify TABLE: checks the table's files (cli/table_check.h) and names every fault found.
// Exit status 0 only when the table is clean; 1 when a fault was found or the table could not be
// opened at all (its header, descriptors or size are wrong, or another user has it open: the
// check opens the table exclusively so that nothing changes under it).
#include <ostream>

#include "cli/commands.h"
#include "cli/program.h"
#include "cli/table_access.h"
#include "cli/table_check.h"

namespace korvel::cli {
namespace {

int RunVerify(const TArgs& args, TCommandContext& context) {
  TTableAccess access = TableAccessFrom(args, true);
  access.Exclusive = true;
  TOpenTable table(args.Positional(0), access);
  const TCheckReport report = CheckTable(table.Data());
  for (const std::string& line : report.Summary) context.Out << line << "\n";
  for (const std::string& fault : report.Faults) context.Out << "fault: " << fault << "\n";
  if (report.Clean()) {
    context.Out << "clean\n";
    return kExitSuccess;
  }
  context.Err << "korvel verify: " << report.Faults.size()
              << (report.Faults.size() == 1 ? " fault" : " faults") << " found\n";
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
