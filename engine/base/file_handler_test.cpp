/*
 * Runs every TFileHandler case twice, once on a disk file and once on an in-memory file, by taking
 * the in-memory flag from the test parameter. Each case builds its handlers through the fixture's
 * Handler helper, which fully configures a closed handler on a file in a fresh temporary
 * directory. Errors are checked through EngineErrorOf, which turns a raised engine error into its
 * code. The cases cover opening and creating, position-based I/O with truncation, setters refused
 * while open, exclusive access and byte locks, delete, rename and copy, the trace log, injected OS
 * faults and write-capture roll-back. Two disk-only cases at the end use a bare handler.
 */
#include "engine/base/file_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "engine/base/file_session.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "testing/engine_fixture.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;

// Runs each case on a disk file and on an in-memory file.
class FileHandlerTest : public testing::EngineTest, public ::testing::WithParamInterface<bool> {
 protected:
  // All setters run here while the handler is still closed, because the same setters raise
  // kErrFileInUse once it is open. The handler is returned closed.
  std::unique_ptr<TFileHandler> Handler(const std::string& name, bool exclusive = false) {
    auto h = std::make_unique<TFileHandler>();
    h->SetInMemory(GetParam());
    h->SetFileName(dir_.File(name));
    h->SetExclusive(exclusive);
    return h;
  }
  // Creates the file with the given contents and leaves it closed.
  void MakeFile(const std::string& name, const std::string& contents) {
    // Creation needs an exclusive handler, or it raises kErrMustBeExclusive. Empty contents skip
    // the write, because a zero-byte write truncates at the position instead of writing nothing.
    auto h = Handler(name, true);
    h->CreateFile();
    if (!contents.empty()) h->Write(contents.data(), int32_t(contents.size()));
    h->Close();
  }
  std::string ReadAll(TFileHandler& h) {
    // GetSize leaves the position at the end, so the Seek back to 0 must come after it. The read
    // does not allow a short result, so any shortfall raises.
    int64_t size = h.GetSize();
    std::string s(size_t(size), '\0');
    h.Seek(0, 0);
    h.Read(s.data(), int32_t(size), false);
    return s;
  }

  testing::TempDir dir_;
};

// false gives the "Disk" instance and true gives the "InMemory" instance.
INSTANTIATE_TEST_SUITE_P(DiskAndMemory, FileHandlerTest, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "InMemory" : "Disk"; });

// A failed open records the full path of the file in the current session's error context.
TEST_P(FileHandlerTest, OpenOfMissingFileRaises11010) {
  auto h = Handler("NONE.DAT");
  EXPECT_EQ(EngineErrorOf([&] { h->Open(); }), kErrInvalidPath);
  EXPECT_FALSE(h->IsOpen());
  EXPECT_EQ(GetCurrentFileSession()->ErrorFileName, dir_.File("NONE.DAT"));
}

TEST_P(FileHandlerTest, CreateNeedsExclusiveAndClosedHandler) {
  auto h = Handler("T.DAT");
  // The order matters. A shared handler is refused creation, and once the exclusive create has
  // opened the file, a second create is refused as in use.
  EXPECT_EQ(EngineErrorOf([&] { h->CreateFile(); }), kErrMustBeExclusive);
  h->SetExclusive(true);
  h->CreateFile();
  EXPECT_TRUE(h->IsOpen());
  EXPECT_EQ(EngineErrorOf([&] { h->CreateFile(); }), kErrFileInUse);
}

