// Faults injected into the calls that korvel's changing commands make to a table's files: for
// each command and each kind of call (read, write, truncation, lock, unlock), the Nth call fails
// with the operating system's error of a lost network share, a full disk or a refused lock, for
// every N up to the command's last call of that kind. Whatever fails, the command reports the
// engine's error or succeeds; the table then verifies clean and holds either the whole change or
// none of it (an exclusive import: the rows its message says it keeps). When the failed change
// could not be taken back (a fault that goes on for every later call too), the message says the
// table needs verify and repair, and repair brings it back clean with every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cli/korvel_test_support.h"
#include "engine/base/errors.h"
#include "engine/base/file_handler.h"
#include "platform/os_error.h"
#include "testing/file_bytes.h"
#include "testing/table_fixture.h"

namespace korvel::cli {
namespace {

using korvel::testing::ReadFileBytes;
using korvel::testing::WriteFileBytes;
using testing::KorvelTest;
using testing::RowsKeptByFailedImport;
using testing::TRun;

constexpr const char* kSchema = R"({
  "fields": [
    {"name": "Id", "type": "Integer", "required": true},
    {"name": "Name", "type": "String", "size": 24},
    {"name": "Notes", "type": "Blob", "subtype": "Memo"}
  ],
  "primary": ["Id"],
  "indexes": [{"name": "ByName", "fields": ["Name"]}],
  "blobBlockSize": 512
})";
constexpr int kRows = 12;
constexpr int kFirstImported = 101;
constexpr const char* kExtensions[] = {".DAT", ".IDX", ".BLB"};

std::string Notes(int id, size_t length) {
  std::string text;
  while (text.size() < length) text += "notes of row " + std::to_string(id) + "; ";
  text.resize(length);
  return text;
}

std::string RowJson(int id, const std::string& name, const std::string& notes) {
  return R"({"Id": )" + std::to_string(id) + R"(, "Name": ")" + name + R"(", "Notes": ")" + notes +
         R"("})";
}

struct TCallKind {
  const char* Name;
  TFileCall Call;
  uint32_t OsError;
};
constexpr TCallKind kCallKinds[] = {
    {"read", TFileCall::Read, platform::kErrorNetNameDeleted},
    {"write", TFileCall::Write, platform::kErrorDiskFull},
    {"truncation", TFileCall::Truncate, platform::kErrorDiskFull},
    {"lock", TFileCall::Lock, platform::kErrorLockViolation},
    {"unlock", TFileCall::Unlock, platform::kErrorNetNameDeleted},
};

// One command, run on a fresh copy of the same table.
struct TOperation {
  const char* Name;
  std::vector<std::string> Words;  // "T" stands for the table
  bool Import = false;             // an exclusive import: a failure keeps a prefix of its rows
  bool Repair = false;             // a repair: changes no row; a failed one is run again
};

class FaultInjectionTest : public KorvelTest {
 protected:
  void SetUp() override {
    KorvelTest::SetUp();
    ASSERT_EQ(Run({"create", table_, "--schema", WriteSchema(kSchema)}).status, 0);
    for (int id = 1; id <= kRows; ++id) {
      const TRun insert = Run({"insert", table_, RowJson(id, "name " + std::to_string(100 - id),
                                                         Notes(id, size_t(id) * 150))});
      ASSERT_EQ(insert.status, 0) << insert.err;
    }
    for (const char* ext : kExtensions) pristine_[ext] = ReadFileBytes(table_ + ext);
    before_ = Dump();
  }
  void TearDown() override {
    SetFileFaultHook(nullptr);
    KorvelTest::TearDown();
  }

