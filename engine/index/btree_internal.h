// The B-tree operations of the index layer: walks shared by the cursor, the key-range helpers,
// the filter bitmaps and the maintenance of TIndexFile. Each takes the tree it works on as a
// TBTree (btree.h, which states the trees' invariants); TIndexFile passes its current index's.
//
// Pages are held through TPageRef, which owns one pin and gives it back when it goes; so every
// page an attempt holds is released when the attempt ends, normally or by an exception. When a
// page read finds another process's change, Fetch throws TRestartSignal; WithRestart runs an
// attempt again until it completes (the caches were refreshed by then, so the next attempt reads
// fresh pages). Attempts change the cursor only at their end.
//
// A TTreePoint is a place on the leaf level: a pinned leaf, an entry of it and that entry's rank
// (sequence number) among all keys of the index. Walks along the leaf level count their page
// changes and raise 8965 beyond the file's page count, so a cycle of sibling links cannot hang;
// the cursor keeps the count between its moves, so a walk made of single steps is bounded too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/index/btree.h"
#include "engine/index/index_file.h"
#include "engine/index/page.h"

namespace korvel::btree {

// Thrown inside an attempt when GetPage answers restart.
struct TRestartSignal {};

// 8965 for damage met at the page at offset of the tree.
[[noreturn]] void RaiseCorrupt(const TBTree& tree, uint32_t offset);

// Whether a link read from a page can name a tree page: a whole page after the header and before
// the end of the file.
inline bool IsTreePage(const TBTree& tree, uint32_t offset) {
  return offset != 0 && offset % kIndexPageSize == 0 && offset < tree.File->GetEndOffset();
}

// One pin on a page of an index file.
class TPageRef {
 public:
  TPageRef() = default;
  TPageRef(TIndexFile* file, TPage* page) : file_(file), page_(page) {}
  ~TPageRef() { Release(); }
  TPageRef(const TPageRef&) = delete;
  TPageRef& operator=(const TPageRef&) = delete;
  TPageRef(TPageRef&& other) noexcept
      : file_(other.file_), page_(std::exchange(other.page_, nullptr)) {}
  TPageRef& operator=(TPageRef&& other) noexcept {
    if (this != &other) {
      Release();
      file_ = other.file_;
      page_ = std::exchange(other.page_, nullptr);
    }
    return *this;
  }

  TPage* get() const { return page_; }
  TPage* operator->() const { return page_; }
  TPage& operator*() const { return *page_; }
  explicit operator bool() const { return page_ != nullptr; }
  void Release() {
    if (page_) file_->ReleasePage(std::exchange(page_, nullptr));
  }
  // Hands the pin over to the caller.
  TPage* Detach() { return std::exchange(page_, nullptr); }

 private:
  TIndexFile* file_ = nullptr;
  TPage* page_ = nullptr;
};

// The pinned page of the tree at offset (none for 0). Throws TRestartSignal.
TPageRef Fetch(const TBTree& tree, uint32_t offset, bool empty = false,
               TPageAccess access = TPageAccess::Random);
// The pinned root of the tree (none for an empty index); 8965 when the header names no
// page of the file, which a read must not take for the end of the file and append.
TPageRef FetchRoot(const TBTree& tree);
// An extra pin on a page already held (e.g. the cursor's).
TPageRef Hold(const TBTree& tree, TPage* page);

template <typename Attempt>
auto WithRestart(Attempt&& attempt) -> decltype(attempt()) {
  for (;;) {
    try {
      return attempt();
    } catch (const TRestartSignal&) {
      // every page the attempt held is released by now; start again from the root
    }
  }
}

// Sets a re-entry flag for its scope.
class TReentryGuard {
 public:
  explicit TReentryGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~TReentryGuard() { flag_ = false; }
  TReentryGuard(const TReentryGuard&) = delete;
  TReentryGuard& operator=(const TReentryGuard&) = delete;

 private:
  bool& flag_;
};

// Key comparison of the tree's index over its key length.
int Compare(const TBTree& tree, const uint8_t* a, const uint8_t* b);

// Binary search of a page's entries for key. The answer every search rule is made of: the entry
// equal to key, or else how many entries lie below it (0..EntryCount).
struct TPageSearch {
  bool Equal = false;
  int Entry = 0;  // Equal: the equal entry; else the number of entries below key
};
TPageSearch SearchPage(const TBTree& tree, const TPage& page, const uint8_t* key);
// The last entry not above key, entry 1 when all are above: the rule of nodes.
inline int FloorEntry(const TPageSearch& found) {
  return found.Equal ? found.Entry : std::max(found.Entry, 1);
}

struct TTreePoint {
  TPageRef Leaf;
  int Entry = 0;          // 1..EntryCount
  int32_t Sequence = 0;   // rank of the entry's key in the index
  int32_t LeafMoves = 0;  // leaves moved forward minus backward (bounded by the file's page count)

