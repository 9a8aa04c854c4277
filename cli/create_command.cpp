// korvel create TABLE --schema FILE.json: a new, empty table from a JSON schema.
#include "cli/commands.h"
#include "cli/schema_json.h"
#include "engine/storage/table_create.h"

namespace korvel::cli {
namespace {

int RunCreate(const TArgs& args, TCommandContext&) {
  // Required raises TUsageError without --schema, so nothing is created unless a schema is given
  // and read.
  const TTableSchema schema = ReadTableSchemaFile(args.Required("schema"));
  // Writes nothing to the output; the table's path is the single positional argument.
  CreateTable(args.Positional(0), schema);
  return 0;
}

}  // namespace

TCommand CreateCommand() {
  TCommand command;
  command.Name = "create";
  command.Synopsis = "create TABLE --schema FILE.json";
  command.Summary = "write a new, empty table (data, index and BLOB files) from a JSON schema";
  // --schema takes exactly one value, the schema file's path.
  command.Arguments.Options = {
      {"schema", 1, "--schema FILE.json  the table's fields, indexes and settings"}};
  command.Arguments.MinPositional = command.Arguments.MaxPositional = 1;
  command.Run = RunCreate;
  return command;
}

}  // namespace korvel::cli
