// The index file's record bitmaps: which records the view shows in filter mode (physical order,
// or any active filter). The view is the records inside the cursor's range (range bitmap, only
// while a range is active), that are not deleted (active bitmap), and that pass every active
// filter (each filter's own bitmap). Bitmaps are rebuilt from the indexes as a whole and then
// kept current record by record.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "engine/index/btree_internal.h"
#include "engine/index/index_file.h"
#include "engine/base/index_owner.h"

namespace korvel {
namespace {

using TKeyBuffer = std::array<uint8_t, kMaxKeyLength>;

// The tree of a key range's walk: the same keys are walked again at the next count of the view
// (a dataset asks for it after every filter or range change), so their leaves stay cached.
TBTree RangeWalkTree(TBTree tree) {
  tree.KeepWalkedLeaves = true;
  return tree;
}

// Deleted-records keys of one status: status byte, then the lowest / highest row id.
void DeletedKeyBounds(uint8_t status, TKeyBuffer& low, TKeyBuffer& high) {
  low.fill(0);
  high.fill(0);
  low[0] = high[0] = status;
  std::memset(high.data() + 1, 255, kDeletedKeyLength - 1);
}

}  // namespace

void TIndexFile::UpdateFilterMode() {
  const bool anyActive = std::any_of(filters_.begin(), filters_.end(),
                                     [](const auto& filter) { return filter->Active; });
  cursor_.FilterMode = anyActive || InPhysicalOrder();
  if (cursor_.FilterMode) return;
  viewBitmap_.Free();
  rangeBitmap_.Free();
  activeBitmap_.Free();
}

void TIndexFile::ResizeBitmaps(size_t size) {
  viewBitmap_.Resize(size);
  activeBitmap_.Resize(size);
  if (cursor_.RangeActive && !InPhysicalOrder())
    rangeBitmap_.Resize(size);
  else
    rangeBitmap_.Free();
  for (auto& filter : filters_)
    if (filter->Active) filter->Bitmap.Resize(size);
}

void TIndexFile::RebuildFilterBitmaps() {
  if (rebuildingBitmaps_ || !cursor_.FilterMode) return;
  btree::TReentryGuard guard(rebuildingBitmaps_);
  btree::WithRestart([this] {
    const size_t size = RecordBitmapSize(RecordLimit());
    viewBitmap_.Resize(size);
    if (size == 0) {
      rangeBitmap_.Free();
      activeBitmap_.Free();
      return;
    }
    RebuildAttempt(size, nullptr);
  });
}

void TIndexFile::BuildOneFilterBitmap(TViewFilter& filter) {
  if (viewBitmap_.Empty()) {
    RebuildFilterBitmaps();
    return;
  }
  if (rebuildingBitmaps_ || !cursor_.FilterMode) return;
  btree::TReentryGuard guard(rebuildingBitmaps_);
  btree::WithRestart([&] {
    const size_t size = RecordBitmapSize(RecordLimit());
    viewBitmap_.Resize(size);
    if (size == 0) {
      rangeBitmap_.Free();
      activeBitmap_.Free();
      return;
    }
    RebuildAttempt(size, &filter);
  });
}

// Builds the range and active bitmaps, then the bitmap of the one filter given, or of every
// active filter.
void TIndexFile::RebuildAttempt(size_t size, TViewFilter* only) {
  BuildRangeBitmap(size);
  BuildActiveBitmap(size);
  TRecordBitmap base;
  base.CopyFrom(activeBitmap_);
  if (!rangeBitmap_.Empty()) AndBitmap(rangeBitmap_.Data(), base.Data(), size);
  // Every filter starts from the same candidates; filters do not narrow each other's.
  for (auto& filter : filters_) {
    if (!filter->Active || (only && filter.get() != only)) continue;
    filter->Bitmap.CopyFrom(base);
    if (!filter->BuildBitmap(*this)) throw btree::TRestartSignal{};
  }
}

void TIndexFile::BuildRangeBitmap(size_t size) {
  if (!cursor_.RangeActive || InPhysicalOrder()) {
    rangeBitmap_.Free();
    return;
  }
  rangeBitmap_.Resize(size);
  uint8_t* bits = rangeBitmap_.Data();
  const uint8_t* start = cursor_.RangeStart.data();
  const uint8_t* end = cursor_.RangeEnd.data();
  const int32_t inside = cursor_.RangeFirst > 0 && cursor_.RangeLast > 0
                             ? std::max(0, cursor_.RangeLast - cursor_.RangeFirst + 1)
                             : 0;
  // Without a locale, when most records lie inside the range, walking the keys outside it and
  // inverting is the shorter way.
  if (owner_->LanguageId() != 0 || header_.IndexRecordCount() - inside >= inside) {
    btree::CollectKeyBits(RangeWalkTree(CurrentTree()), start, end, bits, size);
    return;
  }
  CollectOutsideBits(start, end, bits, size);
}

void TIndexFile::CollectOutsideBits(const uint8_t* low, const uint8_t* high, uint8_t* bitmap,
                                    size_t size) {
  FillBitmap(bitmap, size, false);
  const TBTree tree = RangeWalkTree(CurrentTree());
  auto below = [&](const uint8_t* key) { return btree::Compare(tree, key, low) < 0; };
  btree::CollectBitsWhile(tree, btree::DescendToFirst(tree), bitmap, size, below);
  btree::TTreePoint above = btree::LastNotAbove(tree, high);
  if (above) {
    if (!btree::StepForward(tree, above)) above = {};
  } else {
    above = btree::DescendToFirst(tree);
  }
  btree::CollectBitsWhile(tree, std::move(above), bitmap, size,
                          [](const uint8_t*) { return true; });
  NotBitmap(bitmap, bitmap, size);
  ClearBitsAbove(bitmap, size, RecordLimit());
}

namespace {

// Sets the bits of the records of count keys from point on (fewer at the end of the index), a
// leaf at a time: this loop is what an indexed filter costs.
void CollectKeyRun(const TBTree& tree, btree::TTreePoint point, int32_t count, uint8_t* bitmap,
                   size_t size) {
  const int64_t bits = int64_t(size) * 8;
  while (point && count > 0) {
    const TPage& leaf = *point.Leaf;
    const int entries = leaf.EntryCount();
    for (int entry = point.Entry; entry <= entries && count > 0; ++entry, --count) {
      const int64_t bit = int64_t(leaf.Pointer(entry)) - 1;
      if (bit >= 0 && bit < bits) bitmap[bit / 8] |= uint8_t(1u << (bit % 8));
    }
    if (count == 0) break;
    point.Entry = entries;
    if (!btree::StepForward(tree, point)) break;
  }
}

}  // namespace

namespace {

using TKeyBound = TIndexFile::TKeyBound;

bool SamePrefix(const TBTree& tree, const uint8_t* key, const TKeyBound& bound) {
  return CompareKeys(tree.Layout, key, bound.Key, bound.Prefix) == 0;
}

// One end of a key range: the outermost key that belongs to it. The low end (outward = backward)
// starts at the first key not below the padded key, the high end at the last key not above it;
// either is then moved outward over the keys that still share the bound's prefix. Empty when
// every key lies on the other side.
btree::TTreePoint RangeEnd(const TBTree& tree, const TKeyBound& bound, bool low) {
  if (!bound.Key) return low ? btree::DescendToFirst(tree) : btree::DescendToLast(tree);
  btree::TTreePoint point =
      low ? btree::FirstNotBelow(tree, bound.Key) : btree::LastNotAbove(tree, bound.Key);
  if (!point) {
    point = low ? btree::DescendToLast(tree) : btree::DescendToFirst(tree);
    if (!point || !SamePrefix(tree, point.Key(), bound)) return {};
  }
  for (btree::TTreePoint next;;) {
    next = btree::TTreePoint{btree::Hold(tree, point.Leaf.get()), point.Entry, point.Sequence,
                             point.LeafMoves};
    const bool moved = low ? btree::StepBackward(tree, next) : btree::StepForward(tree, next);
    if (!moved || !SamePrefix(tree, next.Key(), bound)) break;
    point = std::move(next);
  }
  return point;
}

}  // namespace

bool TIndexFile::TryCollectKeyRange(TKeyBound low, TKeyBound high, uint8_t* bitmap, size_t size,
                                    bool allowComplement, bool& complement) {
  complement = false;
  try {
    FillBitmap(bitmap, size, false);
    const TBTree tree = RangeWalkTree(CurrentTree());
    btree::TTreePoint first = RangeEnd(tree, low, true);
    if (!first) return true;
    btree::TTreePoint last = RangeEnd(tree, high, false);
    const int32_t count =
        last && last.Sequence >= first.Sequence ? last.Sequence - first.Sequence + 1 : 0;
    if (!allowComplement || header_.IndexRecordCount() - count >= count) {
      CollectKeyRun(tree, std::move(first), count, bitmap, size);
      return true;
    }
    complement = true;
    // Counting walks: the keys below the range are the first Sequence - 1 of the index, those
    // above it everything after its last key.
    const int32_t below = first.Sequence - 1;
    first = {};
    CollectKeyRun(tree, btree::DescendToFirst(tree), below, bitmap, size);
    if (btree::StepForward(tree, last))
      CollectKeyRun(tree, std::move(last), INT32_MAX, bitmap, size);
    NotBitmap(bitmap, bitmap, size);
    ClearBitsAbove(bitmap, size, RecordLimit());
    return true;
  } catch (const btree::TRestartSignal&) {
    return false;
  }
}

void TIndexFile::BuildActiveBitmap(size_t size) {
  activeBitmap_.Resize(size);
  uint8_t* bits = activeBitmap_.Data();
  const int32_t limit = RecordLimit();
  if (header_.NoPrimaryIndex()) {
    // No deleted-records index is kept: the records' own deleted marks decide.
    FillBitmap(bits, size, true);
    ClearBitsAbove(bits, size, limit);
    for (int32_t record = 1; record <= limit; ++record) {
      bool restart = false;
      const bool active = owner_->RecordIsActive(record, restart);
      if (restart) throw btree::TRestartSignal{};
      if (!active) ClearRecordBit(record, bits, size);
    }
    return;
  }
  TIndexSwitch deletedIndex(*this, kDeletedIndex);
  const TBTree deleted = CurrentTree();
  TKeyBuffer low;
  TKeyBuffer high;
  DeletedKeyBounds(1, low, high);
  const int32_t deletedCount = btree::CountKeysBetween(deleted, low.data(), high.data());
  if (header_.IndexRecordCount() - deletedCount < deletedCount) {
    DeletedKeyBounds(0, low, high);
    btree::CollectKeyBits(deleted, low.data(), high.data(), bits, size);
    return;
  }
  btree::CollectKeyBits(deleted, low.data(), high.data(), bits, size);
  NotBitmap(bits, bits, size);
  ClearBitsAbove(bits, size, limit);
}

void TIndexFile::CombineFilterBitmaps() {
  if (rebuildingBitmaps_ || !cursor_.FilterMode) return;
  const size_t size = viewBitmap_.Size();
  if (size == 0) {
    cursor_.ViewCount = 0;
    return;
  }
  ResizeBitmaps(size);
  std::memcpy(viewBitmap_.Data(), activeBitmap_.Data(), size);
  if (!rangeBitmap_.Empty()) AndBitmap(rangeBitmap_.Data(), viewBitmap_.Data(), size);
  for (auto& filter : filters_)
    if (filter->Active) AndBitmap(filter->Bitmap.Data(), viewBitmap_.Data(), size);
  cursor_.ViewCount = CountRecordBits(viewBitmap_.Data(), size, RecordLimit());
}

void TIndexFile::UpdateBitmapsForRecord(int32_t recordNumber, const uint8_t* record) {
  if (!cursor_.FilterMode) return;
  const size_t size = RecordBitmapSize(std::max(RecordLimit(), recordNumber));
  if (size == 0) {
    viewBitmap_.Free();
    rangeBitmap_.Free();
    activeBitmap_.Free();
    return;
  }
  ResizeBitmaps(size);
  if (!rangeBitmap_.Empty()) {
    TKeyBuffer key;
    BuildKey(record, record, key.data());
    const TBTree tree = CurrentTree();
    const bool inside = btree::Compare(tree, key.data(), cursor_.RangeStart.data()) >= 0 &&
                        btree::Compare(tree, key.data(), cursor_.RangeEnd.data()) <= 0;
    if (inside)
      SetRecordBit(recordNumber, rangeBitmap_.Data(), size);
    else
      ClearRecordBit(recordNumber, rangeBitmap_.Data(), size);
  }
  SetRecordBit(recordNumber, activeBitmap_.Data(), size);
  bool visible = rangeBitmap_.Empty() || TestRecordBit(recordNumber, rangeBitmap_.Data(), size);
  for (auto& filter : filters_) {
    if (!filter->Active) continue;
    const bool passes = filter->TestRecord(*this, record, recordNumber);
    if (passes)
      SetRecordBit(recordNumber, filter->Bitmap.Data(), size);
    else
      ClearRecordBit(recordNumber, filter->Bitmap.Data(), size);
    visible = visible && passes;
  }
  // Only this record's bits changed, so only its view bit can: combining the whole bitmaps
  // again would cost every change a pass over all records.
  if (visible == TestRecordBit(recordNumber, viewBitmap_.Data(), size)) return;
  if (visible) {
    SetRecordBit(recordNumber, viewBitmap_.Data(), size);
    ++cursor_.ViewCount;
  } else {
    ClearRecordBit(recordNumber, viewBitmap_.Data(), size);
    --cursor_.ViewCount;
  }
}

void TIndexFile::RemoveRecordFromBitmaps(int32_t recordNumber) {
  if (!cursor_.FilterMode) return;
  ClearRecordBit(recordNumber, rangeBitmap_.Data(), rangeBitmap_.Size());
  ClearRecordBit(recordNumber, activeBitmap_.Data(), activeBitmap_.Size());
  for (auto& filter : filters_)
    if (filter->Active) ClearRecordBit(recordNumber, filter->Bitmap.Data(), filter->Bitmap.Size());
  // The view loses the record at once (it was the cursor's, shown record), so the cursor never
  // lands on it before the next combination.
  if (TestRecordBit(recordNumber, viewBitmap_.Data(), viewBitmap_.Size())) {
    ClearRecordBit(recordNumber, viewBitmap_.Data(), viewBitmap_.Size());
    --cursor_.ViewCount;
  }
}

}  // namespace korvel
