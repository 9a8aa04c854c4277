#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/conversions.h"
#include "engine/base/file_handler.h"
#include "engine/base/scramble_settings.h"
#include "engine/index/index_file.h"
#include "engine/index/index_test_support.h"
#include "testing/engine_fixture.h"
#include "testing/file_bytes.h"
#include "testing/table_fixture.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

using testing::CountingIndexFile;
using testing::EngineErrorOf;
using testing::FakeTable;
using testing::MakeDescriptor;
using Write = std::pair<int64_t, int32_t>;

class PageCacheTest : public testing::EngineTest {
 protected:
  // Without a budget every list holds exactly kPagesPerIndex pages, the room the cases below
  // are about; the budget has its own case.
  void SetUp() override {
    EngineTest::SetUp();
    field_ = table_.AddField(fldInteger);
    SetPageCacheBudget({0, 0});
  }
  void TearDown() override {
    SetPageCacheBudget(kDefaultPageCacheBudget);
    EngineTest::TearDown();
  }

  // T.IDX with a primary index (key length 5) and one secondary index in compression mode 3.
  void Create() {
    TIndexFile file(&table_);
    file.SetFileName(dir_.File("T"));
    file.SetExclusive(true);
    file.CreateFile();
    file.Header().SetDescriptor(0, MakeDescriptor(table_, 0, {field_}, true));
    TIndexDescriptor secondary = MakeDescriptor(table_, 1, {field_}, false, "Second");
    secondary.Compression = 3;
    file.Header().SetDescriptor(1, secondary);
    file.Header().SetSecondaryCount(1);
    file.WriteIndexHeader(false);
    file.Close();
  }
  std::unique_ptr<CountingIndexFile> Open(bool exclusive = false) {
    auto file = std::make_unique<CountingIndexFile>(&table_);
    file->SetFileName(dir_.File("T"));
    file->SetExclusive(exclusive);
    file->Open();
    return file;
  }
  // Appends a page at the end of the file: a root leaf with one entry per key value.
  static TPage* Append(TIndexFile& file, const std::vector<int32_t>& values = {}) {
    const TPageFetch fetch = file.GetPage(file.GetEndOffset(), false);
    EXPECT_NE(fetch.Page, nullptr);
    fetch.Page->SetPageType(ptRootLeaf);
    for (int32_t v : values) {
      uint8_t key[kMaxKeyLength] = {1};  // zero beyond the field: the row id suffix too
      EncodeU32BE(key + 1, uint32_t(v) ^ 0x80000000u);
      fetch.Page->InsertEntry(fetch.Page->EntryCount() + 1, key, v * 10, 0);
    }
    return fetch.Page;
  }
  // A sharing cursor's file keeps the images of the pages it changes and writes only what
  // differs from them; an exclusive one writes whole pages.
  void SetUpFile(std::unique_ptr<CountingIndexFile>& file, int pages, bool exclusive = false) {
    Create();
    file = Open(exclusive);
    for (int i = 0; i < pages; ++i) file->ReleasePage(Append(*file, {i, i + 1}));
    ASSERT_TRUE(file->FlushPages());
    file->WriteIndexHeader(false);
    file->Writes.clear();
  }

  // The cache's own invariants hold (distinct offsets, pins remembered, dirty pages noted,
  // growth within the budget).
  static void ExpectIntact(const TIndexFile& file) {
    EXPECT_NO_THROW(file.PageCache().CheckInvariants());
  }

  testing::TempDir dir_;
  FakeTable table_;
  int field_ = 0;
};

TEST_F(PageCacheTest, OffsetZeroAndAppending) {
  Create();
  auto file = Open();
  const TPageFetch none = file->GetPage(0, false);
  EXPECT_EQ(none.Page, nullptr);
  EXPECT_FALSE(none.Restart);
  EXPECT_FALSE(file->Header().Modified());
  const TPageFetch fetch = file->GetPage(4096, false);
  ASSERT_NE(fetch.Page, nullptr);
  EXPECT_EQ(fetch.Page->Offset(), 4096u);
  EXPECT_EQ(fetch.Page->PinCount(), 1);
  EXPECT_EQ(fetch.Page->EntryCount(), 0);
  EXPECT_EQ(fetch.Page->KeyLength(), 5);
  EXPECT_EQ(file->GetEndOffset(), 8192u);
  EXPECT_TRUE(file->Header().Modified());
  EXPECT_EQ(file->Reads, 1);  // the header only: an appended page is not read
  file->ReleasePage(fetch.Page);
  file->ReleasePage(nullptr);
  EXPECT_EQ(fetch.Page->PinCount(), 0);
  // Flushing writes it even though nothing was put into it, so the file covers EndOffset.
  EXPECT_TRUE(file->FlushPages());
  EXPECT_EQ(file->GetSize(), 8192);
}

