// Tree walks shared by the cursor, the key-range helpers, the filter bitmaps and the maintenance
// of TIndexFile. Internal to the index layer.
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

#include "engine/index/index_file.h"
#include "engine/index/page.h"

namespace korvel::btree {

// The most pages a path from the root to a leaf may hold; a deeper descent can only be a cycle
// of node pointers (a 4096-byte page holds at least 3 entries, so 64 levels would index more
// pages than a file can hold).
inline constexpr size_t kMaxTreeDepth = 64;

// Thrown inside an attempt when GetPage answers restart.
struct TRestartSignal {};

// 8965 for damage met at the page at offset of the current index.
[[noreturn]] void RaiseCorrupt(const TIndexFile& file, uint32_t offset);

// Whether a link read from a page can name a tree page: a whole page after the header and before
// the end of the file.
inline bool IsTreePage(const TIndexFile& file, uint32_t offset) {
  return offset != 0 && offset % kIndexPageSize == 0 && offset < file.GetEndOffset();
}

// One pin on a page of the file's current index.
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

// The pinned page of the current index at offset (none for 0). Throws TRestartSignal.
TPageRef Fetch(TIndexFile& file, uint32_t offset, bool empty = false,
               TPageAccess access = TPageAccess::Random);
// The pinned root of the current index (none for an empty index); 8965 when the header names no
// page of the file, which a read must not take for the end of the file and append.
TPageRef FetchRoot(TIndexFile& file);
// An extra pin on a page already held (e.g. the cursor's).
TPageRef Hold(TIndexFile& file, TPage* page);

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

// Key comparison of the current index over its key length.
int Compare(const TIndexFile& file, const uint8_t* a, const uint8_t* b);

// Binary search of a page's entries for key. The answer every search rule is made of: the entry
// equal to key, or else how many entries lie below it (0..EntryCount).
struct TPageSearch {
  bool Equal = false;
  int Entry = 0;  // Equal: the equal entry; else the number of entries below key
};
TPageSearch SearchPage(const TIndexFile& file, const TPage& page, const uint8_t* key);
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
TTreePoint DescendToKey(TIndexFile& file, const uint8_t* key, TLeafSearch search,
                        bool ranked = true);
TTreePoint DescendToFirst(TIndexFile& file);
TTreePoint DescendToLast(TIndexFile& file);
// The entry of rank `rank` (clamped to the index's keys).
TTreePoint DescendToRank(TIndexFile& file, int32_t rank);
// Number of keys of the index (the root's key count).
int32_t TreeKeyCount(TIndexFile& file);

// One key forward / backward along the leaf level; false (point unchanged) at the end.
bool StepForward(TIndexFile& file, TTreePoint& point);
bool StepBackward(TIndexFile& file, TTreePoint& point);
// The first key not below key / the last key not above key; empty when there is none.
TTreePoint FirstNotBelow(TIndexFile& file, const uint8_t* key);
TTreePoint LastNotAbove(TIndexFile& file, const uint8_t* key);

// Filter mode: whether the record of the point's key is in the view bitmap.
bool IsVisible(const TIndexFile& file, const TTreePoint& point);
// Moves forward / backward to the nearest visible key, the point's own included; false (point on
// the last / first key) when there is none.
bool SkipToVisibleForward(TIndexFile& file, TTreePoint& point);
bool SkipToVisibleBackward(TIndexFile& file, TTreePoint& point);

// Sets the bit of the record of every key from point on while keep(key) holds.
template <typename Keep>
void CollectBitsWhile(TIndexFile& file, TTreePoint point, uint8_t* bitmap, size_t size,
                      Keep keep) {
  while (point && keep(point.Key())) {
    SetRecordBit(point.RecordNumber(), bitmap, size);
    if (!StepForward(file, point)) break;
  }
}

// One attempt of CountKeysInRange / CollectRangeBits (may throw TRestartSignal).
int32_t CountKeysBetween(TIndexFile& file, const uint8_t* low, const uint8_t* high);
void CollectKeyBits(TIndexFile& file, const uint8_t* low, const uint8_t* high, uint8_t* bitmap,
                    size_t size);

// The cursor takes the point's leaf (and pin), entry, key and sequence number; flags are the
// caller's.
void PlaceCursor(TIndexFile& file, TTreePoint&& point);
// The cursor's own entry as a point holding its own pin: on the cursor's page while that still
// holds the cursor's key, else found again by the key. Empty when the cursor has no key or its
// key is no longer in the index.
TTreePoint CursorEntry(TIndexFile& file);
// Where a move in the given direction starts: the cursor's own entry; when its key has left the
// index, the nearest key behind it (forward: the last key below it; backward: the first above);
// empty when there is no such key (the move's first step is then the view's first / last key)
// or the cursor has no key.
TTreePoint MoveStart(TIndexFile& file, bool forward);

}  // namespace korvel::btree
