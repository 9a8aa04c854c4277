// What korvel says when things go wrong: output that cannot be written, schema and table path
// faults, an engine text cut before its file name, a table held by another process, and values
// too long to echo.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <streambuf>
#include <thread>

#include "cli/korvel_test_support.h"
#include "cli/messages.h"
#include "cli/output.h"
#include "engine/base/file_session.h"
#include "engine/storage/data_file.h"
#include "platform/file_system.h"
#include "platform/os_file.h"
#include "testing/child.h"

namespace korvel::cli {
namespace {

using testing::KorvelTest;
using testing::TRun;

// Name holds at most 10 characters, which MakeTable's row names stay within.
constexpr const char* kSchema = R"({
  "fields": [{"name": "Id", "type": "Integer"}, {"name": "Name", "type": "String", "size": 10}],
  "primary": ["Id"]
})";

// An output that takes `room` bytes and then fails as a full disk does; it counts the writes
// that came after its first refusal.
class TFullOutput : public std::streambuf {
 public:
  // room is how many bytes are accepted in all; failOnFlush makes sync fail even while room is
  // left.
  TFullOutput(size_t room, bool failOnFlush) : room_(room), failOnFlush_(failOnFlush) {}
  // Counts xsputn calls made after a refusal; the call that first refuses is not counted, since
  // failed_ is read before Refuse sets it.
  int writesAfterFailure = 0;
  // Every byte accepted so far; its size is the room already used.
  std::string written;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // The inner min keeps the unsigned subtraction from going below zero once room is used up.
    // With room 4 and written abc, a 5-byte write takes 1 byte, giving abcd, and is then refused.
    const size_t taken = std::min(size_t(n), room_ - std::min(room_, written.size()));
    if (failed_) ++writesAfterFailure;
    written.append(s, taken);
    // A short write marks the buffer failed and sets errno, as a full disk would.
    if (taken < size_t(n)) Refuse();
    // Returning fewer bytes than asked makes the ostream set badbit.
    return std::streamsize(taken);
  }
  // Single characters go through xsputn too, so a refusal returns eof and fails the stream the
  // same way.
  int_type overflow(int_type c) override {
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  // Called on flush; returning -1 makes the stream report the flush as failed.
  int sync() override {
    if (!failOnFlush_) return 0;
    Refuse();
    return -1;
  }

 private:
  void Refuse() {
    failed_ = true;
    // ENOSPC gives the text No space left on device that the tests expect after the output could
    // not be written.
    errno = ENOSPC;
  }
  size_t room_;
  bool failOnFlush_;
  bool failed_ = false;
};

class KorvelMessagesTest : public KorvelTest {
 protected:
  // A table of `rows` rows named "t" in the test's folder.
  std::string MakeTable(int rows) {
    // The name is always t, so a test can make only one table this way.
    const std::string table = dir_.File("t");
    EXPECT_EQ(Run({"create", table, "--schema", WriteSchema(kSchema)}).status, 0);
    // Names are row plus the number, so up to 9999999 rows fit Name's 10 characters; rows of 0
    // gives an empty array.
    std::string json = "[";
    for (int i = 1; i <= rows; ++i)
      json += (i > 1 ? "," : "") + std::string("{\"Id\": ") + std::to_string(i) +
              ", \"Name\": \"row" + std::to_string(i) + "\"}";
    EXPECT_EQ(Run({"insert", table, json + "]"}).status, 0);
    return table;
  }
  // Output goes to the given buffer, so the returned run has an empty out and keeps only the
  // status and standard error.
  TRun RunInto(std::streambuf& buffer, const std::vector<std::string>& words) {
    std::ostream out(&buffer);
    std::ostringstream err;
    const int status = RunKorvel(words, out, err);
    return {status, "", err.str()};
  }
};

