// Cursor edge cases in tree order (ends, ranges, searches, restarts, pins) and physical order.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "engine/base/errors.h"
#include "engine/index/btree_test_support.h"
#include "testing/engine_fixture.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

using testing::FakeTable;
using testing::TKey;
using testing::TreeConfig;
using testing::TreeHarness;

TreeConfig SmallKeys() {
  TreeConfig config;
  config.TextSize = 100;  // key length 107: about 36 leaf entries, three levels from ~1,500 keys
  return config;
}

class BTreeNavigationTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    h_ = std::make_unique<TreeHarness>(SmallKeys());
  }
  void TearDown() override {
    h_.reset();
    EngineTest::TearDown();
  }

  TIndexFile& File() { return h_->File(); }
  TKey Key(int32_t n) const { return h_->MakeKey("k", n, n); }
  TKey Buffer(int32_t n) const { return TreeHarness::Buffer(Key(n)); }
  // Keys 2, 4, ..., 2 * count with record numbers equal to the values.
  void FillEven(int32_t count) {
    for (int32_t i = 1; i <= count; ++i) h_->Insert(Key(2 * i), 2 * i);
  }
  int32_t Current() const { return h_->File().GetCurrentRecordNumber(); }
  void SetRange(int32_t low, int32_t high) {
    File().SetRangeStart(Buffer(low).data());
    File().SetRangeEnd(Buffer(high).data());
    File().ActivateRange();
    File().ComputeRangeBounds();
  }

  std::unique_ptr<TreeHarness> h_;
};

TEST_F(BTreeNavigationTest, EmptyIndexHasNoPosition) {
  File().GoFirst();
  EXPECT_TRUE(File().AtBOF() && File().AtEOF());
  EXPECT_EQ(File().GetRecordCount(), 0);
  EXPECT_EQ(File().GetCurrentKey(), nullptr);
  EXPECT_EQ(Current(), 0);
  EXPECT_EQ(File().GetPosition(), 0);
  File().GoLast();
  File().MoveBy(1);
  EXPECT_TRUE(File().AtBOF() && File().AtEOF());
  File().GoToSequence(1);
  EXPECT_TRUE(File().AtBOF() && File().AtEOF());
  EXPECT_FALSE(File().SeekKey(Buffer(1).data(), true, false));
  EXPECT_TRUE(File().AtBOF() && File().AtEOF());
  EXPECT_EQ(File().CountKeysInRange(Buffer(0).data(), Buffer(9).data()), 0);
  EXPECT_EQ(File().CountRunAhead(5, 1), 1);
}

TEST_F(BTreeNavigationTest, MovingPastTheLastKeyKeepsIt) {
  FillEven(100);
  File().GoLast();
  EXPECT_EQ(Current(), 200);
  EXPECT_EQ(File().GetPosition(), 100);
  File().MoveBy(1);
  EXPECT_TRUE(File().AtEOF());
  EXPECT_FALSE(File().AtBOF());
  EXPECT_EQ(Current(), 200);
  EXPECT_EQ(File().GetPosition(), 100);
  File().GoFirst();
  File().MoveBy(-3);
  EXPECT_TRUE(File().AtBOF());
  EXPECT_EQ(Current(), 2);
  File().MoveBy(250);  // runs out: on the last key
  EXPECT_TRUE(File().AtEOF());
  EXPECT_EQ(Current(), 200);
  File().MoveBy(-99);
  EXPECT_FALSE(File().AtBOF() || File().AtEOF());
  EXPECT_EQ(Current(), 2);
}

TEST_F(BTreeNavigationTest, SeekNearestBeyondTheLastKeySetsEOF) {
  FillEven(100);
  File().GoFirst();
  EXPECT_FALSE(File().SeekKey(Buffer(201).data(), true, false));
  EXPECT_TRUE(File().AtEOF());
  EXPECT_EQ(Current(), 200);
  EXPECT_EQ(File().GetPosition(), 100);
  // Between two keys: the next one, no flag.
  EXPECT_FALSE(File().SeekKey(Buffer(51).data(), true, false));
  EXPECT_FALSE(File().AtEOF() || File().AtBOF());
  EXPECT_EQ(Current(), 52);
  EXPECT_EQ(File().GetPosition(), 26);
  // Without nearest a miss leaves the cursor alone.
  EXPECT_FALSE(File().SeekKey(Buffer(7).data(), false, false));
  EXPECT_EQ(Current(), 52);
  EXPECT_TRUE(File().SeekKey(Buffer(8).data(), false, false));
  EXPECT_EQ(File().GetPosition(), 4);
}