TEST_F(PageCacheTest, AppendingBeyondTheLimitIsRefused) {
  Create();
  auto file = Open();
  file->Header().SetEndOffset(2000003072);
  EXPECT_EQ(EngineErrorOf([&] { file->GetPage(2000003072, false); }), kErrDataFileFull);
  file->Header().SetEndOffset(1999998976);  // below the limit: still appends
  EXPECT_NE(file->GetPage(1999998976, false).Page, nullptr);
}

TEST_F(PageCacheTest, ThirtyOnePinnedPagesFillTheList) {
  Create();
  auto file = Open();
  for (size_t i = 0; i < kPagesPerIndex; ++i) Append(*file);
  EXPECT_EQ(file->CachedPageCount(0), kPagesPerIndex);
  EXPECT_EQ(EngineErrorOf([&] { file->GetPage(file->GetEndOffset(), false); }),
            kErrIndexPageCorrupt);
  // Another index has a list of its own.
  file->SelectIndex(1);
  EXPECT_NE(file->GetPage(file->GetEndOffset(), false).Page, nullptr);
  EXPECT_EQ(file->CachedPageCount(1), 1u);
}

// Both cache limits keep the corruption code but say that a limit was reached, not damage found.
TEST_F(PageCacheTest, CacheLimitsSayTheyAreLimits) {
  Create();
  auto file = Open();
  const auto textOf = [&](uint32_t offset) {
    try {
      file->GetPage(offset, false);
    } catch (const EKORVELEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), kErrIndexPageCorrupt);
      return e.Errors()[0].Message;
    }
    return std::string("no error");
  };
  const uint32_t first = file->GetEndOffset();
  Append(*file);
  for (uint16_t i = 1; i < kMaxPagePins; ++i) file->GetPage(first, false);
  EXPECT_TRUE(textOf(first).ends_with(
      "(limit reached, not damage: page 1 of index Primary pinned 64 times)"))
      << textOf(first);
  for (size_t i = 1; i < kPagesPerIndex; ++i) Append(*file);
  EXPECT_TRUE(textOf(file->GetEndOffset())
                  .ends_with("(limit reached, not damage: all 31 cached pages of index Primary "
                             "pinned)"))
      << textOf(file->GetEndOffset());
}

TEST_F(PageCacheTest, ListsGrowPastTheirRoomOnlyWithinTheBudget) {
  SetPageCacheBudget({40, 70});
  Create();
  {
    auto file = Open();  // shared: 40 pages in all
    for (int i = 0; i < 45; ++i) file->ReleasePage(Append(*file));
    EXPECT_EQ(file->CachedPageCount(0), 40u);
    EXPECT_EQ(file->Writes.size(), 5u);  // each page beyond the budget wrote out the oldest
    ExpectIntact(*file);
    // With the budget spent, another index first fills its own room of 31...
    file->SelectIndex(1);
    for (int i = 0; i < 31; ++i) file->ReleasePage(Append(*file));
    EXPECT_EQ(file->CachedPageCount(1), kPagesPerIndex);
    EXPECT_EQ(file->CachedPageTotal(), 40u + kPagesPerIndex);
    // ...then takes the pages used longest ago from the list beyond its room (written out
    // first, as they changed), so the total stays.
    file->Writes.clear();
    for (int i = 0; i < 4; ++i) file->ReleasePage(Append(*file));
    EXPECT_EQ(file->CachedPageCount(1), kPagesPerIndex + 4);
    EXPECT_EQ(file->CachedPageCount(0), 36u);
    EXPECT_EQ(file->Writes, (std::vector<Write>{{6 * 4096, 4096}, {7 * 4096, 4096},
                                                 {8 * 4096, 4096}, {9 * 4096, 4096}}));
    ExpectIntact(*file);
    file->SelectIndex(0);
    TPage* held = file->GetPage(45 * 4096, false).Page;  // pinned
    file->TrimPageCaches();
    EXPECT_EQ(file->CachedPageCount(0), 36u);  // every page changed or held: none may go
    file->ReleasePage(held);
    file->FlushPages();
    file->TrimPageCaches();
    EXPECT_EQ(file->CachedPageCount(0), kPagesPerIndex);
    ExpectIntact(*file);
  }
  auto file = Open(true);  // exclusive: its own, larger budget
  for (int i = 0; i < 75; ++i) file->ReleasePage(Append(*file));
  EXPECT_EQ(file->CachedPageCount(0), 70u);
  ExpectIntact(*file);
}

