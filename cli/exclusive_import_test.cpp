// An exclusive cursor defers its writes: a write that fails at any point of an append sequence,
// of a flush or of the close leaves a table that verifies clean and holds every row the cursor
// (or korvel) reported as added.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/korvel_test_support.h"
#include "cli/row_codec.h"
#include "engine/storage/table_check.h"
#include "engine/base/file_handler.h"
#include "engine/index/index_file.h"
#include "testing/table_fixture.h"
#include "engine/storage/data_file.h"
#include "testing/file_bytes.h"

namespace korvel::cli {
namespace {

using testing::KorvelTest;
using testing::TRun;
using testing::RowsKeptByFailedImport;

// Rows of about 460 bytes: the record cache holds about 280 of them, so an append sequence of
// kRows rows writes records back while it runs. The small page budget does the same for pages.
constexpr const char* kSchema = R"({
  "fields": [
    {"name": "Id", "type": "Integer"},
    {"name": "Name", "type": "String", "size": 200},
    {"name": "Notes", "type": "String", "size": 250}
  ],
  "primary": ["Id"],
  "indexes": [{"name": "ByName", "fields": ["Name"]}]
})";
constexpr int kRows = 700;
constexpr int kFlushEvery = 250;  // the last 200 rows are written by the close

class ExclusiveWriteBackTest : public KorvelTest {
 protected:
  void SetUp() override {
    KorvelTest::SetUp();
    SetPageCacheBudget({64, 40});
  }
  void TearDown() override {
    SetFileFaultHook(nullptr);
    SetPageCacheBudget(kDefaultPageCacheBudget);
    KorvelTest::TearDown();
  }

  void CreateTable() {
    const TRun created = Run({"create", table_, "--schema", WriteSchema(kSchema)});
    ASSERT_EQ(created.status, 0) << created.err;
  }

  // Counts the writes to the table's files from now on; the write numbered failAt (1-based)
  // fails. failAt 0 fails none.
  void CountWrites(int failAt) {
    writes_ = 0;
    SetFileFaultHook(korvel::testing::WriteFaults([this, failAt](const TFileHandler& file, int32_t) {
      if (file.FileName().rfind(table_, 0) != 0) return false;
      return ++writes_ == failAt;
    }));
  }

  static std::string Name(int id) { return "name " + std::to_string((id * 7919) % kRows + 1000); }

  // Opens the table exclusively and appends kRows rows, flushing after every kFlushEvery.
  // Returns the rows the cursor stands by: those in the table after the last flush that returned,
  // or, after a failure, the count the cursor then gives.
  int AppendSequence() {
    TDataFile data;
    data.SetFileName(table_);
    data.SetExclusive(true);
    data.SetReadOnly(false);
    data.Open();
    TRowCodec codec(data);
    std::vector<uint8_t> record = codec.NewRecord();
    int reported = 0;  // rows in the table after the last flush that returned
    try {
      for (int id = 1; id <= kRows; ++id) {
        codec.InitRecord(record.data());
        codec.Write(record.data(), 1, std::to_string(id));
        codec.Write(record.data(), 2, Name(id));
        codec.Write(record.data(), 3, "notes of row " + std::to_string(id));
        data.AppendRecord(record.data());
        if (id % kFlushEvery == 0) {
          data.FlushChanges(true, false, false);
          reported = id;
        }
      }
    } catch (const EKORVELEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), kErrWriteFailed);
      // The cursor is back at the last flush point, which holds what it reported.
      EXPECT_GE(data.RecordCount(), reported);
      reported = data.RecordCount();
    }
    data.Close();  // writes the rest; a failure here goes back to the last flush point
    return reported;
  }

  // Reopens the table: it must verify clean and hold rows 1..n of the sequence (the same n for
  // every index), n being at least `reported`. Returns n.
  int CheckReopened(int reported) {
    TDataFile data;
    data.SetFileName(table_);
    data.SetExclusive(true);
    data.Open();
    const TTableReport report = CheckTable(data);
    EXPECT_TRUE(report.Clean()) << (report.Findings.empty() ? "" : report.Findings.front().Text);
    data.SetIndexName("");  // the checker leaves another index current
    const int count = data.RecordCount();
    EXPECT_GE(count, reported);
    TRowCodec codec(data);
    std::vector<uint8_t> record = codec.NewRecord();
    int expected = 1;
    data.First();
    while (data.Next(record.data()) == 0) {
      EXPECT_EQ(codec.ReadText(record.data(), 1), std::to_string(expected));
      EXPECT_EQ(codec.ReadText(record.data(), 2), Name(expected));
      ++expected;
    }
    EXPECT_EQ(expected - 1, count);
    data.SetIndexName("ByName");
    EXPECT_EQ(data.RecordCount(), count);
    return count;
  }

  std::string table_ = dir_.File("t");
  int writes_ = 0;
};

TEST_F(ExclusiveWriteBackTest, AFailedWriteAnywhereKeepsTheReportedRowsAndAConsistentTable) {
  CreateTable();
  CountWrites(0);
  ASSERT_EQ(AppendSequence(), kRows - kRows % kFlushEvery);
  const int total = writes_;
  ASSERT_GT(total, 10) << "the sequence should write back while it runs";
  ASSERT_EQ(CheckReopened(kRows), kRows);

  for (int failAt = 1; failAt <= total; ++failAt) {
    SCOPED_TRACE("write " + std::to_string(failAt) + " of " + std::to_string(total) + " fails");
    for (const char* ext : {".DAT", ".IDX"}) std::remove((table_ + ext).c_str());
    CreateTable();
    CountWrites(failAt);
    const int reported = AppendSequence();
    SetFileFaultHook(nullptr);
    CheckReopened(reported);
    if (::testing::Test::HasFailure()) break;
  }
}

