#include "engine/storage/record_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/coding.h"
#include "testing/engine_fixture.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;
using TIoRun = std::pair<int32_t, int32_t>;  // first record, record count

// Records of 4096 bytes: runs of at most 7 records, a cache of 31.
constexpr uint16_t kSize = 4096;
constexpr int32_t kValueOffset = kRecordHeaderSize;

int32_t ValueOf(const TRecord& r) { return DecodeI32(r.Buffer() + kValueOffset); }

// A table of record images in memory that counts the reads and writes the store makes and fails
// the one it is told to.
class FakeTable final : public TRecordStoreHost {
 public:
  // Record n, in use, names its slot and holds the value 100 + n.
  explicit FakeTable(int32_t records) : images(size_t(records), std::vector<uint8_t>(kSize)) {
    for (int32_t n = 1; n <= records; ++n) {
      EncodeI32(Image(n) + kRecordLinkOffset, n);
      EncodeI32(Image(n) + kValueOffset, 100 + n);
    }
  }
  uint8_t* Image(int32_t n) { return images[size_t(n - 1)].data(); }

  const std::string& StoreFileName() const override { return name; }
  int32_t ReadRecordImages(int32_t first, int32_t count, uint8_t* out) override {
    reads.emplace_back(first, count);
    if (failReads) RaiseEngineError(kErrReadFailed, name);
    int32_t n = first;
    for (; n < first + count && n <= int32_t(images.size()); ++n)
      std::copy_n(Image(n), kSize, out + size_t(n - first) * kSize);
    return (n - first) * kSize;
  }
  void WriteRecordImages(int32_t first, const uint8_t* in, const uint8_t* previous,
                         int32_t count) override {
    if (writesBeforeFailure-- == 0) RaiseEngineError(kErrWriteFailed, name);
    writes.emplace_back(first, count);
    handed.push_back(previous != nullptr);
    for (int32_t k = 0; previous && k < count; ++k)
      EXPECT_TRUE(std::equal(previous + size_t(k) * kSize, previous + size_t(k + 1) * kSize,
                             Image(first + k)))
          << "handed bytes of record " << first + k << " differ from the file's";
    for (int32_t k = 0; k < count; ++k) {
      if (first + k > int32_t(images.size())) images.resize(size_t(first + k), {});
      images[size_t(first + k - 1)].assign(in + size_t(k) * kSize, in + size_t(k + 1) * kSize);
    }
  }
  bool ReusesDeletedSlots() const override { return reuse; }
  bool ChangedBeforeRead() override {
    if (changes == 0) return false;
    --changes;
    return true;
  }
  int32_t IndexRunAhead(int32_t, int) override { return runAhead; }
  void CalculateRecordFields(uint8_t*) override {}
  bool ReadImagesMirrorFile() const override { return mirror; }

  std::string name = "T.DAT";
  std::vector<std::vector<uint8_t>> images;
  std::vector<TIoRun> reads, writes;
  bool reuse = true;
  bool failReads = false;
  int writesBeforeFailure = -1;  // -1: none fails
  int changes = 0;               // reads that find another user's change first
  int32_t runAhead = 1;
  bool mirror = true;        // reads are trusted to mirror the file
  std::vector<bool> handed;  // per write: whether the file's bytes were handed
};

class RecordStoreTest : public testing::EngineTest {
 protected:
  explicit RecordStoreTest(int32_t records = 20) : table_(records) {
    header_.SetRecordSize(kSize);
    header_.SetNextRecordNumber(records + 1);
    store_.Open(kSize, kSize);
  }
  // The record, pinned, as the store gives it.
  TRecord* Get(int32_t n, bool readAhead = false, int direction = 1, bool useIndexHint = false) {
    bool ok = true;
    TRecord* r = store_.GetRecordBuffer(n, readAhead, direction, useIndexHint, ok);
    EXPECT_TRUE(ok);
    return r;
  }
  void ExpectIntact() { EXPECT_NO_THROW(store_.CheckInvariants()); }

  FakeTable table_;
  TDataHeader header_;
  TRecordStore store_{table_, header_};
};