// A walk made again and again over more pages than the budget holds: taking the least recently
// used page for each new one loses every page just before the next walk wants it, so each walk
// reads them all again; a rewalk keeps the pages it read first and reads only the rest, the same
// few every time.
TEST_F(PageCacheTest, ARewalkLongerThanTheBudgetReadsOnlyItsLastPagesAgain) {
  SetPageCacheBudget({40, 70});
  const struct {
    TPageAccess access;
    int readsAgain;  // page reads of each walk after the first
  } cases[] = {{TPageAccess::Random, 50}, {TPageAccess::Rewalk, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.access == TPageAccess::Random ? "random" : "rewalk");
    std::unique_ptr<CountingIndexFile> file;
    SetUpFile(file, 50);
    file->InvalidatePages();
    for (int walk = 0; walk < 4; ++walk) {
      const int reads = file->Reads;
      for (uint32_t page = 1; page <= 50; ++page) {
        TPage* p = file->GetPage(page * kIndexPageSize, false, c.access).Page;
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->Pointer(1), int32_t(page - 1) * 10);
        file->ReleasePage(p);
      }
      EXPECT_EQ(file->Reads - reads, walk == 0 ? 50 : c.readsAgain) << "walk " << walk;
      EXPECT_EQ(file->CachedPageTotal(), 40u);
      ExpectIntact(*file);
    }
    if (HasFailure()) return;
    // A read failing in the part beyond the budget fails that walk only: the cache stays sound
    // and the next walk finds every page as the file holds it.
    {
      int readsLeft = 5;
      testing::ScopedFileFault fault([&](const TFileHandler&, TFileCall call, int64_t) {
        return call == TFileCall::Read && --readsLeft < 0 ? 23u : 0u;  // ERROR_CRC
      });
      EXPECT_EQ(EngineErrorOf([&] {
                  for (uint32_t page = 1; page <= 50; ++page)
                    file->ReleasePage(file->GetPage(page * kIndexPageSize, false, c.access).Page);
                }),
                kErrReadFailed);
    }
    ExpectIntact(*file);
    for (uint32_t page = 1; page <= 50; ++page) {
      TPage* p = file->GetPage(page * kIndexPageSize, false, c.access).Page;
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->Pointer(1), int32_t(page - 1) * 10) << "page " << page;
      file->ReleasePage(p);
    }
    EXPECT_LE(file->CachedPageTotal(), 40u);
    ExpectIntact(*file);
  }
}

TEST_F(PageCacheTest, FlushWritesOneRunOfConsecutivePages) {
  std::unique_ptr<CountingIndexFile> file;
  SetUpFile(file, 4, true);  // pages 4096 .. 16384, all clean now
  for (uint32_t offset : {4096u, 8192u, 16384u}) {
    TPage* page = file->GetPage(offset, false).Page;
    page->SetPointer(1, int32_t(offset));
    file->ReleasePage(page);
  }
  TPage* pinned = file->GetPage(12288, false).Page;
  pinned->SetPointer(1, 5);  // dirty but pinned: stays in the cache
  EXPECT_TRUE(file->FlushPages());
  EXPECT_EQ(file->Writes, (std::vector<Write>{{4096, 8192}, {16384, 4096}}));
  EXPECT_TRUE(pinned->Dirty());
  file->ReleasePage(pinned);
  file->Writes.clear();
  EXPECT_TRUE(file->FlushPages());
  EXPECT_EQ(file->Writes, (std::vector<Write>{{12288, 4096}}));
  EXPECT_FALSE(file->FlushPages());
}