TEST_F(KorvelMessagesTest, FailedOutputWriteEndsTheCommandWithAnError) {
  // 200 rows make dump's output run well past the 100 bytes of room given below.
  const std::string table = MakeTable(200);
  const std::vector<std::vector<std::string>> commands = {
      {"dump", table}, {"dump", table, "--format", "json"}, {"info", table},
      {"verify", table}, {"--help"}, {"dump", "--help"}};
  for (const auto& words : commands) {
    SCOPED_TRACE(words[0] + " " + words.back());
    // A refusal while writing: the command stops at the first refused write.
    TFullOutput full(100, false);
    const TRun run = RunInto(full, words);
    EXPECT_EQ(run.status, kExitFailure);
    EXPECT_NE(run.err.find("the output could not be written (No space left on device)"),
              std::string::npos)
        << run.err;
    // No write reached the buffer after its first refusal.
    EXPECT_EQ(full.writesAfterFailure, 0);
    // A refusal that shows only when the output is flushed at the end.
    TFullOutput failingFlush(size_t(1) << 30, true);
    const TRun flushed = RunInto(failingFlush, words);
    EXPECT_EQ(flushed.status, kExitFailure);
    EXPECT_NE(flushed.err.find("the output could not be written"), std::string::npos)
        << flushed.err;
  }
}

TEST(CheckedOutputTest, AfterAFailedWriteNothingSucceeds) {
  // Four bytes of room: abc fits, and defgh gets only d in before the refusal, which
  // TCheckedOutput turns into TOutputError.
  TFullOutput full(4, false);
  std::ostream target(&full);
  TCheckedOutput checked(target);
  checked.Stream() << "abc";
  EXPECT_THROW(checked.Stream() << "defgh", TOutputError);
  // A caller that lets the failure pass still cannot write, nor finish as if all went well.
  EXPECT_ANY_THROW(checked.Stream() << "more");
  // Finish must report the earlier failure instead of ending as if the output had been written.
  EXPECT_THROW(checked.Finish(), TOutputError);
  EXPECT_EQ(checked.Failure(), "the output could not be written (No space left on device)");
  EXPECT_EQ(full.written, "abcd");
  EXPECT_EQ(full.writesAfterFailure, 0);
}

TEST_F(KorvelMessagesTest, SchemaFaultsSayWhatIsWrongWithTheField) {
  struct Case {
    const char* schema;
    const char* message;  // the engine's text, up to the file name (which may be cut)
    const char* detail;   // korvel's line after it
  };
  // The first name has 31 letters, one over the limit; A and a count as one field named twice; the
  // password has 16 characters.
  const Case cases[] = {
      {R"({"fields": [{"name": "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE", "type": "Integer"}]})",
       "Invalid or duplicate field name ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE",
       "the name is longer than 30 characters"},
      {R"({"fields": [{"name": "A", "type": "Integer"}],
           "indexes": [{"name": "I", "fields": ["A", "a"]}]})",
       "Invalid field number a specified in index I", "the field appears twice in the index"},
      {R"({"fields": [{"name": "A", "type": "Integer"}], "password": "sixteen-letters!"})",
       "Error # 10015 Password provided for data file ",
       "the password is longer than 15 characters"},
      {R"({"fields": [{"name": "A", "type": "Integer", "min": 5, "max": 3}]})",
       "validity check, or expression specified for A",
       "the minimum is above the maximum, so no value would be accepted"},
      {R"({"fields": [{"name": "D", "type": "Date", "min": "2024-02-01", "max": "2024-01-31"}]})",
       "validity check, or expression specified for D",
       "the minimum is above the maximum, so no value would be accepted"},
      {R"({"fields": [{"name": "S", "type": "String", "size": 3, "default": "abcd"}]})",
       "expression specified for S", "the default is longer than the field's 3 characters"},
      {R"({"fields": [{"name": "V", "type": "VarBytes"}]})",
       "Invalid field definition specified for the field V",
       "a String, Bytes or VarBytes field needs a size from 1 to 250"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    const TRun run = Run({"create", dir_.File("t"), "--schema", WriteSchema(c.schema)});
    EXPECT_EQ(run.status, kExitFailure);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // korvel's detail stands on its own line, indented by two spaces, after the engine's text.
    EXPECT_NE(run.err.find("\n  " + std::string(c.detail) + "\n"), std::string::npos) << run.err;
    // A refused schema leaves no data file behind.
    EXPECT_FALSE(platform::FileExists(dir_.File("t.DAT")));
  }
}

