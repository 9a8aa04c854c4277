#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "engine/base/coding.h"
#include "engine/base/file_handler.h"
#include "engine/base/file_locks.h"
#include "engine/index/btree_check.h"
#include "engine/index/index_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/table_create.h"
#include "engine/storage/table_locks.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "testing/child.h"
#include "testing/engine_fixture.h"
#include "testing/file_bytes.h"
#include "testing/table_fixture.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;

using testing::OpenTable;

TTableSchema KeyValueSchema() {
  return testing::Schema({testing::Field("Key", fldInteger), testing::Field("Value", fldInteger)},
                         {"Key"}, {testing::Index("ByValue", {"Value"})});
}

std::vector<uint8_t> KeyValue(TDataFile& t, int32_t key, int32_t value) {
  std::vector<uint8_t> r(t.RecordBufferSize());
  t.InitRecord(r.data());
  uint8_t v[4];
  EncodeI32(v, key);
  t.SetField(TFieldList::Cursor, 1, r.data(), v);
  EncodeI32(v, value);
  t.SetField(TFieldList::Cursor, 2, r.data(), v);
  return r;
}

int32_t FieldOf(TDataFile& t, const uint8_t* r, int n) {
  uint8_t v[4] = {};
  t.GetField(TFieldList::Cursor, n, r, v);
  return DecodeI32(v);
}

bool GoToKey(TDataFile& t, int32_t key) {
  std::vector<uint8_t> r = KeyValue(t, key, 0);
  return t.FindKey(false, r.data(), 1, false, 0, nullptr);
}

// Every index of the table passes the structural checker and holds the keys of the live rows.
void ExpectTableClean(const std::string& path) {
  auto t = OpenTable(path);
  TTreeCheck check = CheckIndexFile(t->IndexFile());
  EXPECT_TRUE(check.Clean()) << check.Describe();
  std::vector<uint8_t> r(t->RecordBufferSize());
  t->First();
  int count = 0;
  while (t->Next(r.data()) == 0) ++count;
  EXPECT_EQ(count, t->RecordCount());
  t->SetIndexName("ByValue");
  int byValue = 0;
  t->First();
  while (t->Next(r.data()) == 0) ++byValue;
  EXPECT_EQ(byValue, count);
}

// Counts the trace lines of lock attempts on one byte.
int CountTraceLines(const std::string& log, const std::string& needle) {
  std::ifstream in(log, std::ios::binary);
  std::string line;
  int n = 0;
  while (std::getline(in, line))
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

class LockingTest : public testing::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    path_ = TablePath("KV");
    CreateTable(path_, KeyValueSchema());
    auto t = OpenTable(path_);
    for (int i = 1; i <= 5; ++i) t->AppendRecord(KeyValue(*t, i, i * 10).data());
  }
  std::string path_;
};

TEST_F(LockingTest, RefusedRecordLocksRetryThenRaise10258) {
  auto a = OpenTable(path_), b = OpenTable(path_);
  ASSERT_TRUE(GoToKey(*a, 3));
  ASSERT_TRUE(GoToKey(*b, 3));
  std::vector<uint8_t> r(a->RecordBufferSize());
  ASSERT_EQ(a->GetCurrentRecord(r.data(), true), 0);
  a->GetCurrentRecord(r.data(), true);  // a second lock of the same record holds one lock
  EXPECT_TRUE(a->IsLocked(a->CurrentRecord()->RecordNumber()));

  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir_.Path());
  const std::string byte = "from position " + std::to_string(2147483646 - a->CurrentRecord()->RecordNumber());
  b->LockWaitTime = 1;
  b->SetTrace(true);
  EXPECT_EQ(EngineErrorOf([&] { b->GetCurrentRecord(r.data(), true); }), kErrRecordInUse);
  b->LockRetryCount = 0;
  EXPECT_EQ(EngineErrorOf([&] { b->GetCurrentRecord(r.data(), true); }), kErrRecordInUse);
  b->SetTrace(false);
  std::filesystem::current_path(old);
  EXPECT_EQ(CountTraceLines(dir_.File("korvelio.log"), "Lock in file " + b->FileName() + " " + byte),
            16 + 1);

  a->UnlockRecord(0);  // one unlock frees it
  EXPECT_EQ(b->GetCurrentRecord(r.data(), true), 0);
}