TEST_F(BTreeNavigationTest, KeepFlagsRestoresTheEndsOnlyAtTheEnds) {
  FillEven(100);
  File().GoLast();
  File().MoveBy(1);  // at EOF on key 200
  EXPECT_TRUE(File().SeekKey(Buffer(200).data(), false, true));
  EXPECT_TRUE(File().AtEOF());
  EXPECT_EQ(Current(), 200);
  EXPECT_TRUE(File().SeekKey(Buffer(100).data(), false, true));  // not the last key any more
  EXPECT_FALSE(File().AtEOF());
  EXPECT_EQ(Current(), 100);
  File().GoToSequence(0);  // AtBOF on key 2
  ASSERT_TRUE(File().AtBOF());
  EXPECT_TRUE(File().SeekKey(Buffer(2).data(), false, true));
  EXPECT_TRUE(File().AtBOF());
  File().GoToSequence(0);
  EXPECT_TRUE(File().SeekKey(Buffer(4).data(), false, true));
  EXPECT_FALSE(File().AtBOF());
  EXPECT_EQ(Current(), 4);
}

TEST_F(BTreeNavigationTest, RangesStopAtTheirEnds) {
  FillEven(300);
  SetRange(101, 200);  // keys 102..200
  EXPECT_EQ(File().Cursor().RangeFirst, 51);
  EXPECT_EQ(File().Cursor().RangeLast, 100);
  EXPECT_EQ(File().GetRecordCount(), 50);
  File().GoLast();
  EXPECT_EQ(Current(), 200);
  EXPECT_EQ(File().GetPosition(), 50);
  File().MoveBy(1);  // on the first key after the range
  EXPECT_TRUE(File().AtEOF());
  EXPECT_EQ(Current(), 202);
  File().GoFirst();
  EXPECT_EQ(Current(), 102);
  EXPECT_EQ(File().GetPosition(), 1);
  File().MoveBy(-1);  // on the key before the range
  EXPECT_TRUE(File().AtBOF());
  EXPECT_EQ(Current(), 100);
  File().GoToSequence(10);
  EXPECT_EQ(Current(), 120);
  // Searches: below the range goes to its start, above to its end, a gap to the nearest key.
  EXPECT_FALSE(File().SeekKey(Buffer(3).data(), true, false));
  EXPECT_EQ(Current(), 102);
  EXPECT_FALSE(File().SeekKey(Buffer(500).data(), true, false));
  EXPECT_EQ(Current(), 200);
  EXPECT_FALSE(File().SeekKey(Buffer(151).data(), true, false));
  EXPECT_EQ(Current(), 152);
  EXPECT_TRUE(File().SeekKey(Buffer(160).data(), false, false));
  EXPECT_EQ(File().GetPosition(), 30);
  // A range end between keys whose next key lies beyond it: the range's last key.
  SetRange(101, 199);
  EXPECT_FALSE(File().SeekKey(Buffer(199).data(), true, false));
  EXPECT_EQ(Current(), 198);
  File().CancelRange();
  File().ComputeRangeBounds();
  EXPECT_EQ(File().GetRecordCount(), 300);
}

TEST_F(BTreeNavigationTest, ReversedOrEmptyRangesAreEmpty) {
  FillEven(50);
  SetRange(60, 40);
  EXPECT_EQ(File().Cursor().RangeFirst, 0);
  EXPECT_EQ(File().Cursor().RangeLast, 0);
  EXPECT_EQ(File().GetRecordCount(), 0);
  File().GoFirst();
  EXPECT_TRUE(File().AtBOF() && File().AtEOF());
  SetRange(41, 41);  // between two keys
  EXPECT_EQ(File().GetRecordCount(), 0);
  File().GoLast();
  EXPECT_TRUE(File().AtBOF() && File().AtEOF());
  SetRange(500, 600);  // beyond every key
  EXPECT_EQ(File().GetRecordCount(), 0);
}

TEST_F(BTreeNavigationTest, CountKeysInRangeOfOneKey) {
  FillEven(500);
  EXPECT_EQ(File().CountKeysInRange(Buffer(300).data(), Buffer(300).data()), 1);
  EXPECT_EQ(File().CountKeysInRange(Buffer(301).data(), Buffer(301).data()), 0);
  EXPECT_EQ(File().CountKeysInRange(Buffer(301).data(), Buffer(299).data()), 0);
  EXPECT_EQ(File().CountKeysInRange(Buffer(0).data(), Buffer(5000).data()), 500);
  EXPECT_EQ(File().CountKeysInRange(Buffer(3).data(), Buffer(9).data()), 3);
}

