/*
 * Tests for building and raising engine errors. Each raise puts a code and its context pieces
 * (file, field, extra text, index) into a text of at most 127 characters. The text sits behind
 * "KORVEL Engine Error # <code> ", and the raise records the context in the current file session.
 * CheckEngineResult rebuilds a message from that stored context. The fixture tests rely on the
 * session the EngineTest fixture provides. The plain TEST cases either finalize the engine first
 * or call only functions that need no session.
 */
#include "engine/base/errors.h"

#include <gtest/gtest.h>

#include "engine/base/file_session.h"
#include "testing/engine_fixture.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;
using ErrorsTest = testing::EngineTest;

// One expected result: the code raised and the exact text that must follow the code in the
// message.
struct MessageCase {
  TEngineErrorCode code;
  const char* text;
};

// Every code of the table with file REPORTS.DAT, field RptFile, index ByFile, extra text
// "extra words" and operating-system error 1234. The corruption codes end with their where.
const MessageCase kMessages[] = {
      {8705, "Beginning of file encountered in data file REPORTS.DAT"},
      {8706, "End of file encountered in data file REPORTS.DAT"},
      {8708, "Key not found in index ByFile of data file REPORTS.DAT"},
      {8710, "Record not found in data file REPORTS.DAT"},
      {8711, "End of blob data in data file REPORTS.DAT reached prematurely"},
      {8961, "Header information corrupt in data file REPORTS.DAT (extra words)"},
      {8962, "Data record buffers corrupt in data file REPORTS.DAT (extra words)"},
      {8963, "BLOB block buffers corrupt in data file REPORTS.DAT (extra words)"},
      {8965, "Index page buffers corrupt in data file REPORTS.DAT (extra words)"},
      {9217, "Error reading from data file REPORTS.DAT"},
      {9218, "Error writing to data file REPORTS.DAT"},
      {9220, "Cannot delete data file REPORTS.DAT"},
      {9221, "Error accessing file header information for data file REPORTS.DAT"},
      {9477, "Maximum record size exceeded in data file REPORTS.DAT"},
      {9479, "The data file REPORTS.DAT is full and cannot contain any more data"},
      {9482, "Too many filters defined for data file REPORTS.DAT"},
      {9487, "Maximum or minimum limits on number of indexes or fields in an index exceeded in data file REPORTS.DAT"},
      {9492, "Maximum or minimum limits on number of fields or field size exceeded in data file REPORTS.DAT"},
      {9494, "Too many blobs opened in data file REPORTS.DAT"},
      {9498, "Too many blob fields or invalid blob block size specified for data file REPORTS.DAT"},
      {9729, "Duplicate key found in index ByFile of data file REPORTS.DAT"},
      {9730, "The value for the field RptFile in data file REPORTS.DAT is below the minimum allowable value"},
      {9731, "The value for the field RptFile in data file REPORTS.DAT is above the maximum allowable value"},
      {9732, "A value must be provided for the field RptFile in data file REPORTS.DAT"},
      {9985, "Invalid field number or name RptFile specified for data file REPORTS.DAT"},
      {9993, "A primary index is already defined for data file REPORTS.DAT and cannot be added again"},
      {9998, "Invalid blob offset into data file REPORTS.DAT specified"},
      {10000, "Invalid field definition specified for the field RptFile in data file REPORTS.DAT"},
      {10006, "Invalid default, min or max validity check, or expression specified for RptFile in data file REPORTS.DAT"},
      {10010, "The secondary index name is missing or not specified for data file REPORTS.DAT"},
      {10015, "Password provided for data file REPORTS.DATis invalid"},
      {10022, "Invalid secondary index name ByFile specified for data file REPORTS.DAT"},
      {10023, "Invalid field number RptFile specified in index ByFile for data file REPORTS.DAT"},
      {10026, "Invalid key size specified in index ByFile for data file REPORTS.DAT"},
      {10027, "The secondary index ByFile already exists for data file REPORTS.DAT"},
      {10029, "Invalid blob length in data file REPORTS.DAT"},
      {10030, "Invalid blob handle for data file REPORTS.DAT specified"},
      {10031, "Data file REPORTS.DAT is already in use"},
      {10038, "Invalid or duplicate field name RptFile specified for data file REPORTS.DAT"},
      {10050, "Invalid filter handle specified for data file REPORTS.DAT"},
      {10051, "Invalid filter expression specified for data file REPORTS.DAT"},
      {10055, "The primary index cannot be removed from data file REPORTS.DAT"},
      {10241, "The data file REPORTS.DAT is already locked by another user"},
      {10242, "Cannot unlock data file or record in data file REPORTS.DAT"},
      {10249, "General lock failure with data file REPORTS.DAT"},
      {10253, "Data file REPORTS.DAT must be opened exclusively"},
      {10258, "Record in data file REPORTS.DAT is in use by another user"},
      {10498, "Insufficient rights to data file REPORTS.DAT, a password is required"},
      {10753, "Invalid blob field RptFile specified for data file REPORTS.DAT"},
      {10758, "KORVEL engine not initialized"},
      {11010, "Invalid path or file name for data file REPORTS.DAT"},
      {11012, "Too many files open while attempting to open data file REPORTS.DAT"},
      {11013, "Access denied to data file REPORTS.DAT"},
      {11014, "Invalid file handle for data file REPORTS.DAT"},
      {11016, "There is insufficient operating system memory available for the current operation"},
      {11017, "Invalid length for in-memory data file REPORTS.DAT"},
      {11023, "Access denied to logical operating system device for data file REPORTS.DAT"},
      {11025, "Data file REPORTS.DAT has been moved"},
      {11047, "An unknown operating system error #1234 occurred with data file REPORTS.DAT"},
      {11949, "SQL - extra words"},
      {12035, "Data file REPORTS.DAT is not the correct version"},
      {12292, "Invalid field type specified for index ByFile in data file REPORTS.DAT"},
      {15878, "The language driver for data file REPORTS.DAT is not available or installed"},
      {1, "Unknown error occurred with data file REPORTS.DAT"},
      {9999, "Unknown error occurred with data file REPORTS.DAT"},
};