// A sharing cursor's pages keep their file image from their first change: a flush writes only
// the bytes that differ from it (still one write per run), nothing for a page changed back, and
// hands the images to the write capture, whose roll-back then gives the file back byte for byte.
TEST_F(PageCacheTest, SharedFlushesWriteOnlyWhatDiffersFromTheKeptImages) {
  std::unique_ptr<CountingIndexFile> file;
  SetUpFile(file, 4);  // pages 4096 .. 16384 (entry 1's pointer 10 * (page - 1)), clean
  const std::vector<uint8_t> before = testing::ReadFileBytes(file->FileName());
  file->BeginWriteCapture();
  for (uint32_t offset : {4096u, 8192u, 16384u}) {
    TPage* page = file->GetPage(offset, false).Page;
    const int32_t old = page->Pointer(1);
    page->SetPointer(1, int32_t(offset));
    if (offset == 16384) page->SetPointer(1, old);  // back to its image
    EXPECT_NE(page->KeptImage(), nullptr);
    file->ReleasePage(page);
  }
  const int reads = file->Reads;
  EXPECT_TRUE(file->FlushPages());
  EXPECT_EQ(file->Reads, reads);  // the images were handed, not read back
  // Entry 1's pointer is at byte 18 of a page; its low bytes changed (0 to 0x1000, 10 to
  // 0x2000): one write from the first changed byte of the run to its last.
  EXPECT_EQ(file->Writes, (std::vector<Write>{{4096 + 18 + 1, 4096 + 1}}));
  EXPECT_FALSE(testing::ReadFileBytes(file->FileName()) == before);
  ASSERT_TRUE(file->RollBackWrites());
  EXPECT_TRUE(testing::ReadFileBytes(file->FileName()) == before);
}

// Pages whose write failed stay dirty, whether flushed or written to make room, and reach the
// file at the next flush.
TEST_F(PageCacheTest, PagesWhoseWriteFailedStayDirty) {
  std::unique_ptr<CountingIndexFile> file;
  SetUpFile(file, 4, true);  // pages 4096 .. 16384, clean
  for (uint32_t offset : {4096u, 16384u}) {
    TPage* page = file->GetPage(offset, false).Page;
    page->SetPointer(1, 7);
    file->ReleasePage(page);
  }
  int writes = 0;
  {
    testing::ScopedWriteFault fault([&](const TFileHandler&, int32_t) { return ++writes == 2; });
    EXPECT_EQ(EngineErrorOf([&] { file->FlushPages(); }), kErrWriteFailed);
  }
  ExpectIntact(*file);
  file->Writes.clear();
  EXPECT_TRUE(file->FlushPages());
  EXPECT_EQ(file->Writes, (std::vector<Write>{{16384, 4096}}));
  // A full list of dirty pages writes its oldest to make room; a failure keeps it dirty.
  for (uint32_t offset = 4096; offset <= 16384; offset += 4096) {
    TPage* page = file->GetPage(offset, false).Page;
    page->SetPointer(1, 8);
    file->ReleasePage(page);
  }
  for (size_t i = 4; i < kPagesPerIndex; ++i) file->ReleasePage(Append(*file));
  {
    testing::ScopedWriteFault fault([](const TFileHandler&, int32_t) { return true; });
    EXPECT_EQ(EngineErrorOf([&] { Append(*file); }), kErrWriteFailed);
  }
  ExpectIntact(*file);
  file->Writes.clear();
  EXPECT_TRUE(file->FlushPages());
  EXPECT_EQ(file->Writes, (std::vector<Write>{{4096, int32_t(kPagesPerIndex * 4096)}}));
}

