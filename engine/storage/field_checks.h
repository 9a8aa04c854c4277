// Validation of a field list: names, numbers, types, sizes, validity texts and record offsets.
//
// Used when a table is created and when a cursor is given its own field list. The texts of the
// default, minimum and maximum values are checked with the table's number and date formats (the
// table-locale bracket), so a German table's "1,5" is a valid Float default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/field_descriptor.h"

namespace korvel {

// Validates and completes the descriptors in place: names trimmed, declared sizes and decimals
// cleared where the type has none, data sizes derived and, when assignOffsets, record offsets
// given (AutoInc at 5, stored fields from 9 on; calculated fields keep theirs). Raises 10038 for
// a bad or duplicate name, 10000 for a bad type, size or duplicate number, 10006 for a validity
// text that does not convert; fileName is the message's data file piece.
// Returns the stored record size (9 + the slots of the stored fields).
uint16_t CheckFieldDefs(uint16_t languageId, uint16_t sortId, bool assignOffsets,
                        std::vector<TFieldDescriptor>& fields, const std::string& fileName);

}  // namespace korvel
