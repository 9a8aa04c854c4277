// The replay of change logs, on which every stress and crash check rests: done changes stand,
// failed ones are gone, a begun one may be there or not, and a cut last line counts as unwritten.
#include "stress/change_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace korvel::stress {
namespace {

class ChangeLogTest : public ::testing::Test {
 protected:
  // Writes the text byte for byte, so a CRLF line end or a missing last newline reaches the replay
  // unchanged.
  std::string Log(const std::string& name, const std::string& text) {
    std::ofstream(dir_.File(name), std::ios::binary) << text;
    return dir_.File(name);
  }
  korvel::testing::TempDir dir_;
};

TEST_F(ChangeLogTest, ReplayFollowsEachKeysSteps) {
  const std::string path = dir_.File("w.log");
  {
    // The scope closes the log before the replay reads it.
    TChangeLog log(path);
    log.Begin(TChange::Append, 1, 0xA1);
    log.Done(TChange::Append, 1, 0xA1);
    log.Begin(TChange::Append, 2, 0xB1);
    log.Done(TChange::Append, 2, 0xB1);
    log.Begin(TChange::Modify, 1, 0xA2);
    log.Fail(TChange::Modify, 1);
    log.Begin(TChange::Delete, 2);
    log.Done(TChange::Delete, 2);
    // This Begin has no Done or Fail, just as when a worker is killed after writing it.
    log.Begin(TChange::BlobSave, 1, 0xA3, 0xF3);  // killed here
  }
  const TExpectedRows rows = ReplayLogs({path});
  // A key deleted by a done line stays in the map with no hash, so both keys count.
  ASSERT_EQ(rows.size(), 2u);
  // The failed modify leaves key 1 at its appended hash.
  EXPECT_EQ(rows.at(1).Hash, 0xA1u);
  EXPECT_TRUE(rows.at(1).Pending);
  EXPECT_EQ(rows.at(1).PendingHash, 0xA3u);
  EXPECT_EQ(rows.at(1).PendingFieldsHash, 0xF3u);
  EXPECT_FALSE(rows.at(2).Hash.has_value());
  EXPECT_FALSE(rows.at(2).Pending);
}

TEST_F(ChangeLogTest, CutLastLineCountsAsUnwrittenAndLaterLogsWin) {
  // The last line of first has no newline, so its delete is dropped; key 7 then stays settled and
  // not pending, and the short hex "0b" still parses.
  const std::string first = Log("a.log", "begin A 7 00000000000000aa 0b\ndone A 7 00000000000000aa\nbegin D 7 - -");
  const std::string second = Log("b.log", "done M 7 00000000000000bb\r\n");
  TExpectedRows rows = ReplayLogs({first});
  EXPECT_EQ(rows.at(7).Hash, 0xAAu);
  EXPECT_FALSE(rows.at(7).Pending);
  // The files replay in order, so second's done line for key 7 overrides first's.
  rows = ReplayLogs({first, second});
  EXPECT_EQ(rows.at(7).Hash, 0xBBu);
}

TEST_F(ChangeLogTest, LinesItDoesNotUnderstandAreErrors) {
  // Each text breaks one rule: a missing hash, a begin without a fields hash, a key that is not a
  // number, an unknown step, a hash that is not hex, a two-letter change, and an extra word.
  for (const char* text : {"done A 7\n", "begin A 7 00aa\n", "done A x 00aa\n", "finish A 7 00aa\n",
                           "done A 7 zz\n", "done AB 7 00aa\n", "done A 7 00aa more\n"}) {
    EXPECT_THROW(ReplayLogs({Log("bad.log", text)}), std::runtime_error) << text;
  }
  EXPECT_THROW(ReplayLogs({dir_.File("missing.log")}), std::runtime_error);
}

TEST(RowHashTest, EveryValueCounts) {
  const uint64_t base = RowHash("name", 5, std::string("notes"));
  EXPECT_NE(base, RowHash("name", 6, std::string("notes")));
  // Both pairs join to the same letters, so only the 0x1f separators can tell them apart.
  EXPECT_NE(base, RowHash("nam", 5, std::string("enotes")));
  EXPECT_NE(base, RowHash("name", 5, std::nullopt));
  EXPECT_NE(RowHash("name", 5, std::string("null")), RowHash("name", 5, std::nullopt));
  EXPECT_NE(FieldsHash("name", 5), FieldsHash("name", 6));
  EXPECT_EQ(HashText(0xABC), "0000000000000abc");
}

}  // namespace
}  // namespace korvel::stress