// Positions traced: reading 4 bytes leaves 4, and Seek(2, 1) moves from the current position to 6.
// Reading 8 from there gets only "6789" (4 bytes), allowed because short reads are on. At 8 only 2
// bytes remain, so a 4-byte read without short reads raises. Truncating at 4 leaves "0123",
// Seek(0, 2) reports that end, and writing "AB" gives "0123AB".
TEST_P(FileHandlerTest, ReadWriteSeekTruncateAndShortReads) {
  MakeFile("T.DAT", "0123456789");
  auto h = Handler("T.DAT");
  h->Open();
  h->Open();  // opening an open handler does nothing
  char buffer[8] = {};
  EXPECT_EQ(h->Read(buffer, 4, false), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(h->Seek(2, 1), 6);
  EXPECT_EQ(h->Read(buffer, 8, true), 4);  // short read allowed
  EXPECT_EQ(h->Seek(8, 0), 8);
  EXPECT_EQ(EngineErrorOf([&] { h->Read(buffer, 4, false); }), kErrReadFailed);
  // GetSize leaves the position at the end.
  EXPECT_EQ(h->GetSize(), 10);
  // The position is 10, the end, so a short-allowed read returns 0 rather than raising.
  EXPECT_EQ(h->Read(buffer, 1, true), 0);
  // A zero-byte write truncates at the position.
  h->Seek(4, 0);
  h->Write(nullptr, 0);
  EXPECT_EQ(h->Seek(0, 2), 4);
  h->Write("AB", 2);
  EXPECT_EQ(ReadAll(*h), "0123AB");
}

TEST_P(FileHandlerTest, SettersRefuseChangesWhileOpen) {
  MakeFile("T.DAT", "x");
  auto h = Handler("T.DAT");
  h->Open();
  EXPECT_EQ(EngineErrorOf([&] { h->SetFileName(dir_.File("U.DAT")); }), kErrFileInUse);
  EXPECT_EQ(EngineErrorOf([&] { h->SetExclusive(true); }), kErrFileInUse);
  EXPECT_EQ(EngineErrorOf([&] { h->SetReadOnly(true); }), kErrFileInUse);
  EXPECT_EQ(EngineErrorOf([&] { h->SetInMemory(!GetParam()); }), kErrFileInUse);
  EXPECT_EQ(EngineErrorOf([&] { h->DeleteFile(); }), kErrFileInUse);
  EXPECT_EQ(EngineErrorOf([&] { h->RenameFile(dir_.File("U.DAT")); }), kErrFileInUse);
  // The same values, and the name already held, are accepted while open.
  h->SetFileName(dir_.File("T.DAT"));
  h->SetExclusive(false);
  // The handler is open, so the flag keeps its value of false.
  h->SetWriteThrough(true);  // ignored while open
  EXPECT_FALSE(h->WriteThrough());
  h->Close();
  h->Close();  // closing twice raises nothing
}

TEST_P(FileHandlerTest, ExclusiveOpenRefusesOthersAndLocksNothing) {
  MakeFile("T.DAT", "x");
  auto a = Handler("T.DAT", true);
  a->Open();
  auto b = Handler("T.DAT");
  EXPECT_EQ(EngineErrorOf([&] { b->Open(); }), kErrAccessDenied);
  // The exclusive handler takes no real lock, so the same byte is granted twice. After a closes,
  // shared b can open, and while b is open an exclusive open by c is refused.
  EXPECT_TRUE(a->LockBytes(0x7FFFFFF0, 1, true));
  EXPECT_TRUE(a->LockBytes(0x7FFFFFF0, 1, true));  // an exclusive handler locks nothing
  a->Close();
  b->Open();
  auto c = Handler("T.DAT", true);
  EXPECT_EQ(EngineErrorOf([&] { c->Open(); }), kErrAccessDenied);
}

// Byte locks are not re-entrant: the holder itself is refused a second lock on its byte. The
// neighbouring byte is independent. Passing false unlocks, after which b can take the byte.
TEST_P(FileHandlerTest, SharedHandlersExcludeEachOtherOnLockedBytes) {
  MakeFile("T.DAT", "x");
  auto a = Handler("T.DAT"), b = Handler("T.DAT");
  a->Open();
  b->Open();
  EXPECT_TRUE(a->LockBytes(0x7FFFFFF0, 1, true));
  EXPECT_FALSE(b->LockBytes(0x7FFFFFF0, 1, true));
  EXPECT_FALSE(a->LockBytes(0x7FFFFFF0, 1, true));  // refused to the holder too
  EXPECT_TRUE(b->LockBytes(0x7FFFFFF1, 1, true));
  EXPECT_TRUE(a->LockBytes(0x7FFFFFF0, 1, false));
  EXPECT_TRUE(b->LockBytes(0x7FFFFFF0, 1, true));
}

// Rename also changes the handler's own name, so the later open finds the renamed file. Once the
// file is gone, deleting it again raises kErrCannotDelete and renaming it raises
// kErrUnknownOSError.
TEST_P(FileHandlerTest, DeleteRenameAndExists) {
  MakeFile("T.DAT", "abc");
  auto h = Handler("T.DAT");
  EXPECT_TRUE(h->FileExists());
  h->RenameFile(dir_.File("U.DAT"));
  EXPECT_EQ(h->FileName(), dir_.File("U.DAT"));
  EXPECT_FALSE(Handler("T.DAT")->FileExists());
  h->Open();
  EXPECT_EQ(ReadAll(*h), "abc");
  h->Close();
  h->DeleteFile();
  EXPECT_FALSE(h->FileExists());
  EXPECT_EQ(EngineErrorOf([&] { h->DeleteFile(); }), kErrCannotDelete);
  EXPECT_EQ(EngineErrorOf([&] { h->RenameFile(dir_.File("V.DAT")); }), kErrUnknownOSError);
}

TEST_P(FileHandlerTest, DeleteOfAnOpenInMemoryFileIsRefused) {
  // Skipped for disk files, where the operating system allows the delete.
  if (!GetParam()) GTEST_SKIP() << "disk files may be deleted while open on Linux";
  MakeFile("T.DAT", "abc");
  auto a = Handler("T.DAT");
  a->Open();
  EXPECT_EQ(EngineErrorOf([&] { Handler("T.DAT")->DeleteFile(); }), kErrCannotDelete);
}

TEST_P(FileHandlerTest, CopyCopiesOpenFilesOnly) {
  // The varying byte pattern makes any dropped, repeated or misplaced block of the copy show up as
  // a mismatch.
  std::string contents(150000, '\0');
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = char(i % 251);
  MakeFile("T.DAT", contents);
  MakeFile("E.DAT", "");
  auto h = Handler("T.DAT");
  // CopyFile on a closed handler returns without creating the destination.
  h->CopyFile(dir_.File("NOTHING.DAT"));  // closed: nothing happens
  EXPECT_FALSE(Handler("NOTHING.DAT")->FileExists());
  h->Open();
  h->CopyFile(dir_.File("COPY.DAT"));
  auto copy = Handler("COPY.DAT");
  copy->Open();
  EXPECT_EQ(ReadAll(*copy), contents);
  auto empty = Handler("E.DAT");
  empty->Open();
  // An empty source still produces a destination file, of size 0.
  empty->CopyFile(dir_.File("E2.DAT"));
  auto empty2 = Handler("E2.DAT");
  empty2->Open();
  EXPECT_EQ(empty2->GetSize(), 0);
}

TEST_P(FileHandlerTest, TraceWritesOneLinePerOperation) {
  // The trace log is written to the current directory as korvelio.log, so the case moves into the
  // temporary directory and moves back afterwards. The inner block destroys the handler before the
  // log is read.
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir_.Path());
  {
    MakeFile("T.DAT", "");
    auto h = Handler("T.DAT");
    h->SetTrace(true);
    h->Open();
    h->Write("abc", 3);
    h->Seek(1, 0);
    char c;
    h->Read(&c, 1, false);
    h->GetSize();
    h->LockBytes(100, 2, true);
    h->LockBytes(100, 2, false);
    h->Close();
  }
  std::filesystem::current_path(old);
  std::ifstream log(dir_.File("korvelio.log"), std::ios::binary);
  std::stringstream text;
  text << log.rdbuf();
  const std::string f = dir_.File("T.DAT");
  // One CRLF-ended line per call, each naming the full path. The second LockBytes, with false, is
  // logged as an unlock.
  EXPECT_EQ(text.str(), "Open of file " + f + "\r\nWrite to file " + f + " of 3\r\nSeek in file " + f +
                            " from 0 to position 1\r\nRead from file " + f + " of 1\r\nGet size of file " +
                            f + "\r\nLock in file " + f + " from position 100 for 2\r\nUnlock in file " + f +
                            " from position 100 for 2\r\nClose of file " + f + "\r\n");
}