TEST_F(BTreeNavigationTest, RunsOfConsecutiveRecordNumbers) {
  for (int32_t i = 1; i <= 10; ++i) h_->Insert(Key(i), 100 + i);  // records 101..110
  h_->Insert(Key(11), 500);
  File().SeekKey(Buffer(3).data(), false, false);
  EXPECT_EQ(File().CountRunAhead(100, 1), 8);   // 103..110
  EXPECT_EQ(File().CountRunAhead(4, 1), 4);     // the limit
  EXPECT_EQ(File().CountRunAhead(100, -1), 3);  // 103, 102, 101
  File().GoLast();
  EXPECT_EQ(File().CountRunAhead(100, 1), 1);
}

// A run that reaches its leaf's end goes on through the leaves that follow only when the caller
// allows reading them; it ends at the first record out of step, at the limit and at the index's
// end, in both directions, whether the leaves are cached or read from the file.
TEST_F(BTreeNavigationTest, RunsGoOnThroughTheFollowingLeavesWhenAllowed) {
  for (int32_t i = 1; i <= 300; ++i) h_->Insert(Key(i), i == 200 ? 5000 : 1000 + i);
  struct Case {
    const char* name;
    int32_t on;
    int32_t limit;
    int direction;
    int32_t run;
  };
  const Case cases[] = {
      {"up to the record out of step", 3, 1000, 1, 197},  // 1003..1199
      {"up to the limit", 3, 100, 1, 100},
      {"backward to the first key", 150, 1000, -1, 150},
      {"backward to the record out of step", 290, 1000, -1, 90},  // 1290..1201
      {"forward to the last key", 250, 1000, 1, 51},
  };
  for (const bool cached : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (cached ? ", cached" : ", read"));
      if (!cached) {
        File().UnpinAllPages();
        File().FlushPages();
        File().InvalidatePages();
      }
      ASSERT_TRUE(File().SeekKey(Buffer(c.on).data(), false, false));
      const int32_t withinLeaf = File().CountRunAhead(c.limit, c.direction == 1 ? 1 : 2);
      EXPECT_LT(withinLeaf, 40);  // a leaf holds about 36 keys
      EXPECT_EQ(File().CountRunAhead(c.limit, c.direction == 1 ? 1 : 2, true), c.run);
    }
  }
  // A read that finds another user's change ends the run at the cursor's leaf.
  File().UnpinAllPages();
  File().FlushPages();
  File().InvalidatePages();
  ASSERT_TRUE(File().SeekKey(Buffer(3).data(), false, false));
  const int32_t withinLeaf = File().CountRunAhead(1000, 1);
  h_->Table().ChangesToReport = 1;
  EXPECT_EQ(File().CountRunAhead(1000, 1, true), withinLeaf);
  // So does a failed read of the next leaf: the run is a hint, and the walk that steps into that
  // leaf meets the failure itself, as an engine error, and can go on once reads work again.
  File().UnpinAllPages();
  File().FlushPages();
  File().InvalidatePages();
  ASSERT_TRUE(File().SeekKey(Buffer(3).data(), false, false));
  {
    testing::ScopedFileFault fault([](const TFileHandler&, TFileCall call, int64_t) {
      return call == TFileCall::Read ? 23u : 0u;  // ERROR_CRC
    });
    EXPECT_EQ(File().CountRunAhead(1000, 1, true), withinLeaf);
    try {
      File().MoveBy(withinLeaf);
      ADD_FAILURE() << "the step into the unread leaf did not fail";
    } catch (const EKORVELEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), kErrReadFailed);
    }
  }
  File().UnpinAllPages();
  ASSERT_TRUE(File().SeekKey(Buffer(3).data(), false, false));
  File().MoveBy(withinLeaf);
  EXPECT_EQ(Current(), 1003 + withinLeaf);
}

TEST_F(BTreeNavigationTest, ChangesFoundWhileReadingRestartFromTheRoot) {
  FillEven(1500);
  ASSERT_GE(CheckIndexFile(File()).Levels, 3);
  File().FlushPages();
  File().InvalidatePages();
  h_->Table().ChangesToReport = 1;  // the first page read finds a change (and refreshes)
  const int reads = h_->Table().BeginReads;
  File().GoToSequence(700);
  EXPECT_EQ(Current(), 1400);
  EXPECT_EQ(File().GetPosition(), 700);
  EXPECT_GT(h_->Table().BeginReads, reads + 1);
  h_->Table().ChangesToReport = 2;
  EXPECT_EQ(File().CountKeysInRange(Buffer(100).data(), Buffer(199).data()), 50);
  h_->Table().ChangesToReport = 1;
  EXPECT_TRUE(File().SeekKey(Buffer(2000).data(), false, false));
  EXPECT_EQ(File().GetPosition(), 1000);
  // A refresh forgets the cursor's page: the cursor goes on from its own key.
  File().InvalidatePages();
  File().MoveBy(1);
  EXPECT_FALSE(File().AtBOF() || File().AtEOF());
  EXPECT_EQ(Current(), 2002);
  EXPECT_EQ(File().GetPosition(), 1001);
}