TEST_F(ErrorsTest, EveryCodeHasItsExactMessage) {
  // The 11047 entry expects "#1234" in its text, so the session's operating-system error is set
  // before any raise.
  GetCurrentFileSession()->OSErrorCode = 1234;
  for (const MessageCase& c : kMessages) {
    try {
      // Arguments in the order file, field, extra text, index, as the expected texts show:
      // "RptFile" appears where a field is named, "ByFile" where an index is named, and "extra
      // words" appears in the corruption and SQL texts.
      RaiseEngineError(c.code, "REPORTS.DAT", "RptFile", "extra words", "ByFile");
      // ADD_FAILURE rather than FAIL, so one code that does not throw does not stop the loop over
      // the remaining codes.
      ADD_FAILURE() << "no exception for " << c.code;
    } catch (const EKORVELEngineError& e) {
      // Applies the same 127-character cut the error applies, so the comparison still holds for a
      // table text longer than the limit.
      std::string text = std::string(c.text).substr(0, 127);
      EXPECT_EQ(e.Message(), "KORVEL Engine Error # " + std::to_string(c.code) + " " + text);
      EXPECT_EQ(e.ErrorCode(), c.code);
      // A raise produces exactly one error entry, and that entry carries the bare text without the
      // "KORVEL Engine Error #" prefix.
      ASSERT_EQ(e.Errors().size(), 1u);
      EXPECT_EQ(e.Errors()[0].Message, text);
      // No help context is attached to any of these codes.
      EXPECT_EQ(e.HelpContext(), 0);
    }
  }
}

TEST_F(ErrorsTest, RaiseStoresContextAndCheckEngineResultReusesIt) {
  // Empty field and extra pieces; only the file and index names appear in this code's text.
  EXPECT_EQ(EngineErrorOf([] { RaiseEngineError(9729, "Reports", "", "", "Primary"); }), 9729);
  TFileSession* s = GetCurrentFileSession();
  EXPECT_EQ(s->ErrorCode, 9729);
  EXPECT_EQ(s->ErrorFileName, "Reports");
  EXPECT_EQ(s->ErrorIndexName, "Primary");
  try {
    // No context is passed here, so the file and index names in the message can only come from
    // what the earlier raise stored in the session.
    CheckEngineResult(9729);
    FAIL();
  } catch (const EKORVELEngineError& e) {
    EXPECT_EQ(e.Message(),
              "KORVEL Engine Error # 9729 Duplicate key found in index Primary of data file Reports");
  }
  // Code 0 is success and raises nothing.
  EXPECT_NO_THROW(CheckEngineResult(0));
  // CheckEngineResult leaves the context as it was.
  EXPECT_EQ(s->ErrorCode, 9729);
}

