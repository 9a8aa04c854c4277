/*
 * Turns a command's selection arguments into cursor state on an open TDataFile, then walks the
 * rows that state admits. ApplySelection runs after the table is open: it repeats the option
 * check, sets the index, builds the range bounds against the first field of whatever index is now
 * current, and only then installs the filter. ForEachSelectedRow and SelectedRows both restart
 * with First and read with Next until it returns nonzero. SelectedRows keeps a bookmark and row id
 * for each row, so that GotoRow can return to the row later and confirm it is still the same one.
 */
#include "cli/selection.h"

#include <unordered_set>

#include "cli/commands.h"
#include "cli/table_filter.h"
#include "engine/base/errors.h"

namespace korvel::cli {
namespace {

// A record image whose field `number` holds the bound's value (other fields empty). An AutoInc
// field is a range over row ids, so its text is read as an Integer.
std::vector<uint8_t> BoundRecord(TDataFile& data, TRowCodec& codec, int number,
                                 const std::string& text) {
  std::vector<uint8_t> record(data.RecordBufferSize(), 0);
  const TFieldDescriptor& field = codec.Field(number);
  if (!field.IsAutoInc()) {
    codec.Write(record.data(), number, text);
    return record;
  }
  // A copy of the descriptor with its subtype cleared is parsed as plain integer text; the real
  // descriptor is still used for the error's field name and for SetField.
  TFieldDescriptor asInteger = field;
  asInteger.SubType = fldstNone;
  std::vector<uint8_t> value(field.DataSize, 0);
  try {
    TextToValue(asInteger, text, value.data());
  } catch (const TInputError& e) {
    // The parse error is raised again with the field's name in front, so the user sees which bound
    // failed.
    throw TInputError("field '" + field.Name + "': " + e.what());
  }
  // The parsed value goes in through the cursor field list with SetField, not through the codec's
  // text writer used for other fields.
  data.SetField(TFieldList::Cursor, number, record.data(), value.data());
  return record;
}

}  // namespace

std::vector<TOptionSpec> SelectionOptions() {
  return {
      {"index", 1, "--index NAME     the secondary index whose order to follow (default: primary)"},
      {"from", 1, "--from VALUE     only rows whose first index field is at least VALUE"},
      {"to", 1, "--to VALUE       only rows whose first index field is at most VALUE"},
      {"range", 2, "--range LOW HIGH the same as --from LOW --to HIGH"},
      {"filter", 1, "--filter TEXT    only rows for which the filter expression is true"},
      {"filter-options", 1,
       "--filter-options LIST  case-insensitive and/or no-partial, separated by commas"},
  };
}

void CheckSelectionOptions(const TArgs& args) {
  // The list is parsed only to raise TUsageError for an unknown word; the mask it returns is
  // dropped here.
  if (!args.Has("filter-options")) return;
  if (!args.Has("filter")) throw TUsageError("--filter-options needs --filter");
  FilterOptionsFromList(args.Value("filter-options"));
}

namespace {

void ApplyRange(const TArgs& args, TDataFile& data, TRowCodec& codec) {
  const bool range = args.Has("range");
  if (range && (args.Has("from") || args.Has("to")))
    throw TUsageError("--range takes the place of --from and --to: give one or the other");
  // --range stands for both ends at once; e.g. --from 5 alone gives from true and to false, so
  // only a low bound is set below.
  const bool from = range || args.Has("from"), to = range || args.Has("to");
  if (!from && !to) return;
  // Physical order, or an index with no fields, has no first index field to bound.
  if (data.InPhysicalOrder() || data.IndexFieldCount() < 1)
    throw TUsageError(
        "--from and --to need an index: the table has no primary index, so name "
        "one with --index");
  // The bound field is the first field of the current index, which is why ApplySelection applies
  // --index before calling this.
  const int number = data.GetIndexDescriptor(data.CurrentIndex()).FieldNumbers[0];
  std::vector<uint8_t> low, high;
  const std::string lowText = range ? args.Values("range")[0] : args.Value("from");
  const std::string highText = range ? args.Values("range")[1] : args.Value("to");
  if (from) low = BoundRecord(data, codec, number, lowText);
  if (to) high = BoundRecord(data, codec, number, highText);
  // An absent end is passed as a null record with a field count of 0; a present end bounds on one
  // field, the index's first.
  data.SetRange(false, from ? low.data() : nullptr, from ? 1 : 0, to ? high.data() : nullptr,
                to ? 1 : 0);
}

}  // namespace

void ApplySelection(const TArgs& args, TDataFile& data, TRowCodec& codec) {
  // Repeated here so that a caller who skipped the early check still gets the usage error before
  // any cursor state changes.
  CheckSelectionOptions(args);
  if (args.Has("index")) data.SetIndexName(args.Value("index"));
  ApplyRange(args, data, codec);
  if (!args.Has("filter")) return;
  const int options =
      args.Has("filter-options") ? FilterOptionsFromList(args.Value("filter-options")) : 0;
  ApplyTableFilter(data, args.Value("filter"), options);
}

void ForEachSelectedRow(TDataFile& data, const std::function<void(const uint8_t* record)>& visit) {
  // The same buffer is overwritten by each row, so visit must copy anything it keeps past the
  // call.
  std::vector<uint8_t> record(data.RecordBufferSize(), 0);
  // Next delivers the first row, so First must leave the cursor before it; the walk ends at the
  // first nonzero result of Next.
  data.First();
  while (data.Next(record.data()) == 0) visit(record.data());
}

std::vector<TSelectedRow> SelectedRows(TDataFile& data) {
  std::vector<TSelectedRow> rows;
  // Row ids already listed; a row met again later in the walk is skipped and keeps its first
  // place.
  std::unordered_set<int32_t> listed;
  std::vector<uint8_t> record(data.RecordBufferSize(), 0);
  data.First();
  while (data.Next(record.data()) == 0) {
    const int32_t rowId = TDataFile::GetRowId(record.data());
    if (!listed.insert(rowId).second) continue;
    rows.push_back({std::vector<uint8_t>(data.BookmarkSize(), 0), rowId});
    // The bookmark is taken right after Next, while the cursor still sits on this row.
    data.GetBookmark(rows.back().Bookmark.data());
  }
  return rows;
}

bool GotoRow(TDataFile& data, const TSelectedRow& row) {
  // GotoBookmark alone does not show whether the row is still there, so the current record is read
  // back and checked.
  data.GotoBookmark(row.Bookmark.data(), false);
  std::vector<uint8_t> record(data.RecordBufferSize(), 0);
  // A nonzero read result means there is no current record at the bookmark.
  if (data.GetCurrentRecord(record.data(), false) != 0) return false;
  std::vector<uint8_t> current(data.BookmarkSize(), 0);
  data.GetBookmark(current.data());
  // Both tests must pass: a different row now holding the old row's key could pass the bookmark
  // comparison, but it fails the row-id comparison.
  return data.CompareBookmarks(current.data(), row.Bookmark.data()) == 0 &&
         TDataFile::GetRowId(record.data()) == row.RowId;
}

}  // namespace korvel::cli