TEST_F(LockingTest, LockingWithoutARecordUnderTheCursorRaises10258AndLocksNothing) {
  auto a = OpenTable(path_), b = OpenTable(path_);
  std::vector<uint8_t> r(a->RecordBufferSize());
  b->LockRetryCount = 0;
  // At either end the record read last is still at hand; it is not the current record and must
  // not be locked on the way. Each case leaves a at an end; b then locks the row a saw last.
  struct Case {
    const char* name;
    std::function<void()> move;
    int32_t lastSeen;
    TEngineErrorCode end;
  } cases[] = {
      {"opened", [&] { a = OpenTable(path_); }, 0, kErrBeginningOfFile},
      {"past the last", [&] { GoToKey(*a, 5); a->Next(r.data()); }, 5, kErrEndOfFile},
      {"before the first", [&] { GoToKey(*a, 1); a->Prior(r.data()); }, 1, kErrBeginningOfFile},
      {"First", [&] { GoToKey(*a, 2); a->First(); }, 2, kErrBeginningOfFile},
      {"Last", [&] { GoToKey(*a, 4); a->Last(); }, 4, kErrEndOfFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.move();
    EXPECT_EQ(EngineErrorOf([&] { a->GetCurrentRecord(r.data(), true); }), kErrRecordInUse);
    EXPECT_TRUE(a->Locks().HeldRecords().empty());
    EXPECT_EQ(a->GetCurrentRecord(r.data(), false), c.end);  // without a lock: the position
    if (c.lastSeen == 0) continue;
    ASSERT_TRUE(GoToKey(*b, c.lastSeen));
    EXPECT_EQ(b->GetCurrentRecord(r.data(), true), 0);
    b->UnlockRecord(0);
  }
}

TEST_F(LockingTest, LockingARecordAnotherCursorDeletedRaises10258) {
  auto a = OpenTable(path_), b = OpenTable(path_);
  ASSERT_TRUE(GoToKey(*a, 3));
  ASSERT_TRUE(GoToKey(*b, 3));
  b->DeleteRecord();
  std::vector<uint8_t> r(a->RecordBufferSize());
  EXPECT_EQ(EngineErrorOf([&] { a->GetCurrentRecord(r.data(), true); }), kErrRecordInUse);
  EXPECT_TRUE(a->Locks().HeldRecords().empty());
}

TEST_F(LockingTest, AnExclusiveCursorAtEitherEndAnswersWithThePosition) {
  auto t = OpenTable(path_, true);
  std::vector<uint8_t> r(t->RecordBufferSize());
  t->First();
  EXPECT_EQ(t->GetCurrentRecord(r.data(), true), kErrBeginningOfFile);
  t->Last();
  EXPECT_EQ(t->GetCurrentRecord(r.data(), true), kErrEndOfFile);
}

TEST_F(LockingTest, ExclusiveCursorsLockNothing) {
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir_.Path());
  {
    auto t = OpenTable(path_, true);
    t->SetTrace(true);
    ASSERT_TRUE(GoToKey(*t, 2));
    std::vector<uint8_t> r(t->RecordBufferSize());
    ASSERT_EQ(t->GetCurrentRecord(r.data(), true), 0);
    t->ModifyRecord(KeyValue(*t, 2, 99).data());
    t->AppendRecord(KeyValue(*t, 9, 90).data());
  }
  std::filesystem::current_path(old);
  EXPECT_EQ(CountTraceLines(dir_.File("korvelio.log"), "Lock in file"), 0);
}

TEST_F(LockingTest, OtherCursorsChangesAreSeenAtTheNextCheck) {
  auto reader = OpenTable(path_), writer = OpenTable(path_);
  std::vector<uint8_t> r(reader->RecordBufferSize());
  reader->First();
  while (reader->Next(r.data()) == 0) {
  }
  EXPECT_EQ(reader->RecordCount(), 5);
  writer->AppendRecord(KeyValue(*writer, 6, 60).data());
  // Moving through cached records does not look at the files.
  reader->First();
  reader->Next(r.data());
  EXPECT_EQ(reader->RecordCount(), 5);
  reader->Refresh();
  EXPECT_EQ(reader->RecordCount(), 6);
  // A lock also checks: the writer changes record 1, the reader locks it and reads the change.
  ASSERT_TRUE(GoToKey(*writer, 1));
  writer->GetCurrentRecord(r.data(), true);
  writer->ModifyRecord(KeyValue(*writer, 1, 11).data());
  ASSERT_TRUE(GoToKey(*reader, 1));
  ASSERT_EQ(reader->GetCurrentRecord(r.data(), true), 0);
  EXPECT_EQ(FieldOf(*reader, r.data(), 2), 11);
}

