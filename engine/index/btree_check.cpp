/*
 * Checks the B+tree of one index slot, or of every slot in use in an index file, and reports
 * problems as findings instead of throwing. A TTreeChecker walks one tree breadth-first from the
 * root and reads each page once with sequential access. CheckPage tests the page's type, fill, key
 * order and entry pointers, and queues each child with the key and subtree count its parent
 * records for it. CheckLinks then tests the sibling chain of each level, CheckCounts adds up the
 * keys found from the bottom level upward and compares them with the recorded counts, and
 * CheckFreeChain follows the slot's free pages. Every page read is returned through the owned
 * list, which CheckIndexFile uses to find pages that no index claims or that several indexes
 * claim.
 */
#include "engine/index/btree_check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "engine/base/errors.h"
#include "engine/index/btree_internal.h"
#include "engine/index/index_file.h"
#include "engine/index/page.h"

namespace korvel {
namespace {

using TKey = std::vector<uint8_t>;

// A page of the tree as the walk found it, with what its parent said about it.
struct TPageInfo {
  uint32_t Offset = 0;
  int Parent = -1;          // index of the parent in the level above; -1 for the root
  int ParentEntry = 0;      // the parent's entry naming this page
  // RecordedCount and RecordedKey are what the parent's entry claims about this page: its subtree
  // count and its first key.
  int32_t RecordedCount = 0;
  TKey RecordedKey;
  // Loaded is set only once CheckPage has read the page. A page that cannot be read keeps false
  // and is left out of the link checks.
  bool Loaded = false;
  bool Leaf = false;
  uint16_t Count = 0;
  uint32_t Prior = 0;
  uint32_t Next = 0;
  TKey First;
  TKey Last;
  int64_t Actual = 0;  // keys below this page as found
};

using TLevel = std::vector<TPageInfo>;

class TTreeChecker {
 public:
  TTreeChecker(TIndexFile& file, int index, TTreeCheck& result, std::vector<uint32_t>& owned)
      : file_(file), index_(index), result_(result), owned_(owned) {
    // pageCount_ counts the pages up to the end offset, including the page at offset 0, which
    // ValidOffset never accepts.
    name_ = index == kPrimaryIndex ? std::string(kPrimaryIndexName)
                                   : file.Header().Descriptor(index).IndexName;
    pageCount_ = file.GetEndOffset() / kIndexPageSize;
  }

  void Run();

 private:
  void Report(uint32_t page, int entry, std::string problem) {
    TTreeFinding finding;
    finding.IndexNumber = index_;
    finding.IndexName = name_;
    finding.PageOffset = page;
    finding.Entry = entry;
    finding.Problem = std::move(problem);
    result_.Findings.push_back(std::move(finding));
  }
  // Accepts only whole-page offsets from the second page up to, but not including, the end offset.
  // Offset 0, a misaligned offset, or one at or past the end is refused.
  bool ValidOffset(uint32_t offset) const {
    return offset >= kIndexPageSize && offset % kIndexPageSize == 0 &&
           offset < file_.GetEndOffset();
  }
  // The pinned page, or nullptr (with a finding) when it cannot be read.
  TPage* Read(uint32_t offset, uint32_t from, int entry);
  int Compare(const TKey& a, const TKey& b) const {
    return file_.CompareKeys(a.data(), b.data(), file_.CurrentKeyLength());
  }
  TKey KeyOf(const TPage& page, int entry) const {
    const uint8_t* key = page.Key(entry);
    return TKey(key, key + page.KeyLength());
  }

  void CheckLevels(uint32_t root);
  bool LoadLevel(TLevel& level, int depth, TLevel& next);
  void CheckPage(TPage& page, TPageInfo& info, int depth, int pageIndex, TLevel& next);
  void CheckLinks(const TLevel& level);
  void CheckCounts(std::vector<TLevel>& levels);
  void CheckFreeChain();

