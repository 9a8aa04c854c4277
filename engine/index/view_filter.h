// TViewFilter: one filter in the index file's filter list, as the view bitmaps see it.
//
// The index file keeps its filters in order of addition and, while a filter is Active, ANDs its
// Bitmap (records that pass) into the view bitmap. The kinds of filter (compiled expressions,
// callbacks of the dataset components) derive from this class and supply the two ways a filter
// decides: for the whole table at once (BuildBitmap) and for one changed record (TestRecord).
// Invariant kept by the index file: while the filter is Active and filter mode is on, Bitmap has
// the size of the view bitmap. One thread at a time (the cursor's).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/record_bitmap.h"

namespace korvel {

class TIndexFile;

class TViewFilter {
 public:
  virtual ~TViewFilter() = default;

  // On entry Bitmap holds the candidates (range AND active records); clears the bits of the
  // records that do not pass. May walk other indexes of file (restoring its current index).
  // Returns false when a read met another process's change: the rebuild starts over.
  virtual bool BuildBitmap(TIndexFile& file) = 0;
  // Whether the record (a record buffer of the table) with this physical number passes.
  virtual bool TestRecord(TIndexFile& file, const uint8_t* record, int32_t recordNumber) = 0;
  // The same filter for another opening of the table (a cloned cursor), inactive and without a
  // bitmap; nullptr for a filter that cannot be carried over.
  virtual std::unique_ptr<TViewFilter> Clone(TIndexFile& target) const {
    (void)target;
    return nullptr;
  }

  bool Active = false;
  TRecordBitmap Bitmap;
};

}  // namespace korvel
