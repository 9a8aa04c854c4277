/*
 * Checks the record bitmap functions and TRecordBitmap against the layout in the header. Covers
 * byte sizes and bit positions, the byte-wise combining operations, and searches and counts
 * compared with a std::set over random bitmaps. Also covers the edge cases at both ends, and
 * growing, shrinking, copying and moving an owned bitmap. Every test runs under the
 * testing::EngineTest fixture.
 */
#include "engine/base/record_bitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "testing/engine_fixture.h"

namespace korvel {
namespace {

class RecordBitmapTest : public testing::EngineTest {};

TEST_F(RecordBitmapTest, SizesAndBitLayout) {
  EXPECT_EQ(RecordBitmapSize(0), 0u);
  EXPECT_EQ(RecordBitmapSize(-3), 0u);
  EXPECT_EQ(RecordBitmapSize(1), 1u);
  EXPECT_EQ(RecordBitmapSize(7), 1u);
  EXPECT_EQ(RecordBitmapSize(8), 2u);  // highest div 8 + 1
  EXPECT_EQ(RecordBitmapSize(16), 3u);

  uint8_t bits[3] = {};
  SetRecordBit(1, bits, 3);   // byte 0, least significant bit
  SetRecordBit(8, bits, 3);   // byte 0, most significant bit
  SetRecordBit(9, bits, 3);   // byte 1, bit 0
  SetRecordBit(25, bits, 3);  // beyond the bitmap: ignored
  SetRecordBit(0, bits, 3);   // not a record: ignored
  // Records 1 and 8 are bits 0 and 7 of byte 0, so the byte is 0x01 | 0x80 = 0x81.
  EXPECT_EQ(bits[0], 0x81);
  EXPECT_EQ(bits[1], 0x01);
  EXPECT_EQ(bits[2], 0x00);
  EXPECT_TRUE(TestRecordBit(8, bits, 3));
  EXPECT_FALSE(TestRecordBit(2, bits, 3));
  EXPECT_FALSE(TestRecordBit(25, bits, 3));
  ClearRecordBit(8, bits, 3);
  EXPECT_EQ(bits[0], 0x01);
}

TEST_F(RecordBitmapTest, CombiningOperations) {
  const uint8_t source[2] = {0xF0, 0x0F};
  uint8_t dest[2] = {0xAA, 0xAA};
  AndBitmap(source, dest, 2);
  // 0xAA AND 0xF0 = 0xA0, and 0xAA AND 0x0F = 0x0A.
  EXPECT_EQ(dest[0], 0xA0);
  EXPECT_EQ(dest[1], 0x0A);
  OrBitmap(source, dest, 2);
  EXPECT_EQ(dest[0], 0xF0);
  EXPECT_EQ(dest[1], 0x0F);
  NotBitmap(dest, dest, 2);  // in place
  EXPECT_EQ(dest[0], 0x0F);
  EXPECT_EQ(dest[1], 0xF0);
  FillBitmap(dest, 2, true);
  EXPECT_EQ(dest[0], 0xFF);
  ClearBitsAbove(dest, 2, 11);  // records 12..16 go
  EXPECT_EQ(dest[0], 0xFF);
  // Byte 1 holds records 9..16; keeping 9..11 leaves its low three bits, 0x07.
  EXPECT_EQ(dest[1], 0x07);
  FillBitmap(dest, 2, false);
  EXPECT_EQ(dest[1], 0x00);
}

// Every search and count against a plain set, over random bitmaps with long zero runs.
TEST_F(RecordBitmapTest, SearchesAndCountsAgreeWithASet) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    // The sizes run from 1 to 40 bytes, so the bitmaps cover 8 to 320 records.
    const size_t size = 1 + rng() % 40;
    std::vector<uint8_t> bits(size, 0);
    std::set<int32_t> records;
    const int density = int(rng() % 4);  // sparse to dense
    for (int32_t r = 1; r <= int32_t(size * 8); ++r) {
      // Density 0..3 gives each record a 0, 1, 4 or 9 in 16 chance of being set.
      if (int(rng() % 16) < density * density) {
        SetRecordBit(r, bits.data(), size);
        records.insert(r);
      }
    }
    // The limit runs from 0 to a few records past the bitmap's end, so clamping is tested at both
    // ends.
    const int32_t limit = int32_t(rng() % (size * 8 + 4));
    SCOPED_TRACE("round " + std::to_string(round) + ", limit " + std::to_string(limit));
    std::vector<int32_t> forward;
    for (int32_t p = 0; NextRecordBit(bits.data(), size, limit, p);) forward.push_back(p);
    std::vector<int32_t> expected;
    for (int32_t r : records)
      if (r <= limit) expected.push_back(r);
    EXPECT_EQ(forward, expected);
    std::vector<int32_t> backward;
    // The walk starts past the end, and PriorRecordBit takes no limit, so it must find every set
    // bit, even those above limit.
    for (int32_t p = int32_t(size * 8) + 5; PriorRecordBit(bits.data(), size, p);)
      backward.push_back(p);
    EXPECT_EQ(backward, std::vector<int32_t>(records.rbegin(), records.rend()));
    EXPECT_EQ(CountRecordBits(bits.data(), size, limit), int32_t(expected.size()));
    // Record numbers from 0 to past the end in steps of 3, including 0 and numbers above limit.
    for (int32_t r = 0; r <= int32_t(size * 8) + 2; r += 3) {
      int32_t rank = 0;
      for (int32_t x : records) rank += x <= r && x <= limit;
      EXPECT_EQ(RecordBitRank(r, bits.data(), size, limit), rank) << r;
    }
    // Ranks 0 and one past the count must both give 0.
    for (int32_t k = 0; k <= int32_t(expected.size()) + 1; ++k) {
      const int32_t want = k >= 1 && k <= int32_t(expected.size()) ? expected[size_t(k - 1)] : 0;
      EXPECT_EQ(NthRecordBit(bits.data(), size, limit, k), want) << k;
    }
  }
}

