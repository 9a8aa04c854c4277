// TIndexCursor: the navigation state of the cursor over an index file's current index: the leaf
// and entry it stands on, its own key, its rank, its physical record number in physical order,
// the two end flags, the range and the view's filter mode and count.
//
// Ownership: a plain state record held by its index file (so that the page cache can drop the
// cursor's page before it resets, reuses or frees it); set at open, moved by the tree navigation
// (btree_navigation.cpp, btree_search.cpp) and the physical-order walk, zeroed at close. The view
// bitmap itself belongs to the filters. The cursor's entry is CurrentPage->Position().
// Invariants (CheckInvariants; between operations):
//   - PagePinned: the cursor holds one of its page's pins, so there is a page and it is pinned
//     (UnpinAllPages drops the pin and the mark together);
//   - the own key, when kept, belongs to a descriptor slot (0..31);
//   - in an index's order, a sequence number of 0 means no position: no page, no key, both end
//     flags set (ClearPosition); no counter is negative;
//   - in physical order the view bitmap decides visibility: filter mode is on;
//   - a range's bounds are the ranks of its first and last key: the first is at most one past the
//     last (an empty range between two keys), or either is 0 (no key on that side).
// One thread at a time (the index file's).
#pragma once

#include <array>
#include <cstdint>

#include "engine/index/index_format.h"

namespace korvel {

class TPage;

struct TIndexCursor {
  TPage* CurrentPage = nullptr;  // the leaf holding the cursor's key
  // The cursor's own key (KeyLength bytes, zeros after) in index KeyIndex, kept while it stands
  // on one. Its page may be forgotten when another process's change refreshes the caches; the
  // key is the position the cursor goes back to. When the key has left the index meanwhile, the
  // cursor stands between its neighbours: a move forward goes on from the key before it, a move
  // backward from the key after it.
  std::array<uint8_t, kMaxKeyLength> Key{};
  bool HasKey = false;
  int KeyIndex = 0;
  bool PagePinned = false;       // the cursor holds a pin on CurrentPage (UnpinAllPages drops it)
  int32_t SequenceNumber = 0;    // 1-based rank of the cursor's key in the current index
  int32_t LeafMoves = 0;         // leaves moved forward minus backward since the last descent
  int32_t RecordNumber = 0;      // physical record number in physical order
  bool AtBOF = false;
  bool AtEOF = false;
  bool RangeActive = false;
  std::array<uint8_t, kMaxKeyLength> RangeStart{};
  std::array<uint8_t, kMaxKeyLength> RangeEnd{};
  int32_t RangeFirst = 0;  // sequence numbers of the first and last key inside the range
  int32_t RangeLast = 0;
  bool FilterMode = false;  // visibility decided by the view bitmap; always on in physical order
  int32_t ViewCount = 0;

  // Raises std::logic_error naming the first invariant found broken (see above); physicalOrder
  // tells whether the index file is in physical order.
  void CheckInvariants(bool physicalOrder) const;
};

}  // namespace korvel
