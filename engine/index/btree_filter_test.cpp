// Filter mode over a tree index: the range, active and filter bitmaps, how they are rebuilt and
// kept current, and how the cursor walks only the records they show.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>
#include <vector>

#include "engine/index/btree_test_support.h"
#include "testing/engine_fixture.h"

namespace korvel {
namespace {

using testing::TKey;
using testing::TreeConfig;
using testing::TreeHarness;

// Shows the records with even numbers (or every record).
class EvenRecords : public TViewFilter {
 public:
  explicit EvenRecords(bool all = false) : all_(all) {}
  bool BuildBitmap(TIndexFile&) override {
    ++Builds;
    if (RestartsLeft > 0) {
      --RestartsLeft;
      return false;
    }
    for (int32_t r = 0; NextRecordBit(Bitmap.Data(), Bitmap.Size(), INT32_MAX, r);)
      if (!Passes(r)) ClearRecordBit(r, Bitmap.Data(), Bitmap.Size());
    return true;
  }
  bool TestRecord(TIndexFile&, const uint8_t*, int32_t recordNumber) override {
    ++Tests;
    return Passes(recordNumber);
  }
  bool Passes(int32_t r) const { return all_ || r % 2 == 0; }

  int Builds = 0;
  int Tests = 0;
  int RestartsLeft = 0;

 private:
  bool all_;
};

std::set<int32_t> BitsOf(const TRecordBitmap& bitmap) {
  std::set<int32_t> records;
  for (int32_t r = 0; NextRecordBit(bitmap.Data(), bitmap.Size(), INT32_MAX, r);) records.insert(r);
  return records;
}

class BTreeFilterTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    TreeConfig config;
    config.TextSize = 60;
    h_ = std::make_unique<TreeHarness>(config);
  }
  void TearDown() override {
    h_.reset();
    EngineTest::TearDown();
  }

  TIndexFile& File() { return h_->File(); }
  TKey Key(int32_t r) const { return h_->MakeKey("k", r, r); }
  TKey Buffer(int32_t r) const { return TreeHarness::Buffer(Key(r)); }
  int32_t Current() const { return h_->File().GetCurrentRecordNumber(); }

  // Records 1..count; the deleted ones have no primary key and status 1 in "Sys Deleted".
  void AddRecords(int32_t count, const std::set<int32_t>& deleted) {
    for (int32_t r = 1; r <= count; ++r) {
      if (deleted.count(r) == 0) h_->Insert(Key(r), r);
      AddStatusKey(r, deleted.count(r) != 0 ? 1 : 0);
    }
    h_->Table().RecordCount = count;
    deleted_ = deleted;
    count_ = count;
  }
  void AddStatusKey(int32_t record, uint8_t status) {
    std::vector<uint8_t> image = h_->Table().NewRecord(record);
    image[0] = status;
    TKey key(kMaxKeyLength, 0);
    BuildDeletedKey(image.data(), image.data(), key.data());
    const int saved = File().CurrentIndex();
    File().SelectIndex(kDeletedIndex);
    File().InsertKey(key.data(), record);
    File().SelectIndex(saved);
  }
  EvenRecords* AddFilter(bool all = false) {
    auto filter = std::make_unique<EvenRecords>(all);
    EvenRecords* raw = filter.get();
    raw->Active = true;
    File().Filters().push_back(std::move(filter));
    return raw;
  }
  // The view reset the data file performs after a change of filters or range.
  void ResetView() {
    File().UpdateFilterMode();
    File().ComputeRangeBounds();
    File().RebuildFilterBitmaps();
    File().CombineFilterBitmaps();
  }
  std::set<int32_t> Active() const {
    std::set<int32_t> records;
    for (int32_t r = 1; r <= count_; ++r)
      if (deleted_.count(r) == 0) records.insert(r);
    return records;
  }
  // Rank of record r's key in the primary index.
  int32_t Rank(int32_t r) const {
    int32_t rank = 0;
    for (int32_t x : Active()) rank += x <= r;
    return rank;
  }

  std::unique_ptr<TreeHarness> h_;
  std::set<int32_t> deleted_;
  int32_t count_ = 0;
};