  TIndexFile& file_;
  int index_;
  TTreeCheck& result_;
  std::vector<uint32_t>& owned_;
  std::string name_;
  uint32_t pageCount_ = 0;
  std::set<uint32_t> inTree_;
  bool levelIsLeaf_ = false;
};

TPage* TTreeChecker::Read(uint32_t offset, uint32_t from, int entry) {
  if (!ValidOffset(offset)) {
    Report(from, entry, "names page offset " + std::to_string(offset) + ", not a page of the file");
    return nullptr;
  }
  // A fetch that reports Restart is retried, up to three attempts. An engine error ends the read
  // at once with a finding. The caller must release a returned page.
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      // The check reads every page once: it must not fill the cache with them.
      const TPageFetch fetch = file_.GetPage(offset, false, TPageAccess::Sequential);
      if (!fetch.Restart) return fetch.Page;
    } catch (const EKORVELEngineError& e) {
      Report(offset, 0, std::string("page cannot be read: ") + e.what());
      return nullptr;
    }
  }
  Report(offset, 0, "page cannot be read: other processes keep changing the file");
  return nullptr;
}

void TTreeChecker::Run() {
  const uint32_t root = file_.Header().RootPage(index_);
  // A root of 0 means an empty tree with nothing to walk; the free chain is checked in either
  // case.
  if (root != 0 && !ValidOffset(root))
    Report(0, 0, "root page offset " + std::to_string(root) + " is not a page of the file");
  else if (root != 0)
    CheckLevels(root);
  // This runs after the levels so that inTree_ already holds every tree page when the free chain
  // is compared with it.
  CheckFreeChain();
}

void TTreeChecker::CheckLevels(uint32_t root) {
  // Each level's vector lists its pages in the order their parents named them, which is the order
  // CheckLinks expects along the sibling chain.
  std::vector<TLevel> levels(1);
  TPageInfo top;
  top.Offset = root;
  levels[0].push_back(std::move(top));
  inTree_.insert(root);
  // Each page is visited once, so the number of levels is bounded by the pages of the file.
  for (int depth = 0; !levels.back().empty() && uint32_t(depth) <= pageCount_; ++depth) {
    TLevel next;
    const bool leaves = LoadLevel(levels.back(), depth, next);
    CheckLinks(levels.back());
    // A leaf level ends the walk. Children queued from it can only come from node pages sitting on
    // that same level.
    if (leaves) {
      if (!next.empty()) Report(0, 0, "nodes and leaves mixed on level " + std::to_string(depth));
      break;
    }
    levels.push_back(std::move(next));
  }
  // The last level is empty when a node level queued no child, for example because every child was
  // invalid or had been reached before.
  if (levels.back().empty()) levels.pop_back();
  // Keeps the largest depth seen, since several CheckOne calls can share one result.
  result_.Levels = std::max(result_.Levels, int(levels.size()));
  CheckCounts(levels);
}

// Loads every page of one level; true when the level holds leaves.
bool TTreeChecker::LoadLevel(TLevel& level, int depth, TLevel& next) {
  bool first = true;
  for (size_t i = 0; i < level.size(); ++i) {
    TPageInfo& info = level[i];
    TPage* page = Read(info.Offset, 0, 0);  // offsets were checked when they were queued
    // A page that cannot be read stays unloaded, and CheckCounts uses its recorded subtree count
    // in its place.
    if (!page) continue;
    ++result_.TreePages;
    // Every readable page is claimed for this index, so CheckIndexFile can find pages claimed by
    // no index or by several.
    owned_.push_back(info.Offset);
    if (first) {
      // The first readable page decides whether this is a leaf level, and each later page must
      // agree.
      levelIsLeaf_ = page->IsLeaf();
      first = false;
    } else if (page->IsLeaf() != levelIsLeaf_) {
      Report(info.Offset, 0, "leaves are not all on one level (level " + std::to_string(depth) +
                                 ")");
    }
    try {
      // An engine error while checking one page becomes a finding and the walk continues; the page
      // is released in either case.
      CheckPage(*page, info, depth, int(i), next);
    } catch (const EKORVELEngineError& e) {
      Report(info.Offset, 0, std::string("page cannot be checked: ") + e.what());
    }
    file_.ReleasePage(page);
  }
  return levelIsLeaf_;
}

