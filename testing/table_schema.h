// Table schemas for tests and fuzz targets, each built in one expression: a field, a secondary
// index, a schema; and the every-type schema, a field of each filterable type.
//
// Free of GoogleTest on purpose: the fuzz targets link this (and not the test fixtures, which
// bring GoogleTest in), so that one description of a field or a schema serves both. The helpers
// only fill in the engine's schema structures; nothing here writes a table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/table_create.h"

namespace korvel::testing {

// A field (size for String, Bytes and VarBytes), a secondary index, a schema.
TFieldSchema Field(const std::string& name, uint8_t type, int size = 0,
                   uint8_t subType = fldstNone);
TIndexSchema Index(const std::string& name, std::vector<std::string> fields);
TTableSchema Schema(std::vector<TFieldSchema> fields, std::vector<std::string> primary = {},
                    std::vector<TIndexSchema> indexes = {});

// Field numbers of the every-type schema.
enum EveryTypeField : int16_t {
  kName = 1,
  kBorn,
  kActive,
  kSmall,
  kCount,
  kPrice,
  kAmount,
  kAt,
  kStamp,
  kQty,
  kRaw
};

// Name String(20), Born Date, Active Boolean, Small SmallInt, Count Integer, Price Float, Amount
// BCD (2 decimals), At Time, Stamp TimeStamp, Qty Word, Raw Bytes(4); no index.
TTableSchema EveryTypeSchema();

}  // namespace korvel::testing
