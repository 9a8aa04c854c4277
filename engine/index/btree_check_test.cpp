// The structural checker: a clean tree gives no finding; each kind of damage, written into the
// file, gives a finding that names it and where it is, and never an exception or a hang.
#include "engine/index/btree_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/btree_test_support.h"
#include "testing/engine_fixture.h"

namespace korvel {
namespace {

using testing::TKey;
using testing::TreeConfig;
using testing::TreeHarness;

// Each case of the damage table rebuilds the tree through Build, so no damage carries over. The
// members are public because the table's lambdas receive the fixture and reach h_, root_ and
// leaves_ directly.
class BTreeCheckTest : public testing::EngineTest {
 public:  // the damage table's functions work on the fixture
  // A root node over several leaves: keys 1..300.
  void Build() {
    h_ = std::make_unique<TreeHarness>(TreeConfig{.TextSize = 100});
    // Record numbers run from 1, since the checker wants positive record numbers in leaves;
    // KeyCount must then come out as 300.
    for (int32_t n = 1; n <= 300; ++n) h_->Insert(h_->MakeKey("k", n, n), n);
    root_ = h_->File().GetRootPage();
    leaves_ = h_->RootChildren();
    // The cases use leaves_[0] to leaves_[2] and leaves_.back() as distinct pages, which needs at
    // least four leaves.
    ASSERT_GE(leaves_.size(), 4u);
  }
  void TearDown() override {
    // The harness is released before the engine fixture tears down.
    h_.reset();
    EngineTest::TearDown();
  }

