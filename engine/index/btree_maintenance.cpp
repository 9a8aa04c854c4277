// Keys entering and leaving the B+tree a TBTree names: insertion with splits, deletion with
// merging and redistribution, replacement, the duplicate check, and the tree's free chain of pages.
//
// Every change first descends from the root to the leaf holding (or receiving) the key, keeping
// the whole path pinned with the entry followed in each node; nothing is changed before the leaf
// is reached, so a missing key (8708) or a restart during the descent leaves the index as it was.
// Splits and merges then climb back along that path. A split of the root adds a level; a root
// node left with one child gives way to that child.
#include <array>
#include <cstring>
#include <string>

#include "engine/base/errors.h"
#include "engine/index/btree_internal.h"
#include "engine/index/index_file.h"

namespace korvel {

using btree::Compare;
using btree::Fetch;
using btree::kMaxTreeDepth;
using btree::TPageRef;

namespace {

struct TPathStep {
  TPageRef Page;
  int Entry = 0;  // node: the entry followed; leaf: the entry found or inserted after
};

// The steps from the root down, held in place: a change allocates nothing for its path.
class TPath {
 public:
  size_t size() const { return size_; }
  TPathStep& operator[](size_t level) { return steps_[level]; }
  void push_back(TPathStep step) { steps_[size_++] = std::move(step); }
  bool Holds(uint32_t offset) const {
    for (size_t i = 0; i < size_; ++i)
      if (steps_[i].Page->Offset() == offset) return true;
    return false;
  }

