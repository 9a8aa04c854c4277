// korvel update TABLE JSON [selection] and korvel delete TABLE [selection]: change or delete the
// selected rows (the selection options are dump's; without any, every row).
//
// The bookmarks of the selected rows are collected first and each row is then visited through its
// bookmark, so rows that move in the index order or leave the range while they change are
// neither visited twice nor skipped; a row is known by its row id, so that one that another user
// moves in the order is changed once. A row that another user deleted meanwhile is passed over.
#include <ostream>

#include "cli/commands.h"
#include "cli/program.h"
#include "cli/row_codec.h"
#include "cli/selection.h"
#include "cli/table_access.h"
#include "engine/base/errors.h"

namespace korvel::cli {
namespace {

struct TFieldChange {
  int Number;
  TFieldText Text;
};

// The changes a JSON object asks for, checked once on a blank record.
std::vector<TFieldChange> ParseChanges(TRowCodec& codec, const std::string& jsonText) {
  nlohmann::json object;
  try {
    object = nlohmann::json::parse(jsonText);
  } catch (const nlohmann::json::parse_error& e) {
    throw TInputError(std::string("the changes are not valid JSON: ") + e.what());
  }
  if (!object.is_object()) throw TInputError("the changes must be one JSON object");
  std::vector<TFieldChange> changes;
  std::vector<uint8_t> scratch = codec.NewRecord();
  for (const auto& [name, value] : object.items()) {
    const int number = codec.RequireField(name);
    for (const TFieldChange& change : changes)
      if (change.Number == number)
        throw TInputError("field '" + codec.Field(number).Name + "' is given twice");
    const TFieldText text = codec.JsonText(number, value);
    codec.Write(scratch.data(), number, text);
    changes.push_back({number, text});
  }
  codec.ForgetBlobs(scratch.data());
  return changes;
}

std::string CountText(size_t count, const char* verb, size_t gone) {
  std::string text = std::to_string(count) + " rows " + verb;
  if (gone > 0) text += " (" + std::to_string(gone) + " selected rows were gone)";
  return text + "\n";
}

// GetCurrentRecord with lock; false when the row is no longer under the cursor (another user
// deleted or moved it after GotoRow found it: the lock then finds no record, 10258).
bool ReadForEditing(TDataFile& data, uint8_t* record) {
  try {
    return data.GetCurrentRecord(record, true) == 0;
  } catch (const EKORVELEngineError& e) {
    if (e.ErrorCode() == kErrRecordInUse && !data.CurrentRecord()) return false;
    throw;
  }
}

int RunUpdate(const TArgs& args, TCommandContext& context) {
  CheckSelectionOptions(args);
  TOpenTable table(args.Positional(0), TableAccessFrom(args, false));
  TDataFile& data = table.Data();
  TRowCodec codec(data);
  const std::vector<TFieldChange> changes = ParseChanges(codec, args.Positional(1));
  ApplySelection(args, data, codec);
  std::vector<uint8_t> record(data.RecordBufferSize(), 0);
  size_t updated = 0, gone = 0;
  for (const TSelectedRow& row : SelectedRows(data)) {
    if (!GotoRow(data, row)) {
      ++gone;
      continue;
    }
    try {
      // Read for editing: the record stays locked until ModifyRecord has written it. Reading it
      // again may find that another user changed it since GotoRow: it must still be the row.
      if (!ReadForEditing(data, record.data()) || TDataFile::GetRowId(record.data()) != row.RowId) {
        data.UnlockAllRecords();
        ++gone;
        continue;
      }
      for (const TFieldChange& change : changes)
        codec.Write(record.data(), change.Number, change.Text);
      codec.StoreBlobs(record.data());
      data.ModifyRecord(record.data());
      codec.ReleaseBlobs(record.data());
    } catch (const std::exception& e) {
      codec.ReleaseBlobs(record.data());
      data.UnlockAllRecords();
      throw TInputError(std::string(e.what()) + " (" + std::to_string(updated) +
                        " rows updated before it)");
    }
    ++updated;
  }
  context.Out << CountText(updated, "updated", gone);
  return kExitSuccess;
}

int RunDelete(const TArgs& args, TCommandContext& context) {
  CheckSelectionOptions(args);
  TOpenTable table(args.Positional(0), TableAccessFrom(args, false));
  TDataFile& data = table.Data();
  TRowCodec codec(data);
  ApplySelection(args, data, codec);
  size_t deleted = 0, gone = 0;
  for (const TSelectedRow& row : SelectedRows(data)) {
    if (!GotoRow(data, row)) {
      ++gone;
      continue;
    }
    try {
      data.DeleteRecord();
    } catch (const EKORVELEngineError& e) {
      // Another user deleted the row, or moved it, after GotoRow found it.
      if (e.ErrorCode() == kErrRecordNotFound) {
        ++gone;
        continue;
      }
      throw TInputError(std::string(e.what()) + " (" + std::to_string(deleted) +
                        " rows deleted before it)");
    } catch (const std::exception& e) {
      throw TInputError(std::string(e.what()) + " (" + std::to_string(deleted) +
                        " rows deleted before it)");
    }
    ++deleted;
  }
  context.Out << CountText(deleted, "deleted", gone);
  return kExitSuccess;
}

std::vector<TOptionSpec> ChangeOptions() {
  std::vector<TOptionSpec> options = SelectionOptions();
  options.push_back(PasswordOption());
  return options;
}

}  // namespace

TCommand UpdateCommand() {
  TCommand command;
  command.Name = "update";
  command.Synopsis = "update TABLE JSON [SELECTION]";
  command.Summary = "set the fields of a JSON object in every selected row (default: all rows)";
  command.Arguments.Options = ChangeOptions();
  command.Arguments.MinPositional = command.Arguments.MaxPositional = 2;
  command.Run = RunUpdate;
  return command;
}

TCommand DeleteCommand() {
  TCommand command;
  command.Name = "delete";
  command.Synopsis = "delete TABLE [SELECTION]";
  command.Summary = "delete every selected row (default: all rows)";
  command.Arguments.Options = ChangeOptions();
  command.Arguments.MinPositional = command.Arguments.MaxPositional = 1;
  command.Run = RunDelete;
  return command;
}

}  // namespace korvel::cli
