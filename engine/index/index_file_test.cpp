/*
 * Exercises the index file against real files in a temporary directory. A fixture builds T.IDX
 * through TIndexFile, reopens it through CountingIndexFile, which records each header write as an
 * offset and length pair, and compares the raw bytes with the header layout. The tests cover
 * file-name derivation, when and how the header is written, and root and free-chain bookkeeping
 * per index. They also cover change detection between two handles with and without scrambling,
 * index selection by number and name, and the byte-range locks that let readers share and keep
 * writers out. Each test creates its file before opening any handle on it.
 */
#include "engine/index/index_file.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "engine/base/conversions.h"
#include "engine/base/scramble_settings.h"
#include "engine/index/index_test_support.h"
#include "testing/engine_fixture.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

using testing::CountingIndexFile;
using testing::EngineErrorOf;
using testing::FakeTable;
using testing::MakeDescriptor;
using Header = std::array<uint8_t, kIndexHeaderSize>;

class IndexFileTest : public testing::EngineTest {
 protected:
  // The field numbers come from the fake table, so descriptors and expectations refer to the same
  // two fields; the text field has length 8.
  void SetUp() override {
    EngineTest::SetUp();
    number_ = table_.AddField(fldInteger);
    text_ = table_.AddField(fldString, 8);
  }

  // Creates T.IDX: the new-file header, changed by fill, written once.
  void Create(const std::function<void(TIndexHeader&)>& fill = {}) {
    TIndexFile file(&table_);
    file.SetFileName(dir_.File("T"));
    file.SetExclusive(true);
    file.CreateFile();
    // fill edits the new-file header before the single write, so its changes are part of the first
    // header image on disk.
    if (fill) fill(file.Header());
    // An unforced write still stores the header because a new header is marked modified; this
    // write moves the change counter from 0 to 1.
    file.WriteIndexHeader(false);
    file.Close();
  }
  // A table with a primary index on the number, "ByText" (non-unique) and "Both" (unique).
  void CreateWithIndexes() {
    Create([this](TIndexHeader& h) {
      h.SetDescriptor(0, MakeDescriptor(table_, 0, {number_}, true));
      h.SetDescriptor(1, MakeDescriptor(table_, 1, {text_}, false, "ByText"));
      h.SetDescriptor(2, MakeDescriptor(table_, 2, {text_, number_}, true, "Both"));
      h.SetSecondaryCount(2);
    });
  }
  // Each call opens a separate handle on the same file, so tests can play several readers and
  // writers against one another.
  std::unique_ptr<CountingIndexFile> Open(bool exclusive = false) {
    auto file = std::make_unique<CountingIndexFile>(&table_);
    file->SetFileName(dir_.File("T"));
    file->SetExclusive(exclusive);
    file->Open();
    return file;
  }
  // Reads the header straight from disk, past any handle, and checks that the file holds only the
  // header, because no test appends pages.
  Header RawHeader() {
    TFileHandler raw;
    raw.SetFileName(dir_.File("T.IDX"));
    raw.Open();
    Header bytes{};
    raw.Read(bytes.data(), int32_t(bytes.size()), false);
    EXPECT_EQ(raw.GetSize(), int64_t(kIndexHeaderSize));
    return bytes;
  }

  testing::TempDir dir_;
  FakeTable table_;
  int number_ = 0;
  int text_ = 0;
};

TEST_F(IndexFileTest, BuildFileName) {
  TIndexFile file(&table_);
  const std::pair<const char*, const char*> cases[] = {
      {"  Reports.Dat ", "Reports.IDX"},
      {"dir.x/Reports", "dir.x/Reports.IDX"},
      {"C:\\a.b\\T", "C:\\a.b\\T.IDX"},
      {"d/T.old.dat", "d/T.old.IDX"},
  };
  // The extension after the last dot of the final path part is replaced, or .IDX is appended when
  // there is none; surrounding blanks are dropped, and dots in directory names are left alone with
  // either separator.
  for (const auto& [given, expected] : cases) EXPECT_EQ(file.BuildFileName(given), expected);
}

