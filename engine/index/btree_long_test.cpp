// A million keys in one index, inserted and deleted in random order, with every invariant checked
// on the way. Too slow for the default run: it runs only when KORVEL_LONG_TESTS is set, e.g.
//   KORVEL_LONG_TESTS=1 engine/engine_index_test --gtest_filter='BTreeLongTest.*'
// (KORVEL_LONG_TESTS=<n> uses n keys instead of a million).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/index/btree_check.h"
#include "engine/index/btree_test_support.h"
#include "testing/engine_fixture.h"

namespace korvel {
namespace {

using testing::TKey;
using testing::TreeConfig;
using testing::TreeHarness;

// Returns 0, which skips the test, when the variable is unset or empty. A number above 1 is used
// as it stands, and anything else gives a million. So KORVEL_LONG_TESTS=5000 gives 5000 keys,
// while =1, =0 or a text that is not a number all give a million.
int32_t LongTestKeys() {
  const char* text = std::getenv("KORVEL_LONG_TESTS");
  if (!text || !*text) return 0;
  const long n = std::strtol(text, nullptr, 10);
  return n > 1 ? int32_t(n) : 1000000;
}

class BTreeLongTest : public testing::EngineTest {
 protected:
  void TearDown() override {
    h_.reset();
    EngineTest::TearDown();
  }
  TKey Key(int32_t n) const { return TreeHarness::Buffer(h_->MakeKey("key", n, n)); }
  TIndexFile& File() { return h_->File(); }

  // The checker, the key count, a full walk and sampled positions and searches.
  void Verify(const std::vector<bool>& present, int32_t count, std::mt19937& rng) {
    const TTreeCheck check = CheckIndexFile(File());
    ASSERT_TRUE(check.Clean()) << check.Describe();
    ASSERT_EQ(check.KeyCount, count);
    // InsertKey and DeleteKey change only the tree. The record count compared here moves only
    // through the Inc/Dec calls that the test makes beside each key change.
    ASSERT_EQ(File().GetRecordCount(), count);
    std::vector<int32_t> order;
    order.reserve(size_t(count));
    // Record numbers equal key numbers, and the walk expects keys in the order of their numbers.
    // So the present numbers, in ascending order, are the expected walk, and order[k-1] belongs at
    // position k.
    for (int32_t n = 1; n < int32_t(present.size()); ++n)
      if (present[size_t(n)]) order.push_back(n);
    int32_t k = 0;
    for (File().GoFirst(); !File().AtEOF(); File().MoveBy(1)) {
      ASSERT_LT(k, count);
      ASSERT_EQ(File().GetCurrentRecordNumber(), order[size_t(k)]);
      ASSERT_EQ(File().GetPosition(), ++k);
    }
    ASSERT_EQ(k, count);
    // The count guard keeps the modulo from dividing by zero once every key is gone. The sampled n
    // covers every number ever used, present or not.
    for (int i = 0; i < 2000 && count > 0; ++i) {
      const int32_t at = int32_t(rng() % uint32_t(count)) + 1;
      File().GoToSequence(at);
      ASSERT_EQ(File().GetCurrentRecordNumber(), order[size_t(at - 1)]);
      const int32_t n = int32_t(rng() % uint32_t(present.size() - 1)) + 1;
      // A seek for a missing number still lands on the first present number above it, which
      // lower_bound finds in order. When n is above the last present number, no landing is
      // checked.
      ASSERT_EQ(File().SeekKey(Key(n).data(), true, false), bool(present[size_t(n)]));
      const auto lower = std::lower_bound(order.begin(), order.end(), n);
      if (lower != order.end()) {
        ASSERT_EQ(File().GetCurrentRecordNumber(), *lower);
      }
    }
  }

  std::unique_ptr<TreeHarness> h_;
};

TEST_F(BTreeLongTest, AMillionKeysInAndOut) {
  const int32_t total = LongTestKeys();
  if (total == 0) GTEST_SKIP() << "set KORVEL_LONG_TESTS=1 to run";
  // Each setting gets a fresh harness and the same seed, so both runs insert and delete in the
  // same order.
  for (const uint8_t compression : {uint8_t(0), uint8_t(3)}) {
    SCOPED_TRACE("compression " + std::to_string(compression));
    h_ = std::make_unique<TreeHarness>(TreeConfig{.Compression = compression, .TextSize = 12});
    std::mt19937 rng(testing::TestSeed(42));
    std::vector<int32_t> numbers(static_cast<size_t>(total));
    std::iota(numbers.begin(), numbers.end(), 1);
    std::shuffle(numbers.begin(), numbers.end(), rng);
    std::vector<bool> present(size_t(total) + 1, false);
    int32_t count = 0;
    for (int32_t n : numbers) {
      File().InsertKey(Key(n).data(), n);
      File().IncIndexRecordCount();
      present[size_t(n)] = true;
      ++count;
    }
    File().ComputeRangeBounds();
    Verify(present, count, rng);
    // A failed ASSERT only returns from Verify, so the test has to stop itself here.
    if (HasFatalFailure()) return;
    std::shuffle(numbers.begin(), numbers.end(), rng);
    for (size_t i = 0; i < numbers.size(); ++i) {
      File().DeleteKey(Key(numbers[i]).data());
      File().DecIndexRecordCount();
      present[size_t(numbers[i])] = false;
      --count;
      // The halfway check runs once. With 10 keys it comes after the fifth deletion; with a single
      // key size()/2 is 0, so it never runs.
      if (i + 1 == numbers.size() / 2) {
        File().ComputeRangeBounds();
        Verify(present, count, rng);
        if (HasFatalFailure()) return;
      }
    }
    File().ComputeRangeBounds();
    // Deleting the last key sends the root leaf to the free chain and sets the root offset to 0.
    EXPECT_EQ(File().GetRootPage(), 0u);
    const TTreeCheck check = CheckIndexFile(File());
    EXPECT_TRUE(check.Clean()) << check.Describe();
  }
}

}  // namespace
}  // namespace korvel
