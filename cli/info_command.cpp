// korvel info TABLE: the header, fields, indexes and record counts of a table as JSON.
#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/canonical_text.h"
#include "cli/commands.h"
#include "cli/schema_json.h"
#include "cli/table_access.h"
#include "engine/base/locale.h"
#include "engine/index/index_format.h"

namespace korvel::cli {
namespace {

using ojson = nlohmann::ordered_json;

// Copies the header's values into an ordered_json, so the keys print in the order set here; the
// block size comes from the data file, not the header.
ojson HeaderJson(TDataFile& data) {
  const TDataHeader& h = data.Header();
  ojson j;
  j["version"] = h.Version();
  j["recordSize"] = h.RecordSize();
  j["fieldCount"] = h.FieldCount();
  j["blobFieldCount"] = h.BlobFieldCount();
  j["nextRecordNumber"] = h.NextRecordNumber();
  j["rowIdCounter"] = h.RowIdCounter();
  j["changeCounter"] = h.ChangeCounter();
  j["encrypted"] = h.Encrypted();
  j["languageId"] = h.LanguageId();
  j["sortId"] = h.SortId();
  j["blobBlockSize"] = data.BlobBlockSize();
  return j;
}

// A field with no min, max or default stores an empty string, which shows as JSON null. Any other
// value is converted to canonical text with the table's locale.
ojson ValidityJson(uint8_t type, const std::string& stored, const TFormatSettings& locale) {
  if (stored.empty()) return nullptr;
  return StoredToCanonicalText(type, stored, locale);
}

ojson FieldJson(const TFieldDescriptor& f, const TFormatSettings& locale) {
  ojson j;
  j["number"] = f.FieldNumber;
  j["name"] = f.Name;
  j["type"] = FieldTypeName(f.Type, f.SubType);
  // Only Blob fields get a "subtype" key.
  if (f.IsBlob()) j["subtype"] = BlobSubTypeName(f.SubType);
  j["size"] = f.DeclaredSize;
  j["decimals"] = f.DeclaredDecimals;
  j["required"] = f.Required;
  j["min"] = ValidityJson(f.Type, f.MinValue, locale);
  j["max"] = ValidityJson(f.Type, f.MaxValue, locale);
  j["default"] = ValidityJson(f.Type, f.DefaultValue, locale);
  j["offset"] = f.Offset;
  j["dataSize"] = f.DataSize;
  return j;
}

// The primary index is shown without a name. Each of its fields appears as the stored field's
// name.
ojson IndexJson(TDataFile& data, const TIndexDescriptor& d, bool primary) {
  ojson j;
  if (!primary) j["name"] = d.IndexName;
  ojson fields = ojson::array(), descending = ojson::array();
  // The loop is capped at kMaxIndexFields, so a descriptor whose FieldCount is larger still reads
  // only that many entries.
  for (int i = 0; i < d.FieldCount && i < kMaxIndexFields; ++i) {
    const int number = d.FieldNumbers[size_t(i)];
    // A number outside 1..StoredFieldCount shows as "field N" instead of being looked up. For
    // example, 9 in a three-field table shows as "field 9".
    fields.push_back(number >= 1 && number <= data.StoredFieldCount()
                         ? ojson(data.StoredField(number).Name)
                         : ojson("field " + std::to_string(number)));
    descending.push_back(d.FieldDescending[size_t(i)]);
  }
  j["fields"] = fields;
  j["caseInsensitive"] = d.CaseInsensitive;
  j["unique"] = d.Unique;
  j["descending"] = d.Descending;
  j["fieldDescending"] = descending;
  j["compression"] = d.Compression;
  j["keyLength"] = d.KeyLength;
  j["rootPage"] = d.RootPage;
  return j;
}

int RunInfo(const TArgs& args, TCommandContext& context) {
  TOpenTable table(args.Positional(0), TableAccessFrom(args, true));
  TDataFile& data = table.Data();
  // The locale is built from the table's own language and sort ids, so min, max and default values
  // render as the table would format them.
  const TFormatSettings locale = BuildLocaleSettings(data.LanguageId(), data.SortId());

  ojson j;
  j["table"] = data.FileName();
  j["header"] = HeaderJson(data);
  ojson fields = ojson::array();
  for (const TFieldDescriptor& field : data.Fields(TFieldList::Stored))
    fields.push_back(FieldJson(field, locale));
  j["fields"] = fields;
  // The "primary" key is null when the table has no primary index.
  j["primary"] = data.HasNoPrimaryIndex()
                     ? ojson(nullptr)
                     : IndexJson(data, data.GetIndexDescriptor(kPrimaryIndex), true);
  ojson indexes = ojson::array();
  // Secondary slots are numbered from 1 and stop at kMaxSecondaryIndexes, even if SecondaryCount
  // reports more.
  for (int slot = 1; slot <= data.SecondaryCount() && slot <= kMaxSecondaryIndexes; ++slot)
    indexes.push_back(IndexJson(data, data.GetIndexDescriptor(slot), false));
  j["indexes"] = indexes;
  ojson counts;
  // This is one less than the next record number to be handed out: a next number of 13 gives 12.
  counts["physicalRecords"] = data.Header().NextRecordNumber() - 1;
  counts["activeRecords"] = data.ActiveRecordCount();
  j["counts"] = counts;
  // Texts are the table's bytes; any that are not UTF-8 show as U+FFFD rather than failing.
  context.Out << j.dump(2, ' ', false, ojson::error_handler_t::replace) << "\n";
  return 0;
}

}  // namespace

// The command takes exactly one positional argument, the table, plus the password option.
TCommand InfoCommand() {
  TCommand command;
  command.Name = "info";
  command.Synopsis = "info TABLE";
  command.Summary = "print the table's header, fields, indexes and record counts as JSON";
  command.Arguments.Options = {PasswordOption()};
  command.Arguments.MinPositional = command.Arguments.MaxPositional = 1;
  command.Run = RunInfo;
  return command;
}

}  // namespace korvel::cli
