// Descents and leaf-level steps over a tree (see btree_internal.h).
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
int32_t FilePageCount(const TBTree& tree) {
  return int32_t(tree.File->GetEndOffset() / kIndexPageSize);
}

int LeafSearch(const TBTree& tree, const TPage& page, const uint8_t* key,
               TLeafSearch search) {
  const TPageSearch found = SearchPage(tree, page, key);
  if (found.Equal || search == TLeafSearch::Floor) return FloorEntry(found);
  // Lower bound: the first entry above key, the last entry when none is.
  return std::min(found.Entry + 1, std::max<int>(page.EntryCount(), 1));
}

// A descent from the root. choose(page, sequence) picks the entry to follow in every page, where
// sequence is the rank of the key under the page's entry 1. The point's sequence number is the
// rank of the chosen leaf entry; unranked descents save summing the subtree counts on the way
// (choose sees sequence 1 throughout) and leave the point's sequence number unknown (0).
template <typename Choose>
TTreePoint Descend(const TBTree& tree, Choose choose, bool ranked = true) {
  TTreePoint point;
  TPageRef page = FetchRoot(tree);
  if (!page) return point;
  int64_t sequence = 1;
  uint32_t parent = 0;
  for (int depth = 0;; ++depth) {
    if (size_t(depth) >= kMaxTreeDepth || page->EntryCount() == 0)
      RaiseCorrupt(tree, page->Offset());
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
    if (!IsTreePage(tree, child)) RaiseCorrupt(tree, page->Offset());
    TPageRef next = Fetch(tree, child);
    parent = page->Offset();
    page = std::move(next);  // releases the node
  }
}

// A walk along the leaf level cannot get further from where its descent landed than the file has
// pages; a cycle of sibling links would take it further without end. Forward moves count up and
// backward ones down, so going to and fro over the same leaves never reaches the bound. The leaf
// reached must link back to the one left, which finds swapped or misdirected leaves at once.
void MoveToLeaf(const TBTree& tree, TTreePoint& point, uint32_t offset, bool first) {
  const uint32_t from = point.Leaf->Offset();
  point.LeafMoves += first ? 1 : -1;
  if (!IsTreePage(tree, offset) || offset == from ||
      std::abs(point.LeafMoves) > FilePageCount(tree))
    RaiseCorrupt(tree, from);
  TPageRef leaf = Fetch(tree, offset, false,
                        tree.KeepWalkedLeaves ? TPageAccess::Rewalk : TPageAccess::Sequential);
  const uint32_t back = first ? leaf->PriorPage() : leaf->NextPage();
  if (leaf->EntryCount() == 0 || !leaf->IsLeaf() || back != from) RaiseCorrupt(tree, offset);
  point.Entry = first ? 1 : leaf->EntryCount();
  point.Leaf = std::move(leaf);
}

}  // namespace

void RaiseCorrupt(const TBTree& tree, uint32_t offset) {
  tree.File->RaisePageCorrupt(tree.Slot, offset);
}

TPageRef Fetch(const TBTree& tree, uint32_t offset, bool empty, TPageAccess access) {
  const TPageFetch fetch = tree.File->GetTreePage(tree.Settings, offset, empty, access);
  if (fetch.Restart) throw TRestartSignal{};
  return TPageRef(tree.File, fetch.Page);
}

TPageRef FetchRoot(const TBTree& tree) {
  const uint32_t root = tree.File->GetRootPage(tree.Slot);
  if (root != 0 && !IsTreePage(tree, root)) RaiseCorrupt(tree, root);
  return Fetch(tree, root);
}

TPageRef Hold(const TBTree& tree, TPage* page) {
  tree.File->PinPage(page);
  return TPageRef(tree.File, page);
}

int Compare(const TBTree& tree, const uint8_t* a, const uint8_t* b) {
  return tree.CompareKeys(a, b);
}

TPageSearch SearchPage(const TBTree& tree, const TPage& page, const uint8_t* key) {
  int lo = 1;
  int hi = page.EntryCount();
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = Compare(tree, page.Key(mid), key);
    if (c == 0) return {true, mid};
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return {false, lo - 1};
}


TTreePoint DescendToKey(const TBTree& tree, const uint8_t* key, TLeafSearch search, bool ranked) {
  return Descend(
      tree,
      [&](const TPage& page, int64_t) {
        return page.IsLeaf() ? LeafSearch(tree, page, key, search)
                             : FloorEntry(SearchPage(tree, page, key));
      },
      ranked);
}

TTreePoint DescendToFirst(const TBTree& tree) {
  return Descend(tree, [](const TPage&, int64_t) { return 1; });
}

TTreePoint DescendToLast(const TBTree& tree) {
  return Descend(tree, [](const TPage& page, int64_t) { return int(page.EntryCount()); });
}