// Each call the fault hook fails ends as the operating system's failure of that call would: a
// read 9217, a write, truncation or flush 9218, a lock or unlock answered false; the injected
// error is the last OS error. A roll-back whose own writes fail says so and takes back what it can.
TEST_P(FileHandlerTest, InjectedFaultsFailEachCallAsTheSystemWould) {
  // Each case below arms a fault for one kind of call only and checks the engine error it
  // produces. It also checks that the platform's last OS error is the injected one.
  MakeFile("F", "0123456789");
  auto h = Handler("F");
  h->Open();
  struct TCase {
    TFileCall Call;
    std::function<TEngineErrorCode()> Run;
    TEngineErrorCode Expected;
  };
  uint8_t byte = 0;
  // Each runner seeks to offset and then makes the call, returning the raised engine code, or 0
  // when nothing was raised.
  auto at = [&](int64_t offset, const std::function<void()>& call) {
    return [&, offset, call] { return EngineErrorOf([&] { h->Seek(offset, 0), call(); }); };
  };
  // A lock reports failure as false rather than by raising, so a refused lock is mapped to 1 to
  // fit the code column of the table.
  const auto lockRefused = [&] { return TEngineErrorCode(h->LockBytes(100, 1, true) ? 0 : 1); };
  const TCase cases[] = {
      {TFileCall::Read, at(0, [&] { h->Read(&byte, 1, false); }), kErrReadFailed},
      {TFileCall::Write, at(0, [&] { h->Write("x", 1); }), kErrWriteFailed},
      {TFileCall::Truncate, at(4, [&] { h->Write(nullptr, 0); }), kErrWriteFailed},
      {TFileCall::Flush, at(0, [&] { h->Flush(); }), kErrWriteFailed},
      {TFileCall::Lock, lockRefused, 1},
  };
  for (const TCase& c : cases) {
    // The hook fails only calls of the case's kind; returning 0 lets every other call run,
    // including the Seek in each runner.
    testing::ScopedFileFault fault([&](const TFileHandler&, TFileCall call, int64_t) {
      return call == c.Call ? platform::kErrorDiskFull : uint32_t(0);
    });
    EXPECT_EQ(c.Run(), c.Expected) << int(c.Call);
    EXPECT_EQ(platform::LastOsError(), platform::kErrorDiskFull) << int(c.Call);
  }
  // None of the failed calls changed the file.
  EXPECT_EQ(ReadAll(*h), "0123456789");

  // "ab" is written under capture, and the roll-back's own restoring writes then fail, so it
  // returns false and the file keeps "ab".
  h->BeginWriteCapture();
  h->Seek(0, 0);
  h->Write("ab", 2);
  {
    testing::ScopedFileFault fault([](const TFileHandler&, TFileCall call, int64_t) {
      return call == TFileCall::Write ? platform::kErrorDiskFull : uint32_t(0);
    });
    EXPECT_FALSE(h->RollBackWrites());
  }
  EXPECT_EQ(ReadAll(*h), "ab23456789");
}

