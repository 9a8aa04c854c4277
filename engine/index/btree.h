// TBTree: one index's B+tree as the tree operations of the index layer see it (btree_internal.h:
// descents, steps along the leaf level, searches, key counts and bitmaps, insertion and
// deletion). The context names the tree explicitly: the index file whose pages and header hold
// it, the index slot whose root and free chain are used, the key layout keys are compared with
// and the settings its pages are read with. So an operation works on the index it is given, not
// on whichever index the file has selected; TIndexFile makes the context of its current index
// (CurrentTree) and forwards to the operations with it.
//
// Invariants of a tree (CheckInvariants; between operations, over the pages as cached):
//  - keys strictly ascending in index order inside each page and along each level;
//  - each node entry's key is its child's first key and its subtree count the number of keys
//    below that child, so the root's count is the index's key count and ranks can be summed;
//  - each level is a chain of sibling links (first PriorPage 0, last NextPage 0, each link
//    answered by the neighbour's), and every leaf is on the last level;
//  - no path from the root holds more than kMaxTreeDepth pages;
//  - every page but the root is at least half full (a compressed leaf: one entry);
//  - the free chain's pages hold no entries, end without a cycle and are not in the tree.
// A context stays valid while its file is open and the slot's descriptor is not changed; it does
// not depend on which index the file has selected.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/index/btree_check.h"
#include "engine/index/key.h"
#include "engine/index/page.h"

namespace korvel {

class TIndexFile;

namespace btree {

// The most pages a path from the root to a leaf may hold; a deeper descent can only be a cycle
// of node pointers (a 4096-byte page holds at least 3 entries, so 64 levels would index more
// pages than a file can hold).
inline constexpr size_t kMaxTreeDepth = 64;

}  // namespace btree

struct TBTree {
  TIndexFile* File = nullptr;
  int Slot = 0;                        // index slot of the root and free chain (0..31)
  TKeyLayout Layout;                   // key comparison (a copy: selections do not move it)
  TPageSettings Settings;              // pages of the tree; Settings.KeyLength is the key length
  // A walk along the leaf level uses each leaf once and never grows the page cache, unless it is
  // one likely to be walked again soon (the keys of a filter's or a range's bounds, walked for
  // every record count): its leaves are then kept within the page budget (TPageAccess::Rewalk).
  bool KeepWalkedLeaves = false;

  uint16_t KeyLength() const { return Settings.KeyLength; }
  int CompareKeys(const uint8_t* a, const uint8_t* b) const {
    return korvel::CompareKeys(Layout, a, b, Settings.KeyLength);
  }
};

// The structural check of the tree and its free chain (btree_check.h); findings, never an
// exception. Tests call it after every change.
TTreeCheck CheckInvariants(const TBTree& tree);

}  // namespace korvel