TTreePoint DescendToRank(const TBTree& tree, int32_t rank) {
  return Descend(tree, [rank](const TPage& page, int64_t first) {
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

int32_t TreeKeyCount(const TBTree& tree) {
  TPageRef root = FetchRoot(tree);
  return root ? root->KeyCount() : 0;
}

bool StepForward(const TBTree& tree, TTreePoint& point) {
  if (point.Entry < point.Leaf->EntryCount()) {
    ++point.Entry;
  } else {
    const uint32_t next = point.Leaf->NextPage();
    if (next == 0) return false;
    MoveToLeaf(tree, point, next, true);
  }
  ++point.Sequence;
  return true;
}

bool StepBackward(const TBTree& tree, TTreePoint& point) {
  if (point.Entry > 1) {
    --point.Entry;
  } else {
    const uint32_t prior = point.Leaf->PriorPage();
    if (prior == 0) return false;
    MoveToLeaf(tree, point, prior, false);
  }
  --point.Sequence;
  return true;
}

TTreePoint FirstNotBelow(const TBTree& tree, const uint8_t* key) {
  TTreePoint point = DescendToKey(tree, key, TLeafSearch::LowerBound);
  // Landing below the key means every key of that leaf is: the next leaf starts above it.
  if (point && Compare(tree, point.Key(), key) < 0 && !StepForward(tree, point)) return {};
  return point;
}

TTreePoint LastNotAbove(const TBTree& tree, const uint8_t* key) {
  TTreePoint point = DescendToKey(tree, key, TLeafSearch::Floor);
  if (point && Compare(tree, point.Key(), key) > 0 && !StepBackward(tree, point)) return {};
  return point;
}

bool IsVisible(const TBTree& tree, const TTreePoint& point) {
  const TRecordBitmap& view = tree.File->ViewBitmap();
  return TestRecordBit(point.RecordNumber(), view.Data(), view.Size());
}

bool SkipToVisibleForward(const TBTree& tree, TTreePoint& point) {
  while (!IsVisible(tree, point))
    if (!StepForward(tree, point)) return false;
  return true;
}

bool SkipToVisibleBackward(const TBTree& tree, TTreePoint& point) {
  while (!IsVisible(tree, point))
    if (!StepBackward(tree, point)) return false;
  return true;
}

void PlaceCursor(const TBTree& tree, TTreePoint&& point) {
  TIndexCursor& cursor = tree.File->Cursor();
  TPage* page = point.Leaf.Detach();
  page->SetPosition(uint16_t(point.Entry));
  cursor.Key.fill(0);
  std::copy_n(page->Key(point.Entry), tree.KeyLength(), cursor.Key.begin());
  cursor.HasKey = true;
  cursor.KeyIndex = tree.Slot;
  if (cursor.CurrentPage && cursor.PagePinned) tree.File->ReleasePage(cursor.CurrentPage);
  cursor.CurrentPage = page;
  cursor.PagePinned = true;
  cursor.SequenceNumber = point.Sequence;
  cursor.LeafMoves = point.LeafMoves;
}

namespace {

// The cursor's page while it still holds the cursor's entry.
TTreePoint CursorPagePoint(const TBTree& tree) {
  const TIndexCursor& cursor = tree.File->Cursor();
  TPage* page = cursor.CurrentPage;
  if (!page || page->Offset() == 0 || page->Freed() || !page->IsLeaf()) return {};
  const int entry = page->Position();
  if (entry < 1 || entry > page->EntryCount()) return {};
  const uint8_t* key = page->Key(entry);
  if (cursor.HasKey && !std::equal(key, key + tree.KeyLength(), cursor.Key.begin()))
    return {};
  TTreePoint point;
  point.Leaf = Hold(tree, page);
  point.Entry = entry;
  point.Sequence = cursor.SequenceNumber;
  point.LeafMoves = cursor.LeafMoves;
  return point;
}

bool KeyUsable(const TBTree& tree) {
  return tree.File->Cursor().HasKey && tree.File->Cursor().KeyIndex == tree.Slot;
}

}  // namespace

TTreePoint CursorEntry(const TBTree& tree) {
  if (TTreePoint point = CursorPagePoint(tree)) return point;
  if (!KeyUsable(tree)) return {};
  const uint8_t* key = tree.File->Cursor().Key.data();
  TTreePoint point = FirstNotBelow(tree, key);
  if (point && Compare(tree, point.Key(), key) == 0) return point;
  return {};
}

TTreePoint MoveStart(const TBTree& tree, bool forward) {
  if (TTreePoint point = CursorPagePoint(tree)) return point;
  if (!KeyUsable(tree)) return {};
  const uint8_t* key = tree.File->Cursor().Key.data();
  // The key itself when it is still there, else its neighbour behind the move.
  return forward ? LastNotAbove(tree, key) : FirstNotBelow(tree, key);
}

}  // namespace korvel::btree
