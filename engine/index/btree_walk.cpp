// Descents and leaf-level steps over the current index's tree (see btree_internal.h).
#include <algorithm>
#include <cstdlib>

#include "engine/base/errors.h"
#include "engine/index/btree_internal.h"

namespace korvel::btree {
namespace {

int32_t ClampToInt32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Pages the file can hold: the bound of every walk along a level.
int32_t FilePageCount(const TIndexFile& file) {
  return int32_t(file.GetEndOffset() / kIndexPageSize);
}

int LeafSearch(const TIndexFile& file, const TPage& page, const uint8_t* key,
               TLeafSearch search) {
  const TPageSearch found = SearchPage(file, page, key);
  if (found.Equal || search == TLeafSearch::Floor) return FloorEntry(found);
  // Lower bound: the first entry above key, the last entry when none is.
  return std::min(found.Entry + 1, std::max<int>(page.EntryCount(), 1));
}

// A descent from the root. choose(page, sequence) picks the entry to follow in every page, where
// sequence is the rank of the key under the page's entry 1. The point's sequence number is the
// rank of the chosen leaf entry; unranked descents save summing the subtree counts on the way
// (choose sees sequence 1 throughout) and leave the point's sequence number unknown (0).
template <typename Choose>
TTreePoint Descend(TIndexFile& file, Choose choose, bool ranked = true) {
  TTreePoint point;
  TPageRef page = FetchRoot(file);
  if (!page) return point;
  int64_t sequence = 1;
  uint32_t parent = 0;
  for (int depth = 0;; ++depth) {
    if (size_t(depth) >= kMaxTreeDepth || page->EntryCount() == 0)
      RaiseCorrupt(file, page->Offset());
    page->SetParentOffset(parent);
    const int entry = choose(*page, sequence);
    page->SetScanPosition(uint16_t(entry));
    if (page->IsLeaf()) {
      point.Leaf = std::move(page);
      point.Entry = entry;
      point.Sequence = ranked ? ClampToInt32(sequence + entry - 1) : 0;
      return point;
    }
    if (ranked)
      for (int i = 1; i < entry; ++i) sequence += page->SubtreeCount(i);
    const uint32_t child = uint32_t(page->Pointer(entry));
    if (!IsTreePage(file, child)) RaiseCorrupt(file, page->Offset());
    TPageRef next = Fetch(file, child);
    parent = page->Offset();
    page = std::move(next);  // releases the node
  }
}

// A walk along the leaf level cannot get further from where its descent landed than the file has
// pages; a cycle of sibling links would take it further without end. Forward moves count up and
// backward ones down, so going to and fro over the same leaves never reaches the bound. The leaf
// reached must link back to the one left, which finds swapped or misdirected leaves at once.
void MoveToLeaf(TIndexFile& file, TTreePoint& point, uint32_t offset, bool first) {
  const uint32_t from = point.Leaf->Offset();
  point.LeafMoves += first ? 1 : -1;
  if (!IsTreePage(file, offset) || offset == from ||
      std::abs(point.LeafMoves) > FilePageCount(file))
    RaiseCorrupt(file, from);
  TPageRef leaf = Fetch(file, offset, false, TPageAccess::Sequential);
  const uint32_t back = first ? leaf->PriorPage() : leaf->NextPage();
  if (leaf->EntryCount() == 0 || !leaf->IsLeaf() || back != from) RaiseCorrupt(file, offset);
  point.Entry = first ? 1 : leaf->EntryCount();
  point.Leaf = std::move(leaf);
}

}  // namespace

void RaiseCorrupt(const TIndexFile& file, uint32_t offset) { file.RaisePageCorrupt(offset); }

TPageRef Fetch(TIndexFile& file, uint32_t offset, bool empty, TPageAccess access) {
  const TPageFetch fetch = file.GetPage(offset, empty, access);
  if (fetch.Restart) throw TRestartSignal{};
  return TPageRef(&file, fetch.Page);
}

TPageRef FetchRoot(TIndexFile& file) {
  const uint32_t root = file.GetRootPage();
  if (root != 0 && !IsTreePage(file, root)) RaiseCorrupt(file, root);
  return Fetch(file, root);
}

TPageRef Hold(TIndexFile& file, TPage* page) {
  file.PinPage(page);
  return TPageRef(&file, page);
}

int Compare(const TIndexFile& file, const uint8_t* a, const uint8_t* b) {
  return file.CompareKeys(a, b, file.CurrentKeyLength());
}

TPageSearch SearchPage(const TIndexFile& file, const TPage& page, const uint8_t* key) {
  int lo = 1;
  int hi = page.EntryCount();
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = Compare(file, page.Key(mid), key);
    if (c == 0) return {true, mid};
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return {false, lo - 1};
}


TTreePoint DescendToKey(TIndexFile& file, const uint8_t* key, TLeafSearch search, bool ranked) {
  return Descend(
      file,
      [&](const TPage& page, int64_t) {
        return page.IsLeaf() ? LeafSearch(file, page, key, search)
                             : FloorEntry(SearchPage(file, page, key));
      },
      ranked);
}

TTreePoint DescendToFirst(TIndexFile& file) {
  return Descend(file, [](const TPage&, int64_t) { return 1; });
}

TTreePoint DescendToLast(TIndexFile& file) {
  return Descend(file, [](const TPage& page, int64_t) { return int(page.EntryCount()); });
}

TTreePoint DescendToRank(TIndexFile& file, int32_t rank) {
  return Descend(file, [rank](const TPage& page, int64_t first) {
    const int count = page.EntryCount();
    if (page.IsLeaf()) return int(std::clamp<int64_t>(rank - first + 1, 1, count));
    int entry = 1;
    // Move right while the next entry's subtree starts at or before the rank.
    while (entry < count && first + page.SubtreeCount(entry) <= rank) {
      first += page.SubtreeCount(entry);
      ++entry;
    }
    return entry;
  });
}

int32_t TreeKeyCount(TIndexFile& file) {
  TPageRef root = FetchRoot(file);
  return root ? root->KeyCount() : 0;
}

bool StepForward(TIndexFile& file, TTreePoint& point) {
  if (point.Entry < point.Leaf->EntryCount()) {
    ++point.Entry;
  } else {
    const uint32_t next = point.Leaf->NextPage();
    if (next == 0) return false;
    MoveToLeaf(file, point, next, true);
  }
  ++point.Sequence;
  return true;
}

bool StepBackward(TIndexFile& file, TTreePoint& point) {
  if (point.Entry > 1) {
    --point.Entry;
  } else {
    const uint32_t prior = point.Leaf->PriorPage();
    if (prior == 0) return false;
    MoveToLeaf(file, point, prior, false);
  }
  --point.Sequence;
  return true;
}

TTreePoint FirstNotBelow(TIndexFile& file, const uint8_t* key) {
  TTreePoint point = DescendToKey(file, key, TLeafSearch::LowerBound);
  // Landing below the key means every key of that leaf is: the next leaf starts above it.
  if (point && Compare(file, point.Key(), key) < 0 && !StepForward(file, point)) return {};
  return point;
}

TTreePoint LastNotAbove(TIndexFile& file, const uint8_t* key) {
  TTreePoint point = DescendToKey(file, key, TLeafSearch::Floor);
  if (point && Compare(file, point.Key(), key) > 0 && !StepBackward(file, point)) return {};
  return point;
}

bool IsVisible(const TIndexFile& file, const TTreePoint& point) {
  const TRecordBitmap& view = file.ViewBitmap();
  return TestRecordBit(point.RecordNumber(), view.Data(), view.Size());
}

bool SkipToVisibleForward(TIndexFile& file, TTreePoint& point) {
  while (!IsVisible(file, point))
    if (!StepForward(file, point)) return false;
  return true;
}

bool SkipToVisibleBackward(TIndexFile& file, TTreePoint& point) {
  while (!IsVisible(file, point))
    if (!StepBackward(file, point)) return false;
  return true;
}

void PlaceCursor(TIndexFile& file, TTreePoint&& point) {
  TIndexCursor& cursor = file.Cursor();
  TPage* page = point.Leaf.Detach();
  page->SetPosition(uint16_t(point.Entry));
  cursor.Key.fill(0);
  std::copy_n(page->Key(point.Entry), file.CurrentKeyLength(), cursor.Key.begin());
  cursor.HasKey = true;
  cursor.KeyIndex = file.CurrentIndex();
  if (cursor.CurrentPage && cursor.PagePinned) file.ReleasePage(cursor.CurrentPage);
  cursor.CurrentPage = page;
  cursor.PagePinned = true;
  cursor.SequenceNumber = point.Sequence;
  cursor.LeafMoves = point.LeafMoves;
}

namespace {

// The cursor's page while it still holds the cursor's entry.
TTreePoint CursorPagePoint(TIndexFile& file) {
  const TIndexCursor& cursor = file.Cursor();
  TPage* page = cursor.CurrentPage;
  if (!page || page->Offset() == 0 || page->Freed() || !page->IsLeaf()) return {};
  const int entry = page->Position();
  if (entry < 1 || entry > page->EntryCount()) return {};
  const uint8_t* key = page->Key(entry);
  if (cursor.HasKey && !std::equal(key, key + file.CurrentKeyLength(), cursor.Key.begin()))
    return {};
  TTreePoint point;
  point.Leaf = Hold(file, page);
  point.Entry = entry;
  point.Sequence = cursor.SequenceNumber;
  point.LeafMoves = cursor.LeafMoves;
  return point;
}

bool KeyUsable(const TIndexFile& file) {
  return file.Cursor().HasKey && file.Cursor().KeyIndex == file.CurrentIndex();
}

}  // namespace

TTreePoint CursorEntry(TIndexFile& file) {
  if (TTreePoint point = CursorPagePoint(file)) return point;
  if (!KeyUsable(file)) return {};
  const uint8_t* key = file.Cursor().Key.data();
  TTreePoint point = FirstNotBelow(file, key);
  if (point && Compare(file, point.Key(), key) == 0) return point;
  return {};
}

TTreePoint MoveStart(TIndexFile& file, bool forward) {
  if (TTreePoint point = CursorPagePoint(file)) return point;
  if (!KeyUsable(file)) return {};
  const uint8_t* key = file.Cursor().Key.data();
  // The key itself when it is still there, else its neighbour behind the move.
  return forward ? LastNotAbove(file, key) : FirstNotBelow(file, key);
}

}  // namespace korvel::btree
