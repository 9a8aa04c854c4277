#include "cli/commands.h"

namespace korvel::cli {

const std::vector<TCommand>& Commands() {
  static const std::vector<TCommand> commands = {
      CreateCommand(), InfoCommand(),   DumpCommand(),   CountCommand(), InsertCommand(),
      ImportCommand(), UpdateCommand(), DeleteCommand(), VerifyCommand(), RepairCommand()};
  return commands;
}

TOptionSpec PasswordOption() {
  return {"password", 1, "--password TEXT  the password of a password-protected table"};
}

}  // namespace korvel::cli
