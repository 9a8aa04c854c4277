// Randomized inserts, deletes and replacements on one index beside a sorted reference model, for
// every compression mode, both directions, unique and non-unique indexes, with and without a
// locale. After every batch the tree is checked whole and every cursor operation is compared with
// the model. Replay a failure with KORVEL_BTREE_SEED=<seed printed> (or "random" for new seeds).
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/record_bitmap.h"
#include "engine/index/btree_test_support.h"
#include "testing/engine_fixture.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;
using testing::TKey;
using testing::TreeConfig;
using testing::TreeHarness;

// Random keys with shared stems, runs of equal values and texts of every length, so that every
// compression mode has prefixes and trailing zeros to work on.
class KeySource {
 public:
  // Six stems of 0 to 19 characters are drawn once per seed, and every key starts with one of
  // them, so many keys share long prefixes. A stem may be empty.
  KeySource(TreeHarness& harness, uint32_t seed) : harness_(harness), rng_(seed) {
    for (int i = 0; i < 6; ++i) stems_.push_back(Letters(Below(20), "abcXYZ0189"));
  }

  // Returns 0 for n == 0 instead of taking a modulo by zero. Otherwise the result lies in 0..n-1;
  // for example, Below(7) yields 0 to 6.
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : uint32_t(rng_() % n); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }

  // The number part is Below(7) - 3, so it runs from -3 to 3. Every call takes a fresh row id,
  // even when the caller then discards the key. In a non-unique index that row id keeps equal
  // texts apart.
  TKey NewKey() { return harness_.MakeKey(Text(), int32_t(Below(7)) - 3, nextRow_++); }
  // Gives the row id of the latest NewKey, or 0 before the first one. It is the highest row any
  // key in the model can carry.
  int32_t LastRow() const { return nextRow_ - 1; }

 private:
  std::string Letters(uint32_t count, const char* alphabet) {
    const std::string chars(alphabet);
    std::string text;
    for (uint32_t i = 0; i < count; ++i) text += chars[Below(uint32_t(chars.size()))];
    return text;
  }
  // Builds a stem, then 0 to 4 letters from "aAbB", then, 12% of the time, a tail of up to
  // TextSize-1 letters, and finally cuts the result to TextSize. For example, with TextSize 10, an
  // 8-character stem plus 3 letters gives 11 characters, which are cut to 10.
  std::string Text() {
    const size_t size = harness_.Config().TextSize;
    std::string text = stems_[Below(uint32_t(stems_.size()))] + Letters(Below(5), "aAbB");
    if (Chance(12)) text += Letters(Below(uint32_t(size)), "mnopqrstuvw");
    if (text.size() > size) text.resize(size);
    return text;
  }

  TreeHarness& harness_;
  // Seeded once, so the same seed replays the same keys and operations.
  std::mt19937 rng_;
  std::vector<std::string> stems_;
  int32_t nextRow_ = 1;
};