void TTreeChecker::CheckPage(TPage& page, TPageInfo& info, int depth, int pageIndex,
                             TLevel& next) {
  const uint32_t at = info.Offset;
  const bool root = depth == 0;
  const uint8_t type = page.PageType();
  // A root type is allowed only at depth 0, and only root types are allowed there.
  if (root ? (type != ptRootNode && type != ptRootLeaf) : (type != ptNode && type != ptLeaf))
    Report(at, 0, "page type " + std::to_string(type) + (root ? " for the root" : " below the root"));
  info.Loaded = true;
  info.Leaf = page.IsLeaf();
  info.Count = page.EntryCount();
  info.Prior = page.PriorPage();
  info.Next = page.NextPage();
  // An empty page has no keys, so its First and Last stay empty and CheckLinks skips key order for
  // it.
  if (info.Count == 0) {
    Report(at, 0, "page in the tree has no entries");
    return;
  }
  info.First = KeyOf(page, 1);
  info.Last = KeyOf(page, info.Count);
  // The root has Parent -1 and no recorded key to compare against.
  if (info.Parent >= 0 && info.First != info.RecordedKey)
    Report(at, 1, "first key differs from the key of its parent's entry");
  // Fill.
  if (page.IsCompressedLeaf()) {
    // Compressed leaves have no fixed capacity, so only their packed size is checked and the
    // half-full rule does not apply.
    if (page.Overflows()) Report(at, 0, "packed entries take more than 4083 bytes");
  } else {
    const uint16_t capacity = page.Capacity();
    if (info.Count > capacity)
      Report(at, 0, std::to_string(info.Count) + " entries, capacity " + std::to_string(capacity));
    // capacity / 2 rounds down: with a capacity of 7, a non-root page needs at least 3 entries.
    if (!root && info.Count < capacity / 2)
      Report(at, 0, "under-filled: " + std::to_string(info.Count) + " entries, at least " +
                        std::to_string(capacity / 2) + " expected");
  }
  // Entries are numbered from 1 to Count.
  for (int e = 1; e <= info.Count; ++e) {
    if (e > 1 && file_.CompareKeys(page.Key(e - 1), page.Key(e), file_.CurrentKeyLength()) >= 0)
      Report(at, e, "key not above the key before it");
    if (info.Leaf) {
      // Leaf pointers are record numbers, so any value below 1 is reported.
      if (page.Pointer(e) < 1) Report(at, e, "record number " + std::to_string(page.Pointer(e)));
      continue;
    }
    const uint32_t child = uint32_t(page.Pointer(e));
    if (!ValidOffset(child)) {
      Report(at, e, "names page offset " + std::to_string(child) + ", not a page of the file");
      continue;
    }
    // inTree_ lets a page enter the walk only once. A second pointer to it, from a cycle or a
    // shared child, is reported and not followed, which keeps the walk finite.
    if (!inTree_.insert(child).second) {
      Report(at, e, "names page " + std::to_string(child) + ", reached before");
      continue;
    }
    TPageInfo childInfo;
    childInfo.Offset = child;
    childInfo.Parent = pageIndex;
    childInfo.ParentEntry = e;
    // The child carries what this entry claims about it. The key is compared when the child is
    // loaded, and the count is used by CheckCounts.
    childInfo.RecordedCount = page.SubtreeCount(e);
    childInfo.RecordedKey = KeyOf(page, e);
    next.push_back(std::move(childInfo));
  }
  // Only leaves know their key count at this point; node pages get theirs from CheckCounts.
  if (info.Leaf) info.Actual = info.Count;
}

void TTreeChecker::CheckLinks(const TLevel& level) {
  const TPageInfo* before = nullptr;
  for (const TPageInfo& info : level) {
    // An unread page breaks the chain, so the next loaded page's prior link is not checked, since
    // its true neighbour is unknown.
    if (!info.Loaded) {
      before = nullptr;
      continue;
    }
    const uint32_t expectedPrior = before ? before->Offset : 0;
    // The first page of a level must have prior page 0.
    if (before || &info == &level.front()) {
      if (info.Prior != expectedPrior)
        Report(info.Offset, 0, "prior page " + std::to_string(info.Prior) + ", expected " +
                                   std::to_string(expectedPrior));
    }
    if (before) {
      if (before->Next != info.Offset)
        Report(before->Offset, 0, "next page " + std::to_string(before->Next) + ", expected " +
                                      std::to_string(info.Offset));
      // Across siblings, the last key of a page must be below the first key of the next page.
      if (before->Count > 0 && info.Count > 0 && Compare(before->Last, info.First) >= 0)
        Report(info.Offset, 1, "first key not above the last key of the prior page");
    }
    before = &info;
  }
  // The last page's next link is checked only when that page was loaded.
  if (before && &level.back() == before && before->Next != 0)
    Report(before->Offset, 0, "last page of its level has next page " +
                                  std::to_string(before->Next));
}