TEST_F(LockingTest, StrictChangeDetectionSeesChangesAtOnce) {
  auto reader = std::make_unique<TDataFile>();
  reader->SetFileName(path_);
  reader->SetStrictChangeDetection(true);
  reader->Open();
  auto writer = OpenTable(path_);
  reader->First();
  EXPECT_EQ(reader->RecordCount(), 5);
  writer->AppendRecord(KeyValue(*writer, 6, 60).data());
  reader->First();
  EXPECT_EQ(reader->RecordCount(), 6);
}

TEST_F(LockingTest, FailedWritesLeaveNoHalfChangeBehind) {
  auto t = OpenTable(path_);
  const std::string dataName = t->FileName();
  for (int failing : {1, 2}) {  // the record write, then the data header write
    SCOPED_TRACE(failing);
    int writes = 0;
    {
      testing::ScopedWriteFault fault([&](const TFileHandler& f, int32_t count) {
        return f.FileName() == dataName && count > 0 && ++writes == failing;
      });
      EXPECT_EQ(EngineErrorOf([&] { t->AppendRecord(KeyValue(*t, 100 + failing, 7).data()); }),
                kErrWriteFailed);
    }
    EXPECT_FALSE(GoToKey(*t, 100 + failing));
    EXPECT_EQ(t->RecordCount(), 5);
  }
  t->AppendRecord(KeyValue(*t, 200, 7).data());
  t.reset();
  ExpectTableClean(path_);
  auto again = OpenTable(path_);
  EXPECT_EQ(again->RecordCount(), 6);
  EXPECT_TRUE(GoToKey(*again, 200));
}

// A table whose locks cannot be had fails with 10249 once the retries run out, and a change that
// got some of its locks gives them back: another cursor can then change the table.
TEST_F(LockingTest, BlockedTablesFailWith10249AndKeepNoPartialLocks) {
  struct RetryLimit {
    RetryLimit() { SetLockRetryLimit(2); }
    ~RetryLimit() { SetLockRetryLimit(kDefaultLockRetries); }
  } retryLimit;
  auto holder = OpenTable(path_), blocked = OpenTable(path_), other = OpenTable(path_);
  // The holder has the index write range only: the blocked cursor gets the data lock byte first.
  ASSERT_TRUE(holder->IndexFile().LockIndexWrite());
  EXPECT_EQ(EngineErrorOf([&] { blocked->AppendRecord(KeyValue(*blocked, 50, 1).data()); }),
            kErrLockFailure);
  std::vector<uint8_t> r(blocked->RecordBufferSize());
  EXPECT_EQ(EngineErrorOf([&] { blocked->First(); blocked->Next(r.data()); }), kErrLockFailure);
  ASSERT_TRUE(holder->IndexFile().UnlockIndexWrite());
  // Had the blocked cursor kept the data lock byte, this change would fail in turn.
  other->AppendRecord(KeyValue(*other, 51, 1).data());
  // A whole write lock held blocks the data lock byte itself.
  holder->BeginWrite();
  EXPECT_EQ(EngineErrorOf([&] { blocked->AppendRecord(KeyValue(*blocked, 52, 1).data()); }),
            kErrLockFailure);
  holder->EndWrite();
  blocked->AppendRecord(KeyValue(*blocked, 52, 1).data());
  other->Refresh();
  EXPECT_EQ(other->RecordCount(), 7);
}

