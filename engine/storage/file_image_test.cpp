// Byte identity of the files that a fixed sequence of operations writes.
//
// Restructuring the engine must not change a single byte that it writes: other processes, older
// copies of the program and tables copied between machines read these files. The test runs one
// fixed sequence of appends, modifications and deletions (exclusive, then shared), and compares a
// digest of the data and index files with the digest that the same sequence gave when it was
// recorded. The header's last-write time is the only field that differs between runs; it is
// masked before the digest. A change of the digests means a change of the file format: only
// ever record new digests together with a deliberate, documented format change.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "engine/base/coding.h"
#include "engine/base/engine_settings.h"
#include "engine/storage/data_file.h"
#include "engine/storage/table_create.h"
#include "testing/file_bytes.h"
#include "testing/table_fixture.h"

namespace korvel {
namespace {

using testing::Field;

constexpr uint64_t kRecordedDataDigest = 0x36321712a67d43a3;
constexpr uint64_t kRecordedIndexDigest = 0x0f063d0a02f8a612;

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Id AutoInc (primary), Name String(16) (case-insensitive, compressed), Amount Integer (unique,
// descending), Small SmallInt, Ratio Float, Flag Boolean (with Small: a two-field index).
TTableSchema ImageSchema() {
  TTableSchema s;
  s.Fields = {Field("Id", fldInteger),    Field("Name", fldString, 16), Field("Amount", fldInteger),
              Field("Small", fldSmallInt), Field("Ratio", fldFloat),     Field("Flag", fldBoolean)};
  s.Fields[0].SubType = fldstAutoInc;
  s.Primary.Fields = {"Id"};
  TIndexSchema byName;
  byName.Name = "ByName";
  byName.Fields = {"Name"};
  byName.CaseInsensitive = true;
  byName.Compression = 3;
  TIndexSchema byAmount;
  byAmount.Name = "ByAmount";
  byAmount.Fields = {"Amount"};
  byAmount.Unique = true;
  byAmount.Descending = true;
  TIndexSchema byFlag;
  byFlag.Name = "ByFlagSmall";
  byFlag.Fields = {"Flag", "Small"};
  byFlag.FieldDescending = {false, true};
  byFlag.Compression = 1;
  s.Indexes = {byName, byAmount, byFlag};
  return s;
}

// A fixed pseudo-random sequence, the same on every platform and standard library.
struct Sequence {
  uint32_t state = 12345;
  uint32_t Next(uint32_t range) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % range;
  }
};

void FillRecord(TDataFile& t, uint8_t* record, Sequence& seq, int32_t amount) {
  t.InitRecord(record);
  char name[17] = {};
  // One draw after another, last character first: the recorded digests were made in this order
  // (the order in which a compiler evaluates call arguments is its own).
  const uint32_t number = seq.Next(1000);
  const char second = char('a' + char(seq.Next(26)));
  const char first = char('A' + char(seq.Next(26)));
  std::snprintf(name, sizeof name, "%c%cname %u", first, second, number);
  t.SetField(TFieldList::Cursor, 2, record, name);
  uint8_t v[8] = {};
  EncodeI32(v, amount);
  t.SetField(TFieldList::Cursor, 3, record, v);
  EncodeI16(v, int16_t(seq.Next(200)) - 100);
  t.SetField(TFieldList::Cursor, 4, record, v);
  if (seq.Next(5) != 0) {  // some Ratio values stay NULL
    EncodeDouble(v, double(seq.Next(100000)) / 7.0);
    t.SetField(TFieldList::Cursor, 5, record, v);
  }
  EncodeU16(v, uint16_t(seq.Next(2)));
  t.SetField(TFieldList::Cursor, 6, record, v);
}

// Appends count rows, then modifies and deletes rows picked by record number.
void RunBatch(TDataFile& t, Sequence& seq, int32_t& nextAmount, int appends, int changes) {
  std::vector<uint8_t> record(t.RecordBufferSize());
  for (int i = 0; i < appends; ++i) {
    FillRecord(t, record.data(), seq, nextAmount);
    nextAmount += 1 + int32_t(seq.Next(5));
    t.AppendRecord(record.data());
  }
  static const char* const kOrders[] = {"", "ByName", "ByAmount", "ByFlagSmall"};
  for (int i = 0; i < changes; ++i) {
    t.SetIndexName(kOrders[seq.Next(4)]);
    int32_t count = t.RecordCount();
    if (count == 0) break;
    t.SetRecNo(1 + int32_t(seq.Next(uint32_t(count))));
    ASSERT_EQ(t.GetCurrentRecord(record.data(), true), 0);
    if (seq.Next(3) == 0) {
      t.DeleteRecord();
    } else {
      FillRecord(t, record.data(), seq, nextAmount);
      nextAmount += 1 + int32_t(seq.Next(5));
      t.ModifyRecord(record.data());
    }
  }
}

class FileImageTest : public testing::TableTest {
 protected:
  void TearDown() override { SetPageCacheBudget(kDefaultPageCacheBudget); }
};

// The page budget only decides how many pages stay cached, so the files must not depend on it:
// the default, none beyond each index's own room (pages written out and read back all the time),
// and one between.
TEST_F(FileImageTest, AFixedSequenceWritesTheRecordedBytesUnderEveryPageBudget) {
  const TPageCacheBudget budgets[] = {kDefaultPageCacheBudget, {0, 0}, {8, 40}};
  for (const TPageCacheBudget& budget : budgets) {
    SCOPED_TRACE("page budget " + std::to_string(budget.Shared) + "," +
                 std::to_string(budget.Exclusive));
    SetPageCacheBudget(budget);
    const std::string path =
        TablePath("Image" + std::to_string(budget.Shared) + "_" + std::to_string(budget.Exclusive));
    CreateTable(path, ImageSchema());
    Sequence seq;
    int32_t amount = 1000;
    {
      auto t = testing::OpenTable(path, true);
      RunBatch(*t, seq, amount, 3000, 600);
      t->Close();
    }
    {
      // A sharing cursor hands the images it keeps of pages and headers to the write capture
      // instead of reading them back: each is checked against the file's bytes here.
      testing::ScopedWriteOverCheck check;
      auto t = testing::OpenTable(path, false);
      RunBatch(*t, seq, amount, 400, 300);
      t->Close();
    }
    std::vector<uint8_t> data = testing::ReadFileBytes(path + ".DAT");
    ASSERT_GT(data.size(), 35u);
    std::memset(&data[27], 0, 8);  // the last-write time
    const uint64_t dataDigest = Fnv1a(data);
    const uint64_t indexDigest = Fnv1a(testing::ReadFileBytes(path + ".IDX"));
    EXPECT_EQ(dataDigest, kRecordedDataDigest) << std::hex << "data file digest 0x" << dataDigest;
    EXPECT_EQ(indexDigest, kRecordedIndexDigest)
        << std::hex << "index file digest 0x" << indexDigest;
  }
}

}  // namespace
}  // namespace korvel
