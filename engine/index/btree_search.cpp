// Key searches of the cursor, key ranges and their bounds, and the key-range helpers that the
// filter bitmaps use.
#include <cstring>

#include "engine/index/btree_internal.h"
#include "engine/index/index_file.h"

namespace korvel {

using btree::Compare;
using btree::TTreePoint;

namespace {

void Land(const TBTree& tree, TTreePoint&& point, bool atEOF) {
  btree::PlaceCursor(tree, std::move(point));
  tree.File->Cursor().AtBOF = false;
  tree.File->Cursor().AtEOF = atEOF;
}

// Filter mode, key not found: the first visible key not below it, else (AtEOF) the last visible
// key.
void SeekNearestVisible(const TBTree& tree, TTreePoint point, bool landedBelow) {
  bool atEOF = landedBelow ? !btree::StepForward(tree, point) : false;
  if (!atEOF) atEOF = !btree::SkipToVisibleForward(tree, point);
  if (atEOF && !btree::SkipToVisibleBackward(tree, point)) return tree.File->ClearPosition();
  Land(tree, std::move(point), atEOF);
}

// Not filter mode, key not found: the first key not below it; AtEOF on the last key when every
// key is below. With a range, a nearest key beyond the range's end gives way to the key before
// it, so the cursor stays inside the range.
void SeekNearestKey(const TBTree& tree, TTreePoint point, bool landedBelow, bool ranged) {
  const TIndexCursor& cursor = tree.File->Cursor();
  bool atEOF = false;
  if (landedBelow && !btree::StepForward(tree, point)) atEOF = true;
  if (ranged && !atEOF && Compare(tree, point.Key(), cursor.RangeEnd.data()) > 0) {
    if (!btree::StepBackward(tree, point) ||
        Compare(tree, point.Key(), cursor.RangeStart.data()) < 0)
      return tree.File->ClearPosition();  // nothing lies inside the range
  }
  Land(tree, std::move(point), atEOF);
}

bool SeekAttempt(const TBTree& tree, const uint8_t* key, bool nearest) {
  const TIndexCursor& cursor = tree.File->Cursor();
  const bool ranged = cursor.RangeActive && !cursor.FilterMode;
  if (ranged) {
    if (Compare(tree, key, cursor.RangeStart.data()) < 0) {
      tree.File->GoFirst();
      return false;
    }
    if (Compare(tree, key, cursor.RangeEnd.data()) > 0) {
      tree.File->GoLast();
      return false;
    }
  }
  TTreePoint point = btree::DescendToKey(tree, key, btree::TLeafSearch::LowerBound);
  if (!point) {
    tree.File->ClearPosition();
    return false;
  }
  const int c = Compare(tree, point.Key(), key);
  if (c == 0 && (!cursor.FilterMode || btree::IsVisible(tree, point))) {
    Land(tree, std::move(point), false);
    return true;
  }
  if (!nearest) return false;  // the cursor stays where it was
  if (cursor.FilterMode)
    SeekNearestVisible(tree, std::move(point), c < 0);
  else
    SeekNearestKey(tree, std::move(point), c < 0, ranged);
  return false;
}

}  // namespace

namespace btree {

int32_t CountKeysBetween(const TBTree& tree, const uint8_t* low, const uint8_t* high) {
  if (Compare(tree, low, high) > 0) return 0;
  const TTreePoint first = FirstNotBelow(tree, low);
  if (!first) return 0;
  const int32_t firstSequence = first.Sequence;
  const TTreePoint last = LastNotAbove(tree, high);
  if (!last) return 0;
  return last.Sequence >= firstSequence ? last.Sequence - firstSequence + 1 : 0;
}

void CollectKeyBits(const TBTree& tree, const uint8_t* low, const uint8_t* high, uint8_t* bitmap,
                    size_t size) {
  FillBitmap(bitmap, size, false);
  if (Compare(tree, low, high) > 0) return;
  CollectBitsWhile(tree, FirstNotBelow(tree, low), bitmap, size,
                   [&](const uint8_t* key) { return Compare(tree, key, high) <= 0; });
}

}  // namespace btree

bool TIndexFile::SeekKey(const uint8_t* key, bool nearest, bool keepFlags) {
  if (InPhysicalOrder()) return false;
  const bool wasBOF = cursor_.AtBOF;
  const bool wasEOF = cursor_.AtEOF;
  const bool found =
      btree::WithRestart([&] { return SeekAttempt(CurrentTree(), key, nearest); });
  if (keepFlags && cursor_.CurrentPage) {
    // Back on its key, the cursor keeps an end flag when that key is still at the end.
    if (wasBOF) {
      MoveBy(-1);
      if (!cursor_.AtBOF) MoveBy(1);
    } else {
      cursor_.AtBOF = false;
    }
    if (wasEOF) {
      MoveBy(1);
      if (!cursor_.AtEOF) MoveBy(-1);
    } else {
      cursor_.AtEOF = false;
    }
  }
  return found;
}

void TIndexFile::SetRangeStart(const uint8_t* key) {
  if (InPhysicalOrder()) return;
  cursor_.RangeStart.fill(0);
  std::memcpy(cursor_.RangeStart.data(), key, CurrentKeyLength());
}

void TIndexFile::SetRangeEnd(const uint8_t* key) {
  if (InPhysicalOrder()) return;
  cursor_.RangeEnd.fill(0);
  std::memcpy(cursor_.RangeEnd.data(), key, CurrentKeyLength());
}

void TIndexFile::ActivateRange() {
  if (!InPhysicalOrder()) cursor_.RangeActive = true;
}

void TIndexFile::CancelRange() {
  if (InPhysicalOrder()) return;
  cursor_.RangeStart.fill(0);
  cursor_.RangeEnd.fill(255);
  cursor_.RangeFirst = 1;
  cursor_.RangeLast = header_.IndexRecordCount();
  cursor_.RangeActive = false;
}

void TIndexFile::ComputeRangeBounds() {
  if (computingRange_) return;
  btree::TReentryGuard guard(computingRange_);
  if (!cursor_.RangeActive || InPhysicalOrder()) {
    cursor_.RangeFirst = 1;
    cursor_.RangeLast = header_.IndexRecordCount();
    return;
  }
  if (Compare(CurrentTree(), cursor_.RangeStart.data(), cursor_.RangeEnd.data()) > 0) {
    cursor_.RangeFirst = cursor_.RangeLast = 0;
    return;
  }
  btree::WithRestart([this] {
    const TBTree tree = CurrentTree();
    const TTreePoint first = btree::FirstNotBelow(tree, cursor_.RangeStart.data());
    const int32_t firstSequence = first ? first.Sequence : 0;
    const TTreePoint last = btree::LastNotAbove(tree, cursor_.RangeEnd.data());
    cursor_.RangeFirst = firstSequence;
    cursor_.RangeLast = last ? last.Sequence : 0;
  });
}

int32_t TIndexFile::CountKeysInRange(const uint8_t* low, const uint8_t* high) {
  if (InPhysicalOrder()) return 0;
  return btree::WithRestart([&] { return btree::CountKeysBetween(CurrentTree(), low, high); });
}

void TIndexFile::CollectRangeBits(const uint8_t* low, const uint8_t* high, uint8_t* bitmap,
                                  size_t size) {
  if (InPhysicalOrder()) {
    FillBitmap(bitmap, size, false);
    return;
  }
  btree::WithRestart([&] { btree::CollectKeyBits(CurrentTree(), low, high, bitmap, size); });
}

}  // namespace korvel
