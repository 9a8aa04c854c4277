// The cursor's moves over the current index: first, last, move by n, go to the n-th key, and the
// same moves in physical order over the view bitmap; counts and positions.
#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/index/btree_internal.h"
#include "engine/index/index_file.h"
#include "engine/base/index_owner.h"

namespace korvel {

using btree::TTreePoint;

namespace {

// Places the cursor with both flags as given.
void Land(const TBTree& tree, TTreePoint&& point, bool atBOF, bool atEOF) {
  btree::PlaceCursor(tree, std::move(point));
  tree.File->Cursor().AtBOF = atBOF;
  tree.File->Cursor().AtEOF = atEOF;
}

// The first key of the view, or an empty point.
TTreePoint FirstOfView(const TBTree& tree) {
  const TIndexCursor& cursor = tree.File->Cursor();
  TTreePoint point = cursor.RangeActive ? btree::FirstNotBelow(tree, cursor.RangeStart.data())
                                        : btree::DescendToFirst(tree);
  if (!point) return point;
  if (cursor.FilterMode) {
    // Keys outside the range are not visible either: the range bitmap is part of the view.
    if (!btree::SkipToVisibleForward(tree, point)) return {};
  } else if (cursor.RangeActive &&
             btree::Compare(tree, point.Key(), cursor.RangeEnd.data()) > 0) {
    return {};
  }
  return point;
}

TTreePoint LastOfView(const TBTree& tree) {
  const TIndexCursor& cursor = tree.File->Cursor();
  TTreePoint point = cursor.RangeActive ? btree::LastNotAbove(tree, cursor.RangeEnd.data())
                                        : btree::DescendToLast(tree);
  if (!point) return point;
  if (cursor.FilterMode) {
    if (!btree::SkipToVisibleBackward(tree, point)) return {};
  } else if (cursor.RangeActive &&
             btree::Compare(tree, point.Key(), cursor.RangeStart.data()) < 0) {
    return {};
  }
  return point;
}

// Plain and range moves: every key counts; a range end stops the move on the first key outside.
void MoveOverKeys(const TBTree& tree, TTreePoint point, int32_t n) {
  const TIndexCursor& cursor = tree.File->Cursor();
  const bool forward = n > 0;
  bool stepped = false;
  bool atEnd = false;
  for (int64_t left = forward ? n : -int64_t(n); left > 0; --left) {
    if (!(forward ? btree::StepForward(tree, point) : btree::StepBackward(tree, point))) {
      atEnd = true;
      break;
    }
    stepped = true;
    if (cursor.RangeActive) {
      const int c = forward ? btree::Compare(tree, point.Key(), cursor.RangeEnd.data())
                            : btree::Compare(tree, point.Key(), cursor.RangeStart.data());
      if (forward ? c > 0 : c < 0) {
        atEnd = true;
        break;
      }
    }
  }
  const bool atBOF = stepped ? false : cursor.AtBOF;
  const bool atEOF = stepped ? false : cursor.AtEOF;
  Land(tree, std::move(point), atBOF || (atEnd && !forward), atEOF || (atEnd && forward));
}

// Filter mode: every key moves the sequence number, only visible keys count towards n. At an end
// the cursor comes back to the nearest visible key with the end's flag set.
void MoveOverVisibleKeys(const TBTree& tree, TTreePoint point, int32_t n) {
  const bool forward = n > 0;
  int64_t left = forward ? n : -int64_t(n);
  while (left > 0) {
    if (!(forward ? btree::StepForward(tree, point) : btree::StepBackward(tree, point))) {
      const bool found = forward ? btree::SkipToVisibleBackward(tree, point)
                                 : btree::SkipToVisibleForward(tree, point);
      if (!found) {
        tree.File->ClearPosition();
        return;
      }
      Land(tree, std::move(point), !forward, forward);
      return;
    }
    if (btree::IsVisible(tree, point)) --left;
  }
  Land(tree, std::move(point), false, false);
}

}  // namespace

void TIndexFile::ClearPosition() {
  if (cursor_.CurrentPage && cursor_.PagePinned) ReleasePage(cursor_.CurrentPage);
  cursor_.CurrentPage = nullptr;
  cursor_.PagePinned = false;
  cursor_.HasKey = false;
  cursor_.SequenceNumber = 0;
  cursor_.RecordNumber = 0;
  cursor_.AtBOF = true;
  cursor_.AtEOF = true;
}

void TIndexFile::GoFirst() {
  if (InPhysicalOrder()) return PhysicalGoFirst();
  if (GetRecordCount() <= 0) return ClearPosition();
  btree::WithRestart([this] {
    const TBTree tree = CurrentTree();
    TTreePoint point = FirstOfView(tree);
    if (!point) return ClearPosition();
    Land(tree, std::move(point), false, false);
  });
}

void TIndexFile::GoLast() {
  if (InPhysicalOrder()) return PhysicalGoLast();
  if (GetRecordCount() <= 0) return ClearPosition();
  btree::WithRestart([this] {
    const TBTree tree = CurrentTree();
    TTreePoint point = LastOfView(tree);
    if (!point) return ClearPosition();
    Land(tree, std::move(point), false, false);
  });
}

void TIndexFile::MoveBy(int32_t n) {
  if (n == 0) return;
  if (InPhysicalOrder()) return PhysicalMoveBy(n);
  btree::WithRestart([this, n] {
    const TBTree tree = CurrentTree();
    const bool forward = n > 0;
    int32_t left = n;
    TTreePoint point = btree::MoveStart(tree, forward);
    if (!point) {
      if (!cursor_.HasKey || cursor_.KeyIndex != CurrentIndex()) return ClearPosition();
      // The cursor's key left the index and nothing is left behind it: the view's first (last)
      // key is the move's first step.
      point = forward ? FirstOfView(tree) : LastOfView(tree);
      if (!point) return ClearPosition();
      left += forward ? -1 : 1;
      if (left == 0) return Land(tree, std::move(point), false, false);
    }
    if (cursor_.FilterMode)
      MoveOverVisibleKeys(tree, std::move(point), left);
    else
      MoveOverKeys(tree, std::move(point), left);
  });
}

bool TIndexFile::StepWithinLeaf(int step) {
  if (InPhysicalOrder() || cursor_.FilterMode || !cursor_.HasKey ||
      cursor_.KeyIndex != CurrentIndex())
    return false;
  TPage* page = cursor_.CurrentPage;
  if (!page || page->Offset() == 0 || page->Freed() || !page->IsLeaf()) return false;
  const int entry = page->Position();
  const int next = entry + step;
  if (entry < 1 || next < 1 || next > page->EntryCount()) return false;
  const uint16_t length = CurrentKeyLength();
  if (std::memcmp(page->Key(entry), cursor_.Key.data(), length) != 0) return false;
  const uint8_t* key = page->Key(next);
  if (cursor_.RangeActive) {
    const int c = step > 0 ? CompareKeys(key, cursor_.RangeEnd.data(), length)
                           : CompareKeys(key, cursor_.RangeStart.data(), length);
    if (step > 0 ? c > 0 : c < 0) return false;
  }
  // The same cursor state as a move over the tree lands in: the key's bytes beyond its length
  // stay zero, as the cursor's key belongs to the same index.
  if (!cursor_.PagePinned) {
    PinPage(page);
    cursor_.PagePinned = true;
  }
  page->SetPosition(uint16_t(next));
  std::memcpy(cursor_.Key.data(), key, length);
  cursor_.SequenceNumber += step;
  cursor_.AtBOF = cursor_.AtEOF = false;
  return true;
}

bool TIndexFile::RefindCursor() {
  if (InPhysicalOrder()) {
    const int32_t record = cursor_.RecordNumber;
    return cursor_.ViewCount > 0 && record > 0 && record <= RecordLimit() &&
           TestRecordBit(record, viewBitmap_.Data(), viewBitmap_.Size());
  }
  // Most often the cursor's page is still there, on the cursor's key.
  if (const uint8_t* key = GetCurrentKey();
      key && cursor_.HasKey && cursor_.KeyIndex == CurrentIndex() &&
      std::equal(key, key + CurrentKeyLength(), cursor_.Key.begin())) {
    return !cursor_.FilterMode ||
           TestRecordBit(GetCurrentRecordNumber(), viewBitmap_.Data(), viewBitmap_.Size());
  }
  return btree::WithRestart([this] {
    const TBTree tree = CurrentTree();
    TTreePoint point = btree::CursorEntry(tree);
    if (!point) return false;
    const bool visible = !cursor_.FilterMode || btree::IsVisible(tree, point);
    const bool atBOF = cursor_.AtBOF, atEOF = cursor_.AtEOF;
    Land(tree, std::move(point), atBOF, atEOF);
    return visible;
  });
}

void TIndexFile::GoToSequence(int32_t n) {
  if (InPhysicalOrder()) return PhysicalGoToSequence(n);
  const int32_t count = GetRecordCount();
  if (count <= 0) return ClearPosition();
  // Outside the view: on its first / last key with the flag of that end. Without filter mode
  // the bounds are known; in filter mode sequence numbers count invisible keys too, so the first
  // and last visible keys decide.
  if (!cursor_.FilterMode) {
    if (n < 1 || n > count) {
      if (n < 1) GoFirst(); else GoLast();
      if (!cursor_.CurrentPage) return;  // nothing to stand on after all
      cursor_.AtBOF = n < 1;
      cursor_.AtEOF = n >= 1;
      return;
    }
  } else {
    GoFirst();
    if (!cursor_.CurrentPage) return;
    if (n < cursor_.SequenceNumber - cursor_.RangeFirst + 1) {
      cursor_.AtBOF = true;
      cursor_.AtEOF = false;
      return;
    }
    GoLast();
    if (!cursor_.CurrentPage) return;
    if (cursor_.SequenceNumber - cursor_.RangeFirst + 1 < n) {
      cursor_.AtBOF = false;
      cursor_.AtEOF = true;
      return;
    }
  }
  const int32_t rank = int32_t(std::clamp<int64_t>(int64_t(cursor_.RangeFirst) + n - 1, 1,
                                                   INT32_MAX));
  btree::WithRestart([this, rank] {
    const TBTree tree = CurrentTree();
    TTreePoint point = btree::DescendToRank(tree, rank);
    if (!point) return ClearPosition();
    bool atEOF = false;
    if (cursor_.FilterMode && !btree::SkipToVisibleForward(tree, point)) {
      atEOF = true;
      if (!btree::SkipToVisibleBackward(tree, point)) return ClearPosition();
    }
    Land(tree, std::move(point), false, atEOF);
  });
}

int32_t TIndexFile::GetRecordCount() {
  if (cursor_.FilterMode) return cursor_.ViewCount;
  if (InPhysicalOrder()) return header_.IndexRecordCount();
  if (cursor_.RangeFirst > 0 && cursor_.RangeLast > 0)
    return std::max(0, cursor_.RangeLast - cursor_.RangeFirst + 1);
  return 0;
}

int32_t TIndexFile::GetPosition() const {
  if (InPhysicalOrder()) return cursor_.SequenceNumber;
  if (cursor_.SequenceNumber <= 0) return 0;
  return cursor_.SequenceNumber - cursor_.RangeFirst + 1;
}

int32_t TIndexFile::GetCurrentRecordNumber() const {
  if (InPhysicalOrder()) return cursor_.ViewCount > 0 ? cursor_.RecordNumber : 0;
  const TPage* page = cursor_.CurrentPage;
  if (!page || page->Freed() || !page->IsLeaf()) return 0;
  const int entry = page->Position();
  return entry >= 1 && entry <= page->EntryCount() ? page->Pointer(entry) : 0;
}

const uint8_t* TIndexFile::GetCurrentKey() const {
  if (InPhysicalOrder()) return nullptr;
  const TPage* page = cursor_.CurrentPage;
  if (!page || page->Freed() || !page->IsLeaf()) return nullptr;
  const int entry = page->Position();
  return entry >= 1 && entry <= page->EntryCount() ? page->Key(entry) : nullptr;
}

int32_t TIndexFile::CountRunAhead(int32_t limit, int direction, bool readOn) {
  limit = std::max(limit, 1);
  const int step = direction == 1 ? 1 : -1;
  int32_t run = 1;
  if (InPhysicalOrder()) {
    const int32_t last = RecordLimit();
    int32_t record = cursor_.RecordNumber;
    while (run < limit) {
      record += step;
      if (record < 1 || record > last ||
          !TestRecordBit(record, viewBitmap_.Data(), viewBitmap_.Size()))
        break;
      ++run;
    }
    return run;
  }
  TPage* page = cursor_.CurrentPage;
  if (!page || page->Freed() || !page->IsLeaf()) return 1;
  const int entry = page->Position();
  if (entry < 1 || entry > page->EntryCount()) return 1;
  int64_t record = int64_t(page->Pointer(entry));
  if (!CountLeafRun(*page, entry + step, step, limit, record, run) || !readOn) return run;
  // The run went on to the leaf's end: it goes on through the leaves that follow as long as
  // their records do, so that the walk crosses them without another read of its own. The
  // cursor's leaf is held meanwhile, so that no leaf read takes its buffer.
  PinPage(page);
  const btree::TPageRef cursorLeaf(this, page);
  for (btree::TPageRef leaf(this, NeighbourLeaf(*page, step)); leaf && run < limit;
       leaf = btree::TPageRef(this, NeighbourLeaf(*leaf, step))) {
    if (!CountLeafRun(*leaf, step > 0 ? 1 : leaf->EntryCount(), step, limit, record, run)) break;
  }
  return run;
}

bool TIndexFile::CountLeafRun(const TPage& leaf, int from, int step, int32_t limit,
                              int64_t& record, int32_t& run) const {
  for (int entry = from; entry >= 1 && entry <= leaf.EntryCount(); entry += step) {
    if (run >= limit || int64_t(leaf.Pointer(entry)) != record + step) return false;
    record += step;
    ++run;
  }
  return true;
}

// Only leaves the cache holds or a read under the read lock already taken gives: the caller
// checked for other users' changes just before. Anything unexpected (no such page, a page that
// is no leaf of this chain, a read that fails) ends the run there; the walk meets it itself.
TPage* TIndexFile::NeighbourLeaf(const TPage& leaf, int step) {
  const uint32_t offset = step > 0 ? leaf.NextPage() : leaf.PriorPage();
  if (offset == 0 || offset % kIndexPageSize != 0 || offset >= GetEndOffset() ||
      offset == leaf.Offset())
    return nullptr;
  TPageFetch fetch;
  try {
    fetch = GetPage(offset, false, TPageAccess::Sequential);
  } catch (const std::exception&) {
    return nullptr;
  }
  btree::TPageRef next(this, fetch.Page);
  if (fetch.Restart || !next || next->Freed() || !next->IsLeaf() || next->EntryCount() == 0 ||
      (step > 0 ? next->PriorPage() : next->NextPage()) != leaf.Offset())
    return nullptr;
  return next.Detach();
}

// ---------------------------------------------------------------------------------------------
// Physical order: the cursor's record number walks the set bits of the view bitmap.

int32_t TIndexFile::RecordLimit() const { return owner_->PhysicalRecordCount(); }

void TIndexFile::PhysicalGoFirst() {
  int32_t record = 0;
  if (cursor_.ViewCount <= 0 ||
      !NextRecordBit(viewBitmap_.Data(), viewBitmap_.Size(), RecordLimit(), record))
    return ClearPosition();
  cursor_.RecordNumber = record;
  cursor_.SequenceNumber = 1;
  cursor_.AtBOF = cursor_.AtEOF = false;
}

void TIndexFile::PhysicalGoLast() {
  int32_t record = RecordLimit() + 1;
  if (cursor_.ViewCount <= 0 || !PriorRecordBit(viewBitmap_.Data(), viewBitmap_.Size(), record))
    return ClearPosition();
  cursor_.RecordNumber = record;
  cursor_.SequenceNumber = cursor_.ViewCount;
  cursor_.AtBOF = cursor_.AtEOF = false;
}

void TIndexFile::PhysicalMoveBy(int32_t n) {
  if (cursor_.ViewCount <= 0) return ClearPosition();
  const int32_t limit = RecordLimit();
  // A record that left the view keeps the rank of the visible record before it: the first step
  // back lands on that one without counting down.
  bool counted = TestRecordBit(cursor_.RecordNumber, viewBitmap_.Data(), viewBitmap_.Size());
  for (int64_t left = n > 0 ? n : -int64_t(n); left > 0; --left) {
    int32_t record = cursor_.RecordNumber;
    const bool found = n > 0 ? NextRecordBit(viewBitmap_.Data(), viewBitmap_.Size(), limit, record)
                             : PriorRecordBit(viewBitmap_.Data(), viewBitmap_.Size(), record);
    if (!found) {
      cursor_.AtBOF = n < 0;
      cursor_.AtEOF = n > 0;
      return;
    }
    cursor_.RecordNumber = record;
    if (n > 0 || counted) cursor_.SequenceNumber += n > 0 ? 1 : -1;
    counted = true;
  }
}

void TIndexFile::PhysicalGoToSequence(int32_t n) {
  if (cursor_.ViewCount <= 0) return ClearPosition();
  if (n < 1 || n > cursor_.ViewCount) {
    if (n < 1) PhysicalGoFirst(); else PhysicalGoLast();
    if (cursor_.RecordNumber == 0) return;
    cursor_.AtBOF = n < 1;
    cursor_.AtEOF = n >= 1;
    return;
  }
  const int32_t record = NthRecordBit(viewBitmap_.Data(), viewBitmap_.Size(), RecordLimit(), n);
  if (record == 0) return ClearPosition();
  cursor_.RecordNumber = record;
  cursor_.SequenceNumber = n;
  cursor_.AtBOF = cursor_.AtEOF = false;
}

void TIndexFile::GoToRecord(int32_t recordNumber) {
  if (!InPhysicalOrder()) return;
  cursor_.AtBOF = cursor_.AtEOF = false;
  cursor_.RecordNumber = recordNumber;
  SyncPhysicalPosition();
}

void TIndexFile::RecountPhysicalPosition() {
  if (!InPhysicalOrder() || cursor_.RecordNumber <= 0) return;
  cursor_.SequenceNumber =
      RecordBitRank(cursor_.RecordNumber, viewBitmap_.Data(), viewBitmap_.Size(), RecordLimit());
}

void TIndexFile::SyncPhysicalPosition() {
  if (!InPhysicalOrder()) return;
  if (cursor_.ViewCount <= 0) return ClearPosition();
  const int32_t limit = RecordLimit();
  int32_t record = std::max(cursor_.RecordNumber - 1, 0);
  if (!NextRecordBit(viewBitmap_.Data(), viewBitmap_.Size(), limit, record)) {
    record = std::max(cursor_.RecordNumber, 0) + 1;
    if (!PriorRecordBit(viewBitmap_.Data(), viewBitmap_.Size(), record)) return ClearPosition();
  }
  cursor_.RecordNumber = record;
  cursor_.SequenceNumber = RecordBitRank(record, viewBitmap_.Data(), viewBitmap_.Size(), limit);
}

}  // namespace korvel