// A lock the operating system refuses to give back after a change was written does not turn the
// change into a failure (its caller would do again what the table already holds). One refusal is
// retried and frees the lock at once; when every attempt is refused the change still reports
// success and the lock goes with the handle.
TEST_F(LockingTest, RefusedUnlocksAfterAWrittenChangeLeaveItReportedDone) {
  struct Case {
    const char* name;
    bool modify;  // else an append
    int refusals;
  };
  const Case cases[] = {{"append, one refusal", false, 1},
                        {"append, every attempt refused", false, 1000},
                        {"modify, one refusal", true, 1},
                        {"modify, every attempt refused", true, 1000}};
  int32_t key = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = OpenTable(path_);
    if (c.modify) {
      t->AppendRecord(KeyValue(*t, key, 1).data());
      ASSERT_TRUE(GoToKey(*t, key));
      t->LockRecord(0);
    }
    int refusals = c.refusals;
    bool written = false;  // unlocks are refused once the change wrote to the files
    {
      testing::ScopedFileFault fault([&](const TFileHandler&, TFileCall call, int64_t) {
        written = written || call == TFileCall::Write;
        return written && call == TFileCall::Unlock && refusals-- > 0 ? platform::kErrorLockViolation
                                                                     : 0u;
      });
      EXPECT_EQ(EngineErrorOf([&] {
                  if (c.modify) t->ModifyRecord(KeyValue(*t, key, 2).data(), true);
                  else t->AppendRecord(KeyValue(*t, key, 2).data());
                }),
                0);
    }
    EXPECT_LT(refusals, c.refusals) << "an unlock was refused";
    if (c.refusals < kUnlockAttempts) {  // retried: nothing is left held
      auto other = OpenTable(path_);
      EXPECT_EQ(EngineErrorOf([&] { other->AppendRecord(KeyValue(*other, key + 1, 1).data()); }), 0);
    }
    t.reset();
    auto after = OpenTable(path_);
    ASSERT_TRUE(GoToKey(*after, key));
    std::vector<uint8_t> r(after->RecordBufferSize());
    ASSERT_EQ(after->GetCurrentRecord(r.data(), false), 0);
    EXPECT_EQ(FieldOf(*after, r.data(), 2), 2);
    EXPECT_EQ(EngineErrorOf([&] { after->AppendRecord(KeyValue(*after, key + 2, 1).data()); }), 0);
    key += 10;
  }
  ExpectTableClean(path_);
}

// A read that takes the shared lock gives it back at its end. When that unlock fails too, the
// caller hears of the read's own failure, not of the unlock's; a read that worked reports the
// failed unlock (10249); and a read run by a destructor while an exception passes swallows the
// failed unlock instead of ending the program.
TEST_F(LockingTest, AFailedUnlockAtTheEndOfAReadNeverHidesTheReadsOwnOutcome) {
  const std::string dataName = TableDataFileName(path_);
  bool failReads = false;
  bool failUnlocks = false;
  testing::ScopedFileFault fault([&](const TFileHandler& file, TFileCall call, int64_t) {
    const bool dataRead = call == TFileCall::Read && file.FileName() == dataName;
    const bool fail = (failUnlocks && call == TFileCall::Unlock) || (failReads && dataRead);
    return fail ? platform::kErrorLockViolation : 0u;
  });
  auto failing = [&](bool reads) {
    auto t = OpenTable(path_);
    failReads = reads;
    failUnlocks = true;
    return t;
  };
  auto closing = [&](std::unique_ptr<TDataFile>& t) {
    failReads = failUnlocks = false;
    t.reset();
  };
  {
    auto t = failing(true);
    EXPECT_EQ(EngineErrorOf([&] { GoToKey(*t, 3); }), kErrReadFailed);
    closing(t);
  }
  {
    auto t = failing(false);
    EXPECT_EQ(EngineErrorOf([&] { GoToKey(*t, 3); }), kErrLockFailure);
    closing(t);
  }
  {
    auto t = failing(false);
    struct ReadWhileUnwinding {
      TDataFile& table;
      bool& found;
      ~ReadWhileUnwinding() { found = GoToKey(table, 4); }
    };
    bool found = false;
    auto failWhileReading = [&] {
      ReadWhileUnwinding reader{*t, found};
      throw std::runtime_error("the caller's own failure");
    };
    EXPECT_THROW(failWhileReading(), std::runtime_error);
    EXPECT_TRUE(found);
    closing(t);
  }
  ExpectTableClean(path_);
}

// A change check that fails (here: a header cut short) gives back the locks taken for it, or
// every other cursor would be locked out until this one closes.
TEST_F(LockingTest, AFailedChangeCheckGivesBackItsLocks) {
  struct RetryLimit {
    RetryLimit() { SetLockRetryLimit(2); }
    ~RetryLimit() { SetLockRetryLimit(kDefaultLockRetries); }
  } retryLimit;
  auto a = OpenTable(path_);
  const std::string dataName = a->FileName();
  const std::vector<uint8_t> good = testing::ReadFileBytes(dataName);
  std::vector<uint8_t> cut(good.begin(), good.begin() + 100);
  cut[0] ^= 0x55;  // another change counter, so the whole header is read
  testing::WriteFileBytes(dataName, cut);
  EXPECT_EQ(EngineErrorOf([&] { a->AppendRecord(KeyValue(*a, 60, 1).data()); }), kErrReadFailed);
  EXPECT_EQ(EngineErrorOf([&] { a->Refresh(); }), kErrReadFailed);
  testing::WriteFileBytes(dataName, good);
  auto b = OpenTable(path_);
  b->AppendRecord(KeyValue(*b, 61, 1).data());
  EXPECT_EQ(b->RecordCount(), 6);
}