// Each instance runs one TreeConfig. A harness keeps the index and the reference model in step,
// and the fixture drives them with random operations and cursor checks.
class BTreeRandomTest : public testing::EngineTest,
                        public ::testing::WithParamInterface<TreeConfig> {
 protected:
  // Without a page budget every index keeps just its 31 pages, so the larger trees also run
  // through writing pages out and reading them back.
  void SetUp() override {
    EngineTest::SetUp();
    // The zero budget is set before the harness is built, so the index opens under it.
    SetPageCacheBudget({0, 0});
    harness_ = std::make_unique<TreeHarness>(GetParam());
  }
  void TearDown() override {
    // The harness is dropped while the zero budget is still in force, and only then is the default
    // restored.
    harness_.reset();
    SetPageCacheBudget(kDefaultPageCacheBudget);
    EngineTest::TearDown();
  }

  TIndexFile& File() { return harness_->File(); }

  // One random operation; the model follows.
  void RandomOperation(KeySource& keys, uint32_t insertPercent) {
    TreeHarness& h = *harness_;
    const auto& model = h.Keys();
    const uint32_t roll = keys.Below(100);
    // An empty model forces an insert whatever the roll, so delete and replace always have an
    // entry to pick.
    if (model.empty() || roll < insertPercent) {
      const TKey key = keys.NewKey();
      if (model.count(key) != 0) {
        // Only a unique index can meet an equal key (others differ in the row id).
        EXPECT_EQ(EngineErrorOf([&] { File().CheckDuplicate(TreeHarness::Buffer(key).data()); }),
                  kErrDuplicateKey);
        return;
      }
      // A new key must pass the duplicate check before it is inserted.
      File().CheckDuplicate(TreeHarness::Buffer(key).data());
      h.Insert(key, keys.LastRow());
      return;
    }
    auto existing = model.begin();
    // Picks a uniformly random entry by stepping from the front. This takes linear time in the
    // model size.
    std::advance(existing, keys.Below(uint32_t(model.size())));
    // The key and row are copied out first, because Delete and Replace change the model.
    const TKey old = existing->first;
    const int32_t record = existing->second;
    if (roll < insertPercent + (100 - insertPercent) * 3 / 4) {
      h.Delete(old);
    } else if (roll < 97) {
      const TKey replacement = keys.NewKey();
      // A replacement that equals an existing key is skipped. Otherwise the old row id moves with
      // the new key.
      if (model.count(replacement) == 0) h.Replace(old, replacement, record);
    } else {
      ExpectMissingKeyRefused(keys.NewKey());
    }
  }

  // Refusals must leave the tree untouched. Root page and end offset are compared before and
  // after, so a refused delete or replace that split, merged or allocated a page would show up.
  void ExpectMissingKeyRefused(const TKey& key) {
    if (harness_->Keys().count(key) != 0) return;
    const uint32_t root = File().GetRootPage();
    const uint32_t end = File().GetEndOffset();
    EXPECT_EQ(EngineErrorOf([&] { File().DeleteKey(TreeHarness::Buffer(key).data()); }),
              kErrKeyNotFound);
    // Any key serves as the replacement, because the old key is missing.
    const TKey other = harness_->MakeKey("zz", 0, 1);
    EXPECT_EQ(EngineErrorOf([&] {
                File().ReplaceKey(TreeHarness::Buffer(key).data(),
                                  TreeHarness::Buffer(other).data(), 1);
              }),
              kErrKeyNotFound);
    EXPECT_EQ(File().GetRootPage(), root);
    EXPECT_EQ(File().GetEndOffset(), end);
  }

  // Structure is checked first, then the record count. The ASSERT on the count stops the cursor
  // checks when the tree already disagrees with the model.
  void VerifyAll(KeySource& keys) {
    harness_->ExpectWellFormed();
    const auto sorted = harness_->Sorted();
    ASSERT_EQ(File().GetRecordCount(), int32_t(sorted.size()));
    ExpectWalks(sorted);
    ExpectSequences(sorted);
    for (int i = 0; i < 12; ++i) ExpectSeek(keys, sorted);
    for (int i = 0; i < 6; ++i) ExpectRangeHelpers(keys, sorted);
    for (int i = 0; i < 2; ++i) ExpectCursorRange(keys, sorted);
  }

  void ExpectAt(const std::pair<TKey, int32_t>& entry, int32_t position) {
    ASSERT_EQ(harness_->CurrentKey(), entry.first) << "position " << position;
    ASSERT_EQ(File().GetCurrentRecordNumber(), entry.second) << "position " << position;
    // Positions are 1-based sequence numbers, counted within the active range when one is set.
    ASSERT_EQ(File().GetPosition(), position);
  }

  // Sorted entries [first, last) walked both ways with MoveBy(1) / MoveBy(-1).
  void ExpectWalk(const std::vector<std::pair<TKey, int32_t>>& sorted, size_t first, size_t last,
                  int32_t firstPosition) {
    File().GoFirst();
    if (first == last) {
      // With nothing to walk, GoFirst must set both end flags.
      EXPECT_TRUE(File().AtBOF() && File().AtEOF());
      return;
    }
    for (size_t i = first; i < last; ++i) {
      ASSERT_FALSE(File().AtEOF()) << "walk ended early at " << i;
      ExpectAt(sorted[i], firstPosition + int32_t(i - first));
      File().MoveBy(1);
    }
    ASSERT_TRUE(File().AtEOF());
    File().GoLast();
    // Counts down from last-1 to first; the post-decrement avoids unsigned wraparound when first
    // is 0.
    for (size_t i = last; i-- > first;) {
      ASSERT_FALSE(File().AtBOF()) << "walk back ended early at " << i;
      ExpectAt(sorted[i], firstPosition + int32_t(i - first));
      File().MoveBy(-1);
    }
    ASSERT_TRUE(File().AtBOF());
  }

  void ExpectWalks(const std::vector<std::pair<TKey, int32_t>>& sorted) {
    ExpectWalk(sorted, 0, sorted.size(), 1);
    if (sorted.empty()) return;
    // MoveBy(1) on the last key: AtEOF, same key and position.
    File().GoLast();
    File().MoveBy(1);
    EXPECT_TRUE(File().AtEOF());
    // The cursor stays on the last key at position n even though AtEOF is set.
    ExpectAt(sorted.back(), int32_t(sorted.size()));
    // Larger moves land where the model says.
    File().GoFirst();
    File().MoveBy(int32_t(sorted.size() / 2));
    // Worked case: with 5 keys, MoveBy(2) from the first key lands on sorted[2] at position 3.
    ExpectAt(sorted[sorted.size() / 2], int32_t(sorted.size() / 2) + 1);
  }

  void ExpectSequences(const std::vector<std::pair<TKey, int32_t>>& sorted) {
    const int32_t n = int32_t(sorted.size());
    for (int32_t k = 1; k <= n; ++k) {
      File().GoToSequence(k);
      ASSERT_FALSE(File().AtBOF() || File().AtEOF());
      ExpectAt(sorted[size_t(k - 1)], k);
    }
    if (n == 0) return;
    // Sequence 0 sets only AtBOF, and n+1 sets only AtEOF; the empty tree skips both checks.
    File().GoToSequence(0);
    EXPECT_TRUE(File().AtBOF());
    EXPECT_FALSE(File().AtEOF());
    File().GoToSequence(n + 1);
    EXPECT_TRUE(File().AtEOF());
    EXPECT_FALSE(File().AtBOF());
  }

  // A probe: an existing key or a new one.
  TKey Probe(KeySource& keys, const std::vector<std::pair<TKey, int32_t>>& sorted) {
    // 40% of probes hit an existing key. Otherwise NewKey is used, which also advances LastRow.
    if (!sorted.empty() && keys.Chance(40)) return sorted[keys.Below(uint32_t(sorted.size()))].first;
    return keys.NewKey();
  }

  // Uses the index's own Compare, which follows direction, locale and row id, so the bounds match
  // the tree's order rather than TKey's. Returns the first index not below key.
  size_t LowerBound(const std::vector<std::pair<TKey, int32_t>>& sorted, const TKey& key) {
    return size_t(std::partition_point(sorted.begin(), sorted.end(),
                                       [&](const auto& e) {
                                         return harness_->Compare(e.first, key) < 0;
                                       }) -
                  sorted.begin());
  }
  // Returns the first index above key. For a key present once, UpperBound minus LowerBound is 1.
  size_t UpperBound(const std::vector<std::pair<TKey, int32_t>>& sorted, const TKey& key) {
    return size_t(std::partition_point(sorted.begin(), sorted.end(),
                                       [&](const auto& e) {
                                         return harness_->Compare(e.first, key) <= 0;
                                       }) -
                  sorted.begin());
  }

  void ExpectSeek(KeySource& keys, const std::vector<std::pair<TKey, int32_t>>& sorted) {
    const TKey key = Probe(keys, sorted);
    const size_t lower = LowerBound(sorted, key);
    const bool present = lower < sorted.size() && sorted[lower].first == key;
    // Exact: found or not, and a miss leaves the cursor where it was.
    File().GoFirst();
    const TKey before = harness_->CurrentKey();
    const TKey buffer = TreeHarness::Buffer(key);
    // SeekKey returns false on a miss, and an exact miss leaves the cursor on the first key it
    // stood on.
    ASSERT_EQ(File().SeekKey(buffer.data(), false, false), present);
    if (present)
      ExpectAt(sorted[lower], int32_t(lower) + 1);
    else
      ASSERT_EQ(harness_->CurrentKey(), before);
    // Nearest: the lower bound, or the last key with AtEOF.
    EXPECT_EQ(File().SeekKey(buffer.data(), true, false), present);
    if (sorted.empty()) {
      EXPECT_TRUE(File().AtEOF() && File().AtBOF());
    } else if (lower < sorted.size()) {
      EXPECT_FALSE(File().AtEOF());
      ExpectAt(sorted[lower], int32_t(lower) + 1);
    } else {
      EXPECT_TRUE(File().AtEOF());
      ExpectAt(sorted.back(), int32_t(sorted.size()));
    }
  }

  void ExpectRangeHelpers(KeySource& keys, const std::vector<std::pair<TKey, int32_t>>& sorted) {
    const TKey low = Probe(keys, sorted);
    // Low is not forced below high. CountKeysInRange and CollectRangeBits return 0 and an
    // all-clear bitmap when low > high, and the test expects exactly that.
    const TKey high = keys.Chance(20) ? low : Probe(keys, sorted);
    const size_t first = LowerBound(sorted, low);
    const size_t last = UpperBound(sorted, high);
    const bool ordered = harness_->Compare(low, high) <= 0;
    // When low <= high, last >= first always holds, so this only maps an empty interval to 0.
    const int32_t expected = ordered && last > first ? int32_t(last - first) : 0;
    const TKey lowBuffer = TreeHarness::Buffer(low);
    const TKey highBuffer = TreeHarness::Buffer(high);
    ASSERT_EQ(File().CountKeysInRange(lowBuffer.data(), highBuffer.data()), expected);
    TRecordBitmap bits;
    // Sized from LastRow after the probes, so every row id handed out so far fits.
    bits.Resize(RecordBitmapSize(keys.LastRow()));
    // Every bit starts set. CollectRangeBits clears the bitmap itself, so any bit it fails to
    // clear shows up as an extra row.
    FillBitmap(bits.Data(), bits.Size(), true);
    File().CollectRangeBits(lowBuffer.data(), highBuffer.data(), bits.Data(), bits.Size());
    std::vector<int32_t> want;
    for (size_t i = first; ordered && i < last; ++i) want.push_back(sorted[i].second);
    // Rows follow key order, but the bitmap yields them by row id, so the expected list is sorted
    // too.
    std::sort(want.begin(), want.end());
    std::vector<int32_t> got;
    for (int32_t r = 0; NextRecordBit(bits.Data(), bits.Size(), keys.LastRow(), r);)
      got.push_back(r);
    ASSERT_EQ(got, want);
  }

  // A cursor range: count, walks, positions, the key after the range, seeks inside it.
  void ExpectCursorRange(KeySource& keys, const std::vector<std::pair<TKey, int32_t>>& sorted) {
    TKey low = Probe(keys, sorted);
    TKey high = Probe(keys, sorted);
    // The bounds are put in order, so the range never has low > high.
    if (harness_->Compare(low, high) > 0) std::swap(low, high);
    const size_t first = LowerBound(sorted, low);
    const size_t last = UpperBound(sorted, high);
    File().SetRangeStart(TreeHarness::Buffer(low).data());
    File().SetRangeEnd(TreeHarness::Buffer(high).data());
    File().ActivateRange();
    // The range count takes effect only after ComputeRangeBounds, which sets RangeFirst and
    // RangeLast from the first key not below start and the last key not above end.
    File().ComputeRangeBounds();
    ASSERT_EQ(File().GetRecordCount(), int32_t(last - first));
    ExpectWalk(sorted, first, last, 1);
    // This is checked only when the range is not empty and a key follows it.
    if (last > first && last < sorted.size()) {
      // Moving on from the range's last key rests on the first key after it, with AtEOF.
      File().GoLast();
      File().MoveBy(1);
      EXPECT_TRUE(File().AtEOF());
      EXPECT_EQ(harness_->CurrentKey(), sorted[last].first);
    }
    // About five evenly spaced keys are checked; for example, 12 keys give a step of 3, so offsets
    // 0, 3, 6 and 9 are checked.
    for (size_t i = first; i < last; i += 1 + (last - first) / 5) {
      File().GoToSequence(int32_t(i - first) + 1);
      ExpectAt(sorted[i], int32_t(i - first) + 1);
      File().GoFirst();
      EXPECT_TRUE(File().SeekKey(TreeHarness::Buffer(sorted[i].first).data(), false, false));
      ExpectAt(sorted[i], int32_t(i - first) + 1);
    }
    // The range is cancelled and recomputed, or it would still narrow the cursor in later batches'
    // seeks and counts.
    File().CancelRange();
    File().ComputeRangeBounds();
    ASSERT_EQ(File().GetRecordCount(), int32_t(sorted.size()));
  }

  void RunBatches(uint32_t seed, size_t target, int batches, int batchSize) {
    KeySource keys(*harness_, seed);
    for (int batch = 0; batch < batches; ++batch) {
      SCOPED_TRACE("batch " + std::to_string(batch));
      // Grow towards the target during the first half, shrink during the second.
      const bool growing = batch < batches / 2;
      // Growing batches insert 75% of the time until the model reaches the target, then 45%.
      // Shrinking batches insert 25%, so deletes dominate.
      const uint32_t insertPercent =
          growing ? (harness_->Keys().size() < target ? 75 : 45) : 25;
      for (int i = 0; i < batchSize; ++i) RandomOperation(keys, insertPercent);
      VerifyAll(keys);
      // Stops at the first failing batch, so later operations do not pile errors onto a tree
      // already known to be wrong.
      if (HasFatalFailure() || HasFailure()) return;
    }
  }

  // Deleting every key frees the whole tree; the next key reuses the page freed last.
  void DrainAndRefill() {
    TreeHarness& h = *harness_;
    while (!h.Keys().empty()) h.Delete(h.Keys().begin()->first);
    EXPECT_EQ(File().GetRootPage(), 0u);
    h.ExpectWellFormed();
    const uint32_t end = File().GetEndOffset();
    // The free list of this index's slot must hold a page once the tree is empty.
    const uint32_t freed = File().Header().FreePageHead(h.Slot());
    ASSERT_NE(freed, 0u);
    h.Insert(h.MakeKey("again", 1, 1), 1);
    EXPECT_EQ(File().GetRootPage(), freed);
    // The one new key reuses the freed page for its root, so the file does not grow.
    EXPECT_EQ(File().GetEndOffset(), end);
    h.ExpectWellFormed();
  }

  std::unique_ptr<TreeHarness> harness_;
};

