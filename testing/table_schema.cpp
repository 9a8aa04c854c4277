/*
 * Fills the engine's schema structures from plain arguments and validates nothing, so a bad type
 * or size shows up only when the engine creates the table. The every-type schema has eleven fields
 * and no primary or secondary index.
 */
#include "testing/table_schema.h"

#include <utility>

namespace korvel::testing {

TFieldSchema Field(const std::string& name, uint8_t type, int size, uint8_t subType) {
  TFieldSchema field;
  field.Name = name;
  field.Type = type;
  field.Size = size;
  field.SubType = subType;
  return field;
}

TIndexSchema Index(const std::string& name, std::vector<std::string> fields) {
  TIndexSchema index;
  index.Name = name;
  index.Fields = std::move(fields);
  return index;
}

TTableSchema Schema(std::vector<TFieldSchema> fields, std::vector<std::string> primary,
                    std::vector<TIndexSchema> indexes) {
  TTableSchema schema;
  schema.Fields = std::move(fields);
  schema.Primary.Fields = std::move(primary);
  schema.Indexes = std::move(indexes);
  return schema;
}

TTableSchema EveryTypeSchema() {
  TTableSchema schema =
      Schema({Field("Name", fldString, 20), Field("Born", fldDate), Field("Active", fldBoolean),
              Field("Small", fldSmallInt), Field("Count", fldInteger), Field("Price", fldFloat),
              Field("Amount", fldBCD), Field("At", fldTime), Field("Stamp", fldTimeStamp),
              Field("Qty", fldWord), Field("Raw", fldBytes, 4)});
  // Field numbers count from 1 and Fields counts from 0, so kAmount (7) is Fields[6]. Decimals is
  // not a Field() parameter, so it is set afterwards.
  schema.Fields[kAmount - 1].Decimals = 2;
  return schema;
}

}  // namespace korvel::testing
