// Cursor filters: which records of a data file the cursor shows. A filter is an expression tree
// (decoded from the packed form, or built by a caller) or a callback of the dataset components.
// The index file keeps the filters in its list (TViewFilter) and ANDs the bitmap of every active
// one into the view bitmap that the cursor walks.
//
// A filter answers for the whole table at once as a record bitmap. Comparisons of the first field
// of an index with a constant are answered by walking the matching key range of that index (no
// record is read); everything else by reading and testing the candidate records one by one.
// Planning (PlanIndexUse) marks each node with how far an index answers it (IndexUse) and puts the
// better-planned side of an AND first, so that its other side is tested only on the survivors.
//
// Invariants: a filter's bitmap is valid only while it is active and filter mode is on (the index
// file keeps it current on every change); the index file's current index is the same before and
// after every filter operation, also on failure. One thread at a time (the cursor's); filter work
// runs between the data file's BeginRead and EndRead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/base/errors.h"
#include "engine/expr/expression.h"
#include "engine/index/view_filter.h"

namespace korvel {

class TDataFile;
class TIndexFile;

// A record passes a callback filter when this returns true. record: a record buffer of the table.
using TFilterCallback = bool (*)(void* callbackData, const uint8_t* record, int32_t recordNumber);

// The most filters a data file carries.
inline constexpr size_t kMaxFilters = 128;

// Counts of the work filters did, process-wide, for tests that show which way a bitmap was built.
struct TFilterCounters {
  int64_t RecordsRead = 0;      // records read to test them one by one
  int64_t KeyRangeWalks = 0;    // key ranges walked directly
  int64_t ComplementWalks = 0;  // key ranges answered by walking the keys outside them
};
TFilterCounters& FilterCounters();
void ResetFilterCounters();

class TFilter final : public TViewFilter {
 public:
  // An expression filter; frees the tree when it owns it.
  TFilter(TDataFile& file, TExpressionNode* expression, bool ownsExpression);
  // A callback filter.
  TFilter(TDataFile& file, void* callbackData, TFilterCallback callback);
  ~TFilter() override;
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  bool BuildBitmap(TIndexFile& file) override;
  bool TestRecord(TIndexFile& file, const uint8_t* record, int32_t recordNumber) override;
  // The same condition on the clone's data file (the tree copied and owned).
  std::unique_ptr<TViewFilter> Clone(TIndexFile& target) const override;

  TDataFile& DataFile() const { return *file_; }

  bool OwnsExpression = false;
  TExpressionNode* Expression = nullptr;  // nullptr for a callback filter
  void* CallbackData = nullptr;
  TFilterCallback Callback = nullptr;     // nullptr for an expression filter
  bool IsCallback = false;
  uint8_t IndexUse = useNoIndex;          // the plan of the whole expression (2 for callbacks)

 private:
  TDataFile* file_;
};

using TFilterHandle = TFilter*;

// The data file's filter operations. Each returns 0 or an engine code; handle nullptr means every
// filter of the data file.
// Adds an inactive filter at the end of the list: from the packed expression (packedSize bytes;
// decoded and owned), else from the tree (owned when ownsTree), else the callback. Raises 9482 when
// the list holds kMaxFilters filters and 9985 for an unknown field; returns 10051 (nothing added)
// when neither an expression nor a callback is given.
TEngineErrorCode AddFilter(TDataFile& file, void* callbackData, const uint8_t* packed,
                           size_t packedSize, TExpressionNode* tree, TFilterCallback callback,
                           bool ownsTree, TFilterHandle& handle);
// 10050 for a handle that is not one of the data file's filters. On success the view is built
// again and the cursor kept on its record where it is still shown (SyncCursor).
TEngineErrorCode ActivateFilter(TDataFile& file, TFilterHandle handle);
TEngineErrorCode DeactivateFilter(TDataFile& file, TFilterHandle handle);
// Frees the filter (and its tree when owned).
TEngineErrorCode DropFilter(TDataFile& file, TFilterHandle handle);

// The first index (primary, then the secondary ones in descriptor order) whose first key field is
// the cursor field fieldNo and whose case-insensitive option is caseInsensitive (any option with
// anyCase, or for a field that is not a String); -1 when none, or when the table has no primary
// index. Selects nothing.
int FindFilterIndex(TDataFile& file, int fieldNo, bool caseInsensitive, bool anyCase);
// Plans the subtree (IndexUse of every node, AND sides swapped so the better comes first) and
// returns the plan of node: 0 answered by indexes, 1 partly, 2 not at all.
uint8_t PlanIndexUse(TDataFile& file, TExpressionNode& node);

}  // namespace korvel