void TTreeChecker::CheckCounts(std::vector<TLevel>& levels) {
  // Runs from the deepest level upward, so each parent's Actual is complete before its own parent
  // adds it. For example, leaves of 3 and 4 keys under root entries recording 3 and 5 give a
  // finding on entry 2 ("subtree count 5, 4 keys below") and a root Actual of 7.
  for (size_t depth = levels.size(); depth-- > 1;) {
    TLevel& upper = levels[depth - 1];
    for (TPageInfo& child : levels[depth]) {
      // An unloaded child contributes its recorded count, so one unreadable page does not make
      // every ancestor's count mismatch.
      const int64_t below = child.Loaded ? child.Actual : child.RecordedCount;
      if (child.Loaded && child.Actual != child.RecordedCount) {
        const TPageInfo& parent = upper[size_t(child.Parent)];
        Report(parent.Offset, child.ParentEntry,
               "subtree count " + std::to_string(child.RecordedCount) + ", " +
                   std::to_string(child.Actual) + " keys below");
      }
      upper[size_t(child.Parent)].Actual += below;
    }
  }
  // The root's Actual is added with +=, so the key counts of several indexes accumulate in one
  // result.
  if (!levels.empty() && !levels[0].empty()) result_.KeyCount += levels[0][0].Actual;
}

void TTreeChecker::CheckFreeChain() {
  std::set<uint32_t> seen;
  uint32_t offset = file_.Header().FreePageHead(index_);
  uint32_t from = 0;
  while (offset != 0) {
    if (seen.size() > pageCount_) break;  // cannot happen with the cycle check; a last guard
    // Meeting a page a second time means the chain loops, so the walk stops there.
    if (!seen.insert(offset).second) {
      Report(offset, 0, "free chain returns to this page (a cycle)");
      return;
    }
    if (inTree_.count(offset) != 0) Report(offset, 0, "page on the free chain is in the tree");
    TPage* page = Read(offset, from, 0);
    if (!page) return;
    ++result_.FreePages;
    owned_.push_back(offset);
    // A page that still has entries is accepted when Freed marks it.
    if (page->EntryCount() != 0 && !page->Freed())
      Report(offset, 0, "page on the free chain has " + std::to_string(page->EntryCount()) +
                            " entries");
    // from names the page whose next link led to the offset being read, so a bad link is reported
    // at the page it came from.
    from = offset;
    offset = page->NextPage();
    file_.ReleasePage(page);
  }
}

void CheckOne(TIndexFile& file, int index, TTreeCheck& result, std::vector<uint32_t>& owned) {
  // For a table without a primary index, slot 0 holds no tree; only its root and free head are
  // checked to be 0.
  if (index == kPrimaryIndex && file.HasNoPrimaryIndex()) {
    // Index 0 is physical order: nothing may hang from its slot.
    const TIndexHeader& h = file.Header();
    if (h.RootPage(0) != 0 || h.FreePageHead(0) != 0) {
      TTreeFinding finding{0, kPrimaryIndexName, 0, 0,
                           "table without a primary index has a root or free pages in slot 0"};
      result.Findings.push_back(std::move(finding));
    }
    return;
  }
  try {
    // TIndexSwitch is held for the whole run, during which the checker compares keys with the
    // file's current key length. Any engine error from the switch or the run becomes a single
    // finding for the index.
    TIndexSwitch selected(file, index);
    TTreeChecker(file, index, result, owned).Run();
  } catch (const EKORVELEngineError& e) {
    TTreeFinding finding{index,
                         index == 0 ? std::string(kPrimaryIndexName)
                                    : file.Header().Descriptor(index).IndexName,
                         0, 0, std::string("index cannot be checked: ") + e.what()};
    result.Findings.push_back(std::move(finding));
  }
}

}  // namespace