TEST_F(IndexFileTest, NewFileWrittenByTheFirstFlush) {
  Create();
  const Header bytes = RawHeader();
  Header expected{};
  expected[0] = 1;  // change counter, moved by the write
  expected[8] = 3;
  EncodeU32(&expected[9], 4096);
  // Slot 31 starts at 14 + 120 * 31 = 3734; its name and key length are the only non-zero bytes in
  // the descriptor area.
  uint8_t* slot31 = &expected[14 + 120 * 31];
  EncodeShortString(slot31, 30, "Sys Deleted");
  EncodeU16(slot31 + 31, 5);
  expected[3979] = 1;  // stored as it was at the write
  EXPECT_EQ(bytes, expected);

  // Reading the header clears the modified mark in memory, although the disk still holds 1.
  auto file = Open();
  EXPECT_EQ(file->Header().ChangeCounter(), 1);
  EXPECT_FALSE(file->Header().Modified());
  EXPECT_EQ(file->CurrentIndex(), kPrimaryIndex);
  EXPECT_EQ(file->GetFreePageHead(), 4096u);  // empty chain: the end of the file
  // Open ends on the first key; an empty index leaves the cursor before it and after it.
  EXPECT_EQ(file->Cursor().SequenceNumber, 0);
  EXPECT_TRUE(file->AtBOF() && file->AtEOF());
}

TEST_F(IndexFileTest, HeaderIsWrittenOnlyWhenModifiedOrForced) {
  Create();
  auto file = Open();
  // Nothing has changed since the open, so an unforced write issues no write at all and the
  // counter on disk stays 1.
  file->WriteIndexHeader(false);
  EXPECT_TRUE(file->Writes.empty());
  EXPECT_EQ(RawHeader()[0], 1);
  file->SetRootPage(0);  // unchanged value: not a modification
  // The stored free-chain head is 0 even though GetFreePageHead reports 4096, so setting 0 is no
  // change either.
  file->SetFreePageHead(0);
  EXPECT_FALSE(file->Header().Modified());
  // A forced write goes out as one 4096-byte write at offset 0 and still advances the counter.
  file->WriteIndexHeader(true);
  ASSERT_EQ(file->Writes.size(), 1u);
  EXPECT_EQ(file->Writes[0], std::make_pair(int64_t(0), int32_t(4096)));
  EXPECT_EQ(RawHeader()[0], 2);
  EXPECT_EQ(RawHeader()[3979], 0);  // forced without a change: written as 0
  // Two increments and one decrement leave 1 active record and mark the header modified.
  file->IncIndexRecordCount();
  file->IncIndexRecordCount();
  file->DecIndexRecordCount();
  EXPECT_TRUE(file->Header().Modified());
  file->WriteIndexHeader(false);
  EXPECT_EQ(DecodeI32(&RawHeader()[3974]), 1);
  EXPECT_EQ(RawHeader()[0], 3);
}

TEST_F(IndexFileTest, RootAndFreeChainOfTheCurrentIndex) {
  CreateWithIndexes();
  auto file = Open();
  file->SelectIndex(1);
  // The root is set for the selected index only; slot 0 keeps 0.
  file->SetRootPage(8192);
  EXPECT_TRUE(file->Header().Modified());
  // The write clears the modified mark, so the check below shows that the free-chain change alone
  // marks it again.
  file->WriteIndexHeader(false);
  file->SetFreePageHead(12288);
  EXPECT_TRUE(file->Header().Modified());
  EXPECT_EQ(file->GetFreePageHead(), 12288u);
  EXPECT_EQ(file->Header().RootPage(1), 8192u);
  EXPECT_EQ(file->Header().RootPage(0), 0u);
  file->SelectIndex(0);
  EXPECT_EQ(file->GetRootPage(), 0u);
  // Index 0 has no free chain, so its head falls back to the end offset.
  EXPECT_EQ(file->GetFreePageHead(), file->GetEndOffset());
  file->SelectIndex(kPhysicalOrder);
  // Physical order (255) is no slot with a tree, so asking for its root page is reported as a
  // corrupt page reference.
  EXPECT_EQ(EngineErrorOf([&] { file->GetRootPage(); }), kErrIndexPageCorrupt);
}

