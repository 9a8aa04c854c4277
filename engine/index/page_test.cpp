/*
 * Exercises TPage on its own and together with TPageList: entry capacities, save-and-load round
 * trips in every leaf compression mode, the exact packed bytes of each mode, and incremental
 * compression upkeep checked against a full recompute. It also covers overflow by bytes and by
 * count, the free-chain form, loads that skip the entries, scrambling of encrypted images, dirty
 * tracking, pins, the entry helpers and the refusal of corrupt images. The helpers build settings,
 * append entries after the last one and compare a saved-and-reloaded copy field by field. Index 0
 * counts trailing zeros over the whole key, while a non-zero index applies the 4-byte suffix rule,
 * as PackedFormsOfTheModes shows.
 */
#include "engine/index/page.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/conversions.h"
#include "engine/base/scramble_settings.h"
#include "engine/index/page_list.h"
#include "testing/engine_fixture.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;
using Bytes = std::vector<uint8_t>;
using Image = std::array<uint8_t, kIndexPageSize>;

const std::string kFile = "T.IDX";

// Sets only the index number, key length, compression mode and uniqueness; every other field keeps
// its default value.
TPageSettings Settings(uint16_t keyLength, uint8_t compression, int index = 0,
                       bool unique = false) {
  TPageSettings s;
  s.IndexNumber = index;
  s.KeyLength = keyLength;
  s.Compression = compression;
  s.Unique = unique;
  return s;
}

// Puts the entry after the last one with no order check, so the caller decides key order; leaves
// keep the default subtree count of 0.
void Append(TPage& page, const Bytes& key, int32_t pointer, int32_t subtree = 0) {
  page.InsertEntry(page.EntryCount() + 1, key.data(), pointer, subtree);
}

Bytes KeyAt(const TPage& page, int i) { return Bytes(page.Key(i), page.Key(i) + page.KeyLength()); }

// Saves a page and loads the image into a fresh page of the same settings.
void ExpectRoundTrip(TPage& page) {
  Image image;
  page.SaveToImage(image.data());
  TPage copy(kFile, page.Settings());
  // Passing false loads the entries too; EmptyFlagSkipsTheEntries shows that true reads only the
  // header.
  copy.LoadFromImage(image.data(), false);
  // ASSERT ends the check here, so the loop below never reads entries the copy lacks.
  ASSERT_EQ(copy.EntryCount(), page.EntryCount());
  EXPECT_EQ(copy.PageType(), page.PageType());
  EXPECT_EQ(copy.PriorPage(), page.PriorPage());
  EXPECT_EQ(copy.NextPage(), page.NextPage());
  EXPECT_EQ(copy.UsedBytes(), page.UsedBytes());
  for (int i = 1; i <= page.EntryCount(); ++i) {
    EXPECT_EQ(KeyAt(copy, i), KeyAt(page, i)) << "entry " << i;
    EXPECT_EQ(copy.Pointer(i), page.Pointer(i));
    // A leaf image packs no subtree count, so the copy of a leaf must report 0 whatever the
    // original held.
    EXPECT_EQ(copy.SubtreeCount(i), page.IsNode() ? page.SubtreeCount(i) : 0);
    // In the compressed modes the prefix and trailing counts are read back from each packed entry
    // and must match the ones the original computed.
    EXPECT_EQ(copy.PrefixCount(i), page.PrefixCount(i));
    EXPECT_EQ(copy.TrailingCount(i), page.TrailingCount(i));
  }
  // Loading an image must not mark the page dirty, and the position starts at 1.
  EXPECT_FALSE(copy.Dirty());
  EXPECT_EQ(copy.Position(), 1);
}