using DiskFileHandlerTest = testing::EngineTest;

// Traced: "ab" at 2 gives "01ab456789" and "XYZ" at 3 gives "01aXYZ6789". "tail!" at 8 grows the
// file to 13 bytes, and truncating at 6 leaves "01aXYZ". The final "#" at 7 creates bytes the
// capture had already saved before the truncation. The roll-back restores all 10 original bytes
// and the old size.
TEST_P(FileHandlerTest, RollingBackCapturedWritesRestoresTheFile) {
  MakeFile("T.DAT", "0123456789");
  auto h = Handler("T.DAT");
  h->Open();
  h->BeginWriteCapture();
  h->Seek(2, 0);
  h->Write("ab", 2);
  h->Seek(3, 0);
  h->Write("XYZ", 3);  // overlaps the first write
  h->Seek(8, 0);
  h->Write("tail!", 5);  // crosses the old end
  h->Seek(6, 0);
  h->Write(nullptr, 0);  // truncation
  EXPECT_EQ(ReadAll(*h), "01aXYZ");
  h->Seek(7, 0);
  h->Write("#", 1);  // after the truncation, within the old size: nothing there to save
  EXPECT_TRUE(h->RollBackWrites());
  EXPECT_EQ(ReadAll(*h), "0123456789");
  // Kept writes stay; a roll-back without a capture changes nothing.
  h->BeginWriteCapture();
  h->Seek(0, 0);
  h->Write("k", 1);
  h->EndWriteCapture();
  EXPECT_TRUE(h->RollBackWrites());
  EXPECT_EQ(ReadAll(*h), "k123456789");
}

