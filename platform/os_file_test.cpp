// OsFile on real files: open and sharing modes, Create, positioned I/O, and byte-range locks
// between handles of one process and between processes. The same cases run on both targets.
#include "platform/os_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "testing/child.h"
#include "testing/temp_dir.h"

namespace korvel::platform {
namespace {

// Lock offsets near the top of the 31-bit range, where the engine places its locks.
constexpr uint32_t kLockByte = 0x7FFFFFF0;
// The range [0x7FFF0000, 0x7FFFFFFF) ends just below the top 31-bit offset and contains kLockByte,
// 0x7FFFFFF0.
constexpr uint32_t kWriteRangeStart = 0x7FFF0000;
constexpr uint32_t kWriteRangeLength = 65535;

// Fields in order: readOnly, exclusive, writeThrough; none of these modes writes through.
constexpr OpenMode kSharedReadWrite{false, false, false};
constexpr OpenMode kSharedReadOnly{true, false, false};
constexpr OpenMode kExclusiveReadWrite{false, true, false};
constexpr OpenMode kExclusiveReadOnly{true, true, false};

// Labels for SCOPED_TRACE, such as "exclusive read-only".
std::string Describe(OpenMode mode) {
  return std::string(mode.exclusive ? "exclusive " : "shared ") +
         (mode.readOnly ? "read-only" : "read-write");
}

// Create replaces any existing file, so this resets the content; a short write counts as failure.
bool MakeFile(const std::string& name, const std::string& text) {
  OsFile file;
  return file.Create(name, false) &&
         file.WriteAt(0, text.data(), static_cast<uint32_t>(text.size())) ==
             static_cast<int64_t>(text.size());
}

// The whole content of a file, read through a shared read-only handle; "<error N>" on failure.
std::string Contents(const std::string& name) {
  // A failed open answers with its Windows error number, so a sharing refusal shows up as "<error
  // 32>" in the comparison.
  OsFile file;
  if (!file.Open(name, kSharedReadOnly)) return "<error " + std::to_string(LastOsError()) + ">";
  std::string text(static_cast<size_t>(file.Size()), '\0');
  int64_t n = file.ReadAt(0, text.data(), static_cast<uint32_t>(text.size()));
  // A failed read gives an empty string instead of the zero-filled buffer.
  text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

// Polls for a file to appear, for at most about two minutes (process starts under Wine are slow).
bool WaitForFile(const std::string& name) {
  // Unsigned subtraction keeps the elapsed time right even if the tick count wraps; it polls every
  // 5 ms.
  uint32_t start = TickCount();
  while (!FileExists(name)) {
    if (TickCount() - start > 120000) return false;
    SleepMilliseconds(5);
  }
  return true;
}

class OsFileTest : public ::testing::Test {
 protected:
  // Every test starts from the ten bytes "0123456789".
  void SetUp() override { ASSERT_TRUE(MakeFile(file_, "0123456789")); }

  korvel::testing::TempDir dir_;
  // Declared after dir_, so the directory exists when this member is initialised.
  std::string file_ = dir_.File("data.dat");
};

// ---- open modes and sharing ----

TEST_F(OsFileTest, OpenModesGiveTheirAccess) {
  for (OpenMode mode : {kSharedReadWrite, kSharedReadOnly, kExclusiveReadWrite, kExclusiveReadOnly}) {
    SCOPED_TRACE(Describe(mode));
    // Read-write passes change the file to "ab23", so each pass rewrites it first.
    ASSERT_TRUE(MakeFile(file_, "0123456789"));
    OsFile file;
    ASSERT_TRUE(file.Open(file_, mode)) << LastOsError();
    EXPECT_TRUE(file.IsOpen());
    char buffer[10];
    ASSERT_EQ(file.ReadAt(0, buffer, 10), 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // A read-only handle refuses writing and truncating with error 5 and leaves the size at 10.
    if (mode.readOnly) {
      EXPECT_EQ(file.WriteAt(0, "ab", 2), -1);
      EXPECT_EQ(LastOsError(), kErrorAccessDenied);
      EXPECT_FALSE(file.Truncate(4));
      EXPECT_EQ(LastOsError(), kErrorAccessDenied);
      EXPECT_EQ(file.Size(), 10);
    } else {
      // "ab" over "01" then truncating to 4 leaves "ab23".
      EXPECT_EQ(file.WriteAt(0, "ab", 2), 2);
      EXPECT_TRUE(file.Flush());
      EXPECT_TRUE(file.Truncate(4));
      EXPECT_EQ(file.Size(), 4);
    }
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    // Close comes first, since an exclusive handle would refuse the shared open inside Contents
    // with error 32.
    EXPECT_EQ(Contents(file_), mode.readOnly ? "0123456789" : "ab23");
  }
}

TEST_F(OsFileTest, SharingModesDecideWhetherASecondOpenIsGranted) {
  struct Case {
    OpenMode first;
    OpenMode second;
    bool granted;
  };
  const Case cases[] = {
      {kSharedReadWrite, kSharedReadWrite, true},   {kSharedReadOnly, kSharedReadWrite, true},
      {kSharedReadWrite, kSharedReadOnly, true},    {kSharedReadWrite, kExclusiveReadWrite, false},
      {kSharedReadOnly, kExclusiveReadOnly, false}, {kExclusiveReadWrite, kSharedReadWrite, false},
      {kExclusiveReadWrite, kSharedReadOnly, false}, {kExclusiveReadOnly, kSharedReadOnly, false},
      {kExclusiveReadWrite, kExclusiveReadWrite, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.first) + " then " + Describe(c.second));
    OsFile first;
    OsFile second;
    ASSERT_TRUE(first.Open(file_, c.first));
    EXPECT_EQ(second.Open(file_, c.second), c.granted);
    if (!c.granted) {
      EXPECT_EQ(LastOsError(), kErrorSharingViolation);
      EXPECT_FALSE(second.IsOpen());
      first.Close();
      // Once the first handle closes, the same open must succeed, which shows the refusal came
      // from that handle.
      EXPECT_TRUE(second.Open(file_, c.second)) << "refused after the first handle closed";
    }
  }
}

TEST_F(OsFileTest, MissingFileOrDirectoryIsReported) {
  struct Case {
    std::string name;
    uint32_t error;
  };
  // A missing file gives 2, a missing directory on the path gives 3.
  const Case cases[] = {{dir_.File("missing.dat"), kErrorFileNotFound},
                        {dir_.File("missing/data.dat"), kErrorPathNotFound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OsFile file;
    EXPECT_FALSE(file.Open(c.name, kSharedReadOnly));
    EXPECT_EQ(LastOsError(), c.error);
    EXPECT_FALSE(file.IsOpen());
  }
  OsFile file;
  // Create in a missing directory also gives 3.
  EXPECT_FALSE(file.Create(dir_.File("missing/new.dat"), false));
  EXPECT_EQ(LastOsError(), kErrorPathNotFound);
}

TEST_F(OsFileTest, DirectoryDoesNotOpenAsAFile) {
  ASSERT_TRUE(CreateDirectory(dir_.File("sub")));
  for (OpenMode mode : {kSharedReadOnly, kSharedReadWrite}) {
    SCOPED_TRACE(Describe(mode));
    OsFile file;
    // A directory is refused with 5 in both modes, not with a not-found error.
    EXPECT_FALSE(file.Open(dir_.File("sub"), mode));
    EXPECT_EQ(LastOsError(), kErrorAccessDenied);
  }
}

// ---- Create ----

TEST_F(OsFileTest, CreateReplacesContentAndHoldsTheFileExclusively) {
  OsFile created;
  ASSERT_TRUE(created.Create(file_, false));
  // Create cuts the existing ten bytes to nothing.
  EXPECT_EQ(created.Size(), 0);
  ASSERT_EQ(created.WriteAt(0, "new", 3), 3);
  OsFile other;
  // Create grants no sharing, so even a shared read-only open is refused while it is open.
  EXPECT_FALSE(other.Open(file_, kSharedReadOnly));
  EXPECT_EQ(LastOsError(), kErrorSharingViolation);
  created.Close();
  EXPECT_EQ(Contents(file_), "new");

  OsFile fresh;
  ASSERT_TRUE(fresh.Create(dir_.File("fresh.dat"), true));  // write-through
  EXPECT_EQ(fresh.WriteAt(0, "x", 1), 1);
  EXPECT_EQ(fresh.Size(), 1);
}

TEST_F(OsFileTest, CreateIsRefusedWithoutTruncatingWhileAnotherHandleHasTheFile) {
  for (OpenMode mode : {kExclusiveReadWrite, kSharedReadWrite, kSharedReadOnly}) {
    SCOPED_TRACE(Describe(mode));
    OsFile holder;
    ASSERT_TRUE(holder.Open(file_, mode));
    OsFile created;
    // Create is refused even against a shared read-only holder.
    EXPECT_FALSE(created.Create(file_, false));
    EXPECT_EQ(LastOsError(), kErrorSharingViolation);
    EXPECT_FALSE(created.IsOpen());
    // The holder's size must still be 10, so the refusal came before any truncation.
    EXPECT_EQ(holder.Size(), 10) << "the refused Create truncated the file";
    holder.Close();
    EXPECT_EQ(Contents(file_), "0123456789");
  }
}

TEST_F(OsFileTest, ReadOnlyAttributeRefusesWritingOpens) {
  ASSERT_TRUE(SetReadOnlyAttribute(file_, true));
  {
    OsFile file;
    EXPECT_FALSE(file.Open(file_, kSharedReadWrite));
    EXPECT_EQ(LastOsError(), kErrorAccessDenied);
    EXPECT_FALSE(file.IsOpen());
  }
  {
    OsFile file;
    EXPECT_FALSE(file.Create(file_, false));
    EXPECT_EQ(LastOsError(), kErrorAccessDenied);
    EXPECT_FALSE(file.IsOpen());
  }
  {
    OsFile file;
    // The read-only attribute still allows a read-only open, even an exclusive one.
    EXPECT_TRUE(file.Open(file_, kExclusiveReadOnly));
  }
  // The attribute kept both refused opens from changing the content.
  EXPECT_EQ(Contents(file_), "0123456789");
  ASSERT_TRUE(SetReadOnlyAttribute(file_, false));
  OsFile file;
  EXPECT_TRUE(file.Open(file_, kSharedReadWrite));
}

// ---- positioned I/O ----

TEST_F(OsFileTest, PositionedReadsAndWrites) {
  OsFile file;
  ASSERT_TRUE(file.Open(file_, kSharedReadWrite));
  // The file was ten bytes, so bytes 10 and 11 become zeros and the size becomes 15.
  ASSERT_EQ(file.WriteAt(12, "xyz", 3), 3);  // beyond the end: the gap reads as zeros
  EXPECT_EQ(file.Size(), 15);
  // The file is now "01AB456789", two zeros and "xyz".
  ASSERT_EQ(file.WriteAt(2, "AB", 2), 2);
  // A write of zero bytes returns 0 and does not grow the file.
  ASSERT_EQ(file.WriteAt(5, "", 0), 0);

  struct Case {
    int64_t offset;
    uint32_t count;
    std::string expected;
  };
  const Case reads[] = {
      {0, 4, "01AB"},
      {8, 6, std::string("89\0\0xy", 6)},
      {13, 10, "yz"},              // short read at the end
      {15, 4, ""},                 // at the end
      {100, 4, ""},                // past the end
      {int64_t{5} << 32, 4, ""},   // past 4 GiB
  };
  for (const Case& r : reads) {
    SCOPED_TRACE(r.offset);
    std::string buffer(r.count, '?');
    int64_t n = file.ReadAt(r.offset, buffer.data(), r.count);
    ASSERT_GE(n, 0) << LastOsError();
    EXPECT_EQ(buffer.substr(0, static_cast<size_t>(n)), r.expected);
  }

  // Truncate(3) leaves "01A"; growing to 6 then adds three zeros.
  ASSERT_TRUE(file.Truncate(3));
  EXPECT_EQ(file.Size(), 3);
  char buffer[8];
  EXPECT_EQ(file.ReadAt(0, buffer, 8), 3);
  ASSERT_TRUE(file.Truncate(6));  // growing fills with zeros
  ASSERT_EQ(file.ReadAt(0, buffer, 8), 6);
  EXPECT_EQ(std::string(buffer, 6), std::string("01A\0\0\0", 6));
  EXPECT_TRUE(file.Truncate(0));
  EXPECT_EQ(file.Size(), 0);
}

TEST_F(OsFileTest, LargeTransfersArriveWhole) {
  std::string data(1 << 20, '\0');
  // i * 7 repeats every 256 bytes, but i / 251 shifts the pattern, so a block written at the wrong
  // place reads differently.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  OsFile file;
  ASSERT_TRUE(file.Open(file_, kSharedReadWrite));
  // Offset 3 is not aligned to any block size.
  ASSERT_EQ(file.WriteAt(3, data.data(), static_cast<uint32_t>(data.size())),
            static_cast<int64_t>(data.size()));
  std::string back(data.size(), '\0');
  ASSERT_EQ(file.ReadAt(3, back.data(), static_cast<uint32_t>(back.size())),
            static_cast<int64_t>(back.size()));
  // EXPECT_TRUE prints only the expression on failure, not two megabytes of data.
  EXPECT_TRUE(back == data);
}

// ---- byte-range locks in one process ----

TEST_F(OsFileTest, TwoHandlesExcludeEachOtherOnOneByte) {
  for (bool readOnly : {false, true}) {  // read-only handles lock as well
    SCOPED_TRACE(readOnly ? "read-only handles" : "read-write handles");
    OpenMode mode{readOnly, false, false};
    OsFile first;
    OsFile second;
    ASSERT_TRUE(first.Open(file_, mode));
    ASSERT_TRUE(second.Open(file_, mode));
    ASSERT_TRUE(first.Lock(kLockByte, 1)) << LastOsError();
    EXPECT_FALSE(second.Lock(kLockByte, 1));
    EXPECT_EQ(LastOsError(), kErrorLockViolation);
    // A long range that contains the locked byte is refused like the byte itself.
    EXPECT_FALSE(second.Lock(kWriteRangeStart, kWriteRangeLength)) << "range covering the byte";
    EXPECT_EQ(LastOsError(), kErrorLockViolation);
    // The second handle keeps this neighbouring byte until the loop iteration ends.
    EXPECT_TRUE(second.Lock(kLockByte + 1, 1)) << "the neighbouring byte is free";
    ASSERT_TRUE(first.Unlock(kLockByte, 1));
    EXPECT_TRUE(second.Lock(kLockByte, 1));
    // After the hand-over the first handle is refused in its turn.
    EXPECT_FALSE(first.Lock(kLockByte, 1));
    EXPECT_EQ(LastOsError(), kErrorLockViolation);
  }
}

#ifndef _WIN32
// A read-only handle locks through a second, read-write description of the file, which it opens
// with its sharing lock. When that cannot be had for a passing reason (here: no descriptors left
// for it), the open fails; it must not fall back for good to read locks, which would let two
// read-only handles share one lock byte.
TEST_F(OsFileTest, ALockThatCannotGetItsDescriptorFailsWithoutWeakening) {
  OsFile first;
  OsFile second;
  ASSERT_TRUE(second.Open(file_, kSharedReadOnly));
  // The old limit is restored before any assertion that could return, so later tests get their
  // descriptors back.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // The scan covers descriptors 0 to 1023 and takes the highest one open.
  int highest = 0;  // the highest descriptor open now
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) != -1) highest = fd;
  rlimit tight = old;
  // The limit of highest + 1 lets no new descriptor be numbered above those already open.
  tight.rlim_cur = rlim_t(highest + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;  // take the free numbers below the limit too, but one
  // The loop stops when open fails at the limit; freeing one filler leaves exactly one descriptor
  // for the file's first open.
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
  if (!fillers.empty()) {
    close(fillers.back());
    fillers.pop_back();
  }
  const bool opened = first.Open(file_, kSharedReadOnly);
  for (int fd : fillers) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  // With one descriptor free, the open must fail as a whole rather than open without its lock
  // description.
  EXPECT_FALSE(opened);
  ASSERT_TRUE(first.Open(file_, kSharedReadOnly)) << LastOsError();
  // After the limit is restored the open succeeds, and its lock must exclude the other read-only
  // handle.
  ASSERT_TRUE(first.Lock(kLockByte, 1)) << LastOsError();
  EXPECT_FALSE(second.Lock(kLockByte, 1));
  EXPECT_EQ(LastOsError(), kErrorLockViolation);
}
#endif

TEST_F(OsFileTest, SameHandleIsRefusedAnOverlappingLock) {
  OsFile file;
  ASSERT_TRUE(file.Open(file_, kSharedReadWrite));
  ASSERT_TRUE(file.Lock(kWriteRangeStart, kWriteRangeLength));
  struct Case {
    uint32_t offset;
    uint32_t length;
    bool granted;
  };
  // Offsets and lengths overlap the held range [0x7FFF0000, 0x7FFFFFFF) or touch it: 0x7FFEFFFF
  // with length 2 covers its first byte; 0x7FFEFFFF alone and 0x7FFFFFFF lie just outside.
  const Case cases[] = {
      {kWriteRangeStart, kWriteRangeLength, false},  // the same range again
      {kLockByte, 1, false},                         // inside
      {kWriteRangeStart - 1, 2, false},              // across the start
      {kWriteRangeStart - 1, 1, true},               // just before
      {kWriteRangeStart + kWriteRangeLength, 1, true},  // just after (0x7FFFFFFF)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(file.Lock(c.offset, c.length), c.granted);
    if (!c.granted) {
      EXPECT_EQ(LastOsError(), kErrorLockViolation);
    }
  }
  // kLockByte is inside the held range, yet the answer is 87, so the empty length is reported
  // before any overlap.
  EXPECT_FALSE(file.Lock(kLockByte, 0)) << "an empty range";
  EXPECT_EQ(LastOsError(), kErrorInvalidParameter);
}

TEST_F(OsFileTest, UnlockNeedsTheExactRangeThenRelockWorks) {
  OsFile file;
  OsFile other;
  ASSERT_TRUE(file.Open(file_, kSharedReadWrite));
  ASSERT_TRUE(other.Open(file_, kSharedReadWrite));
  ASSERT_TRUE(file.Lock(kWriteRangeStart, kWriteRangeLength));
  // Only the whole locked range can be unlocked; a part of it gives 158.
  EXPECT_FALSE(file.Unlock(kWriteRangeStart, 1)) << "part of the range";
  EXPECT_EQ(LastOsError(), kErrorNotLocked);
  // Another handle cannot unlock this handle's range, even naming it exactly.
  EXPECT_FALSE(other.Unlock(kWriteRangeStart, kWriteRangeLength)) << "another handle's lock";
  EXPECT_EQ(LastOsError(), kErrorNotLocked);
  EXPECT_FALSE(other.Lock(kLockByte, 1)) << "a failed unlock must leave the lock in place";
  ASSERT_TRUE(file.Unlock(kWriteRangeStart, kWriteRangeLength));
  EXPECT_FALSE(file.Unlock(kWriteRangeStart, kWriteRangeLength)) << "already unlocked";
  EXPECT_EQ(LastOsError(), kErrorNotLocked);
  EXPECT_TRUE(other.Lock(kLockByte, 1));
  // [0x7FFF0000, 0x7FFF0010) ends far below the other handle's byte at 0x7FFFFFF0.
  EXPECT_TRUE(file.Lock(kWriteRangeStart, 16)) << "relock of a range not overlapping the other";
  EXPECT_TRUE(file.Unlock(kWriteRangeStart, 16));
  EXPECT_TRUE(file.Lock(kWriteRangeStart, 16));
}

TEST_F(OsFileTest, AdjacentLocksOfOneHandleUnlockSeparately) {
  OsFile file;
  OsFile other;
  ASSERT_TRUE(file.Open(file_, kSharedReadWrite));
  ASSERT_TRUE(other.Open(file_, kSharedReadWrite));
  ASSERT_TRUE(file.Lock(kLockByte, 1));
  ASSERT_TRUE(file.Lock(kLockByte + 1, 1));
  ASSERT_TRUE(file.Unlock(kLockByte, 1));
  EXPECT_TRUE(other.Lock(kLockByte, 1));
  // The two one-byte locks stay separate records and are not merged into one range.
  EXPECT_FALSE(other.Lock(kLockByte + 1, 1)) << "unlocking the neighbour released this byte";
}

TEST_F(OsFileTest, ClosingAHandleReleasesOnlyItsOwnLocks) {
  OsFile first;
  OsFile second;
  OsFile third;
  ASSERT_TRUE(first.Open(file_, kSharedReadWrite));
  ASSERT_TRUE(second.Open(file_, kSharedReadOnly));
  ASSERT_TRUE(third.Open(file_, kSharedReadWrite));
  ASSERT_TRUE(first.Lock(kLockByte, 1));
  // The lock on the byte below belongs to a read-only handle.
  ASSERT_TRUE(second.Lock(kLockByte - 1, 1));
  first.Close();
  EXPECT_TRUE(third.Lock(kLockByte, 1));
  // The read-only handle's lock still holds after the first handle closed.
  EXPECT_FALSE(third.Lock(kLockByte - 1, 1));
  EXPECT_EQ(LastOsError(), kErrorLockViolation);
  second.Close();
  EXPECT_TRUE(third.Lock(kLockByte - 1, 1));
}

TEST_F(OsFileTest, LocksLeaveDataAccessAlone) {
  OsFile locker;
  OsFile other;
  ASSERT_TRUE(locker.Open(file_, kSharedReadWrite));
  ASSERT_TRUE(other.Open(file_, kSharedReadWrite));
  ASSERT_TRUE(locker.Lock(kWriteRangeStart, kWriteRangeLength));
  // I/O at offset 0 and a truncation to 5 bytes lie far outside the locked range and are not
  // blocked.
  EXPECT_EQ(other.WriteAt(0, "ab", 2), 2);
  char buffer[4];
  EXPECT_EQ(other.ReadAt(0, buffer, 4), 4);
  EXPECT_TRUE(other.Truncate(5));
}

// ---- between processes ----

// Exit codes of the child processes below.
constexpr int kChildGranted = 0;
// Errors 33 and 32 both count as refused.
constexpr int kChildRefused = 1;  // lock violation or sharing violation, as expected
constexpr int kChildOtherError = 2;
constexpr int kChildTimedOut = 3;

int ChildResult(bool granted) {
  if (granted) return kChildGranted;
  // The child's own thread error decides between refused and another error.
  uint32_t error = LastOsError();
  return error == kErrorLockViolation || error == kErrorSharingViolation ? kChildRefused
                                                                          : kChildOtherError;
}

// args: file, lock offset. Tries the one-byte lock once.
KORVEL_CHILD(os_file_try_lock) {
  OsFile file;
  if (!file.Open(args.at(0), kSharedReadWrite)) return kChildOtherError;
  // The offset arrives as decimal text from std::to_string and is parsed back with stoul.
  return ChildResult(file.Lock(static_cast<uint32_t>(std::stoul(args.at(1))), 1));
}

// args: file, "exclusive" or "shared". Tries to open the file.
KORVEL_CHILD(os_file_try_open) {
  OsFile file;
  return ChildResult(file.Open(args.at(0), args.at(1) == "exclusive" ? kExclusiveReadWrite
                                                                      : kSharedReadWrite));
}

// args: file, lock offset, ready file, release file. Locks the byte, creates the ready file and
// holds the lock until the release file appears; the lock ends with the process.
KORVEL_CHILD(os_file_hold_lock) {
  OsFile file;
  if (!file.Open(args.at(0), kSharedReadWrite)) return kChildOtherError;
  // The ready file is made only after the lock is held, so the parent sees it only once the byte
  // is taken.
  if (!file.Lock(static_cast<uint32_t>(std::stoul(args.at(1))), 1)) return ChildResult(false);
  if (!MakeFile(args.at(2), "ready")) return kChildOtherError;
  // Returning ends the process, which must release its lock.
  return WaitForFile(args.at(3)) ? kChildGranted : kChildTimedOut;
}

int RunChild(const std::string& name, const std::vector<std::string>& args) {
  // Starts the child and returns its exit code after it ends.
  return korvel::testing::StartChild(name, args)->Wait();
}

TEST_F(OsFileTest, TwoProcessesExcludeEachOtherOnOneByte) {
  const std::string offset = std::to_string(kLockByte);
  OsFile file;
  ASSERT_TRUE(file.Open(file_, kSharedReadWrite));
  ASSERT_TRUE(file.Lock(kLockByte, 1));
  EXPECT_EQ(RunChild("os_file_try_lock", {file_, offset}), kChildRefused);
  // The byte below the parent's lock is free to the child.
  EXPECT_EQ(RunChild("os_file_try_lock", {file_, std::to_string(kLockByte - 1)}), kChildGranted);
  ASSERT_TRUE(file.Unlock(kLockByte, 1));
  EXPECT_EQ(RunChild("os_file_try_lock", {file_, offset}), kChildGranted);
}

TEST_F(OsFileTest, LockOfAnotherProcessHoldsUntilItEnds) {
  const std::string ready = dir_.File("ready");
  const std::string release = dir_.File("release");
  auto child =
      korvel::testing::StartChild("os_file_hold_lock", {file_, std::to_string(kLockByte), ready, release});
  ASSERT_TRUE(WaitForFile(ready)) << "the child did not take its lock";
  OsFile file;
  ASSERT_TRUE(file.Open(file_, kSharedReadWrite));
  // The child's lock refuses this process with error 33.
  EXPECT_FALSE(file.Lock(kLockByte, 1));
  EXPECT_EQ(LastOsError(), kErrorLockViolation);
  // The neighbouring byte stays free, and this handle keeps it while the child holds its own byte.
  EXPECT_TRUE(file.Lock(kLockByte + 1, 1));
  ASSERT_TRUE(MakeFile(release, "go"));
  EXPECT_EQ(child->Wait(), kChildGranted);
  // The child has exited, so the byte must be free again without an unlock.
  EXPECT_TRUE(file.Lock(kLockByte, 1)) << "the lock outlived its process";
}

TEST_F(OsFileTest, SharingModesHoldBetweenProcesses) {
  {
    OsFile file;
    ASSERT_TRUE(file.Open(file_, kExclusiveReadWrite));
    // The parent's exclusive handle refuses the child's shared open.
    EXPECT_EQ(RunChild("os_file_try_open", {file_, "shared"}), kChildRefused);
  }
  {
    OsFile file;
    ASSERT_TRUE(file.Open(file_, kSharedReadOnly));
    EXPECT_EQ(RunChild("os_file_try_open", {file_, "exclusive"}), kChildRefused);
    // A shared read-only handle refuses an exclusive open but not a shared one.
    EXPECT_EQ(RunChild("os_file_try_open", {file_, "shared"}), kChildGranted);
  }
  // Both parent handles have gone out of scope, so the exclusive open is granted.
  EXPECT_EQ(RunChild("os_file_try_open", {file_, "exclusive"}), kChildGranted);
}

}  // namespace
}  // namespace korvel::platform
