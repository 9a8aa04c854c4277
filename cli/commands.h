// The korvel program's commands: one table of them, each with its argument spec, usage text and
// run function. A command group lives in its own file (create_command.cpp, info_command.cpp,
// ...) and adds itself to the table in commands.cpp.
//
// Run functions write their result to out and may raise: TUsageError (exit status 2), TInputError
// for input the program cannot use (a schema or data file), an engine error or any other
// exception (exit status 1). They return the exit status for the other outcomes (0 on success).
#pragma once

#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/args.h"

namespace korvel::cli {

// Input that korvel cannot use: a schema or data file that is not as documented.
class TInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TCommandContext {
  std::ostream& Out;
  std::ostream& Err;
};

struct TCommand {
  std::string Name;
  std::string Synopsis;  // "create TABLE --schema FILE.json"
  std::string Summary;   // one line
  TArgumentSpec Arguments;
  std::function<int(const TArgs&, TCommandContext&)> Run;
};

// Every command, in the order the usage text lists them.
const std::vector<TCommand>& Commands();

// The command of each group (defined in the group's file).
TCommand CreateCommand();
TCommand InfoCommand();
TCommand DumpCommand();
TCommand CountCommand();
TCommand InsertCommand();
TCommand ImportCommand();
TCommand UpdateCommand();
TCommand DeleteCommand();
TCommand VerifyCommand();
TCommand RepairCommand();

// The option every command that opens a table takes: --password-file FILE.
TOptionSpec PasswordOption();

}  // namespace korvel::cli