// A capture begun with sizeKnown takes the size the handler followed through its own writes and
// truncations instead of asking the file; after another handler's write, ForgetSize makes it ask
// again, so the roll-back keeps what the other wrote beyond the size this one knew.
TEST_P(FileHandlerTest, ACaptureOnTheFollowedSizeRestoresTheFile) {
  // Traced: "abc" at 10 makes 13 bytes and truncating at 12 leaves "0123456789ab", so the followed
  // size is 12. "XY" at 11 and "Z" at 14 grow the file to 15 bytes. Rolling back returns it to the
  // followed size of 12.
  MakeFile("T.DAT", "0123456789");
  auto h = Handler("T.DAT");
  h->Open();
  EXPECT_EQ(h->GetSize(), 10);
  h->Seek(10, 0);
  h->Write("abc", 3);
  h->Seek(12, 0);
  h->Write(nullptr, 0);
  h->BeginWriteCapture(true);
  h->Seek(11, 0);
  h->Write("XY", 2);  // crosses the end
  h->Seek(14, 0);
  h->Write("Z", 1);
  EXPECT_TRUE(h->RollBackWrites());
  EXPECT_EQ(ReadAll(*h), "0123456789ab");

  // The other handler grows the file to 16 bytes, which h's followed size does not see. After
  // ForgetSize the capture asks the file and gets 16, so the byte h overwrites at 15 is saved and
  // restored, and the "++++" survives.
  auto other = Handler("T.DAT");
  other->Open();
  other->Seek(12, 0);
  other->Write("++++", 4);
  h->ForgetSize();
  h->BeginWriteCapture(true);
  h->Seek(15, 0);
  h->Write("!", 1);
  EXPECT_TRUE(h->RollBackWrites());
  EXPECT_EQ(ReadAll(*other), "0123456789ab++++");
}

// Disk only: the platform read-only attribute makes a shared open read-only, so reads work and a
// write raises kErrWriteFailed. The ReadOnly flag stays set after Close until SetReadOnly(false)
// clears it, and only then does reopening show the attribute as cleared.
TEST_F(DiskFileHandlerTest, ReadOnlyAttributeOpensReadOnly) {
  testing::TempDir dir;
  TFileHandler h;
  h.SetFileName(dir.File("R.DAT"));
  h.SetExclusive(true);
  h.CreateFile();
  h.Write("abc", 3);
  h.Close();
  ASSERT_TRUE(platform::SetReadOnlyAttribute(dir.File("R.DAT"), true));
  h.SetExclusive(false);
  h.Open();
  EXPECT_TRUE(h.ReadOnly());
  EXPECT_TRUE(h.ReadOnlyAttribute());
  char buffer[3];
  EXPECT_EQ(h.Read(buffer, 3, false), 3);
  h.Seek(0, 0);
  EXPECT_EQ(EngineErrorOf([&] { h.Write("x", 1); }), kErrWriteFailed);
  h.Close();
  EXPECT_TRUE(h.ReadOnly());  // stays until set again
  ASSERT_TRUE(platform::SetReadOnlyAttribute(dir.File("R.DAT"), false));
  h.SetReadOnly(false);
  h.Open();
  EXPECT_FALSE(h.ReadOnlyAttribute());
}

// The destination's missing directories fail the OS copy. The engine error is mapped to
// kErrInvalidPath, and the session keeps the raw OS code, either 2 or 3.
TEST_F(DiskFileHandlerTest, CopyToAnImpossibleDestinationRaisesTheMappedOSError) {
  testing::TempDir dir;
  TFileHandler h;
  h.SetFileName(dir.File("T.DAT"));
  h.SetExclusive(true);
  h.CreateFile();
  EXPECT_EQ(EngineErrorOf([&] { h.CopyFile(dir.File("missing/dir/C.DAT")); }), kErrInvalidPath);
  EXPECT_TRUE(GetCurrentFileSession()->OSErrorCode == 2 || GetCurrentFileSession()->OSErrorCode == 3);
}

}  // namespace
}  // namespace korvel