// KeyValueSchema with more indexes over the same fields: descending and compressed, unique over
// both fields and compressed with prefixes and trailing zeros.
TTableSchema WideKeyValueSchema() {
  TTableSchema s = KeyValueSchema();
  TIndexSchema down = testing::Index("ByValueDown", {"Value"});
  down.Descending = true;
  down.Compression = 1;
  TIndexSchema both = testing::Index("ByBoth", {"Value", "Key"});
  both.Unique = true;
  both.Compression = 3;
  s.Indexes.push_back(down);
  s.Indexes.push_back(both);
  return s;
}

// Whichever write of a change fails (a record, the data header, an index page, the index header),
// the writes before it are taken back: the files are byte for byte what they were, and the same
// change succeeds once writes work again. Enough rows for trees of two levels in four indexes
// (and the deleted records' index). The cursor keeps its pages and records cached from one
// change to the next, so the roll-back works from the images it hands to the write capture,
// whether it read them or wrote them itself; in the checked round every handed image is also
// compared with the file's bytes. Changes after another cursor's change show that pages and
// records cached before it are not taken for what the file holds.
TEST_F(LockingTest, AFailedWriteAnywhereInAChangeLeavesTheFilesAsTheyWere) {
  const std::string path = TablePath("Wide");
  CreateTable(path, WideKeyValueSchema());
  {
    auto t = OpenTable(path, true);
    for (int32_t key = 10; key < 1500; ++key) t->AppendRecord(KeyValue(*t, key, key % 37).data());
  }
  auto t = OpenTable(path);
  auto other = OpenTable(path);
  const std::string dataName = t->FileName();
  const std::string indexName = t->IndexFile().FileName();
  std::vector<uint8_t> r(t->RecordBufferSize());
  auto modify = [&r](TDataFile& table, int32_t key, int32_t value) {
    ASSERT_TRUE(GoToKey(table, key));
    ASSERT_EQ(table.GetCurrentRecord(r.data(), true), 0);
    table.ModifyRecord(KeyValue(table, key, value).data());
  };
  int32_t otherValue = 0;
  int32_t otherKey = 6000;
  struct TChange {
    const char* Name;
    std::function<void()> Before;  // another cursor's change, not failing
    std::function<void()> Change;
  };
  const std::vector<TChange> changes = {
      {"append", nullptr, [&] { t->AppendRecord(KeyValue(*t, 5000, 3).data()); }},
      {"modify", nullptr, [&] { modify(*t, 700, 36); }},
      // The record's file image is now the one its last write made.
      {"modify the same record again", nullptr, [&] { modify(*t, 700, 34); }},
      {"delete", nullptr,
       [&] {
         ASSERT_TRUE(GoToKey(*t, 800));
         t->DeleteRecord();
       }},
      {"modify after another cursor's change", [&] { modify(*other, 701, ++otherValue); },
       [&] { modify(*t, 702, 35); }},
      {"delete after another cursor's change", [&] { modify(*other, 801, ++otherValue); },
       [&] {
         ASSERT_TRUE(GoToKey(*t, 802));
         t->DeleteRecord();
       }},
      // The other cursor's appends grow the files beyond the sizes this cursor last knew.
      {"append after another cursor's append",
       [&] { other->AppendRecord(KeyValue(*other, otherKey++, 5).data()); },
       [&] { t->AppendRecord(KeyValue(*t, 5001, 6).data()); }},
  };
  for (const bool checked : {false, true}) {
    std::optional<testing::ScopedWriteOverCheck> check;
    if (checked) check.emplace();
    for (const TChange& change : changes) {
      SCOPED_TRACE(std::string(change.Name) + (checked ? ", checked" : ""));
      int failing = 1;
      for (;; ++failing) {
        if (change.Before) change.Before();
        const std::vector<uint8_t> data = testing::ReadFileBytes(dataName);
        const std::vector<uint8_t> index = testing::ReadFileBytes(indexName);
        int writes = 0;
        TEngineErrorCode error = 0;
        {
          testing::ScopedWriteFault fault([&](const TFileHandler& f, int32_t) {
            return (f.FileName() == dataName || f.FileName() == indexName) && ++writes == failing;
          });
          error = EngineErrorOf(change.Change);
        }
        if (error == 0) break;  // fewer writes than `failing`: the change went through
        SCOPED_TRACE("write " + std::to_string(failing));
        ASSERT_EQ(error, kErrWriteFailed);
        EXPECT_TRUE(testing::ReadFileBytes(dataName) == data);
        EXPECT_TRUE(testing::ReadFileBytes(indexName) == index);
      }
      EXPECT_GT(failing, 4);  // records, data header, index pages, index header
    }
    // The changed rows go back for the checked round.
    modify(*t, 700, 700 % 37);
    modify(*t, 702, 702 % 37);
    std::vector<int32_t> appended{5000, 5001};
    for (int32_t key = 6000; key < otherKey; ++key) appended.push_back(key);
    for (const int32_t key : appended) {
      ASSERT_TRUE(GoToKey(*t, key)) << key;
      t->DeleteRecord();
    }
    otherKey = 6000;
    t->AppendRecord(KeyValue(*t, 800, 800 % 37).data());
    t->AppendRecord(KeyValue(*t, 802, 802 % 37).data());
  }
  EXPECT_EQ(t->RecordCount(), 1490);
  t.reset();
  other.reset();
  ExpectTableClean(path);
  auto again = OpenTable(path);
  EXPECT_TRUE(GoToKey(*again, 800));
  EXPECT_FALSE(GoToKey(*again, 5000));
  ASSERT_TRUE(GoToKey(*again, 700));
  ASSERT_EQ(again->GetCurrentRecord(r.data(), false), 0);
  EXPECT_EQ(FieldOf(*again, r.data(), 2), 700 % 37);
  ASSERT_TRUE(GoToKey(*again, 801));
  ASSERT_EQ(again->GetCurrentRecord(r.data(), false), 0);
  EXPECT_EQ(FieldOf(*again, r.data(), 2), otherValue);
}

