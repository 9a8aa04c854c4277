/*
 * Builds the command table once, as a function-local static initialized on the first call, in the
 * order the usage text lists them, and supplies the --password-file option that every
 * table-opening command shares.
 */
#include "cli/commands.h"

namespace korvel::cli {

const std::vector<TCommand>& Commands() {
  static const std::vector<TCommand> commands = {
      CreateCommand(), InfoCommand(),   DumpCommand(),   CountCommand(), InsertCommand(),
      ImportCommand(), UpdateCommand(), DeleteCommand(), VerifyCommand(), RepairCommand()};
  return commands;
}

TOptionSpec PasswordOption() {
  return {"password-file", 1,
          "--password-file FILE  the password of a password-protected table is the first line of "
          "FILE (default: the file named by KORVEL_PASSWORD_FILE; without either, korvel asks at "
          "the terminal)"};
}

}  // namespace korvel::cli
