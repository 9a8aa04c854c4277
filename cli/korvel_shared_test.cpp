// dump and update on a table that another process changes meanwhile: every row that the other
// process leaves alone is shown (changed) exactly once, and no row is changed twice, also when
// the update itself changes the field of the index it walks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "cli/korvel_test_support.h"
#include "engine/base/coding.h"
#include "engine/storage/data_file.h"
#include "testing/child.h"

namespace korvel::cli {
namespace {

using testing::KorvelTest;
using testing::TRun;

constexpr int kRows = 1200;  // Ids 1..kRows; the other process changes only the odd ones

constexpr const char* kSchema = R"({
  "fields": [
    {"name": "Id", "type": "Integer", "required": true},
    {"name": "Name", "type": "String", "size": 12},
    {"name": "Count", "type": "Integer"}
  ],
  "primary": ["Id"],
  "indexes": [{"name": "ByName", "fields": ["Name"]}]
})";

// The other process: until the stop file appears, gives rows with an odd Id a new random Name
// below "~" (moving them in the ByName order) and Count. Args: table, stop file, seed.
KORVEL_CHILD(rename_odd_rows) {
  InitializeEngine();
  try {
    TDataFile t;
    t.SetFileName(args[0]);
    t.Open();
    std::mt19937 random{uint32_t(std::stoul(args[2]))};
    std::vector<uint8_t> r(t.RecordBufferSize()), key(t.RecordBufferSize());
    uint8_t v[4];
    while (!std::filesystem::exists(args[1])) {
      t.InitRecord(key.data());
      EncodeI32(v, int32_t(random() % kRows) | 1);
      t.SetField(TFieldList::Cursor, 1, key.data(), v);
      if (!t.FindKey(false, key.data(), 1, false, 0, nullptr)) return 3;
      if (t.GetCurrentRecord(r.data(), true) != 0) return 4;
      char name[13] = {};
      std::snprintf(name, sizeof name, "%c%u", char('a' + random() % 26), unsigned(random() % 1000));
      t.SetField(TFieldList::Cursor, 2, r.data(), name);
      EncodeI32(v, -int32_t(random() % 1000));
      t.SetField(TFieldList::Cursor, 3, r.data(), v);
      t.ModifyRecord(r.data());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rename_odd_rows: %s\n", e.what());
    return 2;
  }
  FinalizeEngine();
  return 0;
}

class KorvelSharedTest : public KorvelTest {
 protected:
  void SetUp() override {
    KorvelTest::SetUp();
    table_ = dir_.File("Shared");
    ASSERT_EQ(Run({"create", table_, "--schema", WriteSchema(kSchema)}).status, 0);
    std::ostringstream rows;
    rows << "[";
    for (int id = 1; id <= kRows; ++id)
      rows << (id > 1 ? "," : "") << R"({"Id": )" << id << R"(, "Name": ")"
           << (id % 2 == 0 ? "~0" : "m" + std::to_string(id)) << R"(", "Count": 0})";
    rows << "]";
    ASSERT_EQ(Run({"insert", table_, "@" + WriteFile("rows.json", rows.str())}).status, 0);
  }

  // Id -> Count of every row a CSV dump shows, counting each Id's appearances in seen.
  std::map<int, int> DumpCounts(std::map<int, int>& seen) {
    const TRun run = Run({"dump", table_, "--index", "ByName"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream in(run.out);
    std::string line;
    std::getline(in, line);  // the header
    std::map<int, int> counts;
    while (std::getline(in, line)) {
      int id = 0, count = 0;
      char name[32] = {};
      if (std::sscanf(line.c_str(), "%d,%31[^,],%d", &id, name, &count) != 3) {
        ADD_FAILURE() << "unexpected dump line: " << line;
        continue;
      }
      ++seen[id];
      counts[id] = count;
    }
    return counts;
  }

  std::string table_;
};

TEST_F(KorvelSharedTest, DumpAndUpdateMeetAnotherProcessRenamingRows) {
  const std::string stop = dir_.File("stop");
  auto writer = korvel::testing::StartChild("rename_odd_rows", {table_, stop, "7"});
  // Whatever ends the test, the other process is told to stop before it is waited for.
  struct TStop {
    std::string file;
    ~TStop() { std::ofstream(file).put('\n'); }
  } stopWriter{stop};
  for (int round = 1; round <= 12 && !HasFailure(); ++round) {
    // The rows with an even Id are the only ones named from "~" on: the update selects them in
    // the order of the index on the field it changes, which moves each to the end of that order.
    const TRun run = Run({"update", table_,
                          R"({"Name": "~)" + std::to_string(round) + R"(", "Count": )" +
                              std::to_string(round) + "}",
                          "--index", "ByName", "--from", "~"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::to_string(kRows / 2) + " rows updated\n") << "round " << round;
    std::map<int, int> seen;
    const std::map<int, int> counts = DumpCounts(seen);
    for (int id = 2; id <= kRows; id += 2) {
      EXPECT_EQ(seen[id], 1) << "round " << round << ", row " << id;
      EXPECT_EQ(counts.count(id) ? counts.at(id) : -1, round) << "round " << round << ", row " << id;
    }
  }
  std::ofstream(stop).put('\n');
  EXPECT_EQ(writer->Wait(), 0);
}

}  // namespace
}  // namespace korvel::cli