// Another process's change took keys out while the cursor's page was forgotten: a move goes on
// from the gap where the cursor's key was, never from the start.
TEST_F(BTreeNavigationTest, AfterARefreshTheCursorMovesOnFromItsOwnKey) {
  struct Case {
    int32_t on;                    // the cursor's key
    std::vector<int32_t> deleted;  // keys gone meanwhile
    int32_t move;
    int32_t expected;  // the record then current; 0: at the end the move goes to
  };
  const Case cases[] = {
      {2000, {}, 1, 2002},          {2000, {}, -1, 1998},
      {2000, {2000}, 1, 2002},      {2000, {2000}, -1, 1998},
      {2000, {2000}, 3, 2006},      {2000, {2000}, -3, 1994},
      {2000, {2000, 2002}, 1, 2004}, {2000, {1998, 2000}, -1, 1996},
      {2, {2}, 1, 4},               {2, {2}, -1, 0},
      {3000, {3000}, 1, 0},         {3000, {3000}, -1, 2998},
      {2, {2, 4, 6}, 2, 10},        {3000, {2996, 2998, 3000}, -2, 2992},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "on " << c.on << ", move " << c.move);
    h_ = std::make_unique<TreeHarness>(SmallKeys());
    FillEven(1500);
    ASSERT_TRUE(File().SeekKey(Buffer(c.on).data(), false, false));
    for (int32_t key : c.deleted) h_->Delete(Key(key));
    File().UnpinAllPages();
    File().FlushPages();
    File().InvalidatePages();
    File().MoveBy(c.move);
    if (c.expected == 0) {
      EXPECT_TRUE(c.move > 0 ? File().AtEOF() : File().AtBOF());
    } else {
      EXPECT_FALSE(File().AtBOF() || File().AtEOF());
      EXPECT_EQ(Current(), c.expected);
      EXPECT_EQ(File().GetPosition(), c.expected / 2 - (c.expected > c.on ? int32_t(c.deleted.size()) : 0));
    }
  }
}

TEST_F(BTreeNavigationTest, TheCursorHoldsOnePinOnItsPage) {
  FillEven(600);
  File().GoFirst();
  TPage* page = File().Cursor().CurrentPage;
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->PinCount(), 1);
  File().MoveBy(1);
  EXPECT_EQ(File().Cursor().CurrentPage, page);
  EXPECT_EQ(page->PinCount(), 1);
  File().MoveBy(200);  // other leaves: the first one is let go
  EXPECT_NE(File().Cursor().CurrentPage, page);
  EXPECT_EQ(page->PinCount(), 0);
  EXPECT_EQ(File().Cursor().CurrentPage->PinCount(), 1);
  File().UnpinAllPages();  // as after every record operation
  File().MoveBy(1);
  EXPECT_EQ(File().Cursor().CurrentPage->PinCount(), 1);
  EXPECT_EQ(File().GetPosition(), 203);
}

// ---------------------------------------------------------------------------------------------
// Physical order: a table without a primary index.

class PhysicalOrderTest : public testing::EngineTest {
 protected:
  void Open(int32_t records, std::set<int32_t> deleted) {
    table_.AddField(fldInteger);
    table_.RecordCount = records;
    table_.Deleted = std::move(deleted);
    {
      TIndexFile create(&table_);
      create.SetFileName(dir_.File("T"));
      create.SetExclusive(true);
      create.CreateFile();
      create.Header().SetNoPrimaryIndex(true);
      create.Header().SetIndexRecordCount(records - int32_t(table_.Deleted.size()));
      create.WriteIndexHeader(false);
      create.Close();
    }
    file_ = std::make_unique<TIndexFile>(&table_);
    file_->SetFileName(dir_.File("T"));
    file_->SetExclusive(true);
    file_->Open();
  }
  TIndexFile& File() { return *file_; }
  int32_t Current() const { return file_->GetCurrentRecordNumber(); }

  testing::TempDir dir_;
  FakeTable table_;
  std::unique_ptr<TIndexFile> file_;
};