// The lock state after each step of a cursor's lock protocol: what is held, and that the
// invariants hold.
struct THeld {
  bool read, write, data;
  std::vector<int32_t> records;
};

void ExpectHeld(const TDataFile& t, const THeld& held) {
  const TTableLocks& locks = t.Locks();
  EXPECT_NO_THROW(locks.CheckInvariants());
  EXPECT_EQ(locks.ReadLocked(), held.read);
  EXPECT_EQ(locks.WriteLocked(), held.write);
  EXPECT_EQ(locks.DataLocked(), held.data);
  EXPECT_EQ(locks.HeldRecords(), held.records);
}

TEST_F(LockingTest, EachLockStepKeepsTheInvariants) {
  auto t = OpenTable(path_);
  ASSERT_TRUE(GoToKey(*t, 2));
  const int32_t current = t->CurrentRecord()->RecordNumber();
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"read", [&] { t->BeginRead(); }},
      {"record", [&] { t->LockRecord(0); }},
      {"record again", [&] { t->LockRecord(current); }},
      {"another record", [&] { t->LockRecord(4); }},
      {"write", [&] { t->BeginWrite(); }},
      {"write again", [&] { t->BeginWrite(); }},
      {"end write", [&] { t->EndWrite(); }},
      {"unlock record", [&] { t->UnlockRecord(current); }},
      {"unlock record again", [&] { t->UnlockRecord(current); }},
      {"read", [&] { t->BeginRead(); }},
      {"unlock all", [&] { t->UnlockAllRecords(); }},
      {"end read", [&] { t->EndRead(); }},
  };
  const THeld expected[] = {
      {true, false, false, {}},
      {true, false, false, {current}},
      {true, false, false, {current}},
      {true, false, false, {current, 4}},
      {false, true, true, {current, 4}},
      {false, true, true, {current, 4}},
      {false, false, false, {current, 4}},
      {false, false, false, {4}},
      {false, false, false, {4}},
      {true, false, false, {4}},
      {true, false, false, {}},
      {false, false, false, {}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].first);
    steps[i].second();
    ExpectHeld(*t, expected[i]);
  }
}

