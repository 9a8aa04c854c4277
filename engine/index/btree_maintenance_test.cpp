// Insertion, deletion and replacement: split and merge shapes, first-key propagation, the free
// chain, the errors of missing and duplicate keys, restarts, and damaged trees.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/index/btree_test_support.h"
#include "testing/engine_fixture.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;
using testing::TKey;
using testing::TreeConfig;
using testing::TreeHarness;

// Every test starts from a fresh harness whose key text is 100 wide; a test that needs other
// settings calls Make to replace it.
class BTreeMaintenanceTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Make(TreeConfig{.TextSize = 100});
  }
  void TearDown() override {
    h_.reset();
    EngineTest::TearDown();
  }
  // The old harness is destroyed before the new one is built, so the two never exist at once.
  void Make(const TreeConfig& config) {
    h_.reset();
    h_ = std::make_unique<TreeHarness>(config);
  }

  TIndexFile& File() { return h_->File(); }
  TKey Key(int32_t n) const { return h_->MakeKey("k", n, n); }
  // Key gives the harness's key and Buffer its byte form. The file's own calls (DeleteKey,
  // SeekKey, CountKeysInRange) take Buffer, while the harness helpers take Key.
  TKey Buffer(int32_t n) const { return TreeHarness::Buffer(Key(n)); }
  void InsertRange(int32_t first, int32_t last) {
    for (int32_t n = first; n <= last; ++n) h_->Insert(Key(n), n);
  }

  // A copy of what a page holds.
  struct PageView {
    uint8_t Type = 0;
    int Count = 0;
    uint32_t Prior = 0;
    uint32_t Next = 0;
    std::vector<TKey> Keys;
    std::vector<int32_t> Pointers;
    // One subtree count per entry, from page->SubtreeCount(i); for a node these are the key counts
    // of its children.
    std::vector<int32_t> Counts;
  };
  // The page is pinned only while it is copied and released before returning, so no view keeps a
  // pin that a later change or check would meet. A failed fetch gives an empty view after a failed
  // expectation.
  PageView Page(uint32_t offset) {
    PageView view;
    const TPageFetch fetch = File().GetPage(offset, false);
    TPage* page = fetch.Page;
    EXPECT_NE(page, nullptr);
    if (!page) return view;
    view.Type = page->PageType();
    view.Count = page->EntryCount();
    view.Prior = page->PriorPage();
    view.Next = page->NextPage();
    for (int i = 1; i <= view.Count; ++i) {
      view.Keys.emplace_back(page->Key(i), page->Key(i) + page->KeyLength());
      view.Pointers.push_back(page->Pointer(i));
      view.Counts.push_back(page->SubtreeCount(i));
    }
    File().ReleasePage(page);
    return view;
  }
  // The number of entries an uncompressed leaf holds for this key length; the split and collapse
  // tests size their key ranges from it.
  uint16_t LeafCapacity() const { return LeafCapacityFor(h_->KeyLength()); }
  std::string ErrorText(TEngineErrorCode code) { return GetEngineErrorText(code); }

  std::unique_ptr<TreeHarness> h_;
};

TEST_F(BTreeMaintenanceTest, TheFirstKeyMakesARootLeaf) {
  const uint32_t end = File().GetEndOffset();
  h_->Insert(Key(1), 1);
  // With an empty free chain, the first page comes from the end of the file, which then grows by
  // exactly one page.
  EXPECT_EQ(File().GetRootPage(), end);
  EXPECT_EQ(File().GetEndOffset(), end + kIndexPageSize);
  const PageView root = Page(File().GetRootPage());
  EXPECT_EQ(root.Type, ptRootLeaf);
  EXPECT_EQ(root.Count, 1);
  EXPECT_EQ(root.Pointers, std::vector<int32_t>{1});
}

TEST_F(BTreeMaintenanceTest, TheKeyAfterCapacitySplitsTheRootLeaf) {
  // Filling a root leaf to capacity keeps it a single root leaf, and the next key splits it. For
  // example, with a capacity of 10, the 11th key gives 11 entries: Split moves 11/2 = 5 to the new
  // right page, and the old page keeps 6.
  const int n = LeafCapacity() + 1;
  InsertRange(1, n - 1);
  const uint32_t leaf = File().GetRootPage();
  EXPECT_EQ(Page(leaf).Count, n - 1);
  EXPECT_EQ(Page(leaf).Type, ptRootLeaf);
  h_->Insert(Key(n), n);
  const uint32_t rootOffset = File().GetRootPage();
  ASSERT_NE(rootOffset, leaf);
  const PageView root = Page(rootOffset);
  const PageView left = Page(leaf);
  ASSERT_EQ(root.Count, 2);
  const PageView right = Page(uint32_t(root.Pointers[1]));
  EXPECT_EQ(root.Type, ptRootNode);
  EXPECT_EQ(root.Pointers[0], int32_t(leaf));
  EXPECT_EQ(left.Type, ptLeaf);
  EXPECT_EQ(right.Type, ptLeaf);
  EXPECT_EQ(left.Count, n - n / 2);  // the old page keeps the larger half
  EXPECT_EQ(right.Count, n / 2);
  // The new root's entries carry each half's first key, pointer and key count, and the two halves
  // are linked only to each other.
  EXPECT_EQ(root.Counts, (std::vector<int32_t>{left.Count, right.Count}));
  EXPECT_EQ(root.Keys[0], left.Keys[0]);
  EXPECT_EQ(root.Keys[1], right.Keys[0]);
  EXPECT_EQ(left.Next, uint32_t(root.Pointers[1]));
  EXPECT_EQ(right.Prior, leaf);
  EXPECT_EQ(left.Prior, 0u);
  EXPECT_EQ(right.Next, 0u);
  h_->ExpectWellFormed();
}

TEST_F(BTreeMaintenanceTest, ASmallestKeyBecomesTheFirstKeyOfTheLeftmostPath) {
  // 1601 keys are enough for at least three levels. Key 5 sorts below all of them, so it becomes
  // entry 1 of the leftmost leaf, and PropagateFirstKey carries it into every node whose followed
  // entry is 1.
  InsertRange(1000, 2600);
  ASSERT_GE(CheckIndexFile(File()).Levels, 3);
  h_->Insert(Key(5), 5);
  uint32_t offset = File().GetRootPage();
  int levels = 0;
  for (PageView page = Page(offset);; page = Page(offset), ++levels) {
    ASSERT_GT(page.Count, 0);
    EXPECT_EQ(page.Keys[0], Key(5)) << "level " << levels;
    // The walk follows each first pointer down and treats any type not below ptLeaf as the leaf.
    // levels counts the nodes above it, so at least 2 means the key reached two node levels.
    if (page.Type >= ptLeaf) break;
    offset = uint32_t(page.Pointers[0]);
  }
  EXPECT_GE(levels, 2);
  h_->ExpectWellFormed();
}

TEST_F(BTreeMaintenanceTest, ATwoLevelTreeCollapsesIntoItsLastLeaf) {
  InsertRange(1, 3 * LeafCapacity());
  const uint32_t oldRoot = File().GetRootPage();
  ASSERT_EQ(Page(oldRoot).Type, ptRootNode);
  // Deleting from the top down to C/2 + 1 leaves keys 1..C/2, where C is the leaf capacity. These
  // fit one leaf, so the root node ends with a single child, which takes its place with its level
  // links cleared.
  for (int32_t n = 3 * LeafCapacity(); n > LeafCapacity() / 2; --n) h_->Delete(Key(n));
  const uint32_t root = File().GetRootPage();
  EXPECT_NE(root, oldRoot);
  EXPECT_EQ(Page(root).Type, ptRootLeaf);
  EXPECT_EQ(Page(root).Prior, 0u);
  EXPECT_EQ(Page(root).Next, 0u);
  // RebalanceRoot chains the old root after every other freed page, so it heads the free chain.
  EXPECT_EQ(File().Header().FreePageHead(0), oldRoot);  // freed last
  h_->ExpectWellFormed();
}

TEST_F(BTreeMaintenanceTest, DeletingTheLastKeyFreesTheRootForTheNextKey) {
  h_->Insert(Key(1), 1);
  const uint32_t root = File().GetRootPage();
  const uint32_t end = File().GetEndOffset();
  h_->Delete(Key(1));
  // An emptied root leaf goes to the free chain, and the root offset becomes 0.
  EXPECT_EQ(File().GetRootPage(), 0u);
  EXPECT_EQ(File().Header().FreePageHead(0), root);
  h_->ExpectWellFormed();
  h_->Insert(Key(2), 2);
  // The next insertion takes that page back from the chain, so the file does not grow and the
  // chain is empty again.
  EXPECT_EQ(File().GetRootPage(), root);
  EXPECT_EQ(File().GetEndOffset(), end);
  EXPECT_EQ(File().Header().FreePageHead(0), 0u);
}

TEST_F(BTreeMaintenanceTest, MergedAndSharedPagesKeepTheInvariants) {
  // Deleting from the middle, the front and the back exercises merges and redistribution with
  // left and right siblings at every level.
  InsertRange(1, 2400);
  for (int32_t n = 600; n <= 1800; n += 1) h_->Delete(Key(n));
  h_->ExpectWellFormed();
  for (int32_t n = 1; n < 600; n += 2) h_->Delete(Key(n));
  for (int32_t n = 2400; n > 1800; n -= 3) h_->Delete(Key(n));
  h_->ExpectWellFormed();
  // Refilling every other key of the emptied middle splits pages that were merged or shared
  // before.
  for (int32_t n = 600; n <= 1800; n += 2) h_->Insert(Key(n), n);
  h_->ExpectWellFormed();
}

TEST_F(BTreeMaintenanceTest, CompressedLeavesGoOnlyWhenEmpty) {
  Make(TreeConfig{.Compression = 3, .TextSize = 100});
  // Texts that share little and fill most of the field, so that leaves hold few entries.
  for (int32_t n = 1; n <= 600; ++n) {
    std::string text;
    // Each key gets an 80-letter text built from its number, so neighbouring keys share little and
    // a compressed leaf holds few entries.
    for (uint32_t x = uint32_t(n) * 2654435761u; text.size() < 80; x = x * 1103515245u + 12345u)
      text += char('a' + (x >> 16) % 26);
    h_->Insert(h_->MakeKey(text, n, n), n);
  }
  const std::vector<uint32_t> leaves = h_->RootChildren();
  ASSERT_GE(leaves.size(), 3u);
  // leaves[1] has a neighbour on each side, and its keys are copied before any deletion changes
  // the page.
  const PageView second = Page(leaves[1]);
  // Empty the second leaf but one key: it stays, under half full.
  for (int i = 1; i < second.Count; ++i) h_->Delete(second.Keys[size_t(i)]);
  // A compressed leaf below half full is not merged, so the root keeps the same children.
  EXPECT_EQ(h_->RootChildren(), leaves);
  EXPECT_EQ(Page(leaves[1]).Count, 1);
  h_->ExpectWellFormed();
  h_->Delete(second.Keys[0]);
  const std::vector<uint32_t> after = h_->RootChildren();
  EXPECT_EQ(after.size(), leaves.size() - 1);
  // Deleting the last key discards the leaf: its neighbours are linked to each other, and the page
  // heads the free chain.
  EXPECT_EQ(File().Header().FreePageHead(0), leaves[1]);
  h_->ExpectWellFormed();
}

TEST_F(BTreeMaintenanceTest, AMissingKeyRaises8708AndChangesNothing) {
  for (const bool unique : {true, false}) {
    Make(TreeConfig{.Unique = unique, .TextSize = 100});
    InsertRange(1, 300);
    // Key 150 is deleted first so that it is missing. Unpinning and flushing then leave no page
    // dirty, which the final FlushPages check relies on.
    h_->Delete(Key(150));
    File().UnpinAllPages();
    File().FlushPages();
    const uint32_t root = File().GetRootPage();
    const uint32_t end = File().GetEndOffset();
    const uint32_t free = File().Header().FreePageHead(h_->Slot());
    EXPECT_EQ(EngineErrorOf([&] { File().DeleteKey(Buffer(150).data()); }), kErrKeyNotFound);
    const std::string name = unique ? "Primary" : "ByText";
    EXPECT_EQ(ErrorText(kErrKeyNotFound),
              "Key not found in index " + name + " of data file " + File().FileName());
    // ReplaceKey deletes before it inserts, so the missing old key stops it before key 151 is
    // added.
    EXPECT_EQ(EngineErrorOf([&] {
                File().ReplaceKey(Buffer(150).data(), Buffer(151).data(), 151);
              }),
              kErrKeyNotFound);
    EXPECT_EQ(File().GetRootPage(), root);
    EXPECT_EQ(File().GetEndOffset(), end);
    EXPECT_EQ(File().Header().FreePageHead(h_->Slot()), free);
    // Neither failed call wrote a page: the root, end of file and free chain are as before, and
    // there is nothing to flush.
    EXPECT_FALSE(File().FlushPages());  // not a page was touched
    h_->ExpectWellFormed();
  }
}

TEST_F(BTreeMaintenanceTest, DuplicatesInUniqueIndexesRaise9729NamingTheIndex) {
  struct Case {
    TreeConfig Config;
    const char* Name;  // nullptr: duplicates are allowed
  };
  const Case cases[] = {
      {TreeConfig{.Unique = true, .TextSize = 20}, "Primary"},
      {TreeConfig{.Unique = true, .Secondary = true, .TextSize = 20}, "ByText"},
      {TreeConfig{.Unique = false, .TextSize = 20}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Config.Label());
    Make(c.Config);
    // Both keys use the text "same" and the number 7 and differ only in their last MakeKey
    // argument, 1 and 2.
    h_->Insert(h_->MakeKey("same", 7, 1), 1);
    const TKey second = TreeHarness::Buffer(h_->MakeKey("same", 7, 2));
    if (c.Name) {
      // CheckDuplicate checks the primary index and any unique index; it raises 9729 with that
      // index's name.
      EXPECT_EQ(EngineErrorOf([&] { File().CheckDuplicate(second.data()); }), kErrDuplicateKey);
      EXPECT_EQ(ErrorText(kErrDuplicateKey), std::string("Duplicate key found in index ") +
                                                 c.Name + " of data file " + File().FileName());
    } else {
      File().CheckDuplicate(second.data());  // the row id suffix makes the keys differ
      File().InsertKey(second.data(), 2);
      // A range from 0 to 9 in the last key part brackets both keys 1 and 2, so the count is 2.
      EXPECT_EQ(File().CountKeysInRange(TreeHarness::Buffer(h_->MakeKey("same", 7, 0)).data(),
                                        TreeHarness::Buffer(h_->MakeKey("same", 7, 9)).data()),
                2);
    }
  }
}

TEST_F(BTreeMaintenanceTest, PagesComeFromTheFreeChainBeforeTheEndOfTheFile) {
  TPage* first = File().AllocatePage();
  const uint32_t offset = first->Offset();
  EXPECT_EQ(File().GetEndOffset(), offset + kIndexPageSize);
  // FreePage chains the page but leaves its pin, so the test releases the pin itself.
  File().FreePage(first);
  File().ReleasePage(first);
  EXPECT_EQ(File().Header().FreePageHead(0), offset);
  TPage* again = File().AllocatePage();
  // The page comes back from the chain reset: no entries, no freed mark, and the chain head back
  // at 0.
  EXPECT_EQ(again->Offset(), offset);
  EXPECT_EQ(again->EntryCount(), 0);
  EXPECT_FALSE(again->Freed());
  EXPECT_EQ(File().Header().FreePageHead(0), 0u);
  File().ReleasePage(again);
}

TEST_F(BTreeMaintenanceTest, ChangesFoundDuringMaintenanceStartItOver) {
  InsertRange(1, 1500);
  File().UnpinAllPages();
  File().FlushPages();
  File().InvalidatePages();
  // Each reported change makes the running attempt throw TRestartSignal and start again from the
  // root. Up to two changes are reported per operation.
  h_->Table().ChangesToReport = 1;
  h_->Insert(Key(5000), 5000);
  File().InvalidatePages();
  h_->Table().ChangesToReport = 2;
  h_->Delete(Key(700));
  h_->Table().ChangesToReport = 1;
  h_->Replace(Key(701), Key(6000), 701);
  // A count of 0 shows every reported change was met. The final key count, 1500 + 1 (key 5000) - 1
  // (key 700) = 1500, shows that no restarted attempt applied its change twice.
  EXPECT_EQ(h_->Table().ChangesToReport, 0);
  h_->ExpectWellFormed();
  EXPECT_EQ(File().CountKeysInRange(Buffer(0).data(), Buffer(INT32_MAX).data()), 1500);
}

// ---------------------------------------------------------------------------------------------
// Damaged trees, written into the file directly.

class DamagedTreeTest : public BTreeMaintenanceTest {
 protected:
  // Two levels: a root node over several leaves (keys 1..300).
  void SetUp() override {
    BTreeMaintenanceTest::SetUp();
    InsertRange(1, 300);
    leaves_ = h_->RootChildren();
    // 300 keys 100 wide fill at least four leaves under one root node. A failed ASSERT here ends
    // the test before its body runs.
    ASSERT_GE(leaves_.size(), 4u);
  }
  // Writes straight into the page image in the file, with no cache or tree code involved.
  void Patch(uint32_t offset, const std::function<void(uint8_t*)>& change) {
    h_->PatchPage(offset, change);
  }
  TEngineErrorCode Try(const std::function<void()>& operation) {
    return EngineErrorOf(operation);
  }

