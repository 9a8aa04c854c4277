// Fuzz target: a filter text compiled against a table component's fields and switched on. The
// first input byte chooses the filter options (bit 0 case-insensitive, bit 1 no partial compare)
// and the order (bit 2: the secondary index); the rest is the text. The filtered table is walked
// both ways. The compiler's and the engine's errors are answers; a crash, a hang, a sanitizer
// report or an exception of another kind is a fault.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/korvel_table.h"
#include "engine/storage/table_create.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/variant.h"
#include "testing/fuzz_target.h"
#include "testing/table_schema.h"

namespace korvel::components {
namespace {

using testing::Field;

TTableSchema FilterSchema() {
  TIndexSchema byName = testing::Index("ByName", {"Name"});
  byName.CaseInsensitive = true;
  TTableSchema schema = testing::Schema(
      {Field("Name", fldString, 20), Field("Qty", fldInteger), Field("Small", fldSmallInt),
       Field("Active", fldBoolean), Field("Born", fldDate), Field("At", fldTime),
       Field("Stamp", fldTimeStamp), Field("W", fldWord), Field("Amount", fldBCD),
       Field("Price", fldFloat), Field("Data", fldBlob, 0, fldstMemo)},
      {"Qty"}, {byName});
  schema.Fields[8].Decimals = 2;
  return schema;
}

std::unique_ptr<TKORVELTable> OpenFilterTable() {
  const std::string dir = fuzzing::ScratchDir();
  CreateTable(dir + "Filtered", FilterSchema());
  auto table = std::make_unique<TKORVELTable>();
  table->SetDatabaseName(dir);
  table->SetTableName("Filtered");
  table->Open();
  const char* names[] = {"Smith", "smythe", "Jones", "O'Brien", "", "Sm"};
  for (int i = 0; i < 12; ++i) {
    const Variant maybe = i % 5 == 4 ? Variant::Null() : Variant(i);
    table->AppendRecord({Variant(names[i % 6]), Variant(i * 3), maybe, Variant(i % 2 == 0),
                         Variant::FromDate(TDateTime(36000 + i * 40)), Variant::Null(),
                         Variant::FromDate(TDateTime(36000.25 + i)), Variant(65535 - i),
                         Variant(i * 1.25 - 3), Variant(i * 0.5), Variant("memo")});
  }
  return table;
}

TKORVELTable& Table() {
  static std::unique_ptr<TKORVELTable> table = OpenFilterTable();
  return *table;
}

void Walk(TKORVELTable& table) {
  for (table.First(); !table.Eof(); table.Next()) table.FieldByName("Name")->AsString();
  for (table.Last(); !table.Bof(); table.Prior()) table.FieldByName("Qty")->AsString();
  table.RecordCount();
}

void Reset(TKORVELTable& table) {
  try {
    table.SetFiltered(false);
    table.SetFilter("");
  } catch (const Exception& e) {
    fuzzing::Fault(std::string("a filter cannot be taken off: ") + e.what());
  }
}

std::vector<fuzzing::TSeed> Seeds() {
  const std::vector<std::string> texts = {
      "Qty > 5 AND Name = 'Sm*'",
      "NOT Active OR Born = NULL",
      "[Name] <> 'O''Brien' AND (Small >= -1 OR W < 65530)",
      "Amount >= 2.5 AND Price <= 3",
      "Active = True AND Qty <> 9",
      "Stamp > '01/01/1999' OR At = NULL",
      "Name = ''",
  };
  std::vector<fuzzing::TSeed> seeds;
  for (size_t i = 0; i < texts.size(); ++i)
    seeds.push_back({"filter" + std::to_string(i), fuzzing::BytesOf(char(i % 8) + texts[i])});
  return seeds;
}

}  // namespace
}  // namespace korvel::components

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace korvel::components;
  korvel::fuzzing::WriteSeedsAndExitIfAsked(Seeds());
  Table();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel::components;
  if (size == 0) return 0;
  TKORVELTable& table = Table();
  const std::string text = korvel::fuzzing::TextOf(data + 1, size - 1);
  korvel::fuzzing::Answers<korvel::Exception>([&] {
    table.SetIndexName(data[0] & 4 ? "ByName" : "");
    table.SetFilterOptions({(data[0] & 1) != 0, (data[0] & 2) != 0});
    table.SetFilter(text);
    table.SetFiltered(true);
    Walk(table);
  });
  Reset(table);
  return 0;
}