class IndexHeaderScrambleTest : public IndexFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(IndexHeaderScrambleTest, ChangesOfAnotherHandleAreDetected) {
  table_.Encrypted = GetParam();
  CreateWithIndexes();
  auto reader = Open();
  // Both handles are shared opens of the same file; only the writer changes the header.
  auto writer = Open();
  EXPECT_FALSE(reader->IndexHeaderChanged());
  writer->IncIndexRecordCount();
  writer->WriteIndexHeader(false);
  // The check also brings the reader up to date, so afterwards it holds the writer's record count
  // and counter.
  EXPECT_TRUE(reader->IndexHeaderChanged());
  EXPECT_EQ(reader->GetIndexRecordCount(), 1);
  EXPECT_EQ(reader->Header().ChangeCounter(), writer->Header().ChangeCounter());
  EXPECT_FALSE(reader->Header().Modified());
  // Once the reader has caught up, a second check finds no change.
  EXPECT_FALSE(reader->IndexHeaderChanged());
  // On disk the header is scrambled exactly when the table is encrypted.
  Header disk = RawHeader();
  if (GetParam()) {
    const TScrambleKeys keys = ScrambleSettings().Records;
    // The test expects one more ScrambleBlock pass with the record keys to give back the plain
    // layout checked below.
    ScrambleBlock(disk.data(), uint16_t(disk.size()), keys.Key1, keys.Key2);
  }
  EXPECT_EQ(disk[8], 3);
  EXPECT_EQ(DecodeI32(&disk[3974]), 1);
  // Slot 1 begins at 14 + 120 = 134 and holds the ByText descriptor.
  EXPECT_EQ(DecodeShortString(&disk[14 + 120], 30), "ByText");
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, IndexHeaderScrambleTest, ::testing::Bool());

TEST_F(IndexFileTest, WrongVersionIsRefused) {
  Create([](TIndexHeader& h) { h.SetVersion(2); });
  TIndexFile file(&table_);
  file.SetFileName(dir_.File("T"));
  EXPECT_EQ(EngineErrorOf([&] { file.Open(); }), kErrWrongVersion);
  // A refused open leaves the handle closed, and the error text names the index file.
  EXPECT_FALSE(file.IsOpen());
  EXPECT_NE(GetEngineErrorText(kErrWrongVersion).find("T.IDX"), std::string::npos);
}

TEST_F(IndexFileTest, SelectingIndexes) {
  CreateWithIndexes();
  auto file = Open();
  // The primary index on the integer field has a 5-byte key.
  EXPECT_EQ(file->CurrentKeyLength(), 5);
  EXPECT_FALSE(file->InPhysicalOrder());
  // Names match without regard to case.
  file->SelectIndexByName("bytext");
  EXPECT_EQ(file->CurrentIndex(), 1);
  EXPECT_EQ(file->CurrentIndexName(), "ByText");
  // The key of the non-unique text index ends in a row-id suffix, as the layout reports, which
  // makes it longer than its field alone.
  EXPECT_EQ(file->CurrentKeyLength(), 1 + 9 + 4);
  EXPECT_TRUE(file->CurrentKeyLayout().HasRowIdSuffix());
  file->SelectIndexByName("BOTH");
  EXPECT_EQ(file->CurrentIndex(), 2);
  EXPECT_TRUE(file->CurrentDescriptor().Unique);
  // An empty name selects the primary index, whose name reads as empty.
  file->SelectIndexByName("");
  EXPECT_EQ(file->CurrentIndex(), kPrimaryIndex);
  EXPECT_EQ(file->CurrentIndexName(), "");
  file->SelectIndex(1);
  // An unknown name falls back to the primary index rather than keeping index 1.
  file->SelectIndexByName("NoSuchIndex");
  EXPECT_EQ(file->CurrentIndex(), kPrimaryIndex);
  EXPECT_EQ(file->CurrentIndexName(), "");
  file->SelectIndex(kPhysicalOrder);
  EXPECT_TRUE(file->InPhysicalOrder());
  EXPECT_TRUE(file->Cursor().FilterMode);
  file->SelectIndexByName("");  // leaves physical order for the primary index
  EXPECT_EQ(file->CurrentIndex(), kPrimaryIndex);
  file->SelectIndex(kDeletedIndex);
  EXPECT_EQ(file->CurrentKeyLength(), 5);
  EXPECT_EQ(file->CurrentIndexName(), "Sys Deleted");
  // The slot cache stays consistent after all these switches.
  EXPECT_NO_THROW(file->Slots().CheckInvariants());
  // Slots run from 0 to 31, so 32 and, below, -1 are refused as invalid index names.
  EXPECT_EQ(EngineErrorOf([&] { file->SelectIndex(32); }), kErrInvalidIndexName);
  EXPECT_EQ(file->GetIndexFieldCount(2), 2);
  EXPECT_TRUE(file->GetIndexUnique(2));
  EXPECT_FALSE(file->GetIndexUnique(1));
  EXPECT_EQ(file->GetIndexFieldNumbers(2)[0], text_);
  EXPECT_EQ(file->GetIndexFieldNumbers(2)[1], number_);
  EXPECT_EQ(file->GetIndexDescriptor(1).IndexName, "ByText");
  EXPECT_EQ(EngineErrorOf([&] { file->GetIndexDescriptor(-1); }), kErrInvalidIndexName);
}

