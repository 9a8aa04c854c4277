// Whole tables in memory: two cursors of one process share an in-memory table as cursors share a
// disk table (record locks, change detection, exclusive refusal, a check of the shared table),
// nothing reaches the disk, and dropping the last reference frees the table.
#include "engine/storage/memory_table.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/base/coding.h"
#include "engine/base/file_session.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/table_check.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "testing/table_fixture.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;
using testing::Field;

TTableSchema MemorySchema() {
  return testing::Schema(
      {Field("Id", fldInteger), Field("Qty", fldInteger), Field("Notes", fldBlob, 0, fldstMemo)},
      {"Id"}, {testing::Index("ByQty", {"Qty"})});
}

std::vector<uint8_t> Row(TDataFile& t, int32_t id, int32_t qty) {
  std::vector<uint8_t> r(t.RecordBufferSize());
  t.InitRecord(r.data());
  uint8_t v[4];
  EncodeI32(v, id);
  t.SetField(TFieldList::Cursor, 1, r.data(), v);
  EncodeI32(v, qty);
  t.SetField(TFieldList::Cursor, 2, r.data(), v);
  return r;
}

int32_t IntField(TDataFile& t, const std::vector<uint8_t>& r, int field) {
  uint8_t v[4] = {};
  t.GetField(TFieldList::Cursor, field, r.data(), v);
  return DecodeI32(v);
}

// Positions t on the row with the Id and reads it (locked when asked).
std::vector<uint8_t> ReadId(TDataFile& t, int32_t id, bool lock = false) {
  std::vector<uint8_t> r = Row(t, id, 0);
  EXPECT_TRUE(t.FindKey(false, r.data(), 1, false, 0, nullptr));
  EXPECT_EQ(t.GetCurrentRecord(r.data(), lock), 0);
  return r;
}

// The Notes value of a record buffer (field 3), read through a copy of the buffer.
std::string Notes(TDataFile& t, std::vector<uint8_t> r) {
  uint32_t size = 0, read = 0;
  EXPECT_EQ(t.OpenBlob(TFieldList::Cursor, 3, r.data(), kBlobRead), 0);
  EXPECT_EQ(t.GetBlobSize(TFieldList::Cursor, 3, r.data(), size), 0);
  std::string value(size, '\0');
  EXPECT_EQ(t.ReadBlob(TFieldList::Cursor, 3, r.data(), 0, size, value.data(), read), 0);
  EXPECT_EQ(t.CloseBlob(TFieldList::Cursor, 3, r.data()), 0);
  return value;
}

size_t MemoryFileCount() { return GetCurrentFileSession()->MemoryFiles->Count(); }

// No copy that this process's check made (other processes may be checking tables of their own
// in the same temporary folder), and no file of the in-memory table itself.
bool NothingOnDisk(const std::string& folder) {
  const std::string ownCopy = "korvel-check-" + std::to_string(platform::CurrentProcessId()) + "-";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(ownCopy, 0) == 0 || name.rfind("MEM", 0) == 0) return false;
  }
  return true;
}

class MemoryTableTest : public testing::TableTest {
 protected:
  std::string Path() const { return TablePath("MEM"); }
};

TEST_F(MemoryTableTest, TwoCursorsShareItAsCursorsShareADiskTable) {
  TMemoryTable table(Path(), MemorySchema());
  auto a = table.Open(), b = table.Open();
  EXPECT_EQ(EngineErrorOf([&] { table.Open(true); }), kErrAccessDenied);
  for (int32_t id = 1; id <= 30; ++id) a->AppendRecord(Row(*a, id, id % 3).data());

  // Change detection: b sees a's rows and a's change of a value after its next look.
  b->Refresh();
  EXPECT_EQ(b->RecordCount(), 30);
  std::vector<uint8_t> r = ReadId(*a, 7);
  uint8_t v[4];
  EncodeI32(v, 700);
  a->SetField(TFieldList::Cursor, 2, r.data(), v);
  a->ModifyRecord(r.data());
  b->Refresh();
  EXPECT_EQ(IntField(*b, ReadId(*b, 7), 2), 700);

  // BLOB values: b reads what a stored, also after a changed its length.
  for (const std::string& value : {std::string(1000, 'n'), std::string("short")}) {
    std::vector<uint8_t> w = ReadId(*a, 12, true);
    ASSERT_EQ(a->OpenBlob(TFieldList::Cursor, 3, w.data(), kBlobWrite), 0);
    ASSERT_EQ(a->TruncateBlob(TFieldList::Cursor, 3, w.data(), 0), 0);
    ASSERT_EQ(
        a->WriteBlob(TFieldList::Cursor, 3, w.data(), 0, uint32_t(value.size()), value.data()), 0);
    a->ModifyRecord(w.data());
    a->CloseBlob(TFieldList::Cursor, 3, w.data());
    b->Refresh();
    EXPECT_EQ(Notes(*b, ReadId(*b, 12)), value);
  }

  // Record locks: a row a holds locked cannot be locked by b.
  ReadId(*a, 9, true);
  b->LockRetryCount = 0;
  EXPECT_EQ(EngineErrorOf([&] { ReadId(*b, 9, true); }), kErrRecordInUse);
  a->UnlockAllRecords();
  ReadId(*b, 9, true);
  b->UnlockAllRecords();

  // The check of a shared table works on a copy, which stays in memory too.
  const TTableReport report = CheckSharedTable(*b);
  EXPECT_TRUE(report.Clean());
  EXPECT_EQ(MemoryFileCount(), 3u);
  EXPECT_TRUE(NothingOnDisk(dir_.Path()));
  EXPECT_TRUE(NothingOnDisk(platform::TempDirectory()));

  a.reset();
  b.reset();
  auto only = table.Open(true);
  EXPECT_EQ(EngineErrorOf([&] { table.Open(); }), kErrAccessDenied);
}

TEST_F(MemoryTableTest, DroppingTheLastReferenceFreesIt) {
  auto table = std::make_unique<TMemoryTable>(Path(), MemorySchema());
  EXPECT_EQ(EngineErrorOf([&] { TMemoryTable again(Path(), MemorySchema()); }), kErrAccessDenied);
  auto cursor = table->Open();
  cursor->AppendRecord(Row(*cursor, 1, 1).data());
  table.reset();  // the cursor still holds the table
  EXPECT_EQ(MemoryFileCount(), 3u);
  EXPECT_EQ(cursor->RecordCount(), 1);
  cursor->AppendRecord(Row(*cursor, 2, 1).data());
  cursor.reset();
  EXPECT_EQ(MemoryFileCount(), 0u);

  TMemoryTable unused(Path(), MemorySchema());  // the name is free again
  {
    TMemoryTable other(TablePath("MEM2"), MemorySchema());
    EXPECT_EQ(MemoryFileCount(), 6u);
  }
  EXPECT_EQ(MemoryFileCount(), 3u);
  TDataFile gone;
  gone.SetFileName(TablePath("MEM2"));
  gone.SetInMemory(true);
  EXPECT_EQ(EngineErrorOf([&] { gone.Open(); }), kErrInvalidPath);
}

}  // namespace
}  // namespace korvel