  explicit operator bool() const { return bool(Leaf); }
  const uint8_t* Key() const { return Leaf->Key(Entry); }
  int32_t RecordNumber() const { return Leaf->Pointer(Entry); }
};

// Leaf rule of a descent by key (nodes always take the last entry not above the key, else 1).
enum class TLeafSearch {
  LowerBound,  // the first entry not below the key; the last entry when all are below
  Floor,       // the last entry not above the key; entry 1 when all are above
};

// Descents from the root; an empty index gives an empty point. An unranked descent leaves the
// point's Sequence unknown (0).
TTreePoint DescendToKey(const TBTree& tree, const uint8_t* key, TLeafSearch search,
                        bool ranked = true);
TTreePoint DescendToFirst(const TBTree& tree);
TTreePoint DescendToLast(const TBTree& tree);
// The entry of rank `rank` (clamped to the index's keys).
TTreePoint DescendToRank(const TBTree& tree, int32_t rank);
// Number of keys of the index (the root's key count).
int32_t TreeKeyCount(const TBTree& tree);

// One key forward / backward along the leaf level; false (point unchanged) at the end.
bool StepForward(const TBTree& tree, TTreePoint& point);
bool StepBackward(const TBTree& tree, TTreePoint& point);
// The first key not below key / the last key not above key; empty when there is none.
TTreePoint FirstNotBelow(const TBTree& tree, const uint8_t* key);
TTreePoint LastNotAbove(const TBTree& tree, const uint8_t* key);

// Filter mode: whether the record of the point's key is in the view bitmap.
bool IsVisible(const TBTree& tree, const TTreePoint& point);
// Moves forward / backward to the nearest visible key, the point's own included; false (point on
// the last / first key) when there is none.
bool SkipToVisibleForward(const TBTree& tree, TTreePoint& point);
bool SkipToVisibleBackward(const TBTree& tree, TTreePoint& point);

// Sets the bit of the record of every key from point on while keep(key) holds.
template <typename Keep>
void CollectBitsWhile(const TBTree& tree, TTreePoint point, uint8_t* bitmap, size_t size,
                      Keep keep) {
  while (point && keep(point.Key())) {
    SetRecordBit(point.RecordNumber(), bitmap, size);
    if (!StepForward(tree, point)) break;
  }
}

// One attempt of CountKeysInRange / CollectRangeBits (may throw TRestartSignal).
int32_t CountKeysBetween(const TBTree& tree, const uint8_t* low, const uint8_t* high);
void CollectKeyBits(const TBTree& tree, const uint8_t* low, const uint8_t* high, uint8_t* bitmap,
                    size_t size);

// The cursor takes the point's leaf (and pin), entry, key and sequence number; flags are the
// caller's.
void PlaceCursor(const TBTree& tree, TTreePoint&& point);
// The cursor's own entry as a point holding its own pin: on the cursor's page while that still
// holds the cursor's key, else found again by the key. Empty when the cursor has no key or its
// key is no longer in the index.
TTreePoint CursorEntry(const TBTree& tree);
// Where a move in the given direction starts: the cursor's own entry; when its key has left the
// index, the nearest key behind it (forward: the last key below it; backward: the first above);
// empty when there is no such key (the move's first step is then the view's first / last key)
// or the cursor has no key.
TTreePoint MoveStart(const TBTree& tree, bool forward);

// Maintenance (btree_maintenance.cpp); the caller holds the write lock. Each starts again from
// the root after another process's change, and changes nothing before its leaf is reached.
// Exact lookup.
bool KeyExists(const TBTree& tree, const uint8_t* key);
// Adds the key with its record number, splitting pages as needed.
void InsertKey(const TBTree& tree, const uint8_t* key, int32_t recordNumber);
// Removes the key, merging or redistributing under-filled pages; 8708 (tree unchanged) when it is
// not there.
void DeleteKey(const TBTree& tree, const uint8_t* key);
// DeleteKey(oldKey), then InsertKey(newKey); 8708 (nothing changed) when oldKey is not there.
void ReplaceKey(const TBTree& tree, const uint8_t* oldKey, const uint8_t* newKey,
                int32_t recordNumber);
// A pinned, reset page from the tree's free chain or the end of the file (9479 when the file is
// full); the caller releases it.
TPage* AllocatePage(const TBTree& tree);
// Puts the page (no entries, no links) on the tree's free chain; it stays pinned as it was.
void FreePage(const TBTree& tree, TPage* page);

}  // namespace korvel::btree