TEST_F(BTreeFilterTest, TheCursorWalksOnlyVisibleKeys) {
  AddRecords(300, {5, 6, 30, 100, 300});
  AddFilter();
  ResetView();
  ASSERT_TRUE(File().FilterMode());
  EXPECT_EQ(BitsOf(File().ActiveBitmap()), Active());
  std::vector<int32_t> visible;
  for (int32_t r : Active())
    if (r % 2 == 0) visible.push_back(r);
  EXPECT_EQ(File().GetRecordCount(), int32_t(visible.size()));

  std::vector<int32_t> walked;
  for (File().GoFirst(); !File().AtEOF(); File().MoveBy(1)) {
    walked.push_back(Current());
    ASSERT_EQ(File().GetPosition(), Rank(Current()));  // positions count every key
  }
  EXPECT_EQ(walked, visible);
  EXPECT_EQ(Current(), visible.back());  // the end comes back to the last visible key
  walked.clear();
  for (File().GoLast(); !File().AtBOF(); File().MoveBy(-1)) walked.push_back(Current());
  EXPECT_EQ(walked, std::vector<int32_t>(visible.rbegin(), visible.rend()));
  EXPECT_EQ(Current(), visible.front());

  File().GoFirst();
  File().MoveBy(3);
  EXPECT_EQ(Current(), visible[3]);
  EXPECT_FALSE(File().SeekKey(Buffer(7).data(), false, false));  // there, but not visible
  EXPECT_FALSE(File().SeekKey(Buffer(7).data(), true, false));
  EXPECT_EQ(Current(), 8);
  EXPECT_FALSE(File().SeekKey(Buffer(5).data(), true, false));  // deleted: not in the index
  EXPECT_EQ(Current(), 8);
  EXPECT_TRUE(File().SeekKey(Buffer(50).data(), false, false));
  EXPECT_FALSE(File().SeekKey(Buffer(299).data(), true, false));  // no visible key follows
  EXPECT_TRUE(File().AtEOF());
  EXPECT_EQ(Current(), 298);
  File().GoToSequence(Rank(9));  // an invisible key: the next visible one
  EXPECT_EQ(Current(), 10);
  File().GoToSequence(0);
  EXPECT_TRUE(File().AtBOF());
  EXPECT_EQ(Current(), 2);
  File().GoToSequence(5000);
  EXPECT_TRUE(File().AtEOF());
  EXPECT_EQ(Current(), 298);
}

// Both ways of building the active bitmap: walking the active records' keys when most records are
// deleted, walking the deleted ones and inverting otherwise.
TEST_F(BTreeFilterTest, ActiveBitmapFromTheDeletedRecordsIndex) {
  std::set<int32_t> mostly;
  for (int32_t r = 1; r <= 200; ++r)
    if (r % 10 != 3) mostly.insert(r);
  for (const std::set<int32_t>& deleted : {std::set<int32_t>{4, 9, 150}, mostly}) {
    SCOPED_TRACE(deleted.size());
    h_ = std::make_unique<TreeHarness>(h_->Config());
    AddRecords(200, deleted);
    File().SelectIndex(kPhysicalOrder);
    ResetView();
    EXPECT_EQ(File().CurrentIndex(), kPhysicalOrder);  // restored after the walk of index 31
    EXPECT_EQ(BitsOf(File().ActiveBitmap()), Active());
    EXPECT_EQ(BitsOf(File().ViewBitmap()), Active());
    EXPECT_EQ(File().GetRecordCount(), int32_t(Active().size()));
    File().GoLast();
    EXPECT_EQ(Current(), *Active().rbegin());
  }
}