// Keys of length 12 chosen to share prefixes, end in zeros, and have zero suffix bytes.
std::vector<Bytes> SampleKeys() {
  return {
      {1, 'a', 'b', 0, 0, 0, 0, 0, 0x80, 0, 0, 1},
      {1, 'a', 'b', 'c', 0, 0, 0, 0, 0x80, 0, 0, 0},
      {1, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0, 0, 0, 0},
      {1, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x80, 0, 0, 2},
      {1, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x80, 0, 0, 3},
      {1, 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
}

class PageTest : public testing::EngineTest {};

TEST_F(PageTest, Capacities) {
  TPage page(kFile, Settings(20, 0));
  page.SetPageType(ptRootNode);
  // A node holds fewer entries than a leaf of the same key length, because its packed entries also
  // carry a subtree count.
  EXPECT_EQ(page.Capacity(), 136);
  page.SetPageType(ptLeaf);
  EXPECT_EQ(page.Capacity(), 157);
  TPage compressed(kFile, Settings(20, 2));
  compressed.SetPageType(ptRootLeaf);
  // A compressed leaf reports capacity 0 because its fill is judged by UsedBytes against the entry
  // area, as CompressedLeafMayUseExactly4083Bytes shows.
  EXPECT_EQ(compressed.Capacity(), 0);
  compressed.SetPageType(ptNode);  // nodes are never compressed
  EXPECT_EQ(compressed.Capacity(), 136);
}

TEST_F(PageTest, RoundTripInEveryModeWithAndWithoutTheSuffixRule) {
  struct Case {
    int index;
    bool unique;
  };
  for (uint8_t mode = 0; mode <= 3; ++mode) {
    // Each settings case runs in all four modes, sixteen pages in all.
    for (Case c : {Case{0, false}, Case{2, true}, Case{2, false}, Case{kDeletedIndex, false}}) {
      TPage page(kFile, Settings(12, mode, c.index, c.unique));
      page.SetPageType(ptLeaf);
      page.SetPriorPage(4096);
      page.SetNextPage(12288);
      int32_t record = 100;
      for (const Bytes& key : SampleKeys()) Append(page, key, record++);
      page.RecomputeCompression();
      SCOPED_TRACE("mode " + std::to_string(mode) + " index " + std::to_string(c.index));
      ExpectRoundTrip(page);
    }
  }
  TPage node(kFile, Settings(12, 3, 2));
  node.SetPageType(ptRootNode);
  int32_t child = 4096;
  for (const Bytes& key : SampleKeys()) Append(node, key, child += 4096, 7);
  node.RecomputeCompression();
  // Nodes are never compressed, so even in mode 3 the node counts no used bytes.
  EXPECT_EQ(node.UsedBytes(), 0u);
  // KeyCount sums the subtree counts: seven entries of 7 each give 49.
  EXPECT_EQ(node.KeyCount(), 7 * 7);
  ExpectRoundTrip(node);
}

// Single-entry changes keep the counts and UsedBytes current without a full recompute; they
// must end where a full recompute of the same entries ends, in every mode and key shape.
TEST_F(PageTest, SingleEntryChangesKeepTheCompressionCurrent) {
  const std::vector<Bytes> keys = SampleKeys();
  for (uint8_t mode = 1; mode <= 3; ++mode) {
    for (int index : {0, 2}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " index " + std::to_string(index));
      TPage page(kFile, Settings(12, mode, index));
      page.SetPageType(ptLeaf);
      // The empty page starts from a full recompute, so every later change below is incremental.
      page.RecomputeCompression();
      uint32_t seed = 7;
      // A fixed linear congruential sequence makes every run take the same steps, so a failing
      // step can be replayed. It wraps in uint32_t and takes the bits from 16 up, reduced below
      // `below`.
      auto next = [&seed](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % below;
      };
      for (int step = 0; step < 400; ++step) {
        const int count = page.EntryCount();
        // Below three entries only inserts happen, so removals and key changes always have an
        // entry to pick. With count 0, next(1) is 0 and the insert goes to position 1.
        const uint32_t action = count < 3 ? 0 : next(3);
        // Keys are picked at random, so entries are not kept in order; prefixes are still counted
        // against whichever entry comes before.
        const Bytes& key = keys[next(uint32_t(keys.size()))];
        if (action == 0)
          page.InsertEntry(1 + int(next(uint32_t(count + 1))), key.data(), step, 0);
        else if (action == 1)
          page.RemoveEntry(1 + int(next(uint32_t(count))));
        else
          page.SetKey(1 + int(next(uint32_t(count))), key.data());
        // The reference page gets a copy of the same entries and one full recompute. The changed
        // page must match it in UsedBytes and in every entry's counts.
        TPage fresh(kFile, page.Settings());
        fresh.SetPageType(ptLeaf);
        fresh.InsertEntriesFrom(1, page, 1, page.EntryCount());
        fresh.RecomputeCompression();
        ASSERT_EQ(page.UsedBytes(), fresh.UsedBytes()) << "step " << step;
        for (int i = 1; i <= page.EntryCount(); ++i) {
          ASSERT_EQ(page.PrefixCount(i), fresh.PrefixCount(i)) << "step " << step << " entry " << i;
          ASSERT_EQ(page.TrailingCount(i), fresh.TrailingCount(i)) << "step " << step;
        }
      }
    }
  }
}

TEST_F(PageTest, PackedFormsOfTheModes) {
  // With key length 12, each entry has a 2-byte count field before it and a 4-byte pointer after
  // it. In mode 1 the first entry packs to 2 + 12 + 4 = 18 bytes and the second, sharing 2 leading
  // bytes, to 2 + 10 + 4 = 16, which makes 34.
  const Bytes first = {1, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes second = {1, 'a', 'x', 0, 0, 0, 0, 0, 0, 0, 0, 5};
  struct Case {
    uint8_t mode;
    int index;
    Bytes expected;  // packed bytes of both entries
  };
  const Case cases[] = {
      // Mode 1: the second key shares 2 leading bytes.
      {1, 0, {0, 0, 1, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
              2, 0, 'x', 0, 0, 0, 0, 0, 0, 0, 0, 5, 2, 0, 0, 0}},
      // Mode 2, whole key: 8 and 0 trailing zeros.
      {2, 0, {8, 0, 1, 'a', 'b', 'c', 1, 0, 0, 0,
              0, 0, 1, 'a', 'x', 0, 0, 0, 0, 0, 0, 0, 0, 5, 2, 0, 0, 0}},
      // Mode 2, suffix rule: zeros counted before the suffix, whose 4 bytes are always stored.
      {2, 2, {4, 0, 1, 'a', 'b', 'c', 0, 0, 0, 0, 1, 0, 0, 0,
              5, 0, 1, 'a', 'x', 0, 0, 0, 5, 2, 0, 0, 0}},
      // Mode 3 without the rule: P 0 / T 8, then P 2 / T 0 (the key ends in 5).
      {3, 0, {0, 8, 1, 'a', 'b', 'c', 1, 0, 0, 0,
              2, 0, 'x', 0, 0, 0, 0, 0, 0, 0, 0, 5, 2, 0, 0, 0}},
      // Mode 3 with the rule: P 2 / T 5 (zeros before the suffix), then the suffix.
      {3, 2, {0, 4, 1, 'a', 'b', 'c', 0, 0, 0, 0, 1, 0, 0, 0,
              2, 5, 'x', 0, 0, 0, 5, 2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TPage page(kFile, Settings(12, c.mode, c.index));
    page.SetPageType(ptRootLeaf);
    Append(page, first, 1);
    Append(page, second, 2);
    page.RecomputeCompression();
    // UsedBytes must equal the packed length exactly; in mode 2 with the suffix rule that is 14 +
    // 13 = 27.
    EXPECT_EQ(page.UsedBytes(), c.expected.size()) << int(c.mode) << "/" << c.index;
    Image image;
    page.SaveToImage(image.data());
    // The entry area starts at byte 13, right after the page header.
    EXPECT_EQ(Bytes(image.begin() + 13, image.begin() + 13 + long(c.expected.size())), c.expected)
        << int(c.mode) << "/" << c.index;
    // The header keeps the used-byte count as a 16-bit value at byte 11.
    EXPECT_EQ(DecodeU16(image.data() + 11), c.expected.size());
    // The byte right after the last packed entry must read 0 even though the image was never
    // initialized, so the save writes past the entries as well.
    EXPECT_EQ(image[13 + c.expected.size()], 0);
  }
}

TEST_F(PageTest, ModeTwoCutsTwentyTrailingZeros) {
  Bytes key(28, 0);
  for (int i = 0; i < 8; ++i) key[size_t(i)] = uint8_t(i + 1);
  // Whole key: T = 20, 8 key bytes stored.
  TPage primary(kFile, Settings(28, 2, 0));
  primary.SetPageType(ptLeaf);
  Append(primary, key, 9);
  primary.RecomputeCompression();
  EXPECT_EQ(primary.TrailingCount(1), 20);
  // The 6 is the 2-byte count plus the 4-byte pointer, so 28 - 20 + 6 = 14 bytes.
  EXPECT_EQ(primary.UsedBytes(), 28u - 20 + 6);
  // Suffix rule: zeros are counted before the 4 suffix bytes (16 here), which are stored even
  // though they are zero.
  TPage secondary(kFile, Settings(28, 2, 4));
  secondary.SetPageType(ptLeaf);
  Append(secondary, key, 9);
  secondary.RecomputeCompression();
  EXPECT_EQ(secondary.TrailingCount(1), 16);
  EXPECT_EQ(secondary.UsedBytes(), 28u - 16 + 6);
  Image image;
  secondary.SaveToImage(image.data());
  EXPECT_EQ(Bytes(image.begin() + 13, image.begin() + 13 + 18),
            (Bytes{16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 9, 0, 0, 0}));
  ExpectRoundTrip(secondary);
  ExpectRoundTrip(primary);
}

TEST_F(PageTest, ModeThreeFallsBackToThePlainLayoutNearTheSuffix) {
  // L - P < 5: the second key shares all but its last 3 bytes.
  const Bytes first = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
  const Bytes second = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 4};
  TPage page(kFile, Settings(12, 3, 2));
  page.SetPageType(ptLeaf);
  Append(page, first, 1);
  Append(page, second, 2);
  page.RecomputeCompression();
  // The second key shares 11 of its 12 bytes, which leaves 1 byte (fewer than 5) after the prefix.
  // The plain layout therefore applies, with no kept suffix and no trailing count.
  EXPECT_EQ(page.PrefixCount(2), 11);
  EXPECT_EQ(page.TrailingCount(2), 0);
  Image image;
  page.SaveToImage(image.data());
  const size_t second_at = 13 + 2 + 8 + 4 + 4;  // after entry 1: P/T, 8 key bytes, suffix, pointer
  // The second entry is the counts 11 and 0, its one remaining key byte 4 and the pointer 2, which
  // is 7 bytes.
  EXPECT_EQ(Bytes(image.begin() + long(second_at), image.begin() + long(second_at) + 7),
            (Bytes{11, 0, 4, 2, 0, 0, 0}));
  ExpectRoundTrip(page);
}

// A mode-1 leaf of 39 entries with key length 100: 38 unshared entries of 106 bytes and one of
// 106 - shared bytes.
void FillToSize(TPage& page, uint8_t shared) {
  // Each key starts with i + 1, so its first byte differs from its neighbour's and no prefix is
  // shared. Each entry packs to 100 + 6 = 106 bytes, 38 * 106 = 4028 in all.
  for (int i = 0; i < 38; ++i) {
    Bytes key(100, uint8_t(i));
    key[0] = uint8_t(i + 1);
    Append(page, key, i + 1);
  }
  // The last key copies entry 38's and changes the byte at `shared`, so it shares exactly `shared`
  // leading bytes with that entry.
  Bytes last(page.Key(38), page.Key(38) + 100);
  last[shared] = 0xEE;
  Append(page, last, 39);
}

TEST_F(PageTest, CompressedLeafMayUseExactly4083Bytes) {
  TPage full(kFile, Settings(100, 1));
  full.SetPageType(ptLeaf);
  // 4028 + (106 - 51) = 4083, the whole entry area, which must still fit.
  FillToSize(full, 51);
  EXPECT_FALSE(full.Overflows());
  EXPECT_EQ(full.UsedBytes(), 4083u);
  ExpectRoundTrip(full);

  TPage over(kFile, Settings(100, 1));
  over.SetPageType(ptLeaf);
  // One shared byte less gives 4084, one byte over the area.
  FillToSize(over, 50);
  EXPECT_TRUE(over.Overflows());
  EXPECT_EQ(over.UsedBytes(), 4084u);
  Image image;
  // Saving an overflowing compressed leaf is refused with the corruption error.
  EXPECT_EQ(EngineErrorOf([&] { over.SaveToImage(image.data()); }), kErrIndexPageCorrupt);
}

TEST_F(PageTest, UncompressedPagesOverflowByCount) {
  TPage leaf(kFile, Settings(20, 0));
  leaf.SetPageType(ptLeaf);
  // 157 leaf entries with key length 20 fit, matching Capacities; the 158th overflows by count.
  for (int i = 0; i < 157; ++i) Append(leaf, Bytes(20, uint8_t(i)), i);
  EXPECT_FALSE(leaf.Overflows());
  ExpectRoundTrip(leaf);
  Append(leaf, Bytes(20, 0xFF), 999);
  EXPECT_TRUE(leaf.Overflows());
  TPage node(kFile, Settings(20, 2));  // compression does not apply to nodes
  node.SetPageType(ptNode);
  // 137 node entries are one over the node capacity of 136; compression mode 2 changes nothing for
  // a node.
  for (int i = 0; i < 137; ++i) Append(node, Bytes(20, uint8_t(i)), i, 1);
  EXPECT_TRUE(node.Overflows());
  node.RemoveEntry(137);
  EXPECT_FALSE(node.Overflows());
  ExpectRoundTrip(node);
}

TEST_F(PageTest, FreeChainPageForm) {
  TPage page(kFile, Settings(12, 0));
  page.SetPageType(ptLeaf);
  Append(page, SampleKeys()[0], 1);
  page.SetNextPage(8192);
  // A freed page saves in the free-chain form: entry count 0 at byte 1, the next page at byte 7,
  // and every byte from 13 on zero.
  page.MarkFreed();
  Image image;
  page.SaveToImage(image.data());
  EXPECT_EQ(DecodeU16(image.data() + 1), 0);
  EXPECT_EQ(DecodeU32(image.data() + 7), 8192u);
  for (size_t i = 13; i < kIndexPageSize; ++i) ASSERT_EQ(image[i], 0) << i;
  TPage loaded(kFile, Settings(12, 0));
  loaded.LoadFromImage(image.data(), false);
  EXPECT_EQ(loaded.EntryCount(), 0);
  EXPECT_EQ(loaded.NextPage(), 8192u);
  // The freed mark is not stored in the image, so a loaded page is not freed.
  EXPECT_FALSE(loaded.Freed());
}

TEST_F(PageTest, EmptyFlagSkipsTheEntries) {
  TPage page(kFile, Settings(12, 2));
  page.SetPageType(ptLeaf);
  for (const Bytes& key : SampleKeys()) Append(page, key, 1);
  page.SetNextPage(4096);
  Image image;
  page.SaveToImage(image.data());
  TPage loaded(kFile, Settings(12, 2));
  // Passing true reads only the header: there are no entries and UsedBytes is 0, but the page type
  // and next page are kept.
  loaded.LoadFromImage(image.data(), true);
  EXPECT_EQ(loaded.EntryCount(), 0);
  EXPECT_EQ(loaded.UsedBytes(), 0u);
  EXPECT_EQ(loaded.NextPage(), 4096u);
  EXPECT_EQ(loaded.PageType(), ptLeaf);
}

TEST_F(PageTest, EncryptedImagesAreScrambled) {
  TPageSettings settings = Settings(12, 1);
  TPage plain(kFile, settings);
  settings.Encrypted = true;
  TPage secret(kFile, settings);
  for (TPage* page : {&plain, &secret}) {
    page->SetPageType(ptLeaf);
    for (const Bytes& key : SampleKeys()) Append(*page, key, 3);
  }
  Image a;
  Image b;
  plain.SaveToImage(a.data());
  secret.SaveToImage(b.data());
  EXPECT_NE(a, b);
  const TScrambleKeys keys = ScrambleSettings().Records;
  // One more pass of ScrambleBlock with the record keys must turn the saved encrypted image back
  // into the plain one.
  ScrambleBlock(b.data(), kIndexPageSize, keys.Key1, keys.Key2);
  EXPECT_EQ(a, b);
  ExpectRoundTrip(secret);
}

// A flush visits only the pages its list was told of; pages merely read must not be among them.
TEST_F(PageTest, LoadedPagesStayOffTheDirtyList) {
  for (uint8_t mode : {uint8_t(0), uint8_t(3)}) {
    // Mode 0 and mode 3 take the uncompressed and the compressed load paths.
    TPage source(kFile, Settings(12, mode, mode == 0 ? 0 : 1));
    source.SetPageType(ptRootLeaf);
    for (int i = 0; i < 3; ++i) Append(source, SampleKeys()[size_t(i)], i + 1);
    Image image;
    source.SaveToImage(image.data());
    TPageList list;
    // The page is created through a list, so it can report turning dirty to that list.
    TPage* page = list.Create(kFile, source.Settings());
    page->LoadFromImage(image.data(), false);
    // A second load over existing entries must also leave the page off the dirty list.
    page->LoadFromImage(image.data(), false);  // over a page that already has entries
    EXPECT_EQ(page->EntryCount(), 3);
    EXPECT_TRUE(list.DirtyPages().empty()) << int(mode);
    // A real change puts the page on its list's dirty pages exactly once.
    page->SetPointer(1, 9);
    EXPECT_EQ(list.DirtyPages().size(), 1u) << int(mode);
  }
}

TEST_F(PageTest, DirtyOnlyOnChange) {
  TPage page(kFile, Settings(12, 0));
  EXPECT_FALSE(page.Dirty());
  // Setters given the value a field already holds do not mark the page dirty; only a real change
  // does.
  page.SetPageType(0);
  page.SetPriorPage(0);
  page.SetNextPage(0);
  page.SetEntryCount(0);
  EXPECT_FALSE(page.Dirty());
  page.SetNextPage(4096);
  EXPECT_TRUE(page.Dirty());
  Image image;
  // A save clears the dirty mark.
  page.SaveToImage(image.data());
  EXPECT_FALSE(page.Dirty());
  page.SetPageType(ptRootLeaf);
  EXPECT_TRUE(page.Dirty());
  page.SaveToImage(image.data());
  Append(page, SampleKeys()[0], 1);
  EXPECT_TRUE(page.Dirty());
  page.SaveToImage(image.data());
  page.SetPointer(1, 5);
  EXPECT_TRUE(page.Dirty());
  // Reset drops the entries and the next page and leaves the page clean.
  page.Reset(Settings(12, 0));
  EXPECT_FALSE(page.Dirty());
  EXPECT_EQ(page.EntryCount(), 0);
  EXPECT_EQ(page.NextPage(), 0u);
}

TEST_F(PageTest, PinsStopAt64) {
  TPage page(kFile, Settings(12, 0));
  // 64 pins are allowed; the 65th raises the corruption error and leaves the count at 64.
  for (int i = 0; i < 64; ++i) page.Pin();
  EXPECT_EQ(EngineErrorOf([&] { page.Pin(); }), kErrIndexPageCorrupt);
  EXPECT_EQ(page.PinCount(), 64);
  page.ClearPins();
  // After ClearPins the count is 0, and an Unpin does not take it below 0.
  page.Unpin();
  EXPECT_EQ(page.PinCount(), 0);
}

TEST_F(PageTest, EntryHelpers) {
  TPage page(kFile, Settings(4, 0));
  page.SetPageType(ptNode);
  // This node has key length 4. KeyCount sums the subtree counts: 3 + 5 + 4 = 12, then 3 + 6 + 4 =
  // 13 once entry 2's count becomes 6.
  Append(page, {0, 0, 0, 2}, 8192, 5);
  page.InsertEntry(1, Bytes{0, 0, 0, 1}.data(), 4096, 3);
  page.InsertEntry(3, Bytes{0, 0, 0, 3}.data(), 12288, 4);
  ASSERT_EQ(page.EntryCount(), 3);
  EXPECT_EQ(KeyAt(page, 1), (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(KeyAt(page, 3), (Bytes{0, 0, 0, 3}));
  EXPECT_EQ(page.KeyCount(), 12);
  page.SetSubtreeCount(2, 6);
  // SetKey changes only the key; entry 2 keeps its subtree count (KeyCount stays 13) and its
  // pointer 8192.
  page.SetKey(2, Bytes{0, 0, 0, 9}.data());
  EXPECT_EQ(page.KeyCount(), 13);
  EXPECT_EQ(KeyAt(page, 2), (Bytes{0, 0, 0, 9}));

  TPage right(kFile, Settings(4, 0));
  right.SetPageType(ptNode);
  // Moves 2 entries, starting at entry 2 of page, to position 1 of right. Right then holds
  // pointers 8192 and 12288 with counts 6 and 4.
  TPage::MoveEntries(page, 2, 2, right, 1);
  EXPECT_EQ(page.EntryCount(), 1);
  ASSERT_EQ(right.EntryCount(), 2);
  EXPECT_EQ(right.Pointer(1), 8192);
  EXPECT_EQ(right.SubtreeCount(2), 4);
  // Moving right's entry 2 to the front of page gives the pointers 12288 and 4096.
  TPage::MoveEntries(right, 2, 1, page, 1);  // to the front
  EXPECT_EQ(page.Pointer(1), 12288);
  EXPECT_EQ(page.Pointer(2), 4096);
  page.RemoveEntry(1);
  EXPECT_EQ(page.EntryCount(), 1);
  EXPECT_EQ(page.Pointer(1), 4096);
  // Only the entry with pointer 4096 and subtree count 3 remains.
  EXPECT_EQ(page.KeyCount(), 3);
}

TEST_F(PageTest, EntriesBeyondTheCountAreZero) {
  TPage page(kFile, Settings(12, 0));
  page.SetPageType(ptLeaf);
  for (const Bytes& key : SampleKeys()) Append(page, key, 77);
  // Shrinking to 2 entries and growing back to 7 must not bring back the old entries; entries 3 to
  // 7 read as zero.
  page.SetEntryCount(2);
  page.SetEntryCount(7);
  for (int i = 3; i <= 7; ++i) {
    EXPECT_EQ(KeyAt(page, i), Bytes(12, 0));
    EXPECT_EQ(page.Pointer(i), 0);
  }
  // Growing past one 4083-byte step keeps the entries.
  for (int i = 0; i < 400; ++i) Append(page, Bytes(12, uint8_t(i)), i);
  EXPECT_EQ(KeyAt(page, 1), SampleKeys()[0]);
  // After 7 + 400 entries, the last append (i = 399) is entry 407.
  EXPECT_EQ(page.Pointer(407), 399);
}

TEST_F(PageTest, CorruptImagesAreRefused) {
  Image image{};
  image[0] = ptNode;
  // 4083 / 20 + 1 = 205 node entries of 20 bytes would need 4100 bytes, more than the area, so the
  // count alone is refused.
  EncodeU16(image.data() + 1, 4083 / 20 + 1);  // key length 12: 20 bytes per node entry
  TPage page(kFile, Settings(12, 0));
  EXPECT_EQ(EngineErrorOf([&] { page.LoadFromImage(image.data(), false); }), kErrIndexPageCorrupt);
  // A mode-1 entry whose prefix is longer than the key.
  image.fill(0);
  image[0] = ptLeaf;
  EncodeU16(image.data() + 1, 2);
  // In mode 1 the zeroed first entry takes 2 + 12 + 4 = 18 bytes, so byte 31 holds the second
  // entry's prefix. It is set to 13, one more than the key length.
  EncodeU16(image.data() + 13 + 2 + 12 + 4, 13);
  TPage mode1(kFile, Settings(12, 1));
  EXPECT_EQ(EngineErrorOf([&] { mode1.LoadFromImage(image.data(), false); }), kErrIndexPageCorrupt);
  // A page type above 3.
  image.fill(0);
  // Type 4 is above ptRootLeaf, the highest page type accepted.
  image[0] = 4;
  EncodeU16(image.data() + 1, 1);
  EXPECT_EQ(EngineErrorOf([&] { page.LoadFromImage(image.data(), false); }), kErrIndexPageCorrupt);
  // Compressed entries running past the end of the page.
  image.fill(0);
  image[0] = ptLeaf;
  // 1000 zeroed mode-1 entries of 18 bytes each would run past the end of the page long before the
  // used-bytes check.
  EncodeU16(image.data() + 1, 1000);
  EXPECT_EQ(EngineErrorOf([&] { mode1.LoadFromImage(image.data(), false); }), kErrIndexPageCorrupt);
  // Sound compressed entries under a used-bytes field that does not add up.
  TPage good(kFile, Settings(12, 3, 2));
  good.SetPageType(ptLeaf);
  for (const Bytes& key : SampleKeys()) Append(good, key, 1);
  good.SaveToImage(image.data());
  // The entries are sound, but the used-bytes field is one more than they take, so the final
  // consumed-bytes check fails.
  EncodeU16(image.data() + 11, uint16_t(good.UsedBytes() + 1));
  TPage loaded(kFile, good.Settings());
  EXPECT_EQ(EngineErrorOf([&] { loaded.LoadFromImage(image.data(), false); }),
            kErrIndexPageCorrupt);
}

}  // namespace
}  // namespace korvel