TEST_P(BTreeRandomTest, MatchesTheModelAfterEveryBatch) {
  const TreeConfig& config = GetParam();
  // The default seed depends on the config. For example, mode 2, descending, unique, with no
  // locale gives 1000 + 34 + 5 + 3 = 1042.
  const uint32_t seed =
      testing::TestSeed(1000u + config.Compression * 17u + (config.Descending ? 5u : 0u) +
                        (config.Unique ? 3u : 0u) + (config.Language ? 101u : 0u));
  SCOPED_TRACE("seed " + std::to_string(seed) + ", " + config.Label());
  // Locale comparisons are costly; those trees are smaller but still three levels deep.
  const size_t target = config.Language ? 300 : 700;
  RunBatches(seed, target, 16, config.Language ? 60 : 110);
  if (HasFailure()) return;
  // The drain runs only when every batch passed, because it relies on a tree that matches the
  // model.
  DrainAndRefill();
}

std::vector<TreeConfig> AllConfigs() {
  std::vector<TreeConfig> configs;
  // 4 modes × 2 directions × 2 uniqueness settings × 2 locale settings give 32 configs.
  for (uint8_t compression = 0; compression <= 3; ++compression)
    for (bool descending : {false, true})
      for (bool unique : {true, false})
        for (uint16_t language : {uint16_t(0), testing::kEnglishLocale}) {
          TreeConfig c;
          c.Compression = compression;
          c.Descending = descending;
          c.Unique = unique;
          c.Language = language;
          // The number part is stored descending in modes 1 and 3 only.
          c.NumberDescending = compression % 2 == 1;
          configs.push_back(c);
        }
  return configs;
}

std::string ConfigName(const ::testing::TestParamInfo<TreeConfig>& info) {
  const TreeConfig& c = info.param;
  // Every field shows in the name, for example "Mode1DescRowIdLocale", so all 32 names differ.
  return "Mode" + std::to_string(c.Compression) + (c.Descending ? "Desc" : "Asc") +
         (c.Unique ? "Unique" : "RowId") + (c.Language ? "Locale" : "Bytes");
}

INSTANTIATE_TEST_SUITE_P(AllKinds, BTreeRandomTest, ::testing::ValuesIn(AllConfigs()), ConfigName);

}  // namespace
}  // namespace korvel
