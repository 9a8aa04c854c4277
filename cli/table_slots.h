// Raw access to a table's record slots and index keys for verify and repair: slots are read
// straight from the data file (unscrambled), below the record cache, so that what is checked or
// repaired is what the file holds, and keys are built for every index without selecting it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/index/key.h"
#include "engine/storage/data_file.h"

namespace korvel::cli {

// File offset of slot n (1-based) of the table's data file.
int64_t SlotOffset(const TDataFile& data, int32_t n);

// Calls visit with every slot 1..PhysicalRecordCount() in order, unscrambled; visit may change
// the image (the file is not). Raises the file handler's errors. REQUIRES: data is open.
void ForEachSlot(TDataFile& data, const std::function<void(int32_t n, uint8_t* image)>& visit);

// One index of the table: its slot (0 primary, 1..30 secondary, 31 deleted records), a name for
// messages and its key layout.
struct TIndexSlot {
  int Index = 0;
  std::string Name;  // "primary index", "index 'ByName'", "deleted-records index"
  TKeyLayout Layout;
  bool Unique() const;  // the primary index and unique secondary indexes
};

// The indexes in use: the primary index (when the table has one), the secondary indexes and the
// deleted-records index. An index whose descriptor cannot be resolved is left out and named in
// problems.
std::vector<TIndexSlot> TableIndexes(TDataFile& data, std::vector<std::string>& problems);

// The key of a slot's image in the index: the record's key, or for the deleted-records index the
// slot's status byte and row id. key: kMaxKeyLength bytes.
void BuildSlotKey(const TIndexSlot& index, const uint8_t* image, uint8_t* key);
std::string SlotKey(const TIndexSlot& index, const uint8_t* image);

}  // namespace korvel::cli