TEST_F(PageCacheTest, PagesComeBackFromTheFileAfterInvalidation) {
  std::unique_ptr<CountingIndexFile> file;
  SetUpFile(file, 2);
  const int reads = file->Reads;
  TPage* page = file->GetPage(8192, false).Page;
  EXPECT_EQ(file->Reads, reads);  // cached
  file->Cursor().CurrentPage = page;
  file->InvalidatePages();
  EXPECT_EQ(file->Cursor().CurrentPage, nullptr);
  EXPECT_EQ(page->Offset(), 0u);
  EXPECT_EQ(page->PinCount(), 0);
  ExpectIntact(*file);
  const int beginReads = table_.BeginReads;
  page = file->GetPage(8192, false).Page;
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(file->Reads, reads + 1);
  EXPECT_EQ(table_.BeginReads, beginReads + 1);
  EXPECT_EQ(page->PageType(), ptRootLeaf);
  ASSERT_EQ(page->EntryCount(), 2);
  EXPECT_EQ(page->Pointer(1), 10);
  EXPECT_EQ(page->Pointer(2), 20);
  EXPECT_FALSE(page->Dirty());
  // With strict change detection the lock is already held: no BeginRead.
  table_.Strict = true;
  file->InvalidatePages();
  EXPECT_NE(file->GetPage(4096, false).Page, nullptr);
  EXPECT_EQ(table_.BeginReads, beginReads + 1);
  EXPECT_EQ(file->Reads, reads + 2);
}

TEST_F(PageCacheTest, AChangeFoundWhileReadingRestarts) {
  std::unique_ptr<CountingIndexFile> file;
  SetUpFile(file, 2);
  file->InvalidatePages();
  table_.ReportChange = true;
  const int reads = file->Reads;
  const TPageFetch fetch = file->GetPage(4096, false);
  EXPECT_EQ(fetch.Page, nullptr);
  EXPECT_TRUE(fetch.Restart);
  EXPECT_EQ(file->Reads, reads);
  table_.ReportChange = false;
  EXPECT_NE(file->GetPage(4096, false).Page, nullptr);
}

TEST_F(PageCacheTest, AFullListReusesCleanPagesFirstThenWritesTheOldestDirtyOne) {
  std::unique_ptr<CountingIndexFile> file;
  SetUpFile(file, int(kPagesPerIndex), true);  // pages 4096 .. 31 * 4096, clean
  TPage* oldest = file->GetPage(4096, false).Page;  // now the most recently used
  oldest->SetPointer(1, 99);
  file->ReleasePage(oldest);
  // The least recently used clean page (8192) is reused: nothing written.
  TPage* fresh = Append(*file);
  EXPECT_TRUE(file->Writes.empty());
  EXPECT_EQ(file->CachedPageCount(0), kPagesPerIndex);
  file->ReleasePage(fresh);
  // Dirty every page: the next one needs the least recently used dirty page written first.
  for (uint32_t offset = 12288; offset <= 31 * 4096; offset += 4096) {
    TPage* page = file->GetPage(offset, false).Page;
    page->SetPointer(1, 1);
    file->ReleasePage(page);
  }
  file->Writes.clear();
  Append(*file);
  ASSERT_EQ(file->Writes.size(), 1u);
  EXPECT_EQ(file->Writes[0], Write(4096, 4096));  // page 4096 was used longest ago
  ExpectIntact(*file);
}

// A page whose image is refused leaves nothing behind in the cache: no half-loaded page that a
// later eviction would write (at offset 0, over the header).
TEST_F(PageCacheTest, ARefusedImageLeavesNoDirtyPageBehind) {
  {
    std::unique_ptr<CountingIndexFile> file;
    SetUpFile(file, 2);  // pages 4096 and 8192
  }
  testing::PatchFile(dir_.File("T.IDX"), 8192 + 1, {0xFF, 0x7F});  // an impossible entry count
  auto file = Open();
  file->SelectIndex(1);  // compressed leaves: their entries are taken one by one
  EXPECT_EQ(EngineErrorOf([&] { file->GetPage(8192, false); }), kErrIndexPageCorrupt);
  ExpectIntact(*file);
  for (size_t i = 0; i <= kPagesPerIndex; ++i) file->ReleasePage(Append(*file));
  for (const Write& write : file->Writes) EXPECT_NE(write.first, 0) << "a page was written over the header";
}

TEST_F(PageCacheTest, ShortReadsOnlyForExclusiveFiles) {
  Create();
  {
    auto file = Open(true);
    file->Header().SetEndOffset(3 * 4096);  // the file itself ends at 4096
    file->WriteIndexHeader(true);
    TPage* page = file->GetPage(8192, false).Page;
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->EntryCount(), 0);
  }
  auto shared = Open();
  EXPECT_EQ(EngineErrorOf([&] { shared->GetPage(8192, false); }), kErrReadFailed);
}

