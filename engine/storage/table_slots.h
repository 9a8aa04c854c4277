// Raw access to a table's record slots and index keys for the table checker and repairer: slots
// are read and written straight in the data file (unscrambled in memory), below the record
// cache, so that what is checked or repaired is what the file holds, and keys are built for every
// index without selecting it.
// REQUIRES for everything here: the table is open; one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/index/key.h"
#include "engine/storage/data_file.h"

namespace korvel {

// File offset of slot n (1-based) of the table's data file.
int64_t SlotOffset(const TDataFile& data, int32_t n);

// Calls visit with every slot 1..PhysicalRecordCount() in order, unscrambled; visit may change
// the image (the file is not, unless visit writes it with WriteSlot). Raises the file handler's
// errors.
void ForEachSlot(TDataFile& data, const std::function<void(int32_t n, uint8_t* image)>& visit);
// Reads slot n's image (RecordSize bytes), unscrambled.
void ReadSlot(TDataFile& data, int32_t n, uint8_t* image);
// Writes an unscrambled image (RecordSize bytes) over slot n. REQUIRES: the table is writable.
void WriteSlot(TDataFile& data, int32_t n, const uint8_t* image);

// Why a stored field value (the DataSize bytes after a null indicator of 1) cannot be read back
// as a value of its type, or "" when it can: dates must lie within 0001-01-01..9999-12-31, times
// within a day, timestamps on a whole millisecond within those dates, Blob references on a block
// inside the BLOB file. Every other type's bytes are all values.
std::string StoredValueProblem(TDataFile& data, const TFieldDescriptor& field,
                               const uint8_t* value);

// Why the default, minimum or maximum text of a stored field does not convert to a value of its
// type (with the table's locale), one text per bad field text; empty when all convert. Such a text
// comes only from a damaged or foreign data file header (creation refuses it): it makes every
// new record, or every change, of the table fail with a conversion error.
std::vector<std::string> FieldTextProblems(const TDataFile& data);

// One index of the table: its slot (0 primary, 1..30 secondary, 31 deleted records), a name for
// messages and its key layout.
struct TIndexSlot {
  int Index = 0;
  std::string Name;  // "primary index", "index 'ByName'", "deleted-records index"
  TKeyLayout Layout;
  bool Unique() const;  // the primary index and unique secondary indexes
};

// The indexes in use: the primary index (when the table has one), the secondary indexes and the
// deleted-records index. An index whose descriptor cannot be resolved, or names no field, is left
// out and named in problems.
std::vector<TIndexSlot> TableIndexes(TDataFile& data, std::vector<std::string>& problems);

// The key length the index's fields give: 1 + the data size of each field, 4 more for the row-id
// suffix of a non-unique secondary index; 5 for the deleted-records index. A descriptor that
// names another length would build keys that cut or pad the fields.
uint16_t FieldsKeyLength(const TIndexSlot& index);

// The key of a slot's image in the index: the record's key, or for the deleted-records index the
// slot's status byte and row id. key: kMaxKeyLength bytes.
void BuildSlotKey(const TIndexSlot& index, const uint8_t* image, uint8_t* key);

}  // namespace korvel
