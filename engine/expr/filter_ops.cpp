// The filter operations of a data file: add, activate, deactivate, drop. The filters live in the
// index file's list; each change of the list or of a filter's activity makes the view again and
// keeps the cursor on its record where the view still shows it.
#include <algorithm>
#include <memory>

#include "engine/base/errors.h"
#include "engine/expr/filter.h"
#include "engine/index/index_file.h"
#include "engine/storage/brackets.h"
#include "engine/storage/data_file.h"

namespace korvel {
namespace {

// The filter of the handle in the data file's list; nullptr when it is not one of them.
TViewFilter* FindFilter(TDataFile& file, TFilterHandle handle) {
  for (auto& filter : file.IndexFile().Filters())
    if (filter.get() == handle) return filter.get();
  return nullptr;
}

// Filter work reads under the table's shared lock, from the files as other users left them:
// taking the lock looks for their changes (refreshing every cache when there are some), so that
// a bitmap is never built from cached records and pages that are out of date.
class TFilterWork {
 public:
  explicit TFilterWork(TDataFile& file) : bracket_(file) { file.BeginRead(); }

 private:
  TReadBracket bracket_;
};

// After a change of the filters: the view made again from the bitmaps, the cursor kept.
void ShowView(TDataFile& file) {
  file.IndexFile().CombineFilterBitmaps();
  file.SyncCursor();
}

}  // namespace

TEngineErrorCode AddFilter(TDataFile& file, void* callbackData, const uint8_t* packed,
                           size_t packedSize, TExpressionNode* tree, TFilterCallback callback,
                           bool ownsTree, TFilterHandle& handle) {
  handle = nullptr;
  auto& filters = file.IndexFile().Filters();
  if (filters.size() >= kMaxFilters) RaiseEngineError(kErrTooManyFilters, file.FileName());
  std::unique_ptr<TFilter> filter;
  if (packed) {
    filter = std::make_unique<TFilter>(file, DecodeFilterExpression(packed, packedSize, file), true);
  } else if (tree) {
    filter = std::make_unique<TFilter>(file, tree, ownsTree);
  } else if (callback) {
    filter = std::make_unique<TFilter>(file, callbackData, callback);
  } else {
    return kErrInvalidFilter;
  }
  filter->CallbackData = callbackData;
  if (!filter->IsCallback) {
    TReadBracket bracket(file);
    filter->IndexUse = PlanIndexUse(file, *filter->Expression);
  }
  handle = filter.get();
  filters.push_back(std::move(filter));
  return 0;
}

TEngineErrorCode ActivateFilter(TDataFile& file, TFilterHandle handle) {
  TFilterWork work(file);
  TIndexFile& index = file.IndexFile();
  TViewFilter* filter = handle ? FindFilter(file, handle) : nullptr;
  if (filter) filter->Active = true;
  if (!handle)
    for (auto& each : index.Filters()) each->Active = true;
  index.UpdateFilterMode();
  if (handle && !filter) return kErrInvalidFilterHandle;
  if (filter) {
    index.BuildOneFilterBitmap(*filter);
  } else {
    index.RebuildFilterBitmaps();
  }
  ShowView(file);
  return 0;
}

TEngineErrorCode DeactivateFilter(TDataFile& file, TFilterHandle handle) {
  TFilterWork work(file);
  TIndexFile& index = file.IndexFile();
  TViewFilter* filter = handle ? FindFilter(file, handle) : nullptr;
  for (auto& each : index.Filters()) {
    if (handle && each.get() != filter) continue;
    each->Active = false;
    each->Bitmap.Free();  // rebuilt on the next activation
  }
  index.UpdateFilterMode();
  if (handle && !filter) return kErrInvalidFilterHandle;
  ShowView(file);
  return 0;
}

TEngineErrorCode DropFilter(TDataFile& file, TFilterHandle handle) {
  TFilterWork work(file);
  TIndexFile& index = file.IndexFile();
  auto& filters = index.Filters();
  bool found = true;
  if (!handle) {
    filters.clear();
  } else {
    const auto at = std::find_if(filters.begin(), filters.end(),
                                 [&](const auto& filter) { return filter.get() == handle; });
    found = at != filters.end();
    if (found) filters.erase(at);
  }
  index.UpdateFilterMode();
  if (!found) return kErrInvalidFilterHandle;
  ShowView(file);
  return 0;
}

}  // namespace korvel