TEST_F(PhysicalOrderTest, OpenShowsTheActiveRecords) {
  Open(5, {3});
  EXPECT_TRUE(File().InPhysicalOrder());
  EXPECT_TRUE(File().FilterMode());
  EXPECT_EQ(File().GetRecordCount(), 4);
  EXPECT_EQ(Current(), 1);
  EXPECT_EQ(File().GetPosition(), 1);
  EXPECT_EQ(File().GetCurrentKey(), nullptr);
  EXPECT_FALSE(File().SeekKey(std::vector<uint8_t>(kMaxKeyLength, 0).data(), true, false));
  EXPECT_EQ(Current(), 1);
}

TEST_F(PhysicalOrderTest, GoToRecordOfAnInvisibleRecord) {
  Open(5, {3});
  File().GoToRecord(3);
  EXPECT_EQ(Current(), 4);
  EXPECT_EQ(File().GetPosition(), 3);
  File().MoveBy(-1);
  EXPECT_EQ(Current(), 2);
  EXPECT_EQ(File().GetPosition(), 2);
  File().MoveBy(-1);
  File().MoveBy(-1);  // no record before 1
  EXPECT_TRUE(File().AtBOF());
  EXPECT_FALSE(File().AtEOF());
  EXPECT_EQ(Current(), 1);
  File().GoLast();
  EXPECT_EQ(Current(), 5);
  EXPECT_EQ(File().GetPosition(), 4);
  File().MoveBy(1);
  EXPECT_TRUE(File().AtEOF());
  EXPECT_EQ(Current(), 5);
  File().GoToSequence(3);
  EXPECT_EQ(Current(), 4);
  File().GoToRecord(9);  // beyond the last: the last visible one
  EXPECT_EQ(Current(), 5);
  EXPECT_EQ(File().GetPosition(), 4);
}

TEST_F(PhysicalOrderTest, RunsAheadCountVisibleRecords) {
  Open(8, {3, 7});
  File().GoFirst();
  EXPECT_EQ(File().CountRunAhead(10, 1), 2);  // 1, 2
  File().GoToRecord(4);
  EXPECT_EQ(File().CountRunAhead(10, 1), 3);  // 4, 5, 6
  EXPECT_EQ(File().CountRunAhead(2, 1), 2);
  EXPECT_EQ(File().CountRunAhead(10, -1), 1);
  File().GoLast();
  EXPECT_EQ(File().CountRunAhead(10, 1), 1);  // 8 is the last record
}

TEST_F(PhysicalOrderTest, RecordChangesFollowTheBitmaps) {
  Open(5, {3});
  // Record 6 is appended.
  table_.RecordCount = 6;
  const std::vector<uint8_t> record = table_.NewRecord(6);
  File().UpdateBitmapsForRecord(6, record.data());
  EXPECT_EQ(File().GetRecordCount(), 5);
  File().GoLast();
  EXPECT_EQ(Current(), 6);
  // Record 4 is deleted while current: it leaves the view at once.
  File().GoToRecord(4);
  File().RemoveRecordFromBitmaps(4);
  EXPECT_EQ(File().GetRecordCount(), 4);
  EXPECT_FALSE(TestRecordBit(4, File().ViewBitmap().Data(), File().ViewBitmap().Size()));
  File().SyncPhysicalPosition();
  EXPECT_EQ(Current(), 5);
  EXPECT_EQ(File().GetPosition(), 3);
  File().RemoveRecordFromBitmaps(4);  // not shown any more: nothing to count
  EXPECT_EQ(File().GetRecordCount(), 4);
}

TEST_F(PhysicalOrderTest, RebuildStartsOverAfterAChange) {
  Open(5, {2, 4});
  table_.ChangesWhileReadingRecords = 1;
  table_.Deleted = {1};
  const int reads = table_.RecordReads;
  File().RebuildFilterBitmaps();
  File().CombineFilterBitmaps();
  EXPECT_EQ(table_.RecordReads, reads + 1 + 5);  // the interrupted pass, then a whole one
  EXPECT_EQ(File().GetRecordCount(), 4);
  File().GoFirst();
  EXPECT_EQ(Current(), 2);
}

TEST_F(PhysicalOrderTest, EmptyTable) {
  Open(0, {});
  EXPECT_EQ(File().GetRecordCount(), 0);
  EXPECT_TRUE(File().AtBOF() && File().AtEOF());
  EXPECT_TRUE(File().ViewBitmap().Empty());
  File().MoveBy(1);
  EXPECT_TRUE(File().AtBOF() && File().AtEOF());
  File().GoToRecord(1);
  EXPECT_EQ(Current(), 0);
}

}  // namespace
}  // namespace korvel
