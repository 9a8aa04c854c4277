/*
 * Tests that EngineRandom stays in range, spreads its values and repeats its sequence after the
 * same seed. Both tests draw from the one process-wide generator, so only the reseeded test relies
 * on exact values.
 */
#include "engine/base/engine_random.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace korvel {
namespace {

TEST(EngineRandom, StaysInRangeAndSpreads) {
  EXPECT_EQ(EngineRandom(0), 0u);
  EXPECT_EQ(EngineRandom(1), 0u);
  std::set<uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t v = EngineRandom(65535);
    ASSERT_LT(v, 65535u);
    seen.insert(v);
  }
  // 2000 draws over 65535 values should rarely repeat, so more than 1900 distinct values are
  // expected.
  EXPECT_GT(seen.size(), 1900u);  // lock slots drawn twice in a row should be rare
  bool low = false;
  bool high = false;
  for (int i = 0; i < 1000; ++i) {
    const uint32_t v = EngineRandom(4);
    ASSERT_LT(v, 4u);
    low = low || v == 0;
    high = high || v == 3;
  }
  EXPECT_TRUE(low && high);
}

TEST(EngineRandom, SeedRepeatsTheSequence) {
  auto draw = [] {
    std::vector<uint32_t> values;
    for (int i = 0; i < 16; ++i) values.push_back(EngineRandom(1000000));
    return values;
  };
  SeedEngineRandom(42);
  const std::vector<uint32_t> first = draw();
  SeedEngineRandom(42);
  EXPECT_EQ(draw(), first);
  SeedEngineRandom(43);
  EXPECT_NE(draw(), first);
}

}  // namespace
}  // namespace korvel