TEST_F(KorvelMessagesTest, TablePathMustNameAFile) {
  const std::string schema = WriteSchema(kSchema);
  ASSERT_TRUE(platform::CreateDirectory(dir_.File("folder")));
  // The test folder itself, the same with a trailing dot, a subfolder, and the subfolder with a
  // trailing slash: none of them names a file.
  const std::string paths[] = {dir_.Path(), dir_.Path() + ".", dir_.File("folder"),
                               dir_.File("folder/")};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const TRun run = Run({"create", path, "--schema", schema});
    EXPECT_EQ(run.status, kExitFailure);
    EXPECT_NE(run.err.find("KORVEL Engine Error # 11010"), std::string::npos) << run.err;
  }
  // Adding the extension to these paths would give these names, and none of them may exist.
  EXPECT_FALSE(platform::FileExists(dir_.File(".DAT")));
  EXPECT_FALSE(platform::FileExists(dir_.File("folder.DAT")));
  EXPECT_FALSE(platform::FileExists(dir_.File("folder/.DAT")));
}

TEST_F(KorvelMessagesTest, CutEngineTextIsFollowedByTheTableInFull) {
  // A folder name long enough that the engine's text ends inside it.
  const std::string folder = dir_.File(std::string(120, 'f'));
  ASSERT_TRUE(platform::CreateDirectory(folder));
  const std::string table = folder + "/Reports";
  const TRun run =
      Run({"create", table, "--schema",
           WriteSchema(R"({"fields": [{"name": "A", "type": "String", "size": 0}]})")});
  EXPECT_EQ(run.status, kExitFailure);
  // The engine's text is cut inside the folder, so the full data file name never appears there;
  // korvel adds the table on its own line.
  EXPECT_EQ(run.err.find(table + ".DAT"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\n  table: " + table + "\n"), std::string::npos) << run.err;

  // A text that fits (when the test folder is short enough for it) is not followed by the table.
  const TRun fits = Run({"create", dir_.File("t"), "--schema",
                         WriteSchema(R"({"fields": [{"name": "A", "type": "Bytes"}]})")});
  EXPECT_EQ(fits.status, kExitFailure);
  // The engine's whole text for this fault, built only to see whether it fits.
  const std::string text =
      "Invalid field definition specified for the field A in data file " + dir_.File("t.DAT");
  // A long test folder can make even this text too long, and then the check is skipped.
  if (text.size() < kMaxErrorTextLength) {
    EXPECT_EQ(fits.err.find("table: "), std::string::npos) << fits.err;
  }
}

TEST_F(KorvelMessagesTest, AccessDeniedNamesTheLikelyCause) {
  const std::string table = MakeTable(1);
  // A second create on the same path is refused with access denied, and korvel adds why.
  const TRun again = Run({"create", table, "--schema", WriteSchema(kSchema)});
  EXPECT_EQ(again.status, kExitFailure);
  EXPECT_NE(again.err.find("KORVEL Engine Error # 11013 Access denied to data file"),
            std::string::npos);
  EXPECT_NE(again.err.find("exists already; create never replaces a table"), std::string::npos)
      << again.err;
}

// Makes an empty file as a signal between processes; a failed create is ignored.
void Touch(const std::string& name) {
  platform::OsFile file;
  if (file.Create(name, false)) file.Close();
}

// Holds the table (args[0]) exclusively until the file args[3] appears; says by making args[1]
// that it holds the table, or args[2] that it could not open it.
KORVEL_CHILD(hold_table_exclusively) {
  InitializeEngine();
  int status = 0;
  {
    // The data file lives in this block, so it is closed and destroyed before FinalizeEngine runs.
    TDataFile data;
    try {
      data.SetFileName(args[0]);
      // Exclusive is set before Open, so the table is held exclusively from the moment it opens.
      data.SetExclusive(true);
      data.Open();
      Touch(args[1]);
      // Polls every 10 ms until the parent makes the release file.
      while (!platform::FileExists(args[3]))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      data.Close();
    } catch (const std::exception&) {
      Touch(args[2]);
      status = 3;
    }
  }
  FinalizeEngine();
  return status;
}

TEST_F(KorvelMessagesTest, TableHeldByAnotherProcessGetsAnInUseHint) {
  const std::string table = MakeTable(1);
  const std::string held = dir_.File("held"), failed = dir_.File("failed"),
                    release = dir_.File("release");
  auto child =
      korvel::testing::StartChild("hold_table_exclusively", {table, held, failed, release});
  // Waits until the child has made one of its two signal files.
  while (!platform::FileExists(held) && !platform::FileExists(failed))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // If the child could not open the table, its exit status is reported and the test ends.
  if (!platform::FileExists(held)) {
    Touch(release);
    FAIL() << "the child could not open the table: exit status " << child->Wait();
  }
  // Both info and dump meet the lock and must get the same hint.
  for (const char* command : {"info", "dump"}) {
    SCOPED_TRACE(command);
    const TRun run = Run({command, table});
    EXPECT_EQ(run.status, kExitFailure);
    EXPECT_NE(run.err.find("KORVEL Engine Error # 11013 Access denied to data file"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("hint: the table is probably in use: another process has it open "
                           "exclusively"),
              std::string::npos)
        << run.err;
  }
  // After release the child closes the table and exits with 0, and info then opens the table
  // normally.
  Touch(release);
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(Run({"info", table}).status, kExitSuccess);
}

TEST_F(KorvelMessagesTest, LongValuesAreCutWhereTheyAreEchoed) {
  const std::string table = MakeTable(0);
  // A mebibyte of 7s plus the trailing x make a 1048577-byte value, the count echoed in the
  // message.
  const std::string huge(1 << 20, '7');
  const TRun run = Run({"insert", table, "{\"Id\": 1, \"Name\": \"" + huge + "x\"}"});
  EXPECT_EQ(run.status, kExitFailure);
  // The whole error stays under 400 bytes although the value is huge.
  EXPECT_LT(run.err.size(), 400u) << run.err.substr(0, 400);
  EXPECT_NE(run.err.find("'" + std::string(kMaxEchoedValueLength, '7') + "...' (" +
                         std::to_string(huge.size() + 1) + " bytes)"),
            std::string::npos)
      << run.err.substr(0, 400);

  // An unknown command name is echoed under the same limit, with the usage status.
  const TRun unknown = Run({std::string(100000, 'z')});
  EXPECT_EQ(unknown.status, kExitUsage);
  EXPECT_NE(unknown.err.find("unknown command '" + std::string(kMaxEchoedValueLength, 'z') +
                             "...' (100000 bytes)"),
            std::string::npos);
  EXPECT_LT(unknown.err.size(), 2000u);

  EXPECT_EQ(WithShortValues("field 'Name': 'ab' is not"), "field 'Name': 'ab' is not");
  // A cut never splits a UTF-8 character.
  std::string accents;
  // Forty two-byte characters make 80 bytes, and the leading a brings the value to 81. The part
  // kept is a plus kMaxEchoedValueLength minus 2 bytes, a byte short of the limit, so the cut
  // falls back rather than split a character.
  for (int i = 0; i < 40; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(WithShortValues("'a" + accents + "'"),
            "'a" + accents.substr(0, kMaxEchoedValueLength - 2) + "...' (81 bytes)");
  // A long text with no quoted value is still capped, at kMaxMessageLength plus three bytes.
  EXPECT_LE(WithShortValues(std::string(5000, 'x')).size(), kMaxMessageLength + 3);
}

}  // namespace
}  // namespace korvel::cli