TEST_F(PageCacheTest, OffsetsOutsideTheFileAreCorrupt) {
  std::unique_ptr<CountingIndexFile> file;
  SetUpFile(file, 2);
  EXPECT_EQ(EngineErrorOf([&] { file->GetPage(4097, false); }), kErrIndexPageCorrupt);
  EXPECT_EQ(EngineErrorOf([&] { file->GetPage(5 * 4096, false); }), kErrIndexPageCorrupt);
  file->SelectIndex(kPhysicalOrder);
  EXPECT_EQ(EngineErrorOf([&] { file->GetPage(4096, false); }), kErrIndexPageCorrupt);
}

TEST_F(PageCacheTest, CompressedPagesOfASecondaryIndexThroughTheFile) {
  Create();
  auto file = Open();
  file->SelectIndex(1);
  TPage* page = Append(*file, {1, 2, 3, 1000});
  EXPECT_EQ(page->Settings().Compression, 3);
  EXPECT_TRUE(page->Settings().SuffixRule());
  EXPECT_EQ(page->KeyLength(), 9);
  file->ReleasePage(page);
  file->FlushPages();
  file->InvalidatePages();
  page = file->GetPage(4096, false).Page;
  ASSERT_EQ(page->EntryCount(), 4);
  EXPECT_GT(page->UsedBytes(), 0u);
  EXPECT_EQ(page->Pointer(4), 10000);
  EXPECT_EQ(page->Key(4)[4], 0xE8);  // 1000 = 0x3E8
}

TEST_F(PageCacheTest, EncryptedPagesAreScrambledOnDisk) {
  table_.Encrypted = true;
  Create();
  auto file = Open();
  TPage* page = Append(*file, {7});
  std::array<uint8_t, kIndexPageSize> plain;
  TPageSettings settings = page->Settings();
  ASSERT_TRUE(settings.Encrypted);
  file->ReleasePage(page);
  file->FlushPages();
  TFileHandler raw;
  raw.SetFileName(dir_.File("T.IDX"));
  raw.Open();
  raw.Seek(4096, 0);
  raw.Read(plain.data(), int32_t(plain.size()), false);
  const TScrambleKeys keys = ScrambleSettings().Records;
  ScrambleBlock(plain.data(), kIndexPageSize, keys.Key1, keys.Key2);
  EXPECT_EQ(plain[0], ptRootLeaf);
  EXPECT_EQ(DecodeU16(plain.data() + 1), 1);
  file->InvalidatePages();
  page = file->GetPage(4096, false).Page;
  ASSERT_EQ(page->EntryCount(), 1);
  EXPECT_EQ(page->Pointer(1), 70);
}

TEST_F(PageCacheTest, UnpinFreeAndTrim) {
  Create();
  auto file = Open();
  TPage* page = Append(*file);
  page->Pin();
  file->Cursor().CurrentPage = page;
  file->UnpinAllPages();
  EXPECT_EQ(page->PinCount(), 0);
  EXPECT_EQ(file->Cursor().CurrentPage, page);  // the cursor keeps naming its page, unpinned
  file->FreeAllPages();
  EXPECT_EQ(file->Cursor().CurrentPage, nullptr);
  EXPECT_EQ(file->CachedPageCount(0), 0u);
  file->TrimPageCaches();
  EXPECT_EQ(file->CachedPageCount(0), 0u);
  ExpectIntact(*file);
}

// A pin taken past the cache is one UnpinAllPages cannot drop: the page would stay pinned for
// good. The invariant check names it.
TEST_F(PageCacheTest, TheInvariantCheckFindsAPinTheCacheDoesNotKnow) {
  Create();
  auto file = Open();
  TPage* page = Append(*file);
  file->UnpinAllPages();
  ExpectIntact(*file);
  page->Pin();
  EXPECT_THROW(file->PageCache().CheckInvariants(), std::logic_error);
  page->Unpin();
  file->PinPage(page);  // through the cache: remembered
  ExpectIntact(*file);
}

}  // namespace
}  // namespace korvel