  std::unique_ptr<TreeHarness> h_;
  uint32_t root_ = 0;
  std::vector<uint32_t> leaves_;
};

TEST_F(BTreeCheckTest, ACleanTreeHasNoFinding) {
  Build();
  const TTreeCheck check = CheckIndexFile(h_->File());
  EXPECT_TRUE(check.Clean()) << check.Describe();
  EXPECT_EQ(check.KeyCount, 300);
  EXPECT_EQ(check.Levels, 2);
  // Two levels, a root node over leaves, so the pages reached are the leaves plus the root.
  EXPECT_EQ(check.TreePages, int32_t(leaves_.size()) + 1);
  // The checker must leave the selected index as it found it.
  EXPECT_EQ(h_->File().CurrentIndex(), 0);
}

TEST_F(BTreeCheckTest, EachDamageIsNamedWhereItIs) {
  struct Case {
    const char* Name;
    // Alters the file through the harness; returns the page the finding names (0: any).
    std::function<uint32_t(BTreeCheckTest&)> Damage;
    const char* Expected;  // part of the finding's text
  };
  // Returns the patched offset, so a case can damage a page and name it as the finding's page in
  // one expression.
  auto patch = [](BTreeCheckTest& t, uint32_t offset, std::function<void(uint8_t*)> change) {
    t.h_->PatchPage(offset, std::move(change));
    return offset;
  };
  // Node entries, as the cases use them, hold the key, then the child's page offset at +L, then
  // the subtree count at +L+4.
  const auto L = [](BTreeCheckTest& t) { return size_t(t.h_->KeyLength()); };
  const Case cases[] = {
      {"keys out of order",
       [&](BTreeCheckTest& t) {
         return patch(t, t.leaves_[1], [&](uint8_t* p) {
           // Swapping the keys of entries 2 and 3 puts the larger key first, so the finding falls
           // on entry 3.
           std::swap_ranges(p + t.h_->EntryAt(false, 2), p + t.h_->EntryAt(false, 2) + L(t),
                            p + t.h_->EntryAt(false, 3));
         });
       },
       "entry 3: key not above the key before it"},
      {"subtree count",
       [&](BTreeCheckTest& t) {
         return patch(t, t.root_, [&](uint8_t* p) {
           EncodeI32(p + t.h_->EntryAt(true, 2) + L(t) + 4, 7);
         });
       },
       "entry 2: subtree count 7"},
      {"node key differs from the child's first key",
       [&](BTreeCheckTest& t) {
         // Flipping a bit of the root's third key makes it differ from its child's first key. The
         // finding names the child, leaves_[2], not the root.
         patch(t, t.root_, [&](uint8_t* p) { p[t.h_->EntryAt(true, 3) + 3] ^= 1; });
         return t.leaves_[2];
       },
       "first key differs from the key of its parent's entry"},
      {"page type",
       [&](BTreeCheckTest& t) {
         // The page type sits in byte 0; type 0 is only allowed at the root.
         return patch(t, t.leaves_[0], [](uint8_t* p) { p[0] = ptRootNode; });
       },
       "page type 0 below the root"},
      {"prior link",
       [&](BTreeCheckTest& t) {
         // The prior link sits in bytes 3 to 6 of the page header.
         return patch(t, t.leaves_[2], [](uint8_t* p) { EncodeU32(p + 3, 4096); });
       },
       "prior page 4096, expected"},
      {"last page's next link",
       [&](BTreeCheckTest& t) {
         // The next link sits in bytes 7 to 10.
         return patch(t, t.leaves_.back(), [&](uint8_t* p) { EncodeU32(p + 7, t.leaves_[0]); });
       },
       "last page of its level has next page"},
      {"under-filled leaf",
       [&](BTreeCheckTest& t) {
         // The entry count sits in bytes 1 and 2; two entries are below the capacity div 2 floor
         // for a leaf that is not the root.
         return patch(t, t.leaves_[1], [](uint8_t* p) { EncodeU16(p + 1, 2); });
       },
       "under-filled: 2 entries"},
      {"page reached twice",
       [&](BTreeCheckTest& t) {
         patch(t, t.root_, [&](uint8_t* p) {
           // Entry 3 now names leaves_[1], which entry 2 already names, so that leaf is reached
           // twice.
           EncodeU32(p + t.h_->EntryAt(true, 3) + L(t), t.leaves_[1]);
         });
         return t.root_;
       },
       "entry 3: names page"},
      {"child beyond the file",
       [&](BTreeCheckTest& t) {
         patch(t, t.root_, [&](uint8_t* p) {
           EncodeU32(p + t.h_->EntryAt(true, 2) + L(t), 40960000);
         });
         return t.root_;
       },
       "names page offset 40960000, not a page of the file"},
      {"node naming itself",
       [&](BTreeCheckTest& t) {
         // The root naming itself must give a finding, not an endless descent.
         patch(t, t.root_, [&](uint8_t* p) { EncodeU32(p + t.h_->EntryAt(true, 1) + L(t), t.root_); });
         return t.root_;
       },
       "reached before"},
      {"unreadable page",
       [&](BTreeCheckTest& t) {
         // An entry count of 4000 makes the page read fail, which must become a finding.
         return patch(t, t.leaves_[1], [](uint8_t* p) { EncodeU16(p + 1, 4000); });
       },
       "page cannot be read"},
      {"free chain cycle",
       [&](BTreeCheckTest& t) {
         // A page is allocated and freed so it sits on the free chain, then its next link is
         // pointed at itself.
         TPage* page = t.h_->File().AllocatePage();
         const uint32_t offset = page->Offset();
         t.h_->File().FreePage(page);
         t.h_->File().ReleasePage(page);
         return patch(t, offset, [&](uint8_t* p) { EncodeU32(p + 7, offset); });
       },
       "free chain returns to this page"},
      {"free chain into the tree",
       [&](BTreeCheckTest& t) {
         t.h_->File().Header().SetFreePageHead(0, t.leaves_[2]);
         return t.leaves_[2];
       },
       "page on the free chain is in the tree"},
      {"page of no index",
       [&](BTreeCheckTest& t) {
         const uint32_t end = t.h_->File().GetEndOffset();
         // One page is added past the old end that no tree or free chain holds.
         t.h_->File().Header().SetEndOffset(end + kIndexPageSize);
         return end;
       },
       "page belongs to no index"},
      {"unusable descriptor",
       [&](BTreeCheckTest& t) {
         TIndexDescriptor broken = t.h_->File().GetIndexDescriptor(0);
         broken.IndexName = "Broken";
         broken.KeyLength = 2000;  // longer than any key buffer
         t.h_->File().Header().SetDescriptor(1, broken);
         t.h_->File().Header().SetSecondaryCount(1);
         // Zero: the finding is about the index as a whole, not a page.
         return uint32_t(0);
       },
       "index 1 (Broken): index cannot be checked"},
      {"root offset",
       [&](BTreeCheckTest& t) {
         t.h_->File().Header().SetRootPage(0, 100);
         return uint32_t(0);
       },
       "root page offset 100 is not a page of the file"},
  };
  // Build replaces h_, so every case starts from the same clean tree.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Build();
    const uint32_t where = c.Damage(*this);
    TTreeCheck check;
    ASSERT_NO_THROW(check = CheckIndexFile(h_->File()));
    ASSERT_FALSE(check.Clean());
    bool named = false;
    for (const TTreeFinding& finding : check.Findings) {
      const std::string text = finding.Describe();
      if (text.find(c.Expected) == std::string::npos) continue;
      // A case returning 0 accepts a matching finding on any page.
      if (where != 0 && finding.PageOffset != where) continue;
      named = true;
    }
    EXPECT_EQ(h_->File().CurrentIndex(), 0);  // the current index is back
    EXPECT_TRUE(named) << "expected \"" << c.Expected << "\" at page " << where << ", found:\n"
                       << check.Describe();
  }
}

TEST_F(BTreeCheckTest, FindingsReadAsText) {
  const TTreeFinding finding{1, "ByText", 8192, 3, "key not above the key before it"};
  EXPECT_EQ(finding.Describe(), "index 1 (ByText), page 8192, entry 3: key not above the key "
                                "before it");
  // IndexNumber -1 reads as "index file", and entry 0 is left out of the text.
  const TTreeFinding file{-1, "", 12288, 0, "page belongs to no index"};
  EXPECT_EQ(file.Describe(), "index file, page 12288: page belongs to no index");
}

}  // namespace
}  // namespace korvel