TEST_F(RecordBitmapTest, SearchesStopAtTheEnds) {
  uint8_t bits[2] = {0x00, 0x80};  // record 16 only
  int32_t p = 0;
  EXPECT_FALSE(NextRecordBit(bits, 2, 15, p));  // limit below it
  EXPECT_EQ(p, 0);
  EXPECT_TRUE(NextRecordBit(bits, 2, 16, p));
  EXPECT_EQ(p, 16);
  EXPECT_FALSE(NextRecordBit(bits, 2, 100, p));  // nothing after it
  EXPECT_EQ(p, 16);
  EXPECT_FALSE(PriorRecordBit(bits, 2, p));  // nothing before it
  // A start far beyond the bitmap is clamped to its last bit, 15, which is record 16.
  p = 1000;
  EXPECT_TRUE(PriorRecordBit(bits, 2, p));
  EXPECT_EQ(p, 16);
  p = 0;
  // Size 0 must end both searches without reading any byte.
  EXPECT_FALSE(PriorRecordBit(bits, 0, p));
  EXPECT_FALSE(NextRecordBit(bits, 0, 100, p));
  EXPECT_EQ(CountRecordBits(bits, 2, -1), 0);
}

TEST_F(RecordBitmapTest, OwnedBitmapGrowsWithZerosAndMoves) {
  TRecordBitmap bitmap;
  EXPECT_TRUE(bitmap.Empty());
  bitmap.Resize(2);
  FillBitmap(bitmap.Data(), 2, true);
  // Growing from 2 to 4 bytes must keep the filled bytes and zero the new ones.
  bitmap.Resize(4);
  EXPECT_EQ(bitmap.Data()[1], 0xFF);
  EXPECT_EQ(bitmap.Data()[2], 0x00);
  EXPECT_EQ(bitmap.Data()[3], 0x00);
  bitmap.Resize(1);
  bitmap.Resize(2);
  EXPECT_EQ(bitmap.Data()[1], 0x00);  // shrunk away, grows back as zero
  TRecordBitmap copy;
  // CopyFrom first sizes the empty target to 2 bytes, then copies.
  copy.CopyFrom(bitmap);
  EXPECT_EQ(copy.Size(), 2u);
  EXPECT_EQ(copy.Data()[0], 0xFF);
  TRecordBitmap moved(std::move(bitmap));
  EXPECT_EQ(moved.Size(), 2u);
  EXPECT_TRUE(bitmap.Empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  moved.Free();
  EXPECT_EQ(moved.Data(), nullptr);
}

}  // namespace
}  // namespace korvel