// Every way a lock attempt can fail leaves the cursor holding none of the locks it took for it
// (a record lock keeps the read lock taken before it: the operation's read bracket gives it back).
TEST_F(LockingTest, FailedLockAttemptsLeaveNothingHeld) {
  struct RetryLimit {
    RetryLimit() { SetLockRetryLimit(2); }
    ~RetryLimit() { SetLockRetryLimit(kDefaultLockRetries); }
  } retryLimit;
  auto holder = OpenTable(path_), t = OpenTable(path_);
  t->LockRetryCount = 0;
  const std::string dataName = t->FileName();
  const std::vector<uint8_t> good = testing::ReadFileBytes(dataName);
  struct Case {
    const char* name;
    std::function<void()> block, attempt, unblock;
    TEngineErrorCode error;
    bool readAfterwards = false;
  };
  const Case cases[] = {
      {"read while the index write range is held",
       [&] { ASSERT_TRUE(holder->IndexFile().LockIndexWrite()); }, [&] { t->BeginRead(); },
       [&] { holder->IndexFile().UnlockIndexWrite(); }, kErrLockFailure},
      {"write while the index write range is held",
       [&] { ASSERT_TRUE(holder->IndexFile().LockIndexWrite()); }, [&] { t->BeginWrite(); },
       [&] { holder->IndexFile().UnlockIndexWrite(); }, kErrLockFailure},
      {"write while another cursor writes", [&] { holder->BeginWrite(); }, [&] { t->BeginWrite(); },
       [&] { holder->EndWrite(); }, kErrLockFailure},
      {"record held by another cursor", [&] { holder->LockRecord(3); }, [&] { t->LockRecord(3); },
       [&] {
         holder->UnlockRecord(3);
         holder->EndRead();
       },
       kErrRecordInUse, true},
      {"change check of a header cut short",
       [&] {
         std::vector<uint8_t> cut(good.begin(), good.begin() + 100);
         cut[0] ^= 0x55;  // another change counter, so the whole header is read
         testing::WriteFileBytes(dataName, cut);
       },
       [&] { t->BeginWrite(); }, [&] { testing::WriteFileBytes(dataName, good); }, kErrReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.block();
    EXPECT_EQ(EngineErrorOf(c.attempt), c.error);
    c.unblock();
    ExpectHeld(*t, {c.readAfterwards, false, false, {}});
    t->EndRead();
  }
}

TEST_F(LockingTest, ExclusiveCursorsHoldNoLockState) {
  auto t = OpenTable(path_, true);
  ASSERT_TRUE(GoToKey(*t, 2));
  t->BeginRead();
  t->LockRecord(0);
  t->BeginWrite();
  ExpectHeld(*t, {false, false, false, {}});
}

TEST_F(LockingTest, TheInvariantCheckSeesALockLostBehindItsBack) {
  auto t = OpenTable(path_);
  t->BeginRead();
  ASSERT_NO_THROW(t->Locks().CheckInvariants());
  ASSERT_TRUE(t->IndexFile().UnlockIndexRead());
  EXPECT_THROW(t->Locks().CheckInvariants(), std::logic_error);
}

// A child process: opens the shared table and runs count changes on keys of its own
// (base + 0..), appending, modifying and deleting; writes its final rows to a result file and
// the number of refused record locks to stdout. Exit 0 on success.
KORVEL_CHILD(change_rows) {
  const std::string path = args[0];
  const int32_t base = std::stoi(args[1]);
  const int count = std::stoi(args[2]);
  InitializeEngine();
  std::map<int32_t, int32_t> mine;
  int refused = 0;
  try {
    auto t = OpenTable(path);
    t->LockWaitTime = 5;
    std::mt19937 random{uint32_t(base)};
    std::vector<uint8_t> r(t->RecordBufferSize());
    for (int i = 0; i < count; ++i) {
      const int op = int(random() % 4);
      try {
        if (op < 2 || mine.empty()) {
          const int32_t key = base + i;
          t->AppendRecord(KeyValue(*t, key, key % 97).data());
          mine[key] = key % 97;
        } else {
          auto it = std::next(mine.begin(), std::ptrdiff_t(random() % mine.size()));
          if (!GoToKey(*t, it->first)) return 3;
          if (op == 2) {
            t->GetCurrentRecord(r.data(), true);
            const int32_t value = int32_t(random() % 1000);
            t->ModifyRecord(KeyValue(*t, it->first, value).data());
            it->second = value;
          } else {
            t->DeleteRecord();
            mine.erase(it);
          }
        }
      } catch (const EKORVELEngineError& e) {
        if (e.ErrorCode() != kErrRecordInUse) throw;
        ++refused;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "child %d: %s\n", base, e.what());
    return 2;
  }
  std::ofstream out(path + "." + std::to_string(base) + ".rows");
  for (auto [key, value] : mine) out << key << ' ' << value << '\n';
  FinalizeEngine();
  return 0;
}

TEST_F(LockingTest, ProcessesShareOneTableWithoutLosingChanges) {
  const int kChildren = 4, kChanges = 60;
  std::vector<std::unique_ptr<platform::ChildProcess>> children;
  for (int c = 1; c <= kChildren; ++c)
    children.push_back(testing::StartChild(
        "change_rows", {path_, std::to_string(c * 100000), std::to_string(kChanges)}));
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  ExpectTableClean(path_);
  auto t = OpenTable(path_);
  std::vector<uint8_t> r(t->RecordBufferSize());
  int expectedRows = 5;
  for (int c = 1; c <= kChildren; ++c) {
    std::ifstream in(path_ + "." + std::to_string(c * 100000) + ".rows");
    int32_t key, value;
    while (in >> key >> value) {
      ++expectedRows;
      ASSERT_TRUE(GoToKey(*t, key)) << key;
      t->GetCurrentRecord(r.data(), false);
      EXPECT_EQ(FieldOf(*t, r.data(), 2), value) << key;
    }
  }
  EXPECT_EQ(t->RecordCount(), expectedRows);
}

// In the table at args[0], gives the row of key args[1] the value -1 and deletes the row of key
// args[2].
KORVEL_CHILD(change_and_delete) {
  InitializeEngine();
  int code = 0;
  try {
    auto t = OpenTable(args[0]);
    std::vector<uint8_t> r(t->RecordBufferSize());
    const int32_t changed = std::stoi(args[1]), deleted = std::stoi(args[2]);
    if (!GoToKey(*t, changed)) return 3;
    t->GetCurrentRecord(r.data(), true);
    t->ModifyRecord(KeyValue(*t, changed, -1).data());
    if (!GoToKey(*t, deleted)) return 4;
    t->DeleteRecord();
  } catch (const std::exception&) {
    code = 2;
  }
  FinalizeEngine();
  return code;
}

// A shared cursor walks a table larger than its record cache a second time, with the caches the
// first walk left; another process changes rows far ahead of it. The walk goes on from its own
// row through the change: the new value, no deleted row, every other row once, in key order.
TEST_F(LockingTest, ASecondWalkGoesOnThroughAnotherProcessesChangeAhead) {
  const int32_t kRows = 20000;  // more records than the record cache holds
  {
    auto t = OpenTable(path_, true);
    for (int32_t key = 6; key <= kRows; ++key) t->AppendRecord(KeyValue(*t, key, key * 10).data());
  }
  struct TCase {
    bool Forward;
    int32_t Changed, Deleted;  // near the end the walk starts from
  };
  for (const TCase& c : {TCase{true, kRows - 10, kRows - 5}, TCase{false, 10, 5}}) {
    SCOPED_TRACE(c.Forward ? "forward" : "backward");
    auto walker = OpenTable(path_);
    std::vector<uint8_t> r(walker->RecordBufferSize());
    auto step = [&] { return c.Forward ? walker->Next(r.data()) : walker->Prior(r.data()); };
    auto start = [&] {
      if (c.Forward) walker->First(); else walker->Last();
    };
    start();
    while (step() == 0) {
    }
    start();
    std::vector<int32_t> keys;
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(step(), 0);
      keys.push_back(FieldOf(*walker, r.data(), 1));
    }
    auto child = testing::StartChild(
        "change_and_delete", {path_, std::to_string(c.Changed), std::to_string(c.Deleted)});
    ASSERT_EQ(child->Wait(), 0);
    int32_t changedValue = 0;
    while (step() == 0) {
      const int32_t key = FieldOf(*walker, r.data(), 1);
      keys.push_back(key);
      if (key == c.Changed) changedValue = FieldOf(*walker, r.data(), 2);
    }
    EXPECT_EQ(changedValue, -1);
    std::vector<int32_t> expected;
    for (int32_t key = 1; key <= kRows; ++key)
      if (key != c.Deleted) expected.push_back(key);
    if (!c.Forward) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
    // Put the rows back for the next case.
    walker.reset();
    auto t = OpenTable(path_);
    ASSERT_TRUE(GoToKey(*t, c.Changed));
    t->GetCurrentRecord(r.data(), true);
    t->ModifyRecord(KeyValue(*t, c.Changed, c.Changed * 10).data());
    t->AppendRecord(KeyValue(*t, c.Deleted, c.Deleted * 10).data());
  }
}

// Holds the table at args[0] open (args[1]: "exclusive" or "shared") from the moment it writes
// args[2] + ".ready" until args[2] + ".release" exists. The cross-target sharing test opens the
// table from the other build in the meantime.
KORVEL_CHILD(hold_table) {
  testing::EndIfStillRunningAfter(120);
  auto table = testing::OpenTable(args[0], args[1] == "exclusive");
  std::ofstream(args[2] + ".ready") << "ready";
  while (!platform::FileExists(args[2] + ".release")) platform::SleepMilliseconds(20);
  return 0;
}

}  // namespace
}  // namespace korvel