TEST_F(IndexFileTest, TableWithoutPrimaryIndexOpensInPhysicalOrder) {
  Create([](TIndexHeader& h) { h.SetNoPrimaryIndex(true); });
  auto file = Open();
  // Without a primary index, slot 0 itself is physical order, so the current index stays 0 while
  // InPhysicalOrder reports true.
  EXPECT_EQ(file->CurrentIndex(), kPrimaryIndex);
  EXPECT_TRUE(file->InPhysicalOrder());
  EXPECT_TRUE(file->Cursor().FilterMode);
  EXPECT_TRUE(file->HasNoPrimaryIndex());
}

TEST_F(IndexFileTest, ReadSlotsShareAndTheWriteRangeExcludes) {
  CreateWithIndexes();
  auto a = Open();
  auto b = Open();
  auto writer = Open();
  ASSERT_TRUE(a->LockIndexRead());
  ASSERT_TRUE(b->LockIndexRead());
  EXPECT_TRUE(a->LockIndexRead());  // already held: the same slot
  // Readers take distinct one-byte slots, so several of them can hold read locks at once.
  EXPECT_NE(a->ReadSlot(), b->ReadSlot());
  for (uint16_t slot : {a->ReadSlot(), b->ReadSlot()}) EXPECT_TRUE(slot >= 1 && slot <= 65534);
  // A reader's slot lies inside the write range, so no writer gets it while readers read.
  EXPECT_FALSE(writer->LockBytes(kWriteRangeStart, kWriteRangeLength, true));
  EXPECT_TRUE(a->UnlockIndexRead());
  // b still reads, so releasing a alone does not free the range.
  EXPECT_FALSE(writer->LockBytes(kWriteRangeStart, kWriteRangeLength, true));
  EXPECT_TRUE(b->UnlockIndexRead());
  EXPECT_TRUE(b->UnlockIndexRead());  // not held: nothing to do
  // With both readers gone, the write lock succeeds.
  ASSERT_TRUE(writer->LockIndexWrite());
  EXPECT_TRUE(writer->IndexWriteLocked());
  // While the write range is held no read slot can be taken, wherever it is drawn.
  for (uint16_t slot : {uint16_t(1), uint16_t(2), uint16_t(32767), uint16_t(65534), a->ReadSlot()})
    EXPECT_FALSE(a->LockBytes(kReadSlotBase - slot, 1, true)) << slot;
  EXPECT_FALSE(b->LockBytes(kWriteRangeStart, kWriteRangeLength, true));  // nor a second writer
  EXPECT_TRUE(writer->UnlockIndexWrite());
  // Releasing the write lock lets a reader in again.
  EXPECT_TRUE(a->LockIndexRead());
  EXPECT_TRUE(a->IndexReadLocked());
  // Closing the handle drops its locks.
  a->Close();
  EXPECT_FALSE(a->IndexReadLocked());
  // The writer gets its lock again once a's handle is closed.
  EXPECT_TRUE(writer->LockIndexWrite());
}

TEST_F(IndexFileTest, ExclusiveFilesTakeNoLocks) {
  CreateWithIndexes();
  auto only = Open(true);
  // Every lock and unlock call succeeds on an exclusive handle.
  EXPECT_TRUE(only->LockIndexWrite());
  EXPECT_TRUE(only->LockIndexRead());
  EXPECT_TRUE(only->UnlockIndexRead());
  EXPECT_TRUE(only->UnlockIndexWrite());
}

}  // namespace
}  // namespace korvel