TEST_F(ErrorsTest, LongFileNameCutsTextAt127) {
  std::string name(300, 'x');
  try {
    // A 300-character file name with no other pieces.
    RaiseEngineError(kErrReadFailed, name);
    FAIL();
  } catch (const EKORVELEngineError& e) {
    // Whether the name is first cut to 255 characters or not, the 127-character result is the
    // same. It is the 29-character prefix followed by 98 x's.
    std::string text = ("Error reading from data file " + std::string(255, 'x')).substr(0, 127);
    EXPECT_EQ(text.size(), 127u);
    EXPECT_EQ(e.Message(), "KORVEL Engine Error # 9217 " + text);
  }
}

// With no where given, the corruption text gets no parenthesized suffix.
TEST_F(ErrorsTest, CorruptionWithoutWhereKeepsThePlainText) {
  try {
    RaiseEngineError(kErrIndexPageCorrupt, "T.IDX");
    FAIL();
  } catch (const EKORVELEngineError& e) {
    EXPECT_EQ(e.Message(),
              "KORVEL Engine Error # 8965 Index page buffers corrupt in data file T.IDX");
  }
}

// The where survives a long file name: the name gives way from its front.
TEST_F(ErrorsTest, LongFileNameGivesWayToTheWhere) {
  // 1 + 150 + 12 = 163 characters, more than the 127-character text can hold together with the
  // message and the where.
  const std::string name = "/" + std::string(150, 'd') + "/Reports.IDX";
  // From the expected ending, the where built here reads "index ByName, page 7" and is appended in
  // parentheses.
  const std::string where = PageWhere("ByName", 7);
  try {
    // The field is left empty and the where goes in the third context slot.
    RaiseEngineError(kErrIndexPageCorrupt, name, {}, where);
    FAIL();
  } catch (const EKORVELEngineError& e) {
    const std::string text = e.Errors()[0].Message;
    EXPECT_EQ(text.size(), 127u);
    // The 40-character start of the message text stays whole and is followed by "..." in place of
    // the front of the file name.
    EXPECT_EQ(text.substr(0, 43), "Index page buffers corrupt in data file ...");
    // The text is 43 characters of start, then 61 characters, then the 23-character suffix "
    // (index ByName, page 7)". The tail of the file name ends just before that suffix.
    EXPECT_TRUE(text.ends_with("d/Reports.IDX (index ByName, page 7)")) << text;
  }
}

TEST_F(ErrorsTest, MessageIsFixedWhenCreated) {
  // Built from the code alone, with whatever context the session holds now.
  EKORVELEngineError first(kErrRecordNotFound);
  std::string before = first.Message();
  // This raise replaces the session's error context with file "OTHER".
  EXPECT_EQ(EngineErrorOf([] { RaiseEngineError(kErrRecordNotFound, "OTHER"); }), kErrRecordNotFound);
  // The message of the earlier object is unchanged, so the text is built in the constructor and
  // not when it is read.
  EXPECT_EQ(first.Message(), before);
}

// A plain TEST without the fixture, because it shuts the engine down itself.
TEST(EngineErrorsWithoutEngine, NotInitializedNeedsNoSession) {
  FinalizeEngine();
  // Asking for the current session after finalizing raises 10758 instead of returning a session.
  EXPECT_EQ(EngineErrorOf([] { GetCurrentFileSession(); }), kErrNotInitialized);
  try {
    GetCurrentFileSession();
  } catch (const EKORVELEngineError& e) {
    EXPECT_EQ(e.Message(), "KORVEL Engine Error # 10758 KORVEL engine not initialized");
  }
  // Other codes still build a message, with empty pieces.
  EXPECT_EQ(EKORVELEngineError(kErrReadFailed).Message(),
            "KORVEL Engine Error # 9217 Error reading from data file ");
}

// Operating-system error numbers map to engine codes. Numbers not in the mapping, such as 0 and
// 1234 here, fall to 11047, the unknown-OS-error code.
TEST(EngineErrors, OSErrorsMapToEngineCodes) {
  const std::pair<uint32_t, TEngineErrorCode> cases[] = {
      {2, 11010}, {3, 11010}, {4, 11012}, {5, 11013},  {32, 11013}, {65, 11013},
      {6, 11014}, {8, 11016}, {15, 11023}, {17, 11025}, {0, 11047},  {1234, 11047}};
  for (auto [os, code] : cases) EXPECT_EQ(EngineCodeForOSError(os), code) << os;
}

// The engine error can be caught as the general database error, and its what() text includes the
// code.
TEST(EngineErrors, ExceptionIsADatabaseError) {
  try {
    throw EKORVELEngineError(kErrEndOfFile);
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("8706"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvel
