// The tree context: B-tree operations work on the tree they are given, whatever index the file
// has selected, and keep that tree's invariants.
#include "engine/index/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/base/errors.h"
#include "engine/index/btree_internal.h"
#include "engine/index/btree_test_support.h"
#include "testing/engine_fixture.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;
using testing::TKey;
using testing::TreeConfig;
using testing::TreeHarness;

// Fixture whose harness fills the slot-1 text index while the primary index is selected, so each
// tree operation must work on the tree it is handed rather than on the file's selection.
class BTreeContextTest : public testing::EngineTest {
 protected:
  void TearDown() override {
    // Destroys the harness, with its open index file and temporary folder, before the base
    // fixture's teardown runs.
    h_.reset();
    EngineTest::TearDown();
  }

  // The text index (slot 1) and its tree; then the primary index is selected instead.
  TBTree MakeTextTree() {
    h_ = std::make_unique<TreeHarness>(TreeConfig{.Secondary = true, .TextSize = 100});
    const TBTree tree = h_->File().CurrentTree();
    // 37 and 301 share no factor, so for n from 1 to 300 the numbers are distinct and scrambled
    // (n=1 gives 37, n=9 gives 32), and keys arrive out of order.
    for (int32_t n = 1; n <= 300; ++n) keys_.push_back(h_->MakeKey("k", (n * 37) % 301, n));
    // Every later call on the returned tree runs while a different index is selected.
    h_->File().SelectIndex(kPrimaryIndex);
    return tree;
  }
  // The keys in the text index's order, as the harness keeps it.
  std::vector<TKey> SortedKeys() const {
    std::vector<TKey> sorted = keys_;
    // Sorts with the index's own comparison, not byte order, to match the tree's leaf order.
    std::sort(sorted.begin(), sorted.end(),
              [&](const TKey& a, const TKey& b) { return h_->Compare(a, b) < 0; });
    return sorted;
  }
  // Every key of the tree, walked along its leaf level, with each key's rank checked.
  static std::vector<TKey> Walk(const TBTree& tree) {
    std::vector<TKey> keys;
    btree::TTreePoint point = btree::DescendToFirst(tree);
    // A ranked first descent starts at Sequence 1, and each StepForward adds one, so the sequence
    // must equal the 1-based position.
    for (int32_t rank = 1; point; ++rank) {
      EXPECT_EQ(point.Sequence, rank);
      keys.emplace_back(point.Key(), point.Key() + tree.KeyLength());
      // False past the last entry of the last leaf, which ends the walk.
      if (!btree::StepForward(tree, point)) break;
    }
    return keys;
  }

  std::unique_ptr<TreeHarness> h_;
  std::vector<TKey> keys_;
};

TEST_F(BTreeContextTest, ATreeThatIsNotSelectedIsChangedAndWalkedAlone) {
  const TBTree text = MakeTextTree();
  for (size_t i = 0; i < keys_.size(); ++i)
    btree::InsertKey(text, TreeHarness::Buffer(keys_[i]).data(), int32_t(i + 1));

  TIndexFile& file = h_->File();
  EXPECT_EQ(file.CurrentIndex(), kPrimaryIndex);
  // The primary index got no root page and no cached pages, so nothing written to the text tree
  // leaked into it.
  EXPECT_EQ(file.GetRootPage(kPrimaryIndex), 0u);
  EXPECT_EQ(file.CachedPageCount(kPrimaryIndex), 0u);
  const TTreeCheck check = CheckInvariants(text);
  EXPECT_TRUE(check.Clean()) << check.Describe();
  EXPECT_EQ(check.KeyCount, 300);
  // More than one level means leaves split and descents pass through a node.
  EXPECT_GE(check.Levels, 2);
  EXPECT_EQ(btree::TreeKeyCount(text), 300);

  const std::vector<TKey> sorted = SortedKeys();
  EXPECT_EQ(Walk(text), sorted);
  const btree::TTreePoint middle = btree::DescendToRank(text, 150);
  ASSERT_TRUE(middle);
  // Rank 150 is 1-based, hence element 149 of the sorted copy.
  EXPECT_EQ(TKey(middle.Key(), middle.Key() + text.KeyLength()), sorted[149]);
  EXPECT_TRUE(btree::KeyExists(text, TreeHarness::Buffer(sorted[0]).data()));

  // Removes positions 0, 2, …, 298, which is 150 keys, leaving the odd positions checked below.
  for (size_t i = 0; i < sorted.size(); i += 2)
    btree::DeleteKey(text, TreeHarness::Buffer(sorted[i]).data());
  // sorted[0] is already gone, so a second delete must raise key-not-found.
  EXPECT_EQ(EngineErrorOf([&] { btree::DeleteKey(text, TreeHarness::Buffer(sorted[0]).data()); }),
            kErrKeyNotFound);
  const TTreeCheck after = CheckInvariants(text);
  EXPECT_TRUE(after.Clean()) << after.Describe();
  EXPECT_EQ(after.KeyCount, 150);
  EXPECT_EQ(btree::TreeKeyCount(text), 150);
  std::vector<TKey> left;
  for (size_t i = 1; i < sorted.size(); i += 2) left.push_back(sorted[i]);
  EXPECT_EQ(Walk(text), left);

  EXPECT_EQ(file.CurrentIndex(), kPrimaryIndex);
  EXPECT_EQ(file.GetRootPage(kPrimaryIndex), 0u);
  // Checks every tree in the file, not only the text tree.
  const TTreeCheck whole = CheckIndexFile(file);
  EXPECT_TRUE(whole.Clean()) << whole.Describe();
}

TEST_F(BTreeContextTest, ErrorsOfATreeNameItsIndexNotTheSelectedOne) {
  const TBTree text = MakeTextTree();
  for (size_t i = 0; i < keys_.size(); ++i)
    btree::InsertKey(text, TreeHarness::Buffer(keys_[i]).data(), int32_t(i + 1));
  TIndexFile& file = h_->File();
  const TKey missing = TreeHarness::Buffer(keys_[0]);
  btree::DeleteKey(text, missing.data());
  EXPECT_EQ(EngineErrorOf([&] { btree::DeleteKey(text, missing.data()); }), kErrKeyNotFound);
  // The message names ByText even though the primary index is selected.
  EXPECT_EQ(GetEngineErrorText(kErrKeyNotFound),
            "Key not found in index ByText of data file " + file.FileName());

  const uint32_t root = file.GetRootPage(text.Slot);
  // Zeroes two bytes of the root page image so that the next descent finds the page corrupt.
  h_->PatchPage(root, [](uint8_t* image) { EncodeU16(image + 1, 0); });
  EXPECT_EQ(EngineErrorOf([&] { btree::DescendToFirst(text); }), kErrIndexPageCorrupt);
  EXPECT_EQ(GetEngineErrorText(kErrIndexPageCorrupt),
            "Index page buffers corrupt in data file " + file.FileName() + " (index ByText, page " +
                std::to_string(root / kIndexPageSize) + ")");
  EXPECT_EQ(file.CurrentIndex(), kPrimaryIndex);
}

}  // namespace
}  // namespace korvel
