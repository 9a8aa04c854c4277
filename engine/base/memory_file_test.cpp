/*
 * Tests TMemoryFile on its own: reads, writes, seeks, truncation, capacity steps, handles and
 * byte-range locks. Tests TMemoryFileList on top of it: name matching, sharing conflicts, create,
 * copy, rename, delete and release. Each test builds its own file or list, so no test depends on
 * another's state. Failures are checked as the negated codes from errors.h.
 */
#include "engine/base/memory_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/errors.h"

namespace korvel {
namespace {

TEST(MemoryFile, ReadWriteSeekAndTruncate) {
  TMemoryFile f("T.DAT");
  int32_t h = f.OpenHandle();
  EXPECT_EQ(h, 1);
  char data[100];
  for (int i = 0; i < 100; ++i) data[i] = char(i + 1);
  EXPECT_EQ(f.Write(h, data, 100), 100);
  EXPECT_EQ(f.Size(), 100);
  // Writing 100 bytes takes one growth step, so the capacity is exactly kMemoryFileGrowth and not
  // 100.
  EXPECT_EQ(f.Capacity(), kMemoryFileGrowth);
  EXPECT_EQ(f.Seek(h, 0, 2), 100);   // from the end
  char buffer[10];
  EXPECT_EQ(f.Read(h, buffer, 10), 0);  // exactly at the size
  EXPECT_EQ(f.Seek(h, 95, 0), 95);
  // From position 95 only bytes 95..99 remain, so 5 of the 10 come back; byte 95 was written as 95
  // + 1 = 96.
  EXPECT_EQ(f.Read(h, buffer, 10), 5);  // across the end
  EXPECT_EQ(buffer[0], 96);
  f.Seek(h, 10, 0);
  EXPECT_EQ(f.Write(h, nullptr, 0), 0);  // truncation at 10
  EXPECT_EQ(f.Size(), 10);
  // Bytes beyond a truncation read as zero when the file grows again.
  f.Seek(h, 20, 0);
  // Writing one byte at 20 makes the size 21. Bytes 10..19 held old contents before the cut, so
  // the reads below check that they were zeroed and not kept.
  f.Write(h, "x", 1);
  f.Seek(h, 10, 0);
  EXPECT_EQ(f.Read(h, buffer, 10), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buffer[i], 0);
  EXPECT_EQ(f.Read(99, buffer, 1), 0);  // unknown handle
}

TEST(MemoryFile, GrowsInStepsAndShrinksOnTruncation) {
  TMemoryFile f("T.DAT");
  int32_t h = f.OpenHandle();
  std::vector<char> big(kMemoryFileGrowth + 1, 'a');
  // kMemoryFileGrowth + 1 bytes overflow one step, so the capacity rounds up to two steps.
  f.Write(h, big.data(), int32_t(big.size()));
  EXPECT_EQ(f.Capacity(), 2 * kMemoryFileGrowth);
  f.Seek(h, 5, 0);
  f.Write(h, nullptr, 0);
  // Cutting to size 5 shrinks the capacity to the one step that 5 rounds up to; cutting to 0 then
  // frees the bytes.
  EXPECT_EQ(f.Capacity(), kMemoryFileGrowth);
  f.Seek(h, 0, 0);
  f.Write(h, nullptr, 0);
  EXPECT_EQ(f.Capacity(), 0);
}

TEST(MemoryFile, HandlesHavePrivatePositionsAndUniqueNumbers) {
  TMemoryFile f("T.DAT");
  int32_t a = f.OpenHandle(), b = f.OpenHandle();
  // Each handle starts at position 0, and a write through a moves only a's position, so b still
  // reads the first byte.
  f.Write(a, "abcdef", 6);
  char c = 0;
  EXPECT_EQ(f.Read(b, &c, 1), 1);
  EXPECT_EQ(c, 'a');
  f.CloseHandle(a);
  // The new number may reuse the closed a's number, but it must differ from b, which is still
  // open.
  int32_t n = f.OpenHandle();
  EXPECT_NE(n, b);
  EXPECT_GT(n, 0);
  EXPECT_EQ(f.OpenCount(), 2);
}

TEST(MemoryFile, LocksConflictOnAnyOverlapAndUnlockNeedsTheExactRange) {
  TMemoryFile f("T.DAT");
  EXPECT_TRUE(f.LockRange(100, 10));     // 100..109
  EXPECT_FALSE(f.LockRange(100, 10));    // the same range again, whoever asks
  EXPECT_FALSE(f.LockRange(109, 1));     // last byte
  EXPECT_FALSE(f.LockRange(95, 6));      // 95..100 reaches the first byte
  // Ranges 110..110 and 90..99 only touch the locked 100..109 at its edges, so both succeed.
  EXPECT_TRUE(f.LockRange(110, 1));
  EXPECT_TRUE(f.LockRange(90, 10));      // 90..99 ends just before
  // Unlocking half of a lock fails: the lock stays whole until its exact first and length are
  // given.
  EXPECT_FALSE(f.UnlockRange(100, 5));
  EXPECT_TRUE(f.UnlockRange(100, 10));
  EXPECT_FALSE(f.UnlockRange(100, 10));
  EXPECT_TRUE(f.LockRange(100, 10));
}

TEST(MemoryFileList, CreateOpenAndSharingRules) {
  TMemoryFileList list;
  // A name ending in a separator, or whose part before the extension is blank, is refused as an
  // invalid path.
  EXPECT_EQ(list.CreateMemoryFile("C:\\DATA\\").handle, -kErrInvalidPath);
  EXPECT_EQ(list.CreateMemoryFile("C:\\DATA\\ .DAT").handle, -kErrInvalidPath);
  TMemoryFileOpen created = list.CreateMemoryFile("C:\\DATA\\T.DAT");
  ASSERT_GT(created.handle, 0);
  created.file->Write(created.handle, "abc", 3);
  // Created files are exclusive while the creating handle is open.
  EXPECT_EQ(list.OpenMemoryFile("c:\\data\\t.dat", false).handle, -kErrAccessDenied);
  // Creating over a file that still has an open handle is refused instead of emptying it.
  EXPECT_EQ(list.CreateMemoryFile("C:\\DATA\\T.DAT").handle, -kErrAccessDenied);
  created.file->CloseHandle(created.handle);

  // Blanks around the name are ignored, so this open reaches the same object.
  TMemoryFileOpen shared = list.OpenMemoryFile("  c:\\data\\t.dat ", false);
  ASSERT_GT(shared.handle, 0);
  EXPECT_EQ(shared.file, created.file);
  EXPECT_EQ(shared.file->Size(), 3);  // contents survive closing all handles
  EXPECT_GT(list.OpenMemoryFile("C:\\DATA\\T.DAT", false).handle, 0);
  EXPECT_EQ(list.OpenMemoryFile("C:\\DATA\\T.DAT", true).handle, -kErrAccessDenied);
  EXPECT_EQ(list.OpenMemoryFile("C:\\DATA\\NONE.DAT", false).handle, -kErrInvalidPath);
  // Delete and rename both fail while the shared handles stay open.
  EXPECT_FALSE(list.DeleteMemoryFile("C:\\DATA\\T.DAT"));
  EXPECT_FALSE(list.RenameMemoryFile("C:\\DATA\\T.DAT", "C:\\DATA\\U.DAT"));
}

TEST(MemoryFileList, CreateOverClosedFileEmptiesIt) {
  TMemoryFileList list;
  TMemoryFileOpen f = list.CreateMemoryFile("T.DAT");
  f.file->Write(f.handle, "abc", 3);
  f.file->CloseHandle(f.handle);
  // Creating again over a closed file reuses the same object and empties it; no second entry is
  // added.
  TMemoryFileOpen again = list.CreateMemoryFile("t.dat");
  EXPECT_EQ(again.file, f.file);
  EXPECT_EQ(again.file->Size(), 0);
  EXPECT_EQ(list.Count(), 1u);
}

TEST(MemoryFileList, CopyRenameDelete) {
  TMemoryFileList list;
  TMemoryFileOpen src = list.CreateMemoryFile("A.DAT");
  // Two full growth steps plus 17 bytes, so the copy must cross step boundaries.
  std::vector<char> data(2 * kMemoryFileGrowth + 17);
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  src.file->Write(src.handle, data.data(), int32_t(data.size()));
  EXPECT_EQ(list.CopyMemoryFile(*src.file, src.handle, "B.DAT"), 0);
  // The source is open under that name, so creating the destination fails and its code is
  // returned.
  EXPECT_EQ(list.CopyMemoryFile(*src.file, src.handle, "A.DAT"), -kErrAccessDenied);
  TMemoryFileOpen copy = list.OpenMemoryFile("B.DAT", false);
  ASSERT_GT(copy.handle, 0);
  std::vector<char> back(data.size());
  EXPECT_EQ(copy.file->Read(copy.handle, back.data(), int32_t(back.size())), int32_t(data.size()));
  EXPECT_EQ(back, data);
  copy.file->CloseHandle(copy.handle);
  EXPECT_TRUE(list.RenameMemoryFile("B.DAT", "C.DAT"));
  EXPECT_FALSE(list.MemoryFileExists("B.DAT"));
  EXPECT_TRUE(list.MemoryFileExists("c.dat"));
  EXPECT_TRUE(list.DeleteMemoryFile("C.DAT"));
  EXPECT_FALSE(list.DeleteMemoryFile("C.DAT"));
}

// A released file is freed at once when nothing has it open, else with its last handle; meanwhile
// nobody can open it again, and a file of the same name in use is not touched.
TEST(MemoryFileList, AReleasedFileIsFreedWithItsLastHandle) {
  TMemoryFileList list;
  TMemoryFileOpen idle = list.CreateMemoryFile("IDLE.DAT");
  list.CloseMemoryFile(*idle.file, idle.handle);
  // With no handle open, release frees the file at once, so the count drops to 0 and a second
  // release finds nothing.
  EXPECT_TRUE(list.ReleaseMemoryFile("idle.dat"));
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_FALSE(list.ReleaseMemoryFile("IDLE.DAT"));

  TMemoryFileOpen created = list.CreateMemoryFile("T.DAT");
  list.CloseMemoryFile(*created.file, created.handle);
  TMemoryFileOpen a = list.OpenMemoryFile("T.DAT", false);
  TMemoryFileOpen b = list.OpenMemoryFile("T.DAT", false);
  // Two handles are open, so release only marks the file: it vanishes from lookups but stays in
  // the list.
  EXPECT_TRUE(list.ReleaseMemoryFile("T.DAT"));
  EXPECT_FALSE(list.MemoryFileExists("T.DAT"));
  EXPECT_EQ(list.OpenMemoryFile("T.DAT", false).handle, -kErrInvalidPath);
  // The released file still holds the name, so create refuses until the last handle closes.
  EXPECT_EQ(list.CreateMemoryFile("T.DAT").handle, -kErrAccessDenied);
  a.file->Write(a.handle, "abc", 3);  // the handles still open work on
  list.CloseMemoryFile(*a.file, a.handle);
  // One handle is still open, so the file is kept.
  EXPECT_EQ(list.Count(), 1u);
  list.CloseMemoryFile(*b.file, b.handle);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_GT(list.CreateMemoryFile("T.DAT").handle, 0);  // the name is free again
}

}  // namespace
}  // namespace korvel