// Changes that rewrite records and pages already in the files: a failed write leaves the table as
// it was at open, at the flush between the two rounds, or at the end, and verifying clean.
TEST_F(ExclusiveWriteBackTest, AFailedWriteInChangesLeavesAFlushPointsTable) {
  using TRows = std::vector<std::pair<std::string, std::string>>;  // (Id, Name) in Id order
  auto rowsOf = [this] {
    TDataFile data;
    data.SetFileName(table_);
    data.SetExclusive(true);
    data.Open();
    const TTableReport report = CheckTable(data);
    EXPECT_TRUE(report.Clean()) << (report.Findings.empty() ? "" : report.Findings.front().Text);
    data.SetIndexName("");  // the checker leaves another index current
    TRowCodec codec(data);
    std::vector<uint8_t> record = codec.NewRecord();
    TRows rows;
    data.First();
    while (data.Next(record.data()) == 0)
      rows.emplace_back(*codec.ReadText(record.data(), 1), *codec.ReadText(record.data(), 2));
    return rows;
  };
  // Round r deletes the rows whose Id is 1 mod (3 + r) and renames those 2 mod (4 + r).
  auto changeRounds = [this] {
    TDataFile data;
    data.SetFileName(table_);
    data.SetExclusive(true);
    data.SetReadOnly(false);
    data.Open();
    TRowCodec codec(data);
    std::vector<uint8_t> record = codec.NewRecord();
    try {
      for (int round = 0; round < 2; ++round) {
        data.First();
        while (data.Next(record.data()) == 0) {
          const int id = std::stoi(*codec.ReadText(record.data(), 1));
          if (id % (3 + round) == 1) {
            data.DeleteRecord();
          } else if (id % (4 + round) == 2) {
            codec.Write(record.data(), 2, "renamed " + std::to_string(round) + Name(id));
            data.ModifyRecord(record.data());
          }
        }
        if (round == 0) data.FlushChanges(true, false, false);
      }
    } catch (const EKORVELEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), kErrWriteFailed);
    }
    data.Close();
  };
  for (const char* ext : {".DAT", ".IDX"}) std::remove((table_ + ext).c_str());
  CreateTable();
  AppendSequence();
  const std::vector<uint8_t> data = korvel::testing::ReadFileBytes(table_ + ".DAT");
  const std::vector<uint8_t> index = korvel::testing::ReadFileBytes(table_ + ".IDX");
  auto freshTable = [&] {
    korvel::testing::WriteFileBytes(table_ + ".DAT", data);
    korvel::testing::WriteFileBytes(table_ + ".IDX", index);
  };

  const TRows atOpen = rowsOf();
  CountWrites(0);
  changeRounds();
  const int total = writes_;
  SetFileFaultHook(nullptr);
  const TRows atEnd = rowsOf();
  ASSERT_LT(atEnd.size(), atOpen.size());

  std::vector<TRows> states{atOpen, atEnd};
  // Every other write: the rounds write back from reads, changes and flushes alike throughout.
  for (int failAt = 1; failAt <= total; failAt += 2) {
    SCOPED_TRACE("write " + std::to_string(failAt) + " of " + std::to_string(total) + " fails");
    freshTable();
    CountWrites(failAt);
    changeRounds();
    SetFileFaultHook(nullptr);
    const TRows rows = rowsOf();
    // The one state between the two: the flush after the first round.
    if (std::find(states.begin(), states.end(), rows) == states.end()) {
      EXPECT_EQ(states.size(), 2u) << "a second state between open and end: " << rows.size();
      states.push_back(rows);
    }
    if (::testing::Test::HasFailure()) break;
  }
}

// korvel import --exclusive: whatever write fails, the rows the message says were added (or kept)
// are those in the table, and the table verifies clean.
TEST_F(ExclusiveWriteBackTest, AnExclusiveImportSaysWhichRowsTheTableKeeps) {
  std::string csv = "Id,Name,Notes\n";
  for (int id = 1; id <= kRows; ++id)
    csv += std::to_string(id) + "," + Name(id) + ",notes of row " + std::to_string(id) + "\n";
  const std::string csvFile = WriteFile("rows.csv", csv);

  CreateTable();
  CountWrites(0);
  ASSERT_EQ(Run({"import", table_, csvFile, "--exclusive"}).status, 0);
  const int total = writes_;
  SetFileFaultHook(nullptr);

  for (int failAt = 1; failAt <= total; failAt += 3) {
    SCOPED_TRACE("write " + std::to_string(failAt) + " of " + std::to_string(total) + " fails");
    for (const char* ext : {".DAT", ".IDX"}) std::remove((table_ + ext).c_str());
    CreateTable();
    CountWrites(failAt);
    const TRun import = Run({"import", table_, csvFile, "--exclusive"});
    SetFileFaultHook(nullptr);
    ASSERT_EQ(import.status, 1) << import.out;
    const int kept = RowsKeptByFailedImport(import.err);
    ASSERT_GE(kept, 0) << import.err;
    const TRun verify = Run({"verify", table_});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(CheckReopened(kept), kept) << import.err;
  }
}

}  // namespace
}  // namespace korvel::cli