// Both ways of building the range bitmap: the range's keys, or the keys outside it inverted.
TEST_F(BTreeFilterTest, RangeBitmapFromTheRangeOrItsComplement) {
  AddRecords(400, {10, 11, 12});
  AddFilter(true);
  for (const auto& [low, high] : {std::pair{20, 60}, std::pair{5, 390}}) {
    SCOPED_TRACE(high);
    File().SetRangeStart(Buffer(low).data());
    File().SetRangeEnd(Buffer(high).data());
    File().ActivateRange();
    ResetView();
    std::set<int32_t> inside;
    for (int32_t r : Active())
      if (r >= low && r <= high) inside.insert(r);
    // Deleted records are outside the tree; the complement's inversion may mark them, the view
    // does not show them.
    std::set<int32_t> range = BitsOf(File().RangeBitmap());
    for (int32_t r : deleted_) range.erase(r);
    EXPECT_EQ(range, inside);
    EXPECT_EQ(BitsOf(File().ViewBitmap()), inside);
    EXPECT_EQ(File().GetRecordCount(), int32_t(inside.size()));
    File().GoFirst();
    EXPECT_EQ(Current(), *inside.begin());
    File().GoLast();
    EXPECT_EQ(Current(), *inside.rbegin());
  }
  File().CancelRange();
  ResetView();
  EXPECT_TRUE(File().RangeBitmap().Empty());
  EXPECT_EQ(File().GetRecordCount(), int32_t(Active().size()));
}

TEST_F(BTreeFilterTest, RecordChangesKeepTheBitmapsCurrent) {
  AddRecords(100, {});
  EvenRecords* filter = AddFilter();
  File().SetRangeStart(Buffer(1).data());
  File().SetRangeEnd(Buffer(150).data());
  File().ActivateRange();
  ResetView();
  EXPECT_EQ(File().GetRecordCount(), 50);
  // Records 101 (odd) and 102 (even) are appended; 102's key lies inside the range.
  for (int32_t r : {101, 102}) {
    h_->Insert(Key(r), r);
    AddStatusKey(r, 0);
    h_->Table().RecordCount = r;
    const std::vector<uint8_t> image = h_->Record("k", r, r);
    File().ComputeRangeBounds();
    File().UpdateBitmapsForRecord(r, image.data());  // the view follows without a combination
  }
  EXPECT_EQ(filter->Tests, 2);
  EXPECT_EQ(File().GetRecordCount(), 51);
  File().GoLast();
  EXPECT_EQ(Current(), 102);
  // Record 102 changes to a key beyond the range.
  h_->Replace(Key(102), Key(200), 102);
  const std::vector<uint8_t> moved = h_->Record("k", 200, 102);
  File().UpdateBitmapsForRecord(102, moved.data());
  EXPECT_EQ(File().GetRecordCount(), 50);
  File().CombineFilterBitmaps();  // a full combination agrees
  EXPECT_EQ(File().GetRecordCount(), 50);
  EXPECT_FALSE(TestRecordBit(102, File().RangeBitmap().Data(), File().RangeBitmap().Size()));
  // Record 50 is deleted while current.
  File().SeekKey(Buffer(50).data(), false, false);
  File().RemoveRecordFromBitmaps(50);
  EXPECT_EQ(File().GetRecordCount(), 49);
  EXPECT_FALSE(TestRecordBit(50, File().ActiveBitmap().Data(), File().ActiveBitmap().Size()));
  EXPECT_FALSE(TestRecordBit(50, filter->Bitmap.Data(), filter->Bitmap.Size()));
}

TEST_F(BTreeFilterTest, RebuildsStartOverAfterChanges) {
  AddRecords(300, {7});
  EvenRecords* filter = AddFilter();
  filter->RestartsLeft = 1;  // the filter meets a change once
  File().FlushPages();
  File().InvalidatePages();
  h_->Table().ChangesToReport = 1;  // and so does the first page read
  ResetView();
  EXPECT_EQ(filter->Builds, 2);
  EXPECT_EQ(File().GetRecordCount(), 150);
  EXPECT_EQ(BitsOf(File().ActiveBitmap()), Active());
}

TEST_F(BTreeFilterTest, FilterModeOffFreesTheBitmaps) {
  AddRecords(20, {});
  EvenRecords* filter = AddFilter();
  ResetView();
  EXPECT_EQ(File().GetRecordCount(), 10);
  filter->Active = false;
  ResetView();
  EXPECT_FALSE(File().FilterMode());
  EXPECT_TRUE(File().ViewBitmap().Empty());
  EXPECT_TRUE(File().ActiveBitmap().Empty());
  EXPECT_EQ(File().GetRecordCount(), 20);
  File().Close();
  EXPECT_TRUE(File().Filters().empty());
}

}  // namespace
}  // namespace korvel