TEST_F(RecordStoreTest, ReadAheadRunsStayWithinTheLimitAndTheFile) {
  ASSERT_EQ(store_.ReadAheadLimit(), 7);
  struct Case {
    const char* name;
    int32_t record;
    bool readAhead;
    int direction;
    int32_t indexHint;  // the index's run ahead; -1: no hint
    TIoRun read;
  };
  const std::vector<Case> cases = {
      {"single record", 1, false, 1, -1, {1, 1}},
      {"forward run", 1, true, 1, -1, {1, 7}},
      {"forward run cut at the file's end", 17, true, 1, -1, {17, 4}},
      {"backward run", 10, true, 2, -1, {4, 7}},
      {"backward run cut at the first record", 5, true, 2, -1, {1, 5}},
      {"index run", 10, true, 1, 3, {10, 3}},
      {"backward index run", 10, true, 2, 3, {8, 3}},
      {"empty index run reads the record", 10, true, 1, 0, {10, 1}},
      {"index run beyond the file", 18, true, 1, 50, {18, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.Open(kSize, kSize);
    table_.reads.clear();
    table_.runAhead = c.indexHint;
    TRecord* r = Get(c.record, c.readAhead, c.direction, c.indexHint >= 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ValueOf(*r), 100 + c.record);
    EXPECT_EQ(table_.reads, std::vector<TIoRun>{c.read});
    // The whole run is cached: its records need no read of their own.
    for (int32_t n = c.read.first; n < c.read.first + c.read.second; ++n)
      EXPECT_EQ(ValueOf(*Get(n)), 100 + n) << n;
    EXPECT_EQ(table_.reads.size(), 1u);
    store_.UnpinAll();
    ExpectIntact();
  }
}

// A run over cached records keeps their changes, and an exclusive file's last records, which may
// exist only in the cache, are not taken from a short read.
TEST_F(RecordStoreTest, ARunKeepsWhatOnlyTheCacheHolds) {
  TRecord* changed = Get(3);
  EncodeI32(changed->Buffer() + kValueOffset, 7);
  changed->MarkDirty();
  store_.UnpinAll();
  TRecord* added = Get(21);  // a new slot: cached only
  EncodeI32(added->Buffer() + kValueOffset, 8);
  added->MarkDirty();
  store_.UnpinAll();
  table_.reads.clear();
  EXPECT_EQ(ValueOf(*Get(1, true)), 101);
  EXPECT_EQ(ValueOf(*Get(3)), 7);
  EXPECT_EQ(ValueOf(*Get(19, true)), 119);
  EXPECT_EQ(ValueOf(*Get(21)), 8);
  EXPECT_EQ(table_.reads, (std::vector<TIoRun>{{1, 7}, {19, 3}}));
  store_.UnpinAll();
  ExpectIntact();
}

// A buffer taken over for another record starts with an empty calculated-field area, whatever
// the record it held before left there, whether it is read alone, in a run, or appended.
TEST_F(RecordStoreTest, AReusedBufferStartsWithAnEmptyCalculatedArea) {
  constexpr uint16_t kCalculated = 16;
  table_.images.resize(80, std::vector<uint8_t>(kSize));
  for (int32_t n = 21; n <= 80; ++n) {
    EncodeI32(table_.Image(n) + kRecordLinkOffset, n);
    EncodeI32(table_.Image(n) + kValueOffset, 100 + n);
  }
  header_.SetNextRecordNumber(81);
  store_.Open(kSize + kCalculated, kSize);
  ASSERT_LT(store_.Capacity(), 40u);  // the walks below reuse every buffer
  auto leaveCalculatedValues = [](TRecord* r) {
    std::fill(r->Buffer() + kSize, r->Buffer() + kSize + kCalculated, uint8_t(0xAB));
  };
  auto calculatedAreaEmpty = [](const TRecord* r) {
    return std::all_of(r->Buffer() + kSize, r->Buffer() + kSize + kCalculated,
                       [](uint8_t b) { return b == 0; });
  };
  for (const bool readAhead : {false, true}) {
    SCOPED_TRACE(readAhead ? "runs" : "single records");
    const int32_t from = readAhead ? 41 : 1;
    for (int32_t n = from; n < from + 40; ++n) {
      TRecord* r = Get(n, readAhead);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(ValueOf(*r), 100 + n);
      EXPECT_TRUE(calculatedAreaEmpty(r)) << "record " << n;
      leaveCalculatedValues(r);
      store_.UnpinAll();
    }
  }
  TRecord* appended = Get(81);
  ASSERT_NE(appended, nullptr);
  EXPECT_TRUE(calculatedAreaEmpty(appended));
  store_.UnpinAll();
  ExpectIntact();
}

TEST_F(RecordStoreTest, WriteBackWritesUnpinnedRecordsInRunsOfConsecutiveNumbers) {
  for (int32_t n : {9, 4, 12, 3, 10, 5}) {
    TRecord* r = Get(n);
    EncodeI32(r->Buffer() + kValueOffset, -n);
    r->MarkDirty();
  }
  store_.UnpinAll();
  Get(12);  // pinned: in use, so not written
  EXPECT_TRUE(store_.WriteDirtyRecords());
  EXPECT_EQ(table_.writes, (std::vector<TIoRun>{{3, 3}, {9, 2}}));
  for (int32_t n : {3, 4, 5, 9, 10}) EXPECT_EQ(DecodeI32(table_.Image(n) + kValueOffset), -n);
  EXPECT_EQ(DecodeI32(table_.Image(12) + kValueOffset), 112);
  EXPECT_TRUE(Get(12)->Dirty());
  ExpectIntact();
  store_.UnpinAll();
  table_.writes.clear();
  EXPECT_TRUE(store_.WriteDirtyRecords());
  EXPECT_EQ(table_.writes, (std::vector<TIoRun>{{12, 1}}));
  EXPECT_FALSE(store_.WriteDirtyRecords());
}

// For an exclusive cursor the cache is the only copy of its changes: a failed write-back keeps
// dirty what did not reach the file, and the next one writes it.
TEST_F(RecordStoreTest, AFailedWriteBackKeepsTheUnwrittenRecordsDirty) {
  for (int32_t n : {3, 4, 9, 10}) Get(n)->MarkDirty();
  store_.UnpinAll();
  table_.writesBeforeFailure = 1;
  EXPECT_EQ(EngineErrorOf([&] { store_.WriteDirtyRecords(); }), kErrWriteFailed);
  ExpectIntact();
  for (int32_t n : {3, 4}) EXPECT_FALSE(Get(n)->Dirty()) << n;
  for (int32_t n : {9, 10}) EXPECT_TRUE(Get(n)->Dirty()) << n;
  store_.UnpinAll();
  table_.writes.clear();
  EXPECT_TRUE(store_.WriteDirtyRecords());
  EXPECT_EQ(table_.writes, (std::vector<TIoRun>{{9, 2}}));
}

// A sharing cursor's store hands each written record's file image to the write instead of having
// it read back: the image as loaded (scrambled again for an encrypted table) or as last written.
// It hands nothing where it cannot know the file's bytes.
TEST_F(RecordStoreTest, ChangedRecordsHandTheFileImageTheyKept) {
  struct Case {
    const char* name;
    bool keep, trusted, encrypted, otherLink;
    std::vector<bool> handed;  // the first writes of records 3 and 4, then of record 9
  };
  const std::vector<Case> cases = {
      {"kept", true, true, false, false, {true, true}},
      {"kept, encrypted", true, true, true, false, {true, true}},
      {"cache keeps no images", false, true, false, false, {false, false}},
      {"read not trusted", true, false, false, false, {false, false}},
      {"stored link of record 3 names another slot", true, true, false, true, {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTable table(20);
    TDataHeader header;
    header.SetRecordSize(kSize);
    header.SetNextRecordNumber(21);
    header.SetEncrypted(c.encrypted);
    table.mirror = c.trusted;
    if (c.otherLink) EncodeI32(table.Image(3) + kRecordLinkOffset, 0);
    TRecordStore store(table, header);
    store.Open(kSize, kSize);
    store.KeepImages(c.keep);
    bool ok = true;
    std::vector<uint8_t> image(kSize);
    for (int round = 0; round < 2; ++round) {
      for (int32_t n : {3, 4, 9}) {
        TRecord* r = store.GetRecordBuffer(n, true, 1, false, ok);
        std::copy_n(r->Buffer(), kSize, image.data());
        EncodeI32(image.data() + kValueOffset, -n - round);
        r->CopyFields(image.data());
        r->CopyFields(image.data());  // a second change keeps the first image
      }
      store.UnpinAll();
      table.handed.clear();
      ASSERT_TRUE(store.WriteDirtyRecords());
      EXPECT_EQ(table.writes.size(), size_t(2 * (round + 1)));
      // Once written, every record mirrors the file when the cache keeps images.
      EXPECT_EQ(table.handed, round == 0 ? c.handed : std::vector<bool>(2, c.keep))
          << "round " << round;
    }
    store.ForgetFileImages();
    for (int32_t n : {3, 4}) store.GetRecordBuffer(n, false, 1, false, ok)->SetRowId(-n);
    store.UnpinAll();
    table.handed.clear();
    store.WriteDirtyRecords();
    EXPECT_EQ(table.handed, std::vector<bool>{false}) << "forgotten";
  }
}

// A write that failed leaves the file's bytes unknown: the records it did not write hand
// nothing at the next write.
TEST_F(RecordStoreTest, AFailedWriteForgetsTheKeptImages) {
  store_.KeepImages(true);
  for (int32_t n : {3, 9}) Get(n)->SetRowId(-n);
  store_.UnpinAll();
  table_.writesBeforeFailure = 1;
  EXPECT_EQ(EngineErrorOf([&] { store_.WriteDirtyRecords(); }), kErrWriteFailed);
  table_.handed.clear();
  EXPECT_TRUE(store_.WriteDirtyRecords());
  EXPECT_EQ(table_.handed, std::vector<bool>{false});
  Get(3)->SetRowId(3);  // written: the record mirrors the file again
  store_.UnpinAll();
  table_.handed.clear();
  EXPECT_TRUE(store_.WriteDirtyRecords());
  EXPECT_EQ(table_.handed, std::vector<bool>{true});
}

// Records of a run are marked while it loads; a failed read must not leave them busy for good,
// or the cache could never reuse them.
TEST_F(RecordStoreTest, AFailedReadLeavesNoRecordBusy) {
  Get(2);
  Get(4);
  store_.UnpinAll();
  table_.failReads = true;
  EXPECT_EQ(EngineErrorOf([&] { Get(1, true); }), kErrReadFailed);
  ExpectIntact();
  table_.failReads = false;
  EXPECT_EQ(ValueOf(*Get(1, true)), 101);
  EXPECT_EQ(table_.reads.back(), TIoRun(1, 7));
}

TEST_F(RecordStoreTest, AReadThatFindsAnotherUsersChangeAsksForARestart) {
  table_.changes = 1;
  bool ok = true;
  EXPECT_EQ(store_.GetRecordBuffer(5, true, 1, false, ok), nullptr);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(table_.reads.empty());
  bool restart = false;
  EXPECT_TRUE(store_.RecordIsActive(5, restart));
  EXPECT_FALSE(restart);
}

// Deleted slots are taken last deleted first; without slot reuse, appends go to the end and the
// chain links nothing.
TEST_F(RecordStoreTest, TheFreeChainHandsOutTheLastDeletedSlotFirst) {
  for (bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "reusing" : "appending at the end");
    store_.Open(kSize, kSize);
    header_.SetNextRecordNumber(21);
    header_.SetFreeChainHead(0);
    table_.reuse = reuse;
    store_.FreeRecord(Get(3));
    store_.FreeRecord(Get(7));
    store_.UnpinAll();
    EXPECT_EQ(header_.FreeChainHead(), 7);
    EXPECT_TRUE(Get(7)->Deleted());
    EXPECT_EQ(Get(7)->NextFree(), reuse ? 3 : 0);
    store_.UnpinAll();
    ExpectIntact();
    const std::vector<int32_t> slots = reuse ? std::vector<int32_t>{7, 3, 21}
                                             : std::vector<int32_t>{21, 22, 23};
    for (int32_t expected : slots) {
      EXPECT_EQ(store_.NextFreeRecordNumber(), expected);
      store_.CheckSlotForAppend(expected);
      TRecord* r = store_.AllocateRecord();
      EXPECT_EQ(r->RecordNumber(), expected);
      r->Init(expected, 1);  // the append's record
      r->MarkDirty();
      store_.UnpinAll();
      ExpectIntact();
    }
    EXPECT_EQ(header_.FreeChainHead(), 0);
  }
}

// A chain head that is no deleted slot of the file (a damaged header) is refused before anything
// changes: taking it would overwrite a record.
TEST_F(RecordStoreTest, AnAppendRefusesAHeadThatIsNoDeletedSlot) {
  store_.FreeRecord(Get(6));
  store_.UnpinAll();
  struct Case {
    const char* name;
    int32_t head;
    TEngineErrorCode error;
  };
  const std::vector<Case> cases = {
      {"deleted slot", 6, 0},
      {"new slot", 21, 0},
      {"record in use", 5, kErrHeaderCorrupt},
      {"beyond the file", 22, kErrHeaderCorrupt},
      {"negative", -1, kErrHeaderCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EngineErrorOf([&] { store_.CheckSlotForAppend(c.head); }), c.error);
    EXPECT_EQ(header_.NextRecordNumber(), 21);
    EXPECT_EQ(header_.FreeChainHead(), 6);
  }
  ExpectIntact();
}

// The check names each broken invariant, and passes again once it is mended.
TEST_F(RecordStoreTest, TheInvariantCheckNamesWhatIsBroken) {
  TRecord* r = Get(5, true);
  store_.UnpinAll();
  struct Case {
    const char* name;
    std::function<void()> breakIt, mend;
  };
  const std::vector<Case> cases = {
      {"a pin the cache does not know", [&] { r->Pin(); }, [&] { r->Unpin(); }},
      {"a read-ahead mark left behind", [&] { r->ReadAhead = true; },
       [&] { r->ReadAhead = false; }},
      {"a record beyond the next record number", [&] { header_.SetNextRecordNumber(5); },
       [&] { header_.SetNextRecordNumber(21); }},
      {"a free-chain head beyond the file", [&] { header_.SetFreeChainHead(30); },
       [&] { header_.SetFreeChainHead(0); }},
      {"a changed record in use at the chain's head",
       [&] {
         r->MarkDirty();
         header_.SetFreeChainHead(5);
       },
       [&] { header_.SetFreeChainHead(0); }},
  };
  ExpectIntact();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.breakIt();
    EXPECT_THROW(store_.CheckInvariants(), std::logic_error);
    c.mend();
    ExpectIntact();
  }
}

}  // namespace
}  // namespace korvel
