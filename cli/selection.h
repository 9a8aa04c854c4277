// The row selection of dump, count, update and delete: --index NAME (the order), --from VALUE and
// --to VALUE (a range on the first field of that index, both ends included), --filter TEXT (a
// filter expression over the table's fields, see table_filter.h) with --filter-options LIST.
// The rows are visited through the engine cursor in the index's order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "cli/args.h"
#include "cli/row_codec.h"
#include "engine/storage/data_file.h"

namespace korvel::cli {

// The options that select rows, for a command's argument spec.
std::vector<TOptionSpec> SelectionOptions();

// Raises TUsageError for selection options that do not fit together (--filter-options without
// --filter, an unknown filter option). Call it before the table is opened.
void CheckSelectionOptions(const TArgs& args);

// Selects the index and sets the range and the filter the arguments ask for. Raises TUsageError
// for --from/--to in physical order (no index to range on), TInputError for a bound that is
// not a value of the field, the engine's error for an unknown index name, and the filter
// compiler's errors for a filter text it cannot read. Changes nothing in the table.
void ApplySelection(const TArgs& args, TDataFile& data, TRowCodec& codec);

// Calls visit with the record image of every selected row, in order.
void ForEachSelectedRow(TDataFile& data, const std::function<void(const uint8_t* record)>& visit);

// A selected row: where it was in the order, and which row it was.
struct TSelectedRow {
  std::vector<uint8_t> Bookmark;
  int32_t RowId = 0;
};

// Every selected row once, in order: a stable list to visit while rows change. A row that
// another user moves within the order while the list is made can be met twice; it is listed
// at its first place only.
std::vector<TSelectedRow> SelectedRows(TDataFile& data);

// Makes a listed row current; false when it is no longer there (another user deleted it, or
// its key changed, maybe handing its key to another row).
bool GotoRow(TDataFile& data, const TSelectedRow& row);

}  // namespace korvel::cli