 private:
  std::array<TPathStep, kMaxTreeDepth> steps_;
  size_t size_ = 0;
};

// The pinned path from the root to the leaf for key; found tells whether the leaf holds it.
// Empty for an empty index.
void DescendPath(const TBTree& tree, const uint8_t* key, bool forInsert, TPath& path, bool& found) {
  found = false;
  TPageRef page = btree::FetchRoot(tree);
  uint32_t parent = 0;
  while (page) {
    if (path.size() == kMaxTreeDepth || page->EntryCount() == 0)
      btree::RaiseCorrupt(tree, page->Offset());
    page->SetParentOffset(parent);
    // Insertion stops on the entry equal to key or the last one below it (0 when none); the
    // other changes on the equal entry or the floor.
    const btree::TPageSearch search = btree::SearchPage(tree, *page, key);
    const int entry = forInsert ? search.Entry : btree::FloorEntry(search);
    if (page->IsLeaf()) {
      found = search.Equal;
      path.push_back({std::move(page), entry});
      break;
    }
    const int follow = entry < 1 ? 1 : entry;
    const uint32_t child = uint32_t(page->Pointer(follow));
    // A child already on the path is a cycle of node pointers: it would be pinned once per
    // level until the pin limit, which would then blame a limit for the damage.
    if (!btree::IsTreePage(tree, child) || path.Holds(child))
      btree::RaiseCorrupt(tree, page->Offset());
    parent = page->Offset();
    path.push_back({std::move(page), follow});
    page = Fetch(tree, child);
  }
}

// The key of the page's entry 1 becomes the key of its entry in every ancestor for which the
// changed entry is the first one.
void PropagateFirstKey(TPath& path, size_t level) {
  const uint8_t* key = path[level].Page->Key(1);
  for (size_t i = level; i-- > 0;) {
    path[i].Page->SetKey(path[i].Entry, key);
    if (path[i].Entry != 1) break;
  }
}

TPageRef AllocateRef(const TBTree& tree) {
  const bool fromChain = tree.File->Header().FreePageHead(tree.Slot) != 0;
  TPageRef page = Fetch(tree, tree.File->GetFreePageHead(tree.Slot), true);
  // A page on the free chain that still holds entries in the cache belongs to a tree.
  if (fromChain && !page->Freed() && page->EntryCount() > 0)
    btree::RaiseCorrupt(tree, page->Offset());
  if (fromChain) tree.File->SetFreePageHead(tree.Slot, page->NextPage());
  page->Reset(page->Settings());
  page->MarkDirty();
  return page;
}

void ChainFreePage(const TBTree& tree, TPage& page) {
  page.SetEntryCount(0);
  page.SetPriorPage(0);
  page.SetParentOffset(0);
  page.SetNextPage(tree.File->Header().FreePageHead(tree.Slot));
  page.MarkFreed();
  tree.File->SetFreePageHead(tree.Slot, page.Offset());
}

// P leaves its level (its neighbours link to each other) and goes to the free chain.
void Discard(const TBTree& tree, TPage& page) {
  if (page.PriorPage() != 0) Fetch(tree, page.PriorPage())->SetNextPage(page.NextPage());
  if (page.NextPage() != 0) Fetch(tree, page.NextPage())->SetPriorPage(page.PriorPage());
  ChainFreePage(tree, page);
}

// A compressed leaf split by count may still be too full on one side: entries move across the
// boundary until both fit.
void BalanceBytes(const TBTree& tree, TPage& left, TPage& right) {
  while (left.UsedBytes() > kPageEntryArea && left.EntryCount() > 1) {
    TPage::MoveEntries(left, left.EntryCount(), 1, right, 1);
    left.RecomputeCompression();
    right.RecomputeCompression();
  }
  while (left.UsedBytes() <= kPageEntryArea && right.UsedBytes() > kPageEntryArea &&
         right.EntryCount() > 1) {
    TPage::MoveEntries(right, 1, 1, left, left.EntryCount() + 1);
    left.RecomputeCompression();
    right.RecomputeCompression();
  }
  if (left.UsedBytes() > kPageEntryArea || right.UsedBytes() > kPageEntryArea)
    btree::RaiseCorrupt(tree, left.UsedBytes() > kPageEntryArea ? left.Offset() : right.Offset());
}

// Splits the overflowing page at path[level]: its upper half moves to a new page linked after
// it, which gets an entry in the parent (a new root when the page was the root).
void Split(const TBTree& tree, TPath& path, size_t level) {
  TPage& page = *path[level].Page;
  const bool wasRoot = page.IsRoot();
  const uint8_t type = page.IsNode() ? ptNode : ptLeaf;
  TPageRef right = AllocateRef(tree);
  right->SetPageType(type);
  page.SetPageType(type);
  const int count = page.EntryCount();
  const int moved = count / 2;
  TPage::MoveEntries(page, count - moved + 1, moved, *right, 1);
  right->SetPriorPage(page.Offset());
  right->SetNextPage(page.NextPage());
  if (page.NextPage() != 0) Fetch(tree, page.NextPage())->SetPriorPage(right->Offset());
  page.SetNextPage(right->Offset());
  right->SetParentOffset(page.ParentOffset());
  page.RecomputeCompression();
  right->RecomputeCompression();
  if (page.IsCompressedLeaf()) BalanceBytes(tree, page, *right);
  if (wasRoot) {
    TPageRef root = AllocateRef(tree);
    root->SetPageType(ptRootNode);
    root->InsertEntry(1, page.Key(1), int32_t(page.Offset()), page.KeyCount());
    root->InsertEntry(2, right->Key(1), int32_t(right->Offset()), right->KeyCount());
    tree.File->SetRootPage(tree.Slot, root->Offset());
    page.SetParentOffset(root->Offset());
    right->SetParentOffset(root->Offset());
    return;
  }
  TPathStep& up = path[level - 1];
  up.Page->SetSubtreeCount(up.Entry, page.KeyCount());
  up.Page->InsertEntry(up.Entry + 1, right->Key(1), int32_t(right->Offset()), right->KeyCount());
}

void InsertAttempt(const TBTree& tree, const uint8_t* key, int32_t recordNumber) {
  if (tree.File->GetRootPage(tree.Slot) == 0) {
    TPageRef root = AllocateRef(tree);
    root->SetPageType(ptRootLeaf);
    root->InsertEntry(1, key, recordNumber, 0);
    root->RecomputeCompression();
    tree.File->SetRootPage(tree.Slot, root->Offset());
    return;
  }
  bool found = false;
  TPath path;
  DescendPath(tree, key, true, path, found);
  const size_t leaf = path.size() - 1;
  for (size_t i = 0; i < leaf; ++i)
    path[i].Page->SetSubtreeCount(path[i].Entry, path[i].Page->SubtreeCount(path[i].Entry) + 1);
  TPathStep& step = path[leaf];
  step.Entry += 1;
  step.Page->InsertEntry(step.Entry, key, recordNumber, 0);
  step.Page->RecomputeCompression();
  if (step.Entry == 1) PropagateFirstKey(path, leaf);
  for (size_t level = leaf + 1; level-- > 0 && path[level].Page->Overflows();)
    Split(tree, path, level);
}

void RemoveAt(const TBTree& tree, TPath& path, size_t level);

void RebalanceRoot(const TBTree& tree, TPage& root) {
  if (root.IsLeaf()) {
    if (root.EntryCount() > 0) return;
    ChainFreePage(tree, root);
    tree.File->SetRootPage(tree.Slot, 0);
    return;
  }
  if (root.EntryCount() != 1) return;
  const uint32_t child = uint32_t(root.Pointer(1));
  ChainFreePage(tree, root);
  tree.File->SetRootPage(tree.Slot, child);
  TPageRef top = Fetch(tree, child);
  top->SetPageType(top->IsLeaf() ? ptRootLeaf : ptRootNode);
  top->SetParentOffset(0);
  top->SetPriorPage(0);
  top->SetNextPage(0);
}

// The sibling that the level link `link` names, checked against the parent's entry that must
// name it too, and against the page's kind.
TPageRef Sibling(const TBTree& tree, const TPage& page, const TPage& parent, int entry,
                 uint32_t link) {
  if (!btree::IsTreePage(tree, link) || entry < 1 || entry > parent.EntryCount() ||
      uint32_t(parent.Pointer(entry)) != link)
    btree::RaiseCorrupt(tree, page.Offset());
  TPageRef sibling = Fetch(tree, link);
  if (sibling->IsLeaf() != page.IsLeaf() || sibling->EntryCount() == 0)
    btree::RaiseCorrupt(tree, link);
  return sibling;
}

void MergeOrShareLeft(const TBTree& tree, TPath& path, size_t level) {
  TPage& page = *path[level].Page;
  TPathStep& up = path[level - 1];
  TPage& parent = *up.Page;
  const int q = up.Entry;
  TPageRef left = Sibling(tree, page, parent, q - 1, page.PriorPage());
  const int total = left->EntryCount() + page.EntryCount();
  if (total < page.Capacity()) {
    left->InsertEntriesFrom(left->EntryCount() + 1, page, 1, page.EntryCount());
    left->RecomputeCompression();
    Discard(tree, page);
    parent.SetSubtreeCount(q - 1, left->KeyCount());
    RemoveAt(tree, path, level - 1);
    return;
  }
  const int keep = (total + 1) / 2;
  if (left->EntryCount() > keep)
    TPage::MoveEntries(*left, keep + 1, left->EntryCount() - keep, page, 1);
  else if (left->EntryCount() < keep)
    TPage::MoveEntries(page, 1, keep - left->EntryCount(), *left, left->EntryCount() + 1);
  left->RecomputeCompression();
  page.RecomputeCompression();
  parent.SetKey(q, page.Key(1));
  parent.SetSubtreeCount(q, page.KeyCount());
  parent.SetSubtreeCount(q - 1, left->KeyCount());
}

void MergeOrShareRight(const TBTree& tree, TPath& path, size_t level) {
  TPage& page = *path[level].Page;
  TPathStep& up = path[level - 1];
  TPage& parent = *up.Page;
  TPageRef right = Sibling(tree, page, parent, 2, page.NextPage());
  const int total = right->EntryCount() + page.EntryCount();
  if (total < page.Capacity()) {
    right->InsertEntriesFrom(1, page, 1, page.EntryCount());
    right->RecomputeCompression();
    Discard(tree, page);
    parent.SetKey(2, right->Key(1));
    parent.SetSubtreeCount(2, right->KeyCount());
    up.Entry = 1;
    RemoveAt(tree, path, level - 1);  // the parent's first key becomes the right page's
    return;
  }
  const int keep = total / 2;
  if (page.EntryCount() < keep)
    TPage::MoveEntries(*right, 1, keep - page.EntryCount(), page, page.EntryCount() + 1);
  else if (page.EntryCount() > keep)
    TPage::MoveEntries(page, keep + 1, page.EntryCount() - keep, *right, 1);
  page.RecomputeCompression();
  right->RecomputeCompression();
  parent.SetSubtreeCount(1, page.KeyCount());
  parent.SetKey(2, right->Key(1));
  parent.SetSubtreeCount(2, right->KeyCount());
  PropagateFirstKey(path, level);  // a page emptied before sharing has a new first key
}

void Rebalance(const TBTree& tree, TPath& path, size_t level) {
  TPage& page = *path[level].Page;
  if (level == 0) return RebalanceRoot(tree, page);
  TPage& parent = *path[level - 1].Page;
  // Compressed leaves go only when empty; so does an only child (possible when a node holds
  // at most 3 entries), whose level neighbours belong to other parents.
  if (page.IsCompressedLeaf() || parent.EntryCount() == 1) {
    if (page.EntryCount() > 0) return;
    Discard(tree, page);
    RemoveAt(tree, path, level - 1);
    return;
  }
  if (page.EntryCount() >= page.Capacity() / 2) return;
  if (path[level - 1].Entry != 1)
    MergeOrShareLeft(tree, path, level);
  else
    MergeOrShareRight(tree, path, level);
}

// Removes the entry path[level].Entry of the page at path[level], then keeps the tree balanced.
void RemoveAt(const TBTree& tree, TPath& path, size_t level) {
  TPathStep& step = path[level];
  step.Page->RemoveEntry(step.Entry);
  step.Page->RecomputeCompression();
  if (step.Page->EntryCount() > 0 && step.Entry == 1) PropagateFirstKey(path, level);
  Rebalance(tree, path, level);
}

// Removes key; 8708 (nothing changed) when it is not in the index.
void DeleteAttempt(const TBTree& tree, const uint8_t* key) {
  bool found = false;
  TPath path;
  DescendPath(tree, key, false, path, found);
  if (!found)
    RaiseEngineError(kErrKeyNotFound, tree.File->FileName(), {}, {},
                     tree.File->IndexDisplayName(tree.Slot));
  const size_t leaf = path.size() - 1;
  for (size_t i = 0; i < leaf; ++i)
    path[i].Page->SetSubtreeCount(path[i].Entry, path[i].Page->SubtreeCount(path[i].Entry) - 1);
  RemoveAt(tree, path, leaf);
}

}  // namespace

namespace btree {

bool KeyExists(const TBTree& tree, const uint8_t* key) {
  return WithRestart([&] {
    const TTreePoint point = DescendToKey(tree, key, TLeafSearch::LowerBound, false);
    return point && Compare(tree, point.Key(), key) == 0;
  });
}

void InsertKey(const TBTree& tree, const uint8_t* key, int32_t recordNumber) {
  WithRestart([&] { InsertAttempt(tree, key, recordNumber); });
}

void DeleteKey(const TBTree& tree, const uint8_t* key) {
  WithRestart([&] { DeleteAttempt(tree, key); });
}

void ReplaceKey(const TBTree& tree, const uint8_t* oldKey, const uint8_t* newKey,
                int32_t recordNumber) {
  WithRestart([&] {
    DeleteAttempt(tree, oldKey);
    InsertAttempt(tree, newKey, recordNumber);
  });
}

TPage* AllocatePage(const TBTree& tree) {
  return WithRestart([&] { return AllocateRef(tree).Detach(); });
}

void FreePage(const TBTree& tree, TPage* page) {
  if (page) ChainFreePage(tree, *page);
}

}  // namespace btree

bool TIndexFile::KeyExists(const uint8_t* key) {
  if (InPhysicalOrder()) return false;
  return btree::KeyExists(CurrentTree(), key);
}

void TIndexFile::CheckDuplicate(const uint8_t* key) {
  if ((CurrentIndex() == kPrimaryIndex || CurrentDescriptor().Unique) && KeyExists(key))
    RaiseEngineError(kErrDuplicateKey, FileName(), {}, {}, IndexDisplayName());
}

void TIndexFile::InsertKey(const uint8_t* key, int32_t recordNumber) {
  btree::InsertKey(CurrentTree(), key, recordNumber);
}

void TIndexFile::DeleteKey(const uint8_t* key) { btree::DeleteKey(CurrentTree(), key); }

void TIndexFile::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber) {
  btree::ReplaceKey(CurrentTree(), oldKey, newKey, recordNumber);
}

TPage* TIndexFile::AllocatePage() { return btree::AllocatePage(CurrentTree()); }

void TIndexFile::FreePage(TPage* page) { btree::FreePage(CurrentTree(), page); }

}  // namespace korvel