  void Restore() {
    for (const auto& [ext, bytes] : pristine_) WriteFileBytes(table_ + ext, bytes);
  }
  std::string Dump() {
    const TRun dump = Run({"dump", table_, "--format", "json"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    return dump.out;
  }
  bool Verifies() {
    const TRun verify = Run({"verify", table_});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    return verify.status == 0;
  }
  std::vector<std::string> Words(const TOperation& op) const {
    std::vector<std::string> words = op.Words;
    for (std::string& w : words)
      if (w == "T") w = table_;
    return words;
  }

  // Runs op with the hook counting the calls of kind to the table's files; the call numbered
  // failAt fails (and, persistent, every later one too). Returns the run and the count.
  TRun RunWithFault(const TOperation& op, const TCallKind& kind, int failAt, bool persistent,
                    int& calls) {
    calls = 0;
    SetFileFaultHook([&, failAt, persistent](const TFileHandler& file, TFileCall call, int64_t) {
      if (call != kind.Call || file.FileName().rfind(table_, 0) != 0) return uint32_t(0);
      ++calls;
      const bool fails = persistent ? failAt > 0 && calls >= failAt : calls == failAt;
      return fails ? kind.OsError : uint32_t(0);
    });
    TRun run = Run(Words(op));
    SetFileFaultHook(nullptr);
    return run;
  }

  // The rows of the table after op ran without a fault.
  std::string After(const TOperation& op) {
    Restore();
    const TRun run = Run(Words(op));
    EXPECT_EQ(run.status, 0) << op.Name << ": " << run.err;
    return Dump();
  }

  // The table after a failed op: what the failure message promises.
  void CheckAfterFailure(const TOperation& op, const TRun& run) {
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(kEngineErrorPrefix), std::string::npos) << run.err;
    if (run.err.find(kTableNeedsRepair) != std::string::npos) {
      ++repairsAdvised_;
      const TRun repair = Run({"repair", table_});
      EXPECT_EQ(repair.status, 0) << repair.err;
      EXPECT_TRUE(Verifies());
      return;
    }
    if (op.Repair) {
      // A repair that failed part-way is run again.
      const TRun again = Run({"repair", table_});
      EXPECT_EQ(again.status, 0) << again.err;
    }
    EXPECT_TRUE(Verifies()) << run.err;
    if (!op.Import) {
      EXPECT_EQ(Dump(), before_) << run.err;
      return;
    }
    // Without a count the import failed before its first row (opening the table).
    const int kept = std::max(RowsKeptByFailedImport(run.err), 0);
    std::vector<int> expected;
    for (int id = 1; id <= kRows; ++id) expected.push_back(id);
    for (int id = kFirstImported; id < kFirstImported + kept; ++id) expected.push_back(id);
    EXPECT_EQ(Ids(), expected) << run.err;
  }

  // The Id of every row, in the primary index's order.
  std::vector<int> Ids() {
    const TRun dump = Run({"dump", table_, "--format", "csv"});
    std::vector<int> ids;
    size_t at = dump.out.find('\n');  // past the header
    while (at != std::string::npos && at + 1 < dump.out.size()) {
      ids.push_back(std::stoi(dump.out.substr(at + 1)));
      at = dump.out.find('\n', at + 1);
    }
    return ids;
  }

  // Runs every (call kind, N) case of op; returns the number of cases.
  int RunAllCases(const TOperation& op) {
    const std::string after = After(op);
    EXPECT_EQ(after == before_, op.Repair) << op.Name;
    int cases = 0;
    for (const TCallKind& kind : kCallKinds) {
      Restore();
      int total = 0;
      EXPECT_EQ(RunWithFault(op, kind, 0, false, total).status, 0);
      for (int n = 1; n <= total; ++n) {
        SCOPED_TRACE(std::string(op.Name) + ": " + kind.Name + " " + std::to_string(n) + " of " +
                     std::to_string(total) + " fails");
        Restore();
        int calls = 0;
        const TRun run = RunWithFault(op, kind, n, false, calls);
        ++cases;
        if (run.status == 0) {
          EXPECT_EQ(Dump(), after);
          EXPECT_TRUE(Verifies());
        } else if (kind.Call == TFileCall::Unlock) {
          // A refused unlock is retried, so one refusal leaves the command successful. A lock
          // refused before the change wrote anything fails it (10249, a record's 10242): the
          // table holds the change or not, and verifies clean.
          EXPECT_TRUE(run.err.find("Error # 10249") != std::string::npos ||
                      run.err.find("Error # 10242") != std::string::npos) << run.err;
          const std::string rows = Dump();
          EXPECT_TRUE(rows == before_ || rows == after) << run.err;
          EXPECT_TRUE(Verifies());
        } else {
          CheckAfterFailure(op, run);
        }
        if (::testing::Test::HasFailure()) return cases;
      }
    }
    return cases;
  }

  std::string ImportFile() {
    std::string text = "Id,Name,Notes\n";
    for (int id = kFirstImported; id < kFirstImported + 300; ++id)
      text += std::to_string(id) + ",imported " + std::to_string(id) + "," + Notes(id, 40) + "\n";
    return WriteFile("rows.csv", text);
  }

  std::string table_ = dir_.File("t");
  std::map<std::string, std::vector<uint8_t>> pristine_;
  std::string before_;
  int repairsAdvised_ = 0;
};

std::vector<TOperation> Operations(const std::string& csv) {
  return {
      {"append", {"insert", "T", RowJson(50, "appended", Notes(50, 1400))}},
      {"modify", {"update", "T", R"({"Name": "renamed"})", "--from", "4", "--to", "4"}},
      {"delete", {"delete", "T", "--from", "7", "--to", "7"}},
      {"BLOB save", {"update", "T", R"({"Notes": ")" + Notes(9, 2200) + R"("})", "--from", "9", "--to", "9"}},
      {"exclusive import", {"import", "T", csv, "--exclusive"}, true},
      {"repair", {"repair", "T"}, false, true},
  };
}

TEST_F(FaultInjectionTest, EveryFailingCallOfAChangeLeavesTheWholeChangeOrNone) {
  int cases = 0;
  for (const TOperation& op : Operations(ImportFile())) {
    cases += RunAllCases(op);
    if (HasFailure()) return;
  }
  RecordProperty("cases", cases);
  std::printf("fault injection: %d (operation, call, N) cases\n", cases);
}

// A disk that stays full from the Nth write on: the roll-back's own writes fail too. The message
// then says so, and repair brings the table back clean, holding the rows from before or after.
TEST_F(FaultInjectionTest, AChangeThatCannotBeTakenBackSaysTheTableNeedsRepair) {
  const TCallKind& writes = kCallKinds[1];
  for (const TOperation& op : Operations(ImportFile())) {
    if (op.Import || op.Repair) continue;
    After(op);
    const std::vector<int> afterIds = Ids();
    Restore();
    const std::vector<int> beforeIds = Ids();
    int total = 0;
    ASSERT_EQ(RunWithFault(op, writes, 0, true, total).status, 0);
    for (int n = 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(op.Name) + ": every write from " + std::to_string(n) + " of " +
                   std::to_string(total) + " fails");
      Restore();
      int calls = 0;
      const TRun run = RunWithFault(op, writes, n, true, calls);
      ASSERT_EQ(run.status, 1);
      // A change that had written something before the disk filled cannot be taken back.
      if (n > 1) {
        EXPECT_NE(run.err.find(kTableNeedsRepair), std::string::npos) << run.err;
      }
      CheckAfterFailure(op, run);
      // Repair keeps every row, from before the change or after it; a BLOB value whose blocks
      // the change had begun to overwrite may be lost.
      const std::vector<int> ids = Ids();
      EXPECT_TRUE(ids == beforeIds || ids == afterIds) << run.err;
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(repairsAdvised_, 0);
}

}  // namespace
}  // namespace korvel::cli