std::string TTreeFinding::Describe() const {
  // For example: "index 2 (ByQty), page 8192, entry 3: key not above the key before it". A finding
  // with IndexNumber below 0 starts with "index file".
  std::string text = IndexNumber < 0 ? std::string("index file")
                                     : "index " + std::to_string(IndexNumber) + " (" + IndexName +
                                           ")";
  if (PageOffset != 0) text += ", page " + std::to_string(PageOffset);
  if (Entry != 0) text += ", entry " + std::to_string(Entry);
  return text + ": " + Problem;
}

std::string TTreeCheck::Describe() const {
  std::string text;
  // One finding per line; with no findings the result is an empty string.
  for (const TTreeFinding& finding : Findings) text += finding.Describe() + "\n";
  return text;
}

TTreeCheck CheckIndexTree(TIndexFile& file, int index) {
  TTreeCheck result;
  std::vector<uint32_t> owned;
  // A slot number outside the range is reported as a finding instead of being checked.
  if (index < 0 || index >= kIndexSlotCount) {
    result.Findings.push_back({index, "", 0, 0, "no such index slot"});
    return result;
  }
  CheckOne(file, index, result, owned);
  return result;
}

TTreeCheck CheckIndexFile(TIndexFile& file) {
  TTreeCheck result;
  std::map<uint32_t, std::vector<int>> owners;
  // The number of secondary indexes used is capped at kMaxSecondaryIndexes.
  const int secondaries = std::min<int>(file.GetSecondaryCount(), kMaxSecondaryIndexes);
  for (int index = 0; index <= kIndexSlotCount - 1; ++index) {
    // Only slots 0 to secondaries and the deleted-records slot are checked; every other slot is
    // skipped.
    if (index > secondaries && index != kDeletedIndex) continue;
    std::vector<uint32_t> owned;
    CheckOne(file, index, result, owned);
    // owners maps each page offset to every index that claimed it.
    for (uint32_t offset : owned) owners[offset].push_back(index);
  }
  // A damaged end offset may lie far past the file: the pages there that no index owns are named
  // in one finding, not one each.
  const int64_t size = file.GetSize();
  uint32_t firstPastFile = 0, countPastFile = 0;
  // Every page from the first page up to the end offset is matched with its owners. Unclaimed
  // pages inside the file get one finding each, unclaimed pages at or past the file's size are
  // collected, and pages claimed more than once are listed with all their owners.
  for (uint32_t offset = kIndexPageSize; offset < file.GetEndOffset(); offset += kIndexPageSize) {
    const auto found = owners.find(offset);
    if (found == owners.end() && offset >= size) {
      if (countPastFile++ == 0) firstPastFile = offset;
    } else if (found == owners.end()) {
      result.Findings.push_back({-1, "", offset, 0, "page belongs to no index"});
    } else if (found->second.size() > 1) {
      std::string list;
      for (int index : found->second) list += (list.empty() ? "" : ", ") + std::to_string(index);
      result.Findings.push_back({-1, "", offset, 0, "page belongs to indexes " + list});
    }
  }
  if (countPastFile == 1)
    result.Findings.push_back({-1, "", firstPastFile, 0, "page belongs to no index"});
  // For example, if pages 6 to 9 lie past the file's size and no index claims them, one finding
  // names page 6 and "the 3 pages after it".
  if (countPastFile > 1)
    result.Findings.push_back({-1, "", firstPastFile, 0,
                               "page belongs to no index, nor do the " +
                                   std::to_string(countPastFile - 1) +
                                   " pages after it up to the header's end offset, past the end "
                                   "of the file"});
  return result;
}

}  // namespace korvel

namespace korvel {

// Only File and Slot are used. The tree's Layout and Settings play no part, because the slot is
// checked through the file.
TTreeCheck CheckInvariants(const TBTree& tree) { return CheckIndexTree(*tree.File, tree.Slot); }

}  // namespace korvel