  std::vector<uint32_t> leaves_;
};

TEST_F(DamagedTreeTest, SearchingAnEmptyPageRaises8965) {
  // A root with no entries fails every descent at once. The error names the page by its offset
  // divided by the page size.
  Patch(File().GetRootPage(), [](uint8_t* image) { EncodeU16(image + 1, 0); });
  EXPECT_EQ(Try([&] { File().SeekKey(Buffer(5).data(), true, false); }), kErrIndexPageCorrupt);
  EXPECT_EQ(Try([&] { File().GoFirst(); }), kErrIndexPageCorrupt);
  EXPECT_EQ(Try([&] { File().InsertKey(Buffer(500).data(), 500); }), kErrIndexPageCorrupt);
  EXPECT_EQ(Try([&] { File().DeleteKey(Buffer(5).data()); }), kErrIndexPageCorrupt);
  EXPECT_EQ(Try([&] { File().CountKeysInRange(Buffer(1).data(), Buffer(9).data()); }),
            kErrIndexPageCorrupt);
  EXPECT_EQ(ErrorText(kErrIndexPageCorrupt),
            "Index page buffers corrupt in data file " + File().FileName() +
                " (index Primary, page " + std::to_string(File().GetRootPage() / kIndexPageSize) +
                ")");
}

TEST_F(DamagedTreeTest, AMissingOrEmptySiblingRaises8965) {
  // The first leaf's next link names a page without entries (a page beyond the tree).
  const uint32_t stray = File().GetEndOffset();
  File().ReleasePage(File().AllocatePage());
  Patch(leaves_[0], [&](uint8_t* image) { EncodeU32(image + 7, stray); });
  File().GoFirst();
  EXPECT_EQ(Try([&] { File().MoveBy(1000); }), kErrIndexPageCorrupt);
  // The second leaf has lost its prior link: merging it needs the left sibling.
  Patch(leaves_[0], [&](uint8_t* image) { EncodeU32(image + 7, leaves_[1]); });
  Patch(leaves_[1], [](uint8_t* image) { EncodeU32(image + 3, 0); });
  const PageView second = Page(leaves_[1]);
  // The second leaf is not its parent's entry 1, so once it is under half full, MergeOrShareLeft
  // asks Sibling for its prior page. Sibling finds link 0, which fails IsTreePage.
  EXPECT_EQ(Try([&] {
              for (const TKey& key : second.Keys) File().DeleteKey(TreeHarness::Buffer(key).data());
            }),
            kErrIndexPageCorrupt);
}

TEST_F(DamagedTreeTest, BrokenNodeLinksRaise8965WithoutHanging) {
  const uint32_t root = File().GetRootPage();
  // The root's last entry leads to key 299.
  const size_t child = h_->EntryAt(true, int(leaves_.size())) + h_->KeyLength();
  // A child offset of 0.
  Patch(root, [&](uint8_t* image) { EncodeU32(image + child, 0); });
  // Offset 0 fails IsTreePage, so the seek and the deletion both stop at the root.
  EXPECT_EQ(Try([&] { File().SeekKey(Buffer(299).data(), false, false); }), kErrIndexPageCorrupt);
  EXPECT_EQ(Try([&] { File().DeleteKey(Buffer(299).data()); }), kErrIndexPageCorrupt);
  // The root names itself: a descent would never end.
  Patch(root, [&](uint8_t* image) { EncodeU32(image + child, root); });
  EXPECT_EQ(Try([&] { File().SeekKey(Buffer(299).data(), false, false); }), kErrIndexPageCorrupt);
  // The child is already on the pinned path, and DescendPath reports this as damage instead of
  // pinning the root once per level.
  EXPECT_EQ(Try([&] { File().InsertKey(Buffer(999).data(), 999); }), kErrIndexPageCorrupt);
  // Leaves linked in a circle: a long move stops with 8965 instead of going round for ever.
  Patch(root, [&](uint8_t* image) { EncodeU32(image + child, leaves_.back()); });
  // The root's link is restored, and the second leaf's next link points back to the first. A walk
  // then alternates between two leaves until its page-change count exceeds the file's page count.
  Patch(leaves_[1], [&](uint8_t* image) { EncodeU32(image + 7, leaves_[0]); });
  File().GoFirst();
  EXPECT_EQ(Try([&] { File().MoveBy(INT32_MAX); }), kErrIndexPageCorrupt);
}

}  // namespace
}  // namespace korvel
